#include "console/pages/device_list.h"

#include "console/alerts/holding_watch.h"
#include "console/dialogs/message_box.h"
#include "console/report/voyage_report_dialog.h"

namespace tankgate::console {

DeviceList::DeviceList(ConsoleHost& host, QWidget* container_) : ListPageBase(host, container_) {}

const std::vector<Column<DeviceList>>& DeviceList::columns() {
    static const std::vector<Column<DeviceList>> table = [] {
        auto columns = positionColumns<DeviceList>();
        // The predicted holding time, as an extra last column.
        columns.push_back({QT_TRANSLATE_NOOP("tankgate::console::ListPage", "预计维持时间(天)"), 0, [](DeviceList& page, const Record& row) -> Cell {
                               return centredItem(QString::fromStdString(page.holdingTextOf(row)));
                           }});
        return columns;
    }();
    return table;
}

std::string DeviceList::holdingTextOf(const Record& row) const {
    if (!holding_) return holdingText(HoldingPrediction{});
    const auto gauge =
        row.get("device_name").isNull() ? std::nullopt : holding_->trend.gaugeNamed(row.get("device_name").toText());
    const auto p = gauge ? predictFor(holding_->trend, *gauge, holding_->now, holding_->settings) : HoldingPrediction{};
    return holdingText(p);
}

void DeviceList::initUI() {
    ListPageWidgets w = buildPage(tr("罐箱列表"), columns(), true);
    search_input = addSearchInput(w);
    search_button = addBarButton(w, tr("搜索"));
    w.searchLayout->addStretch(35);
    upload_button = addBarButton(w, tr("箱位号上传"));
    upload_button->setCursor(Qt::PointingHandCursor);
    connect(search_button, &QPushButton::clicked, this, [this] { search_sub_btn(); });
    connect(upload_button, &QPushButton::clicked, this, [this] { upload_file(); });
    report_button = addBarButton(w, tr("航次报告"));
    report_button->setCursor(Qt::PointingHandCursor);
    connect(report_button, &QPushButton::clicked, this,
            [this] { guarded(host_.error_log(), [&] { VoyageReportDialog::open(host_, table); }); });

    showFirstPage();
}

std::optional<long long> DeviceList::showPage(int page) {
    return shown(*this, db_.device_list(page, search_), &DeviceListResult::device_page);
}

void DeviceList::search_sub_btn() {
    if (!table) return;
    search_ = search_input->text().toStdString();
    reloadFirstPage();
}

void DeviceList::update_table(const DeviceListResult& result) {
    guarded(host_.error_log(), [&] {
        holding_.emplace(HoldingContext{TrendQuery(host_.base_dir() + "/bin/data.db", host_.error_log()),
                                        HoldingSettings::from(host_.config(), host_.error_log()),
                                        Clock::system().now()});
        fillRows(*this, columns(), result.device_list, 43);
        holding_.reset();
    });
}

void DeviceList::upload_file() {
    guarded(host_.error_log(), [&] { host_.open_page("upload"); });
}

void DeviceList::show_message() {
    guarded(host_.error_log(), [&] {
        MessageBox::showPicture(container,
                                QString::fromStdString(host_.base_dir()) + QStringLiteral("/static/image/notice.png"),
                                tr("消息"), tr("未搜索到箱位号，请上传箱位号"),
                                tr("确定"),
                                Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    });
}

}  // namespace tankgate::console

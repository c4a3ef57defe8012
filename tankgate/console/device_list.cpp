#include "console/device_list.h"

#include <climits>

#include "console/holding_watch.h"
#include "console/message_box.h"

namespace tankgate::console {

DeviceList::DeviceList(ConsoleHost& host, QWidget* container_)
    : QObject(container_),
      container(container_),
      host_(host),
      db_(host.base_dir() + "/bin/data.db", host.error_log()) {}

void DeviceList::initUI() {
    ListPageWidgets w = buildListPage(container, host_.base_dir(), host_.error_log(), QStringLiteral("罐箱列表"),
                                      POSITION_HEADERS, true);
    search_input = addSearchInput(w);
    search_button = addBarButton(w, QStringLiteral("搜索"));
    w.searchLayout->addStretch(35);
    upload_button = addBarButton(w, QStringLiteral("箱位号上传"));
    upload_button->setCursor(Qt::PointingHandCursor);
    connect(search_button, &QPushButton::clicked, this, [this] { search_sub_btn(); });
    connect(upload_button, &QPushButton::clicked, this, [this] { upload_file(); });

    table = w.table;
    // The predicted holding time, as an extra last column.
    holding_column = table->columnCount();
    table->setColumnCount(holding_column + 1);
    table->setHorizontalHeaderItem(holding_column, new QTableWidgetItem(QStringLiteral("预计维持时间(天)")));
    const auto result = db_.device_list(1, search_);
    if (result) update_table(*result);
    newPager(result ? result->device_page : 0);
}

void DeviceList::newPager(long long total) {
    pager = replacePager(static_cast<QVBoxLayout*>(table->parentWidget()->layout()), pager, total, 0,
                         [this](Page_Obj*, const QStringList& request) { page_controller(request); });
}

void DeviceList::search_sub_btn() {
    guarded(host_.error_log(), [&] {
        if (!table) return;
        search_ = search_input->text().toStdString();
        const auto result = db_.device_list(1, search_);
        if (!result) return;
        update_table(*result);
        newPager(result->device_page);
    });
}

void DeviceList::update_table(const DeviceListResult& result) {
    guarded(host_.error_log(), [&] {
        table->setRowCount(static_cast<int>(result.device_list.size()));
        const TrendQuery trend(host_.base_dir() + "/bin/data.db", host_.error_log());
        const HoldingSettings settings = HoldingSettings::from(host_.config(), host_.error_log());
        const double now = Clock::system().now();
        int r = 0;
        for (const Record& row : result.device_list) {
            fillPositionRow(table, r, row);
            if (holding_column >= 0) {
                const auto gauge = row.get("device_name").isNull()
                                       ? std::nullopt
                                       : trend.gaugeNamed(row.get("device_name").toText());
                const auto p = gauge ? predictFor(trend, *gauge, now, settings) : HoldingPrediction{};
                table->setItem(r, holding_column, centredItem(QString::fromStdString(holdingText(p))));
            }
            table->setRowHeight(r++, 43);
        }
    });
}

void DeviceList::page_controller(const QStringList& request) {
    if (!pager) return;
    console::page_controller(*pager, request, {container, host_.base_dir(), host_.error_log(), [this](long long page) {
                                                   const int p = static_cast<int>(std::min<long long>(page, INT_MAX));
                                                   if (auto r = db_.device_list(p, search_)) update_table(*r);
                                               }});
}

void DeviceList::upload_file() {
    guarded(host_.error_log(), [&] { host_.open_page("upload"); });
}

void DeviceList::show_message() {
    guarded(host_.error_log(), [&] {
        MessageBox::showPicture(container,
                                QString::fromStdString(host_.base_dir()) + QStringLiteral("/static/image/notice.png"),
                                QStringLiteral("消息"), QStringLiteral("未搜索到箱位号，请上传箱位号"),
                                QStringLiteral("确定"),
                                Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    });
}

}  // namespace tankgate::console

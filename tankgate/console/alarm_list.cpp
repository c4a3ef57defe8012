#include "console/alarm_list.h"

#include <stdexcept>

#include "console/display_rules.h"
#include "console/message_box.h"
#include "console/spreadsheet_export.h"
#include "storage/console_ops.h"

namespace tankgate::console {

namespace {

const char* const SETTLED_STYLE = "color:#0c1324;font-size:12px;";
// A waiting confirmation is an alarm the operator still has to answer: it stands out from the
// settled states in the alarm colour.
const char* const WAITING_STYLE =
    "QPushButton{background:#d9001b;color:white;font-weight:bold;font-size:12px;border:none;"
    "border-radius:4px;padding:4px 10px;}QPushButton:hover{background:#ff3b30;}";
const QColor ALARM_RED(255, 0, 0);

QTableWidgetItem* readingItem(const QString& text, const Value& status) {
    QTableWidgetItem* item = centredItem(text);
    if (!is_normal_code(status)) item->setForeground(ALARM_RED);
    return item;
}

}  // namespace

AlarmList::AlarmList(ConsoleHost& host, QWidget* container_)
    : QObject(container_),
      container(container_),
      host_(host),
      db_(host.base_dir() + "/bin/data.db", host.error_log()) {}

void AlarmList::initUI() {
    ListPageWidgets w = buildListPage(
        container, host_.base_dir(), host_.error_log(), QStringLiteral("报警列表"),
        {QStringLiteral("罐箱号"), QStringLiteral("箱位号"), QStringLiteral("液位 % "), QStringLiteral("液位处理"),
         QStringLiteral("压力 MPa"), QStringLiteral("压力处理"), QStringLiteral("温度 ℃"), QStringLiteral("温度处理"),
         QStringLiteral("型号 ft"), QStringLiteral("时间")},
        false, true);
    table = w.table;
    table->setSelectionMode(QAbstractItemView::NoSelection);
    const auto result = db_.alarm_list(1);
    if (result) update_table(*result);
    newPager(result ? result->alarm_page : 0);
}

void AlarmList::newPager(long long total) {
    pager = replacePager(static_cast<QVBoxLayout*>(table->parentWidget()->layout()), pager, total, 1,
                         [this](Page_Obj*, const QStringList& request) { page_controller(request); });
}

void AlarmList::update_date() {
    guarded(host_.error_log(), [&] {
        const auto result = db_.alarm_list(1);
        if (!result) return;
        update_table(*result);
        newPager(result->alarm_page);
    });
}

void AlarmList::refresh() {
    guarded(host_.error_log(), [&] {
        long long page = 1;
        if (pager) {
            if (auto shown = readWholeNumber(pager->curPage->text()); shown && *shown > 0) page = *shown;
        }
        auto result = db_.alarm_list(static_cast<int>(std::min<long long>(page, INT_MAX)));
        if (!result) return;
        // Alarms that ended may leave the page empty: the last page that still has rows.
        if (result->alarm_list.empty() && page > 1 && result->alarm_page > 0) {
            page = result->alarm_page;
            result = db_.alarm_list(static_cast<int>(std::min<long long>(page, INT_MAX)));
            if (!result) return;
        }
        update_table(*result);
        if (!pager || pager->showTotalPage() != result->alarm_page) {
            newPager(result->alarm_page);
        }
        if (pager && result->alarm_page > 0) pager->curPage->setText(QString::number(page));
    });
}

QPushButton* AlarmList::confirmButton(const QString& field, const QString& productId, const Value& state) {
    auto* b = new QPushButton;
    b->setObjectName(QStringLiteral("confirm_btn"));
    b->setCursor(Qt::PointingHandCursor);
    const QString s = valueText(state);
    if (s == QLatin1String("0")) {
        b->setText(QStringLiteral("正常"));
        b->setStyleSheet(SETTLED_STYLE);
    } else if (s == QLatin1String("1")) {
        b->setText(QStringLiteral("待确认"));
        b->setProperty("waiting", true);
        b->setStyleSheet(WAITING_STYLE);
        connect(b, &QPushButton::clicked, this, [this, field, productId] { confirm(field, productId); });
    } else if (s == QLatin1String("2")) {
        b->setText(QStringLiteral("已确认"));
        b->setStyleSheet(SETTLED_STYLE);
    }
    b->setAccessibleName(b->text().isEmpty() ? QStringLiteral("确认") : b->text());
    return b;
}

void AlarmList::update_table(const AlarmListResult& result) {
    guarded(host_.error_log(), [&] {
        percent_btns.clear();
        pressure_btns.clear();
        temperature_btns.clear();
        table->setRowCount(static_cast<int>(result.alarm_list.size()));
        int r = 0;
        for (const Record& row : result.alarm_list) {
            const QString pid = fieldText(row, "product_id");
            table->setItem(r, 0, centredItem(fieldText(row, "device_name")));
            table->setItem(r, 1, centredItem(fieldOrDash(row, "boat_positio_no")));
            table->setItem(
                r, 2,
                readingItem(percent_show(row.get("percent"), row.get("percent_status")), row.get("percent_status")));
            table->setCellWidget(r, 3, percent_btns[pid] = confirmButton("percent", pid, row.get("percent_confirm")));
            table->setItem(r, 4,
                           readingItem(pressure_show(row.get("pressure"), row.get("pressure_status")),
                                       row.get("pressure_status")));
            table->setCellWidget(r, 5,
                                 pressure_btns[pid] = confirmButton("pressure", pid, row.get("pressure_confirm")));
            table->setItem(r, 6,
                           readingItem(temperature_show(row.get("temperature"), row.get("temperature_status")),
                                       row.get("temperature_status")));
            table->setCellWidget(
                r, 7, temperature_btns[pid] = confirmButton("temperature", pid, row.get("temperature_confirm")));
            table->setItem(r, 8, centredItem(fieldOrDash(row, "boat_model")));
            table->setItem(r, 9, centredItem(fieldText(row, "update_time")));
            table->setRowHeight(r, 46);
            ++r;
        }
    });
}

void AlarmList::page_controller(const QStringList& request) {
    if (!pager) return;
    console::page_controller(
        *pager, request,
        {container, host_.base_dir(), host_.error_log(),
         [this](long long page) {
             if (auto result = db_.alarm_list(static_cast<int>(std::min<long long>(page, INT_MAX)))) {
                 update_table(*result);
             }
         },
         [this] { export_data(); }});
}

void AlarmList::confirm(const QString& field, const QString& productId) {
    guarded(host_.error_log(), [&] {
        std::map<QString, QPushButton*>* buttons = nullptr;
        const char* column = nullptr;
        if (field == QLatin1String("percent")) {
            buttons = &percent_btns;
            column = "percent_confirm";
        } else if (field == QLatin1String("pressure")) {
            buttons = &pressure_btns;
            column = "pressure_confirm";
        } else if (field == QLatin1String("temperature")) {
            buttons = &temperature_btns;
            column = "temperature_confirm";
        } else {
            throw std::invalid_argument("no confirmation for '" + field.toStdString() + "'");
        }
        // The button changes only once the confirmation is stored: a locked or failed database
        // leaves "待确认" on screen and tells the operator.
        if (!confirm_alarm(db_, field.toStdString(), productId.toStdString())) {
            host_.error_log().errorLog("confirmation of " + field.toStdString() + " for " + productId.toStdString() +
                                       " was not stored");
            MessageBox::warning(container, QStringLiteral("提示"), QStringLiteral("确认失败, 请稍后重试"));
            return;
        }
        if (auto it = buttons->find(productId); it != buttons->end()) {
            it->second->setText(QStringLiteral("已确认"));
            it->second->setAccessibleName(it->second->text());
            it->second->setProperty("waiting", false);
            it->second->setStyleSheet(SETTLED_STYLE);
            it->second->disconnect(this);
        }
        const auto waiting = db_.is_alarm();
        if (!waiting) throw std::runtime_error("is_alarm failed; the alarm light is left as it is");
        if (*waiting == 0) host_.que().put(Record{{"alarm", 0}});
    });
}

void AlarmList::export_data() {
    guarded(host_.error_log(), [&] {
        // Every alarm row, not only the page on screen.
        const auto result = db_.alarm_list(ListPage::all());
        if (!result) return;
        const ExportMember member{"update_time", QStringLiteral("alarm"), QStringLiteral("已保存到桌面, 名称为:")};
        if (auto name = exportSpreadsheet(container, host_.base_dir(), host_.error_log(), heldRows(result->alarm_list),
                                          member)) {
            open_success(member.messageLead + *name);
        }
    });
}

void AlarmList::open_success(const QString& message) {
    guarded(host_.error_log(), [&] { openSuccess(container, host_.base_dir(), message); });
}

}  // namespace tankgate::console

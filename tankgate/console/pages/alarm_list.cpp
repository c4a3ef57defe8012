#include "console/pages/alarm_list.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <stdexcept>

#include "console/look/display_rules.h"
#include "console/dialogs/message_box.h"
#include "console/dialogs/shelve_dialog.h"
#include "console/pages/spreadsheet_export.h"
#include "platform/os_user.h"
#include "storage/console_ops.h"

namespace tankgate::console {

namespace {

const char* const SETTLED_STYLE = "color:#0c1324;font-size:12px;";
// A waiting confirmation is an alarm the operator still has to answer: it stands out from the
// settled states in the alarm colour.
const char* const WAITING_STYLE =
    "QPushButton{background:#d9001b;color:white;font-weight:bold;font-size:12px;border:none;"
    "border-radius:4px;padding:4px 10px;}QPushButton:hover{background:#ff3b30;}";
// A confirmed alarm: still in alarm, answered; a green outline on the table's dark ground, unlike
// the plain "正常" of a quantity without alarm.
const char* const CONFIRMED_STYLE =
    "QPushButton{background:#1e3b2c;color:#9fe0a0;font-size:12px;border:1px solid #9fe0a0;border-radius:4px;}";
bool inAlarm(const Value& status) { return !is_normal_code(status); }

}  // namespace

AlarmList::AlarmList(ConsoleHost& host, QWidget* container_)
    : ListPageBase(host, container_, [this] { export_data(); }),
      trail_(host.base_dir() + "/bin/data.db", host.error_log()) {}

const std::vector<Column<AlarmList>>& AlarmList::columns() {
    using Page = AlarmList;
    static const std::vector<Column<Page>> table = {
        textColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "罐箱号"), "device_name"),
        dashColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "箱位号"), "boat_positio_no"),
        readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "液位 % "), "percent", inAlarm),
        confirmColumn(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "液位处理"), "percent", &AlarmList::percent_btns),
        readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "压力 MPa"), "pressure", inAlarm),
        confirmColumn(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "压力处理"), "pressure", &AlarmList::pressure_btns),
        readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "温度 ℃"), "temperature", inAlarm),
        confirmColumn(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "温度处理"), "temperature", &AlarmList::temperature_btns),
        dashColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "型号 ft"), "boat_model"),
        textColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "时间"), "update_time"),
        {QT_TRANSLATE_NOOP("tankgate::console::ListPage", "搁置"), 0,
         [](Page& page, const Record& row) -> Cell {
             const QString pid = fieldText(row, "product_id");
             page.rows_[pid] = row;
             return page.shelve_btns[pid] = page.shelveButton(pid, page.shelves_, tankOf(row));
         }},
    };
    return table;
}

Column<AlarmList> AlarmList::confirmColumn(const char* header, const char* quantity,
                                           std::map<QString, QPushButton*> AlarmList::*buttons) {
    return {header, 0, [quantity, buttons](AlarmList& page, const Record& row) -> Cell {
                const QString pid = fieldText(row, "product_id");
                return (page.*buttons)[pid] =
                           page.confirmButton(quantity, pid, row.get(std::string(quantity) + "_confirm"), tankOf(row));
            }};
}

void AlarmList::initUI() {
    ListPageWidgets w = buildPage(tr("报警列表"), columns(), false, true);
    // Above the table: the comment of the next confirmation and "全部确认".
    auto* bar = new QWidget(w.body);
    bar->setObjectName(QStringLiteral("alarm_action_bar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(5, 0, 5, 0);
    comment_input = new QLineEdit(bar);
    comment_input->setObjectName(QStringLiteral("confirm_comment"));
    comment_input->setPlaceholderText(tr("确认备注(可选)"));
    comment_input->setAccessibleName(tr("确认备注"));
    comment_input->setStyleSheet(QStringLiteral("padding-left:5px;height:30px;"));
    confirm_all_btn = new QPushButton(tr("全部确认"), bar);
    confirm_all_btn->setObjectName(QStringLiteral("confirm_all_btn"));
    confirm_all_btn->setAccessibleName(tr("全部确认"));
    confirm_all_btn->setCursor(Qt::PointingHandCursor);
    confirm_all_btn->setStyleSheet(QStringLiteral(
        "width:100px;height:30px;font-size:14px;border-radius: 3px;background: #1daac8;border:0px;color:#0c1324;"));
    barLayout->addWidget(comment_input, 3);
    barLayout->addStretch(10);
    barLayout->addWidget(confirm_all_btn, 1);
    static_cast<QVBoxLayout*>(w.body->layout())->insertWidget(1, bar, 0);
    connect(confirm_all_btn, &QPushButton::clicked, this, [this] { confirm_all(); });
    table->setSelectionMode(QAbstractItemView::NoSelection);
    showFirstPage();
}

void AlarmList::update_date() { reloadFirstPage(); }

std::optional<long long> AlarmList::showPage(int page) {
    return shown(*this, db_.alarm_list(page), &AlarmListResult::alarm_page);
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

QString AlarmList::tankOf(const Record& row) {
    return fieldText(row, "device_name") + QStringLiteral(" ") + fieldOrDash(row, "boat_positio_no");
}

QPushButton* AlarmList::confirmButton(const QString& field, const QString& productId, const Value& state,
                                      const QString& tank) {
    auto* b = new QPushButton;
    b->setObjectName(QStringLiteral("confirm_btn"));
    b->setCursor(Qt::PointingHandCursor);
    const QString s = valueText(state);
    if (s == QLatin1String("0")) {
        b->setText(tr("正常"));
        b->setStyleSheet(SETTLED_STYLE);
    } else if (s == QLatin1String("1")) {
        b->setText(tr("待确认"));
        b->setProperty("waiting", true);
        b->setStyleSheet(WAITING_STYLE);
        connect(b, &QPushButton::clicked, this, [this, b, field, productId] {
            // The click acts on the tank its row shows: a button that is no longer that row's
            // (the table was refilled under the pointer) confirms nothing.
            if (rowShowing(b) != productId) {
                host_.error_log().infoLog("confirmation of " + field.toStdString() + " for " + productId.toStdString() +
                                          " refused: its row shows another tank now");
                return;
            }
            confirm(field, productId);
        });
    } else if (s == QLatin1String("2")) {
        b->setText(tr("已确认"));
        b->setProperty("confirmed", true);
        b->setStyleSheet(CONFIRMED_STYLE);
    }
    // A screen reader names the state, the quantity and the tank: "待确认 压力 TANK0001 0010101".
    b->setAccessibleName((b->text().isEmpty() ? tr("确认") : b->text()) + QStringLiteral(" ") +
                         ShelveDialog::quantityName(field.toStdString()) + QStringLiteral(" ") + tank);
    return b;
}

void AlarmList::update_table(const AlarmListResult& result) {
    guarded(host_.error_log(), [&] {
        percent_btns.clear();
        pressure_btns.clear();
        temperature_btns.clear();
        shelve_btns.clear();
        rows_.clear();
        shelves_ = trail_.shelves(wholeSeconds(*clock_));
        rowPids_.clear();
        for (const Record& row : result.alarm_list) rowPids_.push_back(fieldText(row, "product_id"));
        fillRows(*this, columns(), result.alarm_list, 46);
    });
}

void AlarmList::confirm(const QString& field, const QString& productId) {
    guarded(host_.error_log(), [&] {
        std::map<QString, QPushButton*>* buttons = nullptr;
        if (field == QLatin1String("percent")) {
            buttons = &percent_btns;
        } else if (field == QLatin1String("pressure")) {
            buttons = &pressure_btns;
        } else if (field == QLatin1String("temperature")) {
            buttons = &temperature_btns;
        } else {
            throw std::invalid_argument("no confirmation for '" + field.toStdString() + "'");
        }
        // The confirmation and its trail row are stored together. The button and the comment
        // change only once they are: a locked or failed database leaves "待确认" and the comment
        // on screen and tells the operator.
        if (!trail_.confirm(productId.toStdString(), field.toStdString(),
                            actor(comment_input ? comment_input->text() : QString()), wholeSeconds(*clock_))) {
            host_.error_log().errorLog("confirmation of " + field.toStdString() + " for " + productId.toStdString() +
                                       " was not stored");
            MessageBox::warning(container, tr("提示"), tr("确认失败, 请稍后重试"));
            return;
        }
        if (comment_input) comment_input->clear();
        if (auto it = buttons->find(productId); it != buttons->end()) {
            it->second->setText(tr("已确认"));
            it->second->setAccessibleName(it->second->text());
            it->second->setProperty("waiting", false);
            it->second->setStyleSheet(CONFIRMED_STYLE);
            it->second->disconnect(this);
        }
        const auto waiting = db_.is_alarm();
        if (!waiting) throw std::runtime_error("is_alarm failed; the alarm light is left as it is");
        if (*waiting == 0) host_.que().put(Record{{"alarm", 0}});
        else lightOffWhenQuiet(waiting);
        emit alarmsChanged();
    });
}

QString AlarmList::rowShowing(const QWidget* button) const {
    for (int r = 0; r < table->rowCount() && r < static_cast<int>(rowPids_.size()); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            const QWidget* cell = table->cellWidget(r, c);
            if (cell && (cell == button || cell->isAncestorOf(button))) return rowPids_[static_cast<std::size_t>(r)];
        }
    }
    return QString();
}

TrailActor AlarmList::actor(const QString& comment) const {
    return TrailActor{platform::osUserName(), comment.trimmed().toStdString()};
}

void AlarmList::lightOffWhenQuiet(std::optional<long long> waiting) {
    // Only shelved alarms wait: they order no light, so the light goes off as after the last
    // confirmation.
    if (!waiting || *waiting == 0) return;
    const auto unshelved = trail_.waitingUnshelved(wholeSeconds(*clock_));
    if (unshelved && unshelved->empty()) host_.que().put(Record{{"alarm", 0}});
}

void AlarmList::confirm_all() {
    guarded(host_.error_log(), [&] {
        const auto confirmed = trail_.confirmAll(actor(comment_input->text()), wholeSeconds(*clock_));
        if (!confirmed) throw std::runtime_error("confirm all failed; nothing was confirmed");
        comment_input->clear();
        const auto waiting = db_.is_alarm();
        if (!waiting) throw std::runtime_error("is_alarm failed; the alarm light is left as it is");
        if (*waiting == 0) host_.que().put(Record{{"alarm", 0}});
        else lightOffWhenQuiet(waiting);
        emit alarmsChanged();
        update_date();
    });
}

QString AlarmList::shelvedName(const std::string& quantity) {
    if (quantity == "percent") return tr("液位");
    if (quantity == "pressure") return tr("压力");
    if (quantity == "temperature") return tr("温度");
    return ShelveDialog::quantityName(quantity);
}

QPushButton* AlarmList::shelveButton(const QString& productId, const std::vector<Shelf>& shelves,
                                     const QString& tank) {
    auto* b = new QPushButton;
    b->setObjectName(QStringLiteral("shelve_btn"));
    b->setCursor(Qt::PointingHandCursor);
    // The button names the shelved quantities; its tool tip and accessible name add until when.
    QStringList names, untils;
    for (const Shelf& s : shelves) {
        if (QString::fromStdString(s.productId) != productId) continue;
        names << shelvedName(s.quantity);
        untils << ShelveDialog::quantityName(s.quantity) + tr(" 搁置至 ") +
                      QDateTime::fromSecsSinceEpoch(s.until).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    if (names.isEmpty()) {
        b->setText(tr("搁置"));
        b->setToolTip(tr("搁置报警 1/8/24 小时"));
        b->setAccessibleName(tr("搁置报警 ") + tank);
    } else {
        b->setText(tr("已搁置 ") + names.join(tr("、")));
        b->setProperty("shelved", true);
        b->setToolTip(untils.join(QStringLiteral("\n")));
        b->setAccessibleName(untils.join(QStringLiteral(", ")) + QStringLiteral(" ") + tank);
    }
    connect(b, &QPushButton::clicked, this, [this, productId] { open_shelve(productId); });
    return b;
}

void AlarmList::open_shelve(const QString& productId) {
    guarded(host_.error_log(), [&] {
        const auto row = rows_.find(productId);
        if (row == rows_.end()) throw std::runtime_error("shelve: no row on screen for " + productId.toStdString());
        const auto shelved = trail_.shelvedQuantities(productId.toStdString(), wholeSeconds(*clock_));
        std::vector<ShelveDialog::Option> options;
        for (std::string_view q : kAlarmQuantities) {
            const std::string quantity(q);
            const bool isShelved = shelved.count(quantity) > 0;
            if (isShelved || !is_normal_code(row->second.get(quantity + "_status")))
                options.push_back({quantity, isShelved});
        }
        ShelveDialog dialog(fieldOrDash(row->second, "boat_positio_no") + QStringLiteral("  ") +
                                fieldText(row->second, "device_name"),
                            options, container);
        emit shelveDialogOpened(&dialog);
        if (!dialog.answered()) dialog.exec();
        if (const auto& c = dialog.choice()) shelve(productId, c->quantity, c->hours, c->comment);
    });
}

void AlarmList::shelve(const QString& productId, const std::string& quantity, int hours, const QString& comment) {
    guarded(host_.error_log(), [&] {
        const long long now = wholeSeconds(*clock_);
        const std::string pid = productId.toStdString();
        const bool done = hours == 0 ? trail_.unshelve(pid, quantity, actor(comment), now)
                                     : trail_.shelve(pid, quantity, hours, actor(comment), now);
        if (!done) throw std::runtime_error("shelving of " + pid + " " + quantity + " was not changed");
        if (hours != 0) lightOffWhenQuiet(db_.is_alarm());
        emit alarmsChanged();
        update_date();
    });
}

void AlarmList::export_data() {
    guarded(host_.error_log(), [&] {
        // Every alarm row, not only the page on screen.
        const auto result = db_.alarm_list(ListPage::all());
        if (!result) return;
        const ExportMember member{"update_time", QStringLiteral("alarm"), tr("已保存到桌面, 名称为:")};
        if (auto name = exportSpreadsheet(container, host_.base_dir(), host_.error_log(), heldRows(result->alarm_list),
                                          member)) {
            open_success(member.messageLead + *name);
        }
    });
}

}  // namespace tankgate::console

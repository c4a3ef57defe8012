#include "console/pages/alarm_history_list.h"

#include <QDateTime>
#include <QLabel>
#include <algorithm>
#include <limits>
#include <memory>
#include <set>

#include "console/look/display_rules.h"
#include "console/pages/spreadsheet_export.h"
#include "storage/alarm_trail.h"

namespace tankgate::console {

namespace {

const char* const DATE_FORMAT = "yyyy-MM-dd HH:mm:ss";

// This page's colouring: level and pressure are red unless their status is 0 or 4; the
// temperature is red for any status above 0 (132 included).
bool zeroOrFour(const Value& status) {
    const QString s = valueText(status);
    return s == QLatin1String("0") || s == QLatin1String("4");
}
bool neitherZeroNorFour(const Value& status) { return !zeroOrFour(status); }
bool aboveZero(const Value& status) { return status.isNumber() && status.asDouble() > 0; }

QDateTimeEdit* dateEditor(QWidget* parent, const QDateTime& value, const QString& name) {
    auto* e = new QDateTimeEdit(value, parent);
    e->setObjectName(QStringLiteral("select_date"));
    e->setDisplayFormat(QLatin1String(DATE_FORMAT));
    e->setCalendarPopup(true);
    e->setAccessibleName(name);
    return e;
}

// The quantities in alarm in a history reading (those that raise an alarm: level and pressure
// other than 0 and 4, temperature other than 0, 4 and 132).
std::vector<std::string> alarmQuantities(const Record& row) {
    std::vector<std::string> out;
    for (std::string_view q : kAlarmQuantities) {
        const std::string quantity(q);
        const Value& status = row.get(quantity + "_status");
        const QString s = valueText(status);
        const bool normal = s == QLatin1String("0") || s == QLatin1String("4") ||
                            (quantity == "temperature" && s == QLatin1String("132"));
        if (!normal) out.push_back(quantity);
    }
    return out;
}

// When the alarm of a history reading was confirmed: the first confirmation at its position of
// one of its quantities in alarm at or after the reading, as local time; empty when none.
QString confirmedAt(const ConfirmationIndex& confirmations, const Record& row) {
    if (confirmations.empty()) return QString();
    const Value& position = row.get("boat_positio_no");
    if (position.isNull()) return QString();
    const QDateTime sent =
        QDateTime::fromString(QString::fromStdString(row.get("send_time").toText()), QLatin1String(DATE_FORMAT));
    if (!sent.isValid()) return QString();
    const auto at = confirmations.firstAtOrAfter(position.toText(), alarmQuantities(row), sent.toSecsSinceEpoch());
    if (!at) return QString();
    return QDateTime::fromSecsSinceEpoch(*at).toString(QLatin1String(DATE_FORMAT));
}

}  // namespace

namespace {

// The two time columns keep room for a whole "yyyy-MM-dd HH:mm:ss" also on a 1024-pixel screen,
// where eight stretching columns would cut it off.
constexpr int TIME_WIDTH = 140;

Column<AlarmHistoryList> withWidth(Column<AlarmHistoryList> column, int width) {
    column.width = width;
    return column;
}

}  // namespace

AlarmHistoryList::AlarmHistoryList(ConsoleHost& host, QWidget* container_) : ListPageBase(host, container_) {}

const std::vector<Column<AlarmHistoryList>>& AlarmHistoryList::columns() {
    using Page = AlarmHistoryList;
    static const std::vector<Column<Page>> table = {
        textColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "罐箱号"), "device_name"),
        dashColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "箱位号"), "boat_positio_no"),
        readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "液位 % "), "percent", neitherZeroNorFour),
        readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "压力 MPa"), "pressure", neitherZeroNorFour),
        readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "温度 ℃"), "temperature", aboveZero),
        dashColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "型号 ft"), "boat_model"),
        withWidth(textColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "时间"), "send_time"), TIME_WIDTH),
        {QT_TRANSLATE_NOOP("tankgate::console::ListPage", "确认时间"), TIME_WIDTH,
         [](Page& page, const Record& row) -> Cell {
             const QString confirmed = confirmedAt(page.confirmations_, row);
             return centredItem(confirmed.isEmpty() ? QStringLiteral("-") : confirmed);
         }},
    };
    return table;
}

void AlarmHistoryList::initUI() {
    ListPageWidgets w = buildPage(tr("历史报警"), columns(), true);
    search_input = addSearchInput(w);
    w.searchLayout->addStretch(1);
    const QDateTime now = QDateTime::currentDateTime();
    start_date = dateEditor(w.searchBar, now.addMonths(-1), tr("开始时间"));
    w.searchLayout->addWidget(start_date, 2);
    auto* dash = new QLabel(QStringLiteral("--"), w.searchBar);
    dash->setStyleSheet(QStringLiteral("color:white;"));
    dash->setAccessibleName(tr("至"));
    w.searchLayout->addWidget(dash);
    end_date = dateEditor(w.searchBar, now, tr("结束时间"));
    w.searchLayout->addWidget(end_date, 2);
    search_button = addBarButton(w, tr("搜索"));
    w.searchLayout->addStretch(25);
    export_button = addBarButton(w, tr("导出数据"));
    connect(search_button, &QPushButton::clicked, this, [this] { search_sub_btn(); });
    connect(export_button, &QPushButton::clicked, this, [this] { export_data_btn(); });

    start_ = start_date->text().toStdString();
    end_ = end_date->text().toStdString();
    showFirstPage();
}

std::optional<long long> AlarmHistoryList::showPage(int page) {
    return shown(*this, db_.alarm_history_list(page, search_, start_, end_), &AlarmHistoryResult::alarm_page);
}

void AlarmHistoryList::search_sub_btn() {
    guarded(host_.error_log(), [&] {
        if (!table) return;
        search_ = search_input->text().toStdString();
        start_ = start_date->text().toStdString();
        end_ = end_date->text().toStdString();
        reloadFirstPage();
    });
}

void AlarmHistoryList::update_table(const AlarmHistoryResult& result) {
    guarded(host_.error_log(), [&] {
        // The confirmations that can belong to the rows of the page: at their positions, from the
        // oldest reading on.
        std::set<std::string> positions;
        long long oldest = std::numeric_limits<long long>::max();
        for (const Record& row : result.list) {
            if (!row.get("boat_positio_no").isNull()) positions.insert(row.get("boat_positio_no").toText());
            const QDateTime sent = QDateTime::fromString(QString::fromStdString(row.get("send_time").toText()),
                                                         QLatin1String(DATE_FORMAT));
            oldest = std::min(oldest, sent.isValid() ? sent.toSecsSinceEpoch() : std::numeric_limits<long long>::min());
        }
        confirmations_ = AlarmTrail(host_.base_dir() + "/bin/data.db", host_.error_log())
                             .confirmationsAt(positions, oldest)
                             .value_or(ConfirmationIndex{});
        fillRows(*this, columns(), result.list, 43);
    });
}

void AlarmHistoryList::export_data_btn() {
    guarded(host_.error_log(), [&] { export_data(search_, start_, end_); });
}

void AlarmHistoryList::export_data(const std::string& search, const std::string& start, const std::string& end) {
    guarded(host_.error_log(), [&] {
        // Every matching row, written as it is read: memory does not grow with the history.
        const ExportSource source = [&](const RowSink& sink) {
            return db_.alarm_history_each(search, start, end, sink);
        };
        const auto confirmations = std::make_shared<ConfirmationIndex>(
            AlarmTrail(host_.base_dir() + "/bin/data.db", host_.error_log()).confirmations().value_or(ConfirmationIndex{}));
        const ExportMember member{"send_time", QString(), tr("已保存到桌面, 名称为:"),
                                  QStringLiteral("确认时间"), [confirmations](const Record& row) {
                                      return confirmedAt(*confirmations, row).toStdString();
                                  }};
        if (auto name = exportSpreadsheet(container, host_.base_dir(), host_.error_log(), source, member)) {
            open_success(member.messageLead + *name);
        }
    });
}

}  // namespace tankgate::console

// Main's alarm windows: the pop-ups (one per product, cascaded over the window) and the flood's
// summary, as the alert model decides them from the notices and from what waits now.
#include "console/main/main_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "console/alerts/alert_dialog.h"
#include "console/look/display_rules.h"
#include "core/settings.h"
#include "console/main/slot_guard.h"
#include "storage/alarm_trail.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

namespace {

// The record's text, or "-" when it is missing or empty.
Value textOrDash(const Value& v) {
    if (v.isNull() || (v.isText() && v.asText().empty())) return Value("-");
    return Value(v.toText());
}

// The ids of a comma-separated list; an empty list has none.
std::vector<std::string> splitIds(const std::string& list) {
    std::vector<std::string> parts;
    if (list.empty()) return parts;
    for (std::size_t start = 0;;) {
        const auto comma = list.find(',', start);
        parts.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// The alarm text of a row's statuses, naming only the quantities `named` lets through.
QString namedAlarmText(const Record& row, const std::set<std::string>& named) {
    auto status = [&](const char* quantity) {
        return named.count(quantity) ? row.get(std::string(quantity) + "_status") : Value(0);
    };
    return Main::alarmText(status("pressure"), status("percent"), status("temperature"));
}

// The quantities that are not shelved.
std::set<std::string> unshelved(const std::set<std::string>& shelved) {
    std::set<std::string> named;
    for (std::string_view q : kAlarmQuantities)
        if (!shelved.count(std::string(q))) named.insert(std::string(q));
    return named;
}

}  // namespace

QString Main::alarmText(const Value& pressure_status, const Value& percent_status, const Value& temperature_status) {
    auto part = [](const Value& status, const QString& low, const QString& high, const QString& other,
                   bool coldNormal) {
        const auto s = statusNumber(status);
        if (s == 1) return low;
        if (s == 2) return high;
        if (s == 0 || s == 4 || (coldNormal && s == 132)) return QString();
        return other;
    };
    return part(pressure_status, tr("压力低 "), tr("压力高 "), tr("压力 "), false) +
           part(percent_status, tr("液位低 "), tr("液位高 "), tr("液位 "), false) +
           part(temperature_status, tr("温度低 "), tr("温度高 "), tr("温度 "), true) + alarmWord();
}

QString Main::alarmWord() { return tr("报警"); }

std::optional<std::map<std::string, AlertEntry>> Main::waitingAlarms() const {
    SQLConn sql(dbPath(), error_log_, clock_);
    AlarmTrail trail(dbPath(), error_log_);
    const long long now = wholeSeconds(clock_);
    const auto waiting = trail.waitingUnshelved(now);
    if (!waiting) return std::nullopt;
    std::set<std::string> products;
    for (const auto& [pid, quantity] : *waiting) products.insert(pid);
    std::map<std::string, AlertEntry> out;
    if (products.empty()) return out;
    const auto rows = sql.alarm_list(ListPage::all());
    if (!rows) return std::nullopt;
    std::map<std::string, std::set<std::string>> shelved;
    for (const Shelf& s : trail.shelves(now)) shelved[s.productId].insert(s.quantity);
    for (const Record& row : rows->alarm_list) {
        const std::string pid = row.get("product_id").toText();
        if (!products.count(pid)) continue;
        const QString text = namedAlarmText(row, unshelved(shelved[pid]));
        if (text == alarmWord()) continue;  // what waits is no longer in alarm
        out[pid] = AlertEntry{pid, textOrDash(row.get("boat_positio_no")).asText(),
                              textOrDash(row.get("device_name")).asText(), text.toStdString(),
                              row.get("update_time").toText()};
    }
    return out;
}

void Main::followWaiting() {
    guarded(error_log_, [&] {
        if (const auto waiting = waitingAlarms()) follow(*waiting);
    });
}

void Main::follow(const std::map<std::string, AlertEntry>& waiting) {
    const AlertModel::Follow f = alerts_.waitingNow(waiting);
    for (AlertDialog* popup : std::vector<AlertDialog*>(popups_)) {
        if (std::find(f.popupsToClose.begin(), f.popupsToClose.end(), popup->pid()) != f.popupsToClose.end())
            popup->close_alert(popup->pid());
        else
            popup->setWaiting(static_cast<long long>(alerts_.othersWaiting(popup->pid())));
    }
    if (f.summaryEmptied && summary_) summary_->close();
    else if (summary_) summary_->setEntries(alerts_.summary());
}

Record Main::alarmRecord(const std::string& pid) {
    SQLConn sql(dbPath(), error_log_, clock_);
    const auto rows = sql.alarm_status(pid);
    if (!rows) throw std::runtime_error("alarm pop-up for " + pid + ": the status query failed");
    if (rows->empty()) throw std::runtime_error("alarm pop-up for " + pid + ": no realtime_data row");
    const Record& row = rows->front();
    // Every quantity in alarm but the shelved ones: a shelved alarm is never named.
    AlarmTrail trail(dbPath(), error_log_);
    const QString text = namedAlarmText(row, unshelved(trail.shelvedQuantities(pid, wholeSeconds(clock_))));
    return Record{{"pid", pid},
                  {"boat_position_no", textOrDash(row.get("boat_positio_no"))},
                  {"vessol_no", textOrDash(row.get("vessol_no"))},
                  {"alarm_message", text.toStdString()},
                  {"time", row.get("update_time")},
                  {"waiting", static_cast<long long>(alerts_.othersWaiting(pid))}};
}

void Main::alarmNotice(platform::WParam deviceNumber) {
    const std::string pid = "20" + std::to_string(deviceNumber);
    const auto waiting = waitingAlarms();
    if (waiting) follow(*waiting);
    Record alarm = alarmRecord(pid);
    AlertEntry entry;
    if (waiting && waiting->count(pid)) {
        entry = waiting->at(pid);
    } else {
        entry = AlertEntry{pid, alarm.get("boat_position_no").toText(), alarm.get("vessol_no").toText(),
                           alarm.get("alarm_message").toText(), std::string()};
    }
    // The word alone names no quantity: for the model, in either language, no text at all.
    if (entry.text == alarmWord().toStdString()) entry.text.clear();
    const double repeat = settings::rangedValueOr(config_, settings::popup_repeat_s);
    switch (alerts_.notice(entry, splitIds(config_.get("DATA", "alarm_alert_number")), clock_.monotonic(), repeat)) {
    case AlertModel::Action::None:
        return;
    case AlertModel::Action::Popup:
        runPopup(pid, std::move(alarm));
        return;
    case AlertModel::Action::OpenSummary:
    case AlertModel::Action::Summary:
        // Folded into the summary: the pop-ups on screen go, their products listed there.
        for (AlertDialog* popup : std::vector<AlertDialog*>(popups_)) popup->close_alert(popup->pid());
        showSummary();
        return;
    }
}

void Main::runPopup(const std::string& pid, Record alarm) {
    const auto inModel = [&] {
        const auto open = alerts_.popups();
        return std::find(open.begin(), open.end(), pid) != open.end();
    };
    AlertDialog dialog(alarm, config_, que_, error_log_, this);
    // The pop-up handles pending events while it registers: a flood may have folded it already.
    if (!inModel()) {
        dialog.close_alert(pid);
        return;
    }
    connect(&dialog, &AlertDialog::alarmListWanted, this, [this] { display(2); });
    // Cascaded from the window's centre: each pop-up visible beside the ones before it.
    const QRect area = popupArea();
    const int step = POPUP_STEP * static_cast<int>(popups_.size());
    dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2) + QPoint(step, step));
    popups_.push_back(&dialog);
    struct Off {
        Main* w;
        AlertDialog* d;
        ~Off() { w->popups_.erase(std::remove(w->popups_.begin(), w->popups_.end(), d), w->popups_.end()); }
    } off{this, &dialog};
    emit alertOpened(&dialog);
    dialog.exec();
    // Folded into a summary, or closed because nothing waits: then the model let it go already.
    alerts_.popupClosed(pid, clock_.monotonic());
}

QRect Main::popupArea() const {
    return isVisible() ? geometry()
           : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                              : QRect(0, 0, 1024, 600);
}

AlarmSummaryDialog* Main::summary() const { return summary_.data(); }

void Main::showSummary() {
    if (!alerts_.summaryOpen()) return;
    if (summary_) {
        summary_->setEntries(alerts_.summary());
        return;
    }
    auto* summary = new AlarmSummaryDialog(this);
    summary_ = summary;
    summary->setEntries(alerts_.summary());
    connect(summary, &AlarmSummaryDialog::alarmListWanted, this, [this] { display(2); });
    connect(summary, &QDialog::finished, this, [this, summary] {
        // Closed by the operator (or because nothing waits): what it listed counts as seen.
        alerts_.summaryClosed(clock_.monotonic());
        // It goes later (deleted on close); a notice meanwhile must not land in a hidden window.
        if (summary_ == summary) summary_ = nullptr;
    });
    const QRect area = popupArea();
    summary->move(area.center() - QPoint(summary->width() / 2, summary->height() / 2));
    // A modal box open now stays above the summary and keeps the keyboard: the summary is an
    // ordinary window, shown without taking the focus, and the box is raised again.
    QWidget* modal = QApplication::activeModalWidget();
    summary->setAttribute(Qt::WA_ShowWithoutActivating, modal != nullptr);
    summary->show();
    if (modal) {
        modal->raise();
        modal->activateWindow();
    }
    emit summaryOpened(summary);
}

}  // namespace tankgate::console

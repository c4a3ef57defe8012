// Main's alarm pop-ups: one per product, cascaded over the window, held back after a dismissal,
// and collapsed into one summary window in a flood.
#include "console/main/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "console/alerts/alert_dialog.h"
#include "console/look/display_rules.h"
#include "core/settings.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

namespace {

// The record's text, or "-" when it is missing or empty.
Value textOrDash(const Value& v) {
    if (v.isNull() || (v.isText() && v.asText().empty())) return Value("-");
    return Value(v.toText());
}

// The ids of a comma-separated list, empty ones included.
std::vector<std::string> splitIds(const std::string& list) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto comma = list.find(',', start);
        parts.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

}  // namespace

QString Main::alarmText(const Value& pressure_status, const Value& percent_status, const Value& temperature_status) {
    auto part = [](const Value& status, const char* low, const char* high, const char* other, bool coldNormal) {
        const auto s = statusNumber(status);
        if (s == 1) return QString::fromUtf8(low);
        if (s == 2) return QString::fromUtf8(high);
        if (s == 0 || s == 4 || (coldNormal && s == 132)) return QString();
        return QString::fromUtf8(other);
    };
    return part(pressure_status, "压力低 ", "压力高 ", "压力 ", false) +
           part(percent_status, "液位低 ", "液位高 ", "液位 ", false) +
           part(temperature_status, "温度低 ", "温度高 ", "温度 ", true) + QString::fromUtf8("报警");
}

void Main::alarmNotice(platform::WParam deviceNumber) {
    const std::string pid = "20" + std::to_string(deviceNumber);
    const Notice notice = alarmRecord(pid);
    if (heldBack(pid, notice.alarm, notice.text, notice.now)) return;
    runPopup(pid, notice.alarm, notice.text);
}

Main::Notice Main::alarmRecord(const std::string& pid) {
    SQLConn sql(dbPath(), error_log_, clock_);
    const auto rows = sql.alarm_status(pid);
    if (!rows) throw std::runtime_error("alarm pop-up for " + pid + ": the status query failed");
    if (rows->empty()) throw std::runtime_error("alarm pop-up for " + pid + ": no realtime_data row");
    const Record& row = rows->front();
    const QString text = alarmText(row.get("pressure_status"), row.get("percent_status"), row.get("temperature_status"));

    // The hold-back and the flood window are periods: on the monotonic clock.
    const double now = clock_.monotonic();
    const long long waiting = sql.is_alarm().value_or(1);
    Record alarm{{"pid", pid},
                 {"boat_position_no", textOrDash(row.get("boat_positio_no"))},
                 {"vessol_no", textOrDash(row.get("vessol_no"))},
                 {"alarm_message", text.toStdString()},
                 {"time", row.get("update_time")},
                 {"waiting", std::max<long long>(0, waiting - 1)}};
    return Notice{std::move(alarm), text, now};
}

bool Main::heldBack(const std::string& pid, const Record& alarm, const QString& text, double now) {
    // One pop-up per product: a product on screen gets none (the summary renews its line).
    if (showing_.count(pid)) return true;
    if (summary_ && summary_->has(pid)) {
        summary_->add(alarm);
        return true;
    }
    // A dismissed product stays quiet for popup_repeat_s seconds while its alarm is the same.
    if (auto d = dismissed_.find(pid); d != dismissed_.end()) {
        const double repeat = settings::rangedValueOr(config_, settings::popup_repeat_s);
        if (repeat > 0 && now - d->second.at < repeat && d->second.text == text) return true;
        dismissed_.erase(d);
    }
    if (summary_) {
        summary_->add(alarm);
        return true;
    }
    while (!newAlarms_.empty() && now - newAlarms_.front().first > FLOOD_WINDOW_S) newAlarms_.pop_front();
    newAlarms_.emplace_back(now, alarm);
    if (newAlarms_.size() > FLOOD_COUNT) {
        openSummary();
        return true;
    }
    if (showing_.size() >= MAX_POPUPS) return true;
    // The ids registered in alarm_alert_number count as well, one per product and three at most
    // (a failed write of the list is rolled back by the pop-up, so no stale id stays there).
    const std::vector<std::string> parts = splitIds(config_.get("DATA", "alarm_alert_number"));
    if (std::find(parts.begin(), parts.end(), pid) != parts.end() || parts.size() >= MAX_POPUPS) return true;
    return onlyShelvedWaiting(pid);
}

void Main::runPopup(const std::string& pid, const Record& alarm, const QString& text) {
    showing_.insert(pid);
    struct Done {
        Main* w;
        std::string pid;
        ~Done() { w->showing_.erase(pid); }
    } done{this, pid};
    AlertDialog dialog(alarm, config_, que_, error_log_, this);
    // The pop-up handles pending events while it registers: a flood may have begun meanwhile.
    if (summary_) {
        summary_->add(alarm);
        dialog.close_alert(pid);
        return;
    }
    connect(&dialog, &AlertDialog::alarmListWanted, this, [this] { display(2); });
    // Cascaded from the window's centre: each pop-up visible beside the ones before it.
    const QRect area = popupArea();
    const int step = POPUP_STEP * static_cast<int>(popups_.size());
    dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2) + QPoint(step, step));
    popups_.push_back(&dialog);
    popupAlarms_[pid] = alarm;
    struct Off {
        Main* w;
        AlertDialog* d;
        ~Off() {
            w->popups_.erase(std::remove(w->popups_.begin(), w->popups_.end(), d), w->popups_.end());
            w->popupAlarms_.erase(d->pid());
        }
    } off{this, &dialog};
    emit alertOpened(&dialog);
    dialog.exec();
    // Folded into the flood's summary, the product is listed there; otherwise it was dismissed.
    if (!(summary_ && summary_->has(pid))) dismissed_[pid] = Dismissed{clock_.monotonic(), text};
}

QRect Main::popupArea() const {
    return isVisible() ? geometry()
           : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                              : QRect(0, 0, 1024, 600);
}

AlarmSummaryDialog* Main::summary() const { return summary_.data(); }

void Main::openSummary() {
    auto* summary = new AlarmSummaryDialog(this);
    summary_ = summary;
    for (const auto& [when, alarm] : newAlarms_) summary->add(alarm);
    connect(summary, &AlarmSummaryDialog::alarmListWanted, this, [this] { display(2); });
    connect(summary, &QDialog::finished, this, [this, summary] {
        // Closed by the operator: every product it listed counts as dismissed now.
        const double now = clock_.monotonic();
        for (const auto& [pid, text] : summary->listed()) dismissed_[pid] = Dismissed{now, text};
        // It goes later (deleted on close); a notice meanwhile must not land in a hidden window.
        if (summary_ == summary) summary_ = nullptr;
    });
    // The single pop-ups go into the summary: one window in a flood.
    for (const auto& [pid, alarm] : popupAlarms_) summary->add(alarm);
    for (AlertDialog* popup : std::vector<AlertDialog*>(popups_)) popup->close_alert(popup->pid());
    const QRect area = popupArea();
    summary->move(area.center() - QPoint(summary->width() / 2, summary->height() / 2));
    summary->show();
    emit summaryOpened(summary);
}

}  // namespace tankgate::console

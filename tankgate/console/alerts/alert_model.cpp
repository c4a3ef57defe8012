#include "console/alerts/alert_model.h"

#include <algorithm>
#include <utility>

namespace tankgate::console {

namespace {

// A text that names no quantity ("报警" alone, or nothing) is no alarm to show.
bool namesQuantity(const std::string& text) { return !text.empty() && text != "报警"; }

}  // namespace

AlertModel::Action AlertModel::notice(const AlertEntry& alarm, const std::vector<std::string>& registered,
                                      double now, double repeat) {
    if (!namesQuantity(alarm.text)) return Action::None;
    last_[alarm.pid] = alarm;
    const auto onScreen = std::find_if(popups_.begin(), popups_.end(), [&](const auto& p) { return p.first == alarm.pid; });
    if (onScreen != popups_.end()) return Action::None;
    if (summaryOpen_) {
        countNew(alarm, now);
        list(alarm);
        return Action::Summary;
    }
    if (auto s = summarised_.find(alarm.pid); s != summarised_.end()) {
        if (s->second == alarm.text) return Action::None;
        summarised_.erase(s);
    }
    if (auto d = dismissed_.find(alarm.pid); d != dismissed_.end()) {
        if (repeat > 0 && now - d->second.first < repeat && d->second.second == alarm.text) return Action::None;
        dismissed_.erase(d);
    }
    const bool fresh = countNew(alarm, now);
    if (window_.size() > FLOOD_COUNT) {
        // A flood: a new alarm opens the summary (again); a repeat of one seen in the flood
        // opens nothing.
        if (!fresh) return Action::None;
        openSummary();
        return Action::OpenSummary;
    }
    const bool registeredAlready = std::find(registered.begin(), registered.end(), alarm.pid) != registered.end();
    if (popups_.size() >= MAX_POPUPS || registeredAlready || registered.size() >= MAX_POPUPS) return Action::None;
    popups_.emplace_back(alarm.pid, alarm.text);
    return Action::Popup;
}

bool AlertModel::countNew(const AlertEntry& alarm, double now) {
    while (!window_.empty() && now - window_.front().at > FLOOD_WINDOW_S) window_.pop_front();
    const bool seen = std::any_of(window_.begin(), window_.end(),
                                  [&](const Seen& s) { return s.pid == alarm.pid && s.text == alarm.text; });
    if (seen) return false;
    window_.push_back({now, alarm.pid, alarm.text});
    return true;
}

void AlertModel::list(const AlertEntry& alarm) {
    auto at = std::find_if(summary_.begin(), summary_.end(), [&](const AlertEntry& e) { return e.pid == alarm.pid; });
    if (at != summary_.end()) *at = alarm;
    else summary_.push_back(alarm);
}

void AlertModel::openSummary() {
    summaryOpen_ = true;
    summary_.clear();
    // The pop-ups on screen fold into it (they close without counting as dismissed), then the
    // flood's alarms in the order they came, then whatever else waits.
    for (const auto& [pid, text] : popups_) {
        if (auto l = last_.find(pid); l != last_.end()) list(l->second);
    }
    popups_.clear();
    for (const Seen& s : window_) {
        if (auto l = last_.find(s.pid); l != last_.end()) list(l->second);
    }
    for (const auto& [pid, entry] : waiting_) list(entry);
}

void AlertModel::popupClosed(const std::string& pid, double now) {
    auto at = std::find_if(popups_.begin(), popups_.end(), [&](const auto& p) { return p.first == pid; });
    if (at == popups_.end()) return;
    dismissed_[pid] = {now, at->second};
    popups_.erase(at);
}

void AlertModel::summaryClosed(double) {
    if (!summaryOpen_) return;
    for (const AlertEntry& e : summary_) summarised_[e.pid] = e.text;
    summaryOpen_ = false;
    summary_.clear();
}

AlertModel::Follow AlertModel::waitingNow(const std::map<std::string, AlertEntry>& waiting) {
    const std::map<std::string, AlertEntry> before = std::exchange(waiting_, waiting);
    Follow follow;
    auto gone = [&](const std::string& pid) { return waiting_.find(pid) == waiting_.end(); };
    // An alarm that no longer waits is forgotten: when it comes back it is a new one.
    for (auto it = summarised_.begin(); it != summarised_.end();) it = gone(it->first) ? summarised_.erase(it) : std::next(it);
    for (auto it = dismissed_.begin(); it != dismissed_.end();) it = gone(it->first) ? dismissed_.erase(it) : std::next(it);
    // A flood is over for the alarms that were answered: they count no more.
    window_.erase(std::remove_if(window_.begin(), window_.end(), [&](const Seen& s) { return gone(s.pid); }),
                  window_.end());
    for (auto it = popups_.begin(); it != popups_.end();) {
        if (before.count(it->first) && gone(it->first)) {
            follow.popupsToClose.push_back(it->first);
            it = popups_.erase(it);
        } else {
            ++it;
        }
    }
    if (!summaryOpen_) return follow;
    summary_.erase(std::remove_if(summary_.begin(), summary_.end(), [&](const AlertEntry& e) { return gone(e.pid); }),
                   summary_.end());
    for (AlertEntry& e : summary_) e = waiting_.at(e.pid);
    for (const auto& [pid, entry] : waiting_) list(entry);
    if (summary_.empty()) {
        summaryOpen_ = false;
        follow.summaryEmptied = true;
    }
    return follow;
}

std::vector<std::string> AlertModel::popups() const {
    std::vector<std::string> out;
    for (const auto& p : popups_) out.push_back(p.first);
    return out;
}

std::size_t AlertModel::othersWaiting(const std::string& pid) const {
    return waiting_.size() - (waiting_.count(pid) ? 1 : 0);
}

}  // namespace tankgate::console

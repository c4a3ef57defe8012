// AlertModel: which alarm windows the console shows, decided without any widget. It takes the
// worker's alarm notices, the operator's closing of pop-ups and of the flood summary, and what
// waits for a confirmation now (read from the database), and says whether a notice opens a
// pop-up, opens the summary "报警汇总" or only renews it, and what the summary lists.
//
// Rules:
// - At most MAX_POPUPS pop-ups at once, one per product; a product already on screen gets no
//   second one.
// - A dismissed pop-up stays away for `repeat` seconds while its product's alarm text is the
//   same.
// - A flood is more than FLOOD_COUNT new alarms within FLOOD_WINDOW_S seconds. A new alarm is a
//   product, or a product's changed alarm text, not seen before in that window: a product that
//   repeats while held back counts once. In a flood the pop-ups fold into the summary.
// - The summary lists what waits now (waitingNow), renewed at every notice and refresh: alarms
//   that were confirmed, shelved or whose position an import removed leave it, and it closes by
//   itself once nothing waits. Closed by the operator it stays closed until a new alarm comes:
//   the alarms it listed open nothing while they wait unchanged. An alarm that no longer waits
//   leaves the flood's count, so a flood ends once its alarms are answered.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tankgate::console {

// One product's alarm as the windows show it.
struct AlertEntry {
    std::string pid;
    std::string position;  // "-" when missing
    std::string tank;      // "-" when missing
    std::string text;      // the quantities in alarm and "报警", e.g. "压力高 报警"
    std::string time;      // the reading's time, "yyyy-MM-dd HH:mm:ss"
    bool operator==(const AlertEntry& o) const {
        return pid == o.pid && position == o.position && tank == o.tank && text == o.text && time == o.time;
    }
};

class AlertModel {
public:
    static constexpr std::size_t MAX_POPUPS = 3;
    static constexpr std::size_t FLOOD_COUNT = 10;
    static constexpr double FLOOD_WINDOW_S = 600;

    enum class Action {
        None,         // nothing opens (held back, on screen already, or no quantity in alarm)
        Popup,        // open a pop-up for the notice's product (registered as open)
        OpenSummary,  // a flood began: close the pop-ups on screen, show the summary
        Summary,      // the summary is open and was renewed
    };

    // A notice of the worker for `alarm`. `registered`: the ids of the open pop-ups as the
    // configuration lists them (alarm_alert_number); `repeat`: popup_repeat_s.
    Action notice(const AlertEntry& alarm, const std::vector<std::string>& registered, double now,
                  double repeat);
    // The operator dismissed the product's pop-up.
    void popupClosed(const std::string& pid, double now);
    // The operator closed the summary: every product it listed counts as dismissed.
    void summaryClosed(double now);

    // What waits for a confirmation now and is not shelved, by product. The summary follows it;
    // the result names the pop-ups whose product waited and waits no more (to close) and whether
    // the summary closed because nothing waits.
    struct Follow {
        std::vector<std::string> popupsToClose;
        bool summaryEmptied = false;
    };
    Follow waitingNow(const std::map<std::string, AlertEntry>& waiting);

    bool summaryOpen() const { return summaryOpen_; }
    // The summary's lines: products in the order they were first listed.
    const std::vector<AlertEntry>& summary() const { return summary_; }
    // The products with a pop-up on screen, oldest first.
    std::vector<std::string> popups() const;
    // How many other products wait now (the pop-up's "还有 N 个报警待确认").
    std::size_t othersWaiting(const std::string& pid) const;
    std::size_t waitingCount() const { return waiting_.size(); }

private:
    bool countNew(const AlertEntry& alarm, double now);
    void openSummary();
    void list(const AlertEntry& alarm);

    std::vector<std::pair<std::string, std::string>> popups_;  // pid, text
    std::map<std::string, std::pair<double, std::string>> dismissed_;  // pid -> (when, text)
    struct Seen {
        double at;
        std::string pid, text;
    };
    std::deque<Seen> window_;  // the new alarms of the flood window, oldest first
    std::map<std::string, AlertEntry> last_;  // each product's latest notice
    // The alarms a closed summary listed, held back while they wait unchanged.
    std::map<std::string, std::string> summarised_;  // pid -> text
    bool summaryOpen_ = false;
    std::vector<AlertEntry> summary_;
    std::map<std::string, AlertEntry> waiting_;
};

}  // namespace tankgate::console

// Main: the console's only top-level window "Varno-Cloud". A header (logo, title, navigation and
// About buttons) above a stack of five pages; page switching, dialog opening, and the two window
// messages of the processing worker (50075 refresh the dashboard, 50076 an alarm pop-up).
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/alerts/alert_model.h"
#include "console/main/console_host.h"
#include "core/clock.h"
#include "platform/window_messages.h"

class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tankgate::console {

class AlarmAnnunciator;
class AlarmHistoryList;
class AlarmList;
class AlertDialog;
class AlarmSummaryDialog;
class DeviceList;
class HoldingWatch;
class Index;
class OfflineList;

class Main : public QWidget, public ConsoleHost {
    Q_OBJECT
public:
    static constexpr unsigned WM_MODIFYDATA = 50075;
    static constexpr unsigned WM_ALARMNOTICE = 50076;

    // Builds the window and registers it for window messages under its title. `clock` gives the
    // console's now (the alarm history's period, the dashboard's online rule).
    Main(ErrorLog& error_log, ConfigStore& config, AlarmQueue& que, const Clock& clock = Clock::system());
    ~Main() override;

    // ConsoleHost.
    const std::string& base_dir() const override { return base_dir_; }
    ConfigStore& config() override { return config_; }
    AlarmQueue& que() override { return que_; }
    ErrorLog& error_log() override { return error_log_; }
    void display(int i) override;
    void open_page(const std::string& name, const Record& info = {}) override;
    void refresh_device_list() override;
    void reload_dashboard() override;

    // The native-event hook: every window message delivered to the window, on the GUI thread.
    // Always tells the caller the message was not handled (0), also after a failure.
    platform::MessageResult nativeMessage(unsigned message, platform::WParam wParam, platform::LParam lParam);

    // The pop-up text of one product's statuses: pressure, level, temperature, then "报警".
    static QString alarmText(const Value& pressure_status, const Value& percent_status,
                             const Value& temperature_status);
    // The word that ends every alarm text ("报警" in the console's language); alone it names no quantity.
    static QString alarmWord();
    // The alarm history's period when its page opens: one calendar month back (the month's last
    // day when the day does not exist there) to now.
    static std::pair<QDateTime, QDateTime> historyPeriod(const QDateTime& now);

    platform::WindowHandle windowHandle() const { return handle_; }

    // The five page containers, in stack order (0 dashboard, 1 device list, 2 alarm list,
    // 3 offline list, 4 alarm history), and the page objects that build into them.
    QWidget* index = nullptr;
    QWidget* device = nullptr;
    QWidget* alarm = nullptr;
    QWidget* offline = nullptr;
    QWidget* alarm_history = nullptr;
    std::unique_ptr<Index> index_ui;
    std::unique_ptr<DeviceList> device_ui;
    std::unique_ptr<AlarmList> alarm_ui;
    std::unique_ptr<OfflineList> offline_ui;
    std::unique_ptr<AlarmHistoryList> alarm_history_ui;
    // The predicted holding times of all gauges and their notice above the alarm list.
    std::unique_ptr<HoldingWatch> holding_watch;

    // The header.
    QWidget* top_widget = nullptr;
    QWidget* body_widget = nullptr;
    QLabel* logo_label = nullptr;
    QLabel* top_lable = nullptr;
    QPushButton* home_btn = nullptr;
    QPushButton* alarm_history_btn = nullptr;
    QPushButton* device_list_btn = nullptr;
    QPushButton* about_btn = nullptr;
    // Silences the alarm tone until the next new alarm (checked while muted).
    QPushButton* mute_btn = nullptr;
    QStackedWidget* stack = nullptr;
    // The audible alarm, made with the pages.
    AlarmAnnunciator* annunciator = nullptr;
    // The link status in the header: the concentrator, the cloud, and any problem raised.
    QLabel* port_status_label = nullptr;
    QLabel* cloud_status_label = nullptr;
    QLabel* problem_label = nullptr;

    // Re-reads the page on screen and the link status every few seconds, so counts that change
    // without a report (a gauge passing its offline deadline, a lost link) never stay stale.
    QTimer* refresh_timer = nullptr;
    static constexpr int REFRESH_MS = 5000;
    // Seconds without a cloud answer while frames wait before the header shows the cloud as
    // down; also without a frame while no positioned gauge has a report interval (otherwise three
    // times the shortest interval, a minute at least).
    static constexpr double LINK_QUIET_S = 300;
    // Pop-ups open at once at most (the alert model's rules); each one is placed POPUP_STEP pixels
    // below and right of the one before, so none hides another.
    static constexpr std::size_t MAX_POPUPS = AlertModel::MAX_POPUPS;
    static constexpr int POPUP_STEP = 36;

    // Re-reads the header's link status.
    void updateLinkStatus();
    // The pop-ups on screen, oldest first, and the flood's summary window (none while closed).
    const std::vector<AlertDialog*>& popups() const { return popups_; }
    AlarmSummaryDialog* summary() const;
    // Reads what waits for a confirmation now and lets the pop-ups and the summary follow it.
    void followWaiting();
    const AlertModel& alerts() const { return alerts_; }

signals:
    // An alarm pop-up is about to run modally (tests answer it from here).
    void alertOpened(tankgate::console::AlertDialog* dialog);
    // A dialog of open_page is about to run modally (tests answer it from here).
    void dialogOpened(QDialog* dialog);
    // The flood's summary window was opened (it is not modal).
    void summaryOpened(tankgate::console::AlarmSummaryDialog* summary);

private:
    void buildHeader();
    void buildPages();
    void chooseFirstPage();
    void alarmNotice(platform::WParam deviceNumber);
    // The alarm of one product as its pop-up shows it (the quantities in alarm that are not
    // shelved), from its real-time row.
    Record alarmRecord(const std::string& pid);
    // What waits now and is not shelved, by product; none when it could not be read.
    std::optional<std::map<std::string, AlertEntry>> waitingAlarms() const;
    void follow(const std::map<std::string, AlertEntry>& waiting);
    void runPopup(const std::string& pid, Record alarm);
    // Where pop-ups and the summary are centred: the window, or the screen while it is hidden.
    QRect popupArea() const;
    // The database file under the base folder.
    std::string dbPath() const;
    // The steps of buildHeader: the logo and title, the buttons, the link status, their places.
    void makeHeaderTitle();
    void makeHeaderButtons();
    void makeStatusLabels();
    void placeHeader();
    void dropHeader();
    void showSummary();
    void refreshShownPage();
    void registerForMessages();
    void startAnnunciator();
    void startHoldingWatch();

    ErrorLog& error_log_;
    ConfigStore& config_;
    AlarmQueue& que_;
    const Clock& clock_;
    std::string base_dir_;

    AlertModel alerts_;
    std::vector<AlertDialog*> popups_;
    QPointer<AlarmSummaryDialog> summary_;

    // How long a link has been quiet, on the monotonic clock: a time stamp's age is read from the
    // wall clock once, when the stamp is first seen (never below 0), and from then on only real
    // time counts, so a step of the wall clock neither hides a quiet link nor makes one of a live one.
    struct QuietSince {
        std::optional<double> stamp;  // the last stamp seen, Unix seconds
        double seenMono = 0;          // the monotonic time the stamp stands for
        double quietFor(const std::optional<double>& latest, const Clock& clock);
    };
    QuietSince frameQuiet_, ackQuiet_;

    struct Inbox;
    std::shared_ptr<Inbox> inbox_;
    platform::WindowHandle handle_ = platform::noWindow;
};

}  // namespace tankgate::console

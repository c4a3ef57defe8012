// AlertDialog: the pop-up "报警提示" for one product in alarm. While it is open the product's id
// stays in DATA alarm_alert_number, which keeps the main window from opening a second pop-up for
// it; "确定" takes the id out again and closes the pop-up.
#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

#include "core/blocking_queue.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "console/alerts/alert_model.h"
#include "core/record.h"

class QLabel;
class QTableWidget;
class QPushButton;

namespace tankgate::console {

class AlertDialog : public QDialog {
    Q_OBJECT
public:
    // `alarm`: pid, boat_position_no, vessol_no, alarm_message, time (Unix seconds), and
    // optionally waiting (how many other alarms wait for a confirmation, shown when not 0).
    // Registers the pid in alarm_alert_number; when the file cannot be written the list is put
    // back as it was (logged) and the pop-up opens all the same.
    AlertDialog(const Record& alarm, ConfigStore& config, AlarmQueue& que, ErrorLog& error_log,
                QWidget* parent = nullptr);

    // Takes `pid` out of alarm_alert_number and closes the pop-up.
    void close_alert(const std::string& pid);

    const std::string& pid() const { return pid_; }
    // How many other alarms wait for a confirmation now ("还有 N 个报警待确认", hidden at 0).
    void setWaiting(long long others);
    QLabel* alarm_label = nullptr;
    QLabel* vessol_label = nullptr;
    QLabel* time_label = nullptr;
    QLabel* waiting_label = nullptr;  // "还有 N 个报警待确认"
    QPushButton* confirm_btn = nullptr;
    QPushButton* list_btn = nullptr;  // dismisses the pop-up and asks for the alarm list

signals:
    void alarmListWanted();

public slots:
    // Escape and the system's close command dismiss the pop-up as "确定" does, so the list of
    // open pop-ups always matches the pop-ups on screen.
    void reject() override;

private:
    ConfigStore& config_;
    AlarmQueue& que_;
    ErrorLog& error_log_;
    std::string pid_;
};

}  // namespace tankgate::console

namespace tankgate::console {

// The one window that takes the place of single pop-ups in an alarm flood: a line per product
// whose alarm waits now (position, tank container, alarm, time), the number of them, a button to
// the alarm list and "关闭". It is not modal and not kept above other windows, so the console and
// any box opened meanwhile stay usable.
class AlarmSummaryDialog : public QDialog {
    Q_OBJECT
public:
    explicit AlarmSummaryDialog(QWidget* parent = nullptr);

    // Shows these lines, in this order (the alert model's summary).
    void setEntries(const std::vector<AlertEntry>& entries);
    bool has(const std::string& pid) const;
    // The listed products with their alarm texts, in list order.
    std::vector<std::pair<std::string, QString>> listed() const;

    QTableWidget* table = nullptr;
    QLabel* count_label = nullptr;
    QPushButton* list_btn = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    void alarmListWanted();

private:
    std::vector<AlertEntry> entries_;
};

}  // namespace tankgate::console

// AlertDialog: the pop-up "报警提示" for one product in alarm. While it is open the product's id
// stays in DATA alarm_alert_number, which keeps the main window from opening a second pop-up for
// it; "确定" takes the id out again and closes the pop-up.
#pragma once

#include <QDialog>
#include <string>

#include "core/blocking_queue.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"

class QLabel;
class QPushButton;

namespace tankgate::console {

class AlertDialog : public QDialog {
    Q_OBJECT
public:
    // `alarm`: pid, boat_position_no, vessol_no, alarm_message, time (Unix seconds). Registers
    // the pid in alarm_alert_number; a failure to do so reaches the caller.
    AlertDialog(const Record& alarm, ConfigStore& config, AlarmQueue& que, ErrorLog& error_log,
                QWidget* parent = nullptr);

    // Takes `pid` out of alarm_alert_number and closes the pop-up.
    void close_alert(const std::string& pid);

    const std::string& pid() const { return pid_; }
    QLabel* alarm_label = nullptr;
    QLabel* vessol_label = nullptr;
    QLabel* time_label = nullptr;
    QPushButton* confirm_btn = nullptr;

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

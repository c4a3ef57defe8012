// The dialog "系统信息": the gateway's version, the self-check of the LoRa concentrator, its
// work/test mode switch and the vendor's web address. The dialog never talks to the concentrator:
// it queues downlink commands on alarm_queue and polls the answers the serial reader stores in
// the configuration (DATA lora_check_result and mode).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <functional>

#include "console/main/console_host.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace tankgate::console {

// Runs `action` after `ms` milliseconds on the GUI thread unless `context` is gone by then. The
// standard one is a single-shot QTimer; tests drive a clock of their own.
class DialogTimer {
public:
    virtual ~DialogTimer() = default;
    virtual void after(int ms, QObject* context, std::function<void()> action) = 0;
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCheckPollMs = 3000;  // a self-check result is read every 3 s ...
    static constexpr int kCheckReads = 4;      // ... 4 times: the last read 12 s after the command
    static constexpr int kModePollMs = 2000;   // a mode switch is read every 2 s ...
    static constexpr int kModeReads = 3;       // ... 3 times
    // Seconds an order may wait for the line: sent later, its answer would come after the
    // dialog stopped reading (the self-check takes up to 6 s, a mode switch about 1 s).
    static constexpr double kCheckOrderLife = 5.0;
    static constexpr double kModeOrderLife = 4.0;

    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit AboutDialog(ConsoleHost& host, QWidget* parent = nullptr);

    // Test seams, for every dialog from now on; nullptr / an empty opener restores the standard.
    static void setTimer(DialogTimer* timer);
    static void setUrlOpener(UrlOpener opener);

    // The dialog's current mode: 0 work mode, 1 test mode.
    int currentMode() const { return currentMode_; }

public slots:
    void check_system();
    void work_system(int index);
    void open_official(const QString& link);

private:
    void build();
    // The steps of build, in the order the widgets are made (the order of the focus chain).
    // The title "系统信息" with the close button, above the rows; returns the close button.
    QPushButton* buildTitleBar(QGridLayout* grid);
    // The check button, the mode list, their result labels and the vendor link.
    void buildControls();
    // The rows of the dialog: version, self-check, mode, about us.
    void placeRows(QGridLayout* grid);
    // The items that read the configuration; each fails on its own and costs only itself.
    void showCloseIcon(QPushButton* close);
    void showVersion(QGridLayout* grid);
    void showUpdatePicture(QGridLayout* grid);
    void showVendorLink();
    void setUpModeList();
    // The check button's text, and its accessible name with it.
    void setCheckText(const QString& text);
    void readCheckResult(int read);
    void readMode(unsigned generation, int read);
    // The mode list shows the current mode (again) without starting a switch.
    void syncModeList();
    void after(int ms, std::function<void()> action);
    void logFailure(const char* where, const std::exception& e);

    ConsoleHost& host_;
    QPushButton* checkButton_ = nullptr;
    QLabel* checkResult_ = nullptr;
    QComboBox* modeList_ = nullptr;
    QLabel* modeResult_ = nullptr;
    QLabel* link_ = nullptr;
    int currentMode_ = 0;
    unsigned switchGeneration_ = 0;  // a newer switch command ends the polling of an older one
};

}  // namespace tankgate::console

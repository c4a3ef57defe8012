// TrendDialog: the trend chart of the gauge at one position, with its predicted holding time, in
// the console's dark theme. Opened from the device history dialog and from the dashboard's detail
// panel; built anew for every opening.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <functional>
#include <optional>
#include <string>

#include "console/main/console_host.h"
#include "console/trend/trend_chart.h"
#include "core/clock.h"

namespace tankgate::console {

class TrendDialog : public QDialog {
    Q_OBJECT
public:
    // `position`: the 7-character position number (a "bay:row:tier" text is taken too).
    TrendDialog(ConsoleHost& host, const std::string& position, const Clock& clock = Clock::system(),
                QWidget* parent = nullptr);

    // Sizes the dialog to the screen area `available` (at most 1100 × 720, centred) and keeps it
    // within it; the constructor does so for the screen of the parent's window.
    void fitTo(const QRect& available);

    // Opens the dialog modally; tests replace it to look at the dialog without a person.
    static std::function<void(ConsoleHost& host, const std::string& position, QWidget* parent)> open;

    TrendChart* chart = nullptr;
    QLabel* title = nullptr;
    QLabel* holding_label = nullptr;
    QPushButton* close_button = nullptr;
    QSizeGrip* size_grip = nullptr;
    // The readings read per step of the background load (about; a step reads a time window).
    static constexpr double kStepReadings = 20000;

    // The shown period is loaded (at construction) / the whole history too (in steps after).
    bool loaded() const { return loaded_; }
    bool complete() const { return complete_; }

private:
    // One step of the background load: the next older window of readings, then the next step.
    void loadOlder(ConsoleHost& host);

    TrendSeries series_;  // the readings read so far, from loadedFrom_ on
    TrendGauge gauge_;
    double now_ = 0;
    double loadedFrom_ = 0;
    double window_ = 7 * 86400.0;
    std::optional<double> first_;
    bool loaded_ = false;
    bool complete_ = false;
};

}  // namespace tankgate::console

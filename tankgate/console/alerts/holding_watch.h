// The predicted holding time in the console: its settings, one gauge's prediction, and the watch
// that keeps every positioned gauge's prediction and raises the holding notice when one falls
// below [DEFAULT] holding_warn_days.
//
// The holding notice has a code of its own (HOLDING_NOTICE_CODE) and lives apart from the
// gauges' alarm statuses and confirmation states: it never changes what the alarm list, the
// dashboard or the alarm history count as an alarm, and it orders the alarm light only when
// [DEFAULT] holding_warn_light is 1.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/main/console_host.h"
#include "core/clock.h"
#include "processing/holding_prediction.h"
#include "storage/trend_query.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tankgate::console {

constexpr int HOLDING_NOTICE_CODE = 900;

struct HoldingSettings {
    double windowHours = 72;  // [DEFAULT] holding_window_hours
    int minReadings = 24;     // [DEFAULT] holding_min_readings
    double minHours = 24;     // [DEFAULT] holding_min_hours: the least span of the readings
    double warnDays = 7;      // [DEFAULT] holding_warn_days
    bool warnLight = false;   // [DEFAULT] holding_warn_light
    // The settings of `config`; a missing key keeps its default, an unusable one too (logged).
    static HoldingSettings from(const ConfigStore& config, ErrorLog& log);
    HoldingOptions options() const;
};

// The prediction of one gauge now; Kind::NoThreshold also for a gauge without product id, and
// Kind::TooFew when its readings could not be read (logged) or span less than minHours.
HoldingPrediction predictFor(const TrendQuery& query, const TrendGauge& gauge, double now, const HoldingSettings& s);

// The text the detail panel and the device list show: "预计维持时间(天)：" is the panel's
// caption; the value is holdingText's.
QString holdingCaption();

struct HoldingNotice {
    TrendGauge gauge;
    HoldingPrediction prediction;
    bool acknowledged = false;
};

// The notices shown above the alarm list: one line per gauge below the warning days, each with
// its acknowledgement button; past a few lines the strip scrolls, so that it leaves room for the
// alarm rows on a small screen.
class HoldingNoticeStrip : public QWidget {
    Q_OBJECT
public:
    explicit HoldingNoticeStrip(QWidget* parent = nullptr);
    void show_notices(const std::vector<HoldingNotice>& notices);
    QLabel* title = nullptr;
    std::vector<QLabel*> lines;
    std::vector<QPushButton*> ack_buttons;
signals:
    void acknowledged(const QString& productId);

private:
    QVBoxLayout* list_ = nullptr;
    QWidget* scroll_ = nullptr;
};

class HoldingWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kGaugesPerStep = 4;  // a few ms of the GUI thread per step (about 2 ms a gauge)
    static constexpr int kStepMs = 50;
    static constexpr int kRoundSeconds = 300;

    HoldingWatch(ConsoleHost& host, const Clock& clock = Clock::system(), QObject* parent = nullptr);

    // Starts the rounds: the first at once, then one every kRoundSeconds.
    void start();
    // A whole round at once (tests, and the first fill of a freshly opened page).
    void runRound();
    // The gauges below the warning days, by position.
    std::vector<HoldingNotice> notices() const;
    // The latest prediction of a gauge, when it has one.
    std::optional<HoldingPrediction> prediction(const std::string& productId) const;
    // The operator has seen the notice: it leaves the strip until the gauge's prediction has
    // risen above the warning days and falls below them again.
    void acknowledge(const std::string& productId);

    HoldingNoticeStrip* strip = nullptr;  // set by the main window; refreshed after each round

    // The pop-up of the gauges that fell below the warning days in one round: one window, not
    // modal, whose text is renewed in place by the next round's (tests replace it).
    static std::function<void(QWidget* parent, const std::vector<HoldingNotice>& fresh)> popup;
    static QString popupText(const std::vector<HoldingNotice>& fresh);

signals:
    void roundDone();

private:
    void beginRound();
    void step();
    void finishRound();

    ConsoleHost& host_;
    const Clock& clock_;
    TrendQuery query_;
    QTimer stepTimer_, roundTimer_;
    std::vector<TrendGauge> pending_;
    std::size_t next_ = 0;
    std::map<std::string, HoldingNotice> below_;  // product id -> gauge below the warning days
    std::map<std::string, HoldingPrediction> all_;
    // The gauges whose notice was raised, with the tank and threshold it was raised for: a
    // gauge is announced once until its tank or threshold changes or its prediction has clearly
    // recovered (above 1.25 times the warning days).
    std::map<std::string, std::string> announced_;
    std::vector<HoldingNotice> fresh_;
    bool lightOrdered_ = false;
};

}  // namespace tankgate::console

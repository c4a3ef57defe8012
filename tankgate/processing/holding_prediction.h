// Predicted holding time: the days until a tank's pressure reaches its gauge's high pressure alarm
// threshold, from the tank's own measured pressure trend. Qt-free.
//
// The rise rate is fitted by least squares over the readings of the last `window` seconds. A
// venting (a sudden drop) starts a new segment: the segments share one rise rate and each has its
// own level, so a venting neither hides the trend nor makes it look falling. Readings more than
// 3.5 robust standard deviations off the first fit are dropped and the fit is made again. The
// spread of the residuals gives the uncertainty band. A recent window (default 12 h) whose
// readings run clearly above the extrapolated earlier trend, and rise at least 1.5 times as fast,
// flags a faster rise; the prediction then follows the recent window.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pressure_reading.h"

namespace tankgate {

struct HoldingOptions {
    double window = 72 * 3600.0;      // seconds of readings used
    double recentWindow = 12 * 3600.0;  // seconds compared against the earlier trend
    int minReadings = 24;             // fewer usable readings: no prediction
    double minStep = 0.02;            // MPa: the least drop taken as a venting
    double stepSigmas = 6;            // a venting drops more than this many noise deviations
};

struct HoldingPrediction {
    enum class Kind { Ok, TooFew, NotRising, NoThreshold };
    Kind kind = Kind::TooFew;
    double days = 0;        // predicted days until the threshold (0 when already reached)
    double daysLow = 0;     // the band's near end
    double daysHigh = 0;    // the band's far end (infinity when the rise is not certain)
    double ratePerDay = 0;  // fitted rise, MPa per day
    double level = 0;       // fitted pressure now, MPa
    int used = 0;           // readings in the fit
    bool faster = false;    // the rise rate has grown recently (doubled rate, for example)
    bool ok() const { return kind == Kind::Ok; }
};

// Whether a pressure reading is a measurement the fit may use: statuses 0 and 4 (normal) and the
// gauge's own low and high alarms 1 and 2 (the measurement is sound, it is only beyond a
// threshold); every sensor fault code and the missing reading -32768 are left out.
bool usablePressure(const PressureReading& r);

// `readings` ascending in time; `now` the time the prediction is for; `high` the high pressure
// alarm threshold in MPa (none: Kind::NoThreshold).
HoldingPrediction predictHolding(std::span<const PressureReading> readings, double now,
                                 std::optional<double> high, const HoldingOptions& options = {});

// The times of the ventings (sudden drops) among the usable readings, by the rule the prediction
// segments its fit with; `readings` ascending in time.
std::vector<double> ventingTimes(std::span<const PressureReading> readings, const HoldingOptions& options = {});

// The high threshold of an alarm setting "low,high" (the status rules' usable setting: two
// numbers, low below high); none otherwise.
std::optional<double> highThreshold(const std::string& alarmSetting);

// The prediction as the console writes it: "12.3 (10.9–14.0)" days, "≥ 999" beyond that, "-" for
// no prediction; a faster rise adds " ↑".
std::string holdingText(const HoldingPrediction& p);

}  // namespace tankgate

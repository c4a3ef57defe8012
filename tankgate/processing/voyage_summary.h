// The voyage report's content for one tank, worked out from its readings and the acknowledgement
// trail of the period; Qt-free (the console draws it, console/report/).
//
// Per tank: the holding days left by the filling rule (90 days from the last filling, started days
// counted whole) at the period's end, the predicted holding time with its band at the end of every
// day of the period, the alarms (an alarm runs from the first reading of a quantity outside its
// normal codes to the next normal one) each with the first confirmation of that quantity at or after
// its start, the shelves, the ventings, and a chart envelope (minimum and maximum per slot of the
// period) of pressure, temperature and level.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "processing/holding_prediction.h"
#include "storage/trend_query.h"
#include "storage/voyage_query.h"

namespace tankgate {

inline constexpr long long kFilledHoldingDays = 90;

// 90 minus the whole days since the last filling, a started day counted whole; 90 without one.
long long holdingDaysLeft(std::optional<long long> lastFill, long long now);

struct VoyageOptions {
    HoldingOptions holding;
    int chartSlots = 480;  // envelope slots across the period
};

struct DailyPrediction {
    long long dayEnd = 0;  // Unix seconds: the local midnight closing the day (or the period's end)
    HoldingPrediction prediction;
};

struct VoyageAlarm {
    std::string quantity;  // percent, pressure, temperature
    long long start = 0;
    std::optional<long long> end;  // the first normal reading after it; none while it lasts
    int code = 0;
    double value = 0;
    std::optional<TrailEntry> confirmation;
};

// Minimum and maximum per slot; NaN where a slot has no reading.
struct Envelope {
    std::vector<double> min, max;
};

struct VoyageTankReport {
    VoyageTank tank;
    long long from = 0, to = 0;
    long long holdingDaysLeft = kFilledHoldingDays;
    std::vector<DailyPrediction> daily;  // one per day, the last at the period's end
    HoldingPrediction atEnd;
    std::vector<VoyageAlarm> alarms;
    std::vector<TrailEntry> shelves;  // shelve, unshelve and shelf_end rows
    std::vector<long long> ventings;
    Envelope pressure, temperature, level;
    std::size_t readings = 0;
};

// `series` the tank's readings of [from, to] (and up to twice the prediction window before, for the
// first days' predictions), `trail` the trail rows of this tank in the period, oldest first.
VoyageTankReport summariseTank(const VoyageTank& tank, const TrendSeries& series, const std::vector<TrailEntry>& trail,
                               long long from, long long to, const VoyageOptions& options = {});

// The local midnights after `from` up to `to`, then `to` itself when it is not one.
std::vector<long long> dayEnds(long long from, long long to);

// Whether a status code is an alarm for the quantity (not normal, not missing).
bool alarmStatus(const std::string& quantity, int code);

}  // namespace tankgate

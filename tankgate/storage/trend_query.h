// The readings behind the console's trend chart and predicted holding time, read from his_data
// as plain columns (no row mappings: a two-year history is 210,000 readings). Each operation
// opens its own connection; a failure is logged and gives no value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error_log.h"
#include "core/pressure_reading.h"

namespace tankgate {

// One gauge as the chart and the prediction need it: its id, its alarm settings ("low,high"
// texts, empty when not set) and where it stands.
struct TrendGauge {
    std::string product_id;
    std::string device_name;
    std::string boat_positio_no;
    std::string pressure_alarm, temperature_alarm, liquid_alarm;
};

// The readings of one gauge in time order. A missing value (null or -32768) is NaN; a missing
// status is -1.
struct TrendSeries {
    std::vector<double> t;
    std::vector<double> percent, pressure, temperature;
    std::vector<int> percent_status, pressure_status, temperature_status;
    std::size_t size() const { return t.size(); }
};

// One quantity's hourly extremes (table his_summary): the points a wide view draws, the lowest
// and the highest shown value of each hour in time order (one point when they are the same
// reading), and each hour's first abnormal reading (value NaN when it is not shown).
struct TrendExtremes {
    std::vector<double> t, v;
    std::vector<double> bad_t, bad_v;
    std::vector<int> bad_status;
};

// The hourly extremes of one gauge's level, pressure and temperature, and the time from which on
// they hold every reading (before it the history is not yet summarised: 0 when all is).
struct TrendSummary {
    double complete_from = 0;
    TrendExtremes percent, pressure, temperature;
};

class TrendQuery {
public:
    TrendQuery(std::string dbPath, ErrorLog& log) : path_(std::move(dbPath)), log_(log) {}

    // The gauge linked to the position with this 7-character number; a value without product id
    // when the position has no gauge, none when no such position exists or the query failed.
    std::optional<TrendGauge> gaugeAt(const std::string& position) const;
    // The gauge carried by the tank container with this unit number (device_name).
    std::optional<TrendGauge> gaugeNamed(const std::string& deviceName) const;
    // Every positioned gauge, by position number.
    std::optional<std::vector<TrendGauge>> positionedGauges() const;

    // The readings of `productId` with from <= time <= to.
    std::optional<TrendSeries> readings(const std::string& productId, double from, double to) const;
    // The readings of `productId` with from <= time < before.
    std::optional<TrendSeries> readingsBefore(const std::string& productId, double from, double before) const;
    // The time of the oldest reading of `productId`; none without readings or on a failure.
    std::optional<double> firstTime(const std::string& productId) const;
    // The hourly extremes of `productId` in the hours that overlap [from, to].
    std::optional<TrendSummary> summary(const std::string& productId, double from, double to) const;
    // The pressure readings of `productId` since `from`, for the holding prediction.
    std::optional<std::vector<PressureReading>> pressures(const std::string& productId, double from) const;

private:
    std::optional<TrendSeries> series(const std::string& productId, double from, double to, bool withEnd) const;
    std::optional<std::vector<TrendGauge>> gauges(const std::string& where, const std::string& value) const;

    std::string path_;
    ErrorLog& log_;
};

}  // namespace tankgate

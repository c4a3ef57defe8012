// Bounded history: his_data keeps the readings of the last [DEFAULT] his_keep_days days. Older rows
// are deleted oldest first in small batches, each its own short statement, so that no other thread
// waits long for the database.
#pragma once

#include <limits>
#include <optional>

#include "core/config_store.h"
#include "storage/db_util.h"

namespace tankgate {

class HisDataRetention {
public:
    static constexpr long long defaultKeepDays = 730;
    static constexpr long long batchRows = 1000;
    static constexpr double roundPeriod = 3600;  // seconds from the start of one round to the next
    static constexpr double batchPause = 0.2;    // seconds at least between two batches of a round

    HisDataRetention(const DBUtil& db, const ConfigStore& config) : db_(db), config_(config) {}

    // [DEFAULT] his_keep_days: 730 without the key (site files from before the setting); a value that
    // is no whole number of at least 1 day is logged and 730 is kept.
    long long keepDays() const;
    // Deletes at most batchRows rows whose time lies before `cutoff` (Unix seconds), oldest first.
    // The number of rows deleted; none when the statement failed (logged).
    std::optional<long long> deleteBatch(long long cutoff) const;

    // Drops the day totals (schema_steps.sql) of the days wholly before `cutoff`, once every row
    // before it is gone, and the gauges without rows. False when a statement failed (logged).
    bool dropEmptiedDays(long long cutoff) const;

    // One step of the schedule, for the worker's every pass. The first step and the first one an
    // hour after the last round began start a round with the cutoff now minus the kept days; within
    // a round a step deletes one batch once batchPause has passed since the last batch. A round ends
    // with a batch that found fewer than batchRows rows (then the emptied days' totals are dropped),
    // or with a failed one.
    void step(double now);

    bool inRound() const { return inRound_; }

private:
    const DBUtil& db_;
    const ConfigStore& config_;
    bool inRound_ = false;
    long long cutoff_ = 0;
    double roundStart_ = -std::numeric_limits<double>::infinity();
    double lastBatch_ = -std::numeric_limits<double>::infinity();
};

}  // namespace tankgate

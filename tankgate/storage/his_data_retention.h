// Bounded history: his_data keeps the readings of the last [DEFAULT] his_keep_days days. Older rows
// are deleted oldest first in small batches, each its own short statement, so that no other thread
// waits long for the database.
//
// The cut-off follows the wall clock only as far as real time bears it out. The first round
// after a start trusts the clock up to kStartSlack past the newest stored reading (a gateway
// that was off for a weekend catches up at once; a clock that starts a year ahead deletes at
// most that much more of the oldest history, not a year). After that, the time used is the
// last trusted one plus the monotonic time since, with a step of up to kStepTolerance taken as
// a correction of the clock; a larger step ahead is a jump: the cut-off then moves on only
// with the time that really passes, and the jump is logged once (a start with the newest reading
// older than kStartSlack is only noted: a long stop looks the same). A clock that goes back is
// followed (it only keeps more). A gateway that was off longer than kStartSlack keeps that much
// more history than asked until it restarts with newer rows.
#pragma once

#include <limits>
#include <optional>

#include "core/clock.h"
#include "core/config_store.h"
#include "storage/db_util.h"

namespace tankgate {

class HisDataRetention {
public:
    static constexpr long long defaultKeepDays = 730;
    static constexpr long long batchRows = 1000;
    static constexpr double roundPeriod = 3600;  // seconds from the start of one round to the next
    static constexpr double batchPause = 0.2;    // seconds at least between two batches of a round
    static constexpr double kStartSlack = 2 * 86400.0;
    static constexpr double kStepTolerance = 86400.0;

    // `clock` gives the monotonic time that bounds the cut-off; `now` of step() is the wall time.
    HisDataRetention(const DBUtil& db, const ConfigStore& config, const Clock& clock = Clock::system())
        : db_(db), config_(config), clock_(clock) {}

    // [DEFAULT] his_keep_days: 730 without the key (site files from before the setting); a value that
    // is no whole number of at least 1 day is logged and 730 is kept.
    long long keepDays() const;
    // Deletes at most batchRows rows whose time lies before `cutoff` (Unix seconds), oldest first.
    // The number of rows deleted; none when the statement failed (logged).
    std::optional<long long> deleteBatch(long long cutoff) const;

    // Drops the day totals (schema_steps.sql) of the days wholly before `cutoff`, once every row
    // before it is gone, the hourly extremes of the hours wholly before it, and the gauges without
    // rows. False when a statement failed (logged).
    bool dropEmptiedDays(long long cutoff) const;

    // One step of the schedule, for the worker's every pass. The first step and the first one an
    // hour after the last round began start a round with the cutoff now minus the kept days; within
    // a round a step deletes one batch once batchPause has passed since the last batch. A round ends
    // with a batch that found fewer than batchRows rows (then the emptied days' totals are dropped),
    // or with a failed one.
    void step(double now);

    bool inRound() const { return inRound_; }
    // The cut-off of the round under way or the last one (Unix seconds); 0 before the first.
    long long cutoff() const { return cutoff_; }

private:
    // The wall time `now` as far as it is trusted (see above); logs a jump once.
    double trustedNow(double now);
    // The time of the newest his_data row; none for an empty table or a failed query.
    std::optional<long long> newestTime() const;

    const DBUtil& db_;
    const ConfigStore& config_;
    const Clock& clock_;
    bool anchored_ = false;  // a trusted (wall, monotonic) pair is known
    double anchorWall_ = 0;     // the trusted wall time at the anchor
    double anchorReading_ = 0;  // what the clock read then
    double anchorMono_ = 0;
    bool jumpLogged_ = false;
    bool inRound_ = false;
    long long cutoff_ = 0;
    double roundStart_ = -std::numeric_limits<double>::infinity();
    double lastBatch_ = -std::numeric_limits<double>::infinity();
};

}  // namespace tankgate

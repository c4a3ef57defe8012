#include "storage/his_data_retention.h"

#include <cmath>
#include <string>

#include "core/number_text.h"

namespace tankgate {

long long HisDataRetention::keepDays() const {
    if (!config_.has("DEFAULT", "his_keep_days")) return defaultKeepDays;
    const std::string text = config_.get("DEFAULT", "his_keep_days");
    const auto days = parseInt(text);
    // The upper bound is far beyond any site and keeps the cutoff's arithmetic in range.
    if (!days || *days < 1 || *days > 10'000'000'000LL) {
        db_.logFailure("his_keep_days '" + text + "' is no whole number of days from 1; keeping " +
                       std::to_string(defaultKeepDays) + " days of his_data");
        return defaultKeepDays;
    }
    return *days;
}

std::optional<long long> HisDataRetention::deleteBatch(long long cutoff) const {
    // The inner query walks the time index from its oldest end, so a batch reads no more rows than
    // it deletes, and deleting stops as soon as the oldest row left is recent enough.
    auto done = db_.write(
        "DELETE FROM his_data WHERE rowid IN"
        " (SELECT rowid FROM his_data INDEXED BY his_data_time WHERE time < ? ORDER BY time LIMIT ?)",
        {cutoff, batchRows});
    if (!done) return std::nullopt;
    return done->changes;
}

bool HisDataRetention::dropEmptiedDays(long long cutoff) const {
    // A day d holds the times [d * 86400, (d + 1) * 86400); floor division, also before 1970.
    const long long firstKept = cutoff >= 0 ? cutoff / 86400 : -((-cutoff + 86399) / 86400);
    return db_.insertOrUpdateOne("DELETE FROM his_data_day WHERE day < ?", {firstKept}) &&
           db_.insertOrUpdateOne("DELETE FROM his_data_alarm_day WHERE day < ?", {firstKept}) &&
           db_.insertOrUpdateOne("DELETE FROM his_data_gauge WHERE NOT EXISTS"
                                 " (SELECT 1 FROM his_data WHERE his_data.product_id = his_data_gauge.product_id)");
}

void HisDataRetention::step(double now) {
    if (!inRound_) {
        if (now - roundStart_ < roundPeriod && now >= roundStart_) return;
        roundStart_ = now;
        cutoff_ = static_cast<long long>(std::floor(now)) - keepDays() * 86400;
        inRound_ = true;
    } else if (now - lastBatch_ < batchPause && now >= lastBatch_) {
        return;
    }
    lastBatch_ = now;
    const auto deleted = deleteBatch(cutoff_);
    if (!deleted || *deleted < batchRows) inRound_ = false;
    if (deleted && *deleted < batchRows) dropEmptiedDays(cutoff_);
}

}  // namespace tankgate

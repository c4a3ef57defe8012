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
    const long long firstKeptHour = cutoff >= 0 ? cutoff / 3600 : -((-cutoff + 3599) / 3600);
    return db_.insertOrUpdateOne("DELETE FROM his_data_day WHERE day < ?", {firstKept}) &&
           db_.insertOrUpdateOne("DELETE FROM his_data_alarm_day WHERE day < ?", {firstKept}) &&
           // The hourly extremes of the hours wholly before the cut-off, gauge by gauge along the
           // table's key (before the gauges without rows leave his_data_gauge).
           db_.insertOrUpdateOne("DELETE FROM his_summary WHERE product_id IN (SELECT product_id FROM his_data_gauge)"
                                 " AND hour < ?", {firstKeptHour}) &&
           db_.insertOrUpdateOne("DELETE FROM his_data_gauge WHERE NOT EXISTS"
                                 " (SELECT 1 FROM his_data WHERE his_data.product_id = his_data_gauge.product_id)");
}

std::optional<long long> HisDataRetention::newestTime() const {
    const auto rows = db_.executeQuery("SELECT max(time) AS t FROM his_data");
    if (!rows || rows->empty()) return std::nullopt;
    const Value& t = (*rows)[0].get("t");
    if (t.isNull()) return std::nullopt;
    try {
        return static_cast<long long>(std::floor(t.asDouble()));
    } catch (const std::exception&) {
        return std::nullopt;  // a time that is no number bounds nothing
    }
}

double HisDataRetention::trustedNow(double now) {
    const double mono = clock_.monotonic();
    auto whole = [](double t) { return std::to_string(static_cast<long long>(std::floor(t))); };
    if (!anchored_) {
        double trusted = now;
        if (const auto newest = newestTime()) trusted = std::min(now, static_cast<double>(*newest) + kStartSlack);
        anchorWall_ = trusted;
        anchorReading_ = now;
        anchorMono_ = mono;
        anchored_ = true;
        // A gateway that was stopped for a while and a clock that starts ahead look alike here:
        // nothing says the clock is wrong, so this is a notice, not a fault.
        if (trusted < now)
            db_.log().infoLog("his_data: the newest stored reading is " + whole(now - trusted + kStartSlack) +
                              " s older than the clock (" + whole(now) + "); his_data is cut as of " + whole(trusted) +
                              " and from there only as time really passes");
        return trusted;
    }
    const double passed = mono - anchorMono_;
    const double trusted = std::min(now, anchorWall_ + passed + kStepTolerance);
    if (trusted < now) {
        // Only a step of the clock since the anchor, beyond a correction, is a jump.
        const double step = now - (anchorReading_ + passed);
        if (step > kStepTolerance && !jumpLogged_) {
            db_.logFailure("the clock reads " + whole(now) + ", " + whole(step) +
                           " s ahead of the time that has passed; his_data is cut as of " + whole(trusted) +
                           " and from there only as time really passes");
            jumpLogged_ = true;
        }
        return trusted;
    }
    // The clock agrees with the time that has passed, or went back: it is followed.
    anchorWall_ = now;
    anchorReading_ = now;
    anchorMono_ = mono;
    jumpLogged_ = false;
    return now;
}

void HisDataRetention::step(double now) {
    if (!inRound_) {
        if (now - roundStart_ < roundPeriod && now >= roundStart_) return;
        roundStart_ = now;
        cutoff_ = static_cast<long long>(std::floor(trustedNow(now))) - keepDays() * 86400;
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

#include "processing/report_backlog.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tankgate {

namespace {
using SteadyClock = std::chrono::steady_clock;
}  // namespace

ReportBacklog::ReportBacklog(const DBSqlHandle& sql, ErrorLog& log, std::size_t bound)
    : sql_(sql), db_(sql.db()), log_(log), bound_(bound) {}

ReportBacklog::Attempt ReportBacklog::attempt(const std::string& sql, const std::vector<Value>& params) {
    DBUtil::WriteAttempt a = db_.tryWrite(sql, params);
    if (a.result) {
        backoff_ = firstBackoff;
        return Attempt::Written;
    }
    if (!a.transient) {
        db_.logFailure(a.error);
        return Attempt::Refused;
    }
    if (!episode_) beginEpisode(a.error);
    return Attempt::Kept;
}

void ReportBacklog::beginEpisode(const std::string& error) {
    episode_ = true;
    writtenInEpisode_ = 0;
    droppedInEpisode_ = 0;
    backoff_ = firstBackoff;
    backOff();
    log_.errorLog("database write failed (" + error + "): real-time reports are kept, at most " +
                  std::to_string(bound_) + ", and written again in order once the database accepts writes");
}

void ReportBacklog::backOff() {
    nextAttempt_ = SteadyClock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, lastBackoff);
}

void ReportBacklog::storeHistory(const Record& record) {
    std::vector<Value> values;
    try {
        values = DBSqlHandle::hisDataValues(record);
    } catch (const std::exception& e) {
        db_.logFailure(e.what());  // a record without its columns is wrong in itself: dropped
        return;
    }
    if (episode_) {
        keepHistory(std::move(values));  // behind the rows that wait, to keep the order
        return;
    }
    if (attempt(DBSqlHandle::hisDataSql(), values) == Attempt::Kept) keepHistory(std::move(values));
}

void ReportBacklog::storeRealtime(const Record& record, bool insert) {
    try {
        if (episode_) {
            keepRealtime(record, insert, std::nullopt);
            return;
        }
        auto w = insert ? sql_.realtimeInsertWrite(record) : sql_.realtimeUpdateWrite(record);
        if (w && attempt(w->sql, w->params) == Attempt::Kept)
            keepRealtime(record, insert, insert ? std::move(w) : std::nullopt);
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
    }
}

void ReportBacklog::keepHistory(std::vector<Value> values) {
    history_.push_back(std::move(values));
    if (history_.size() <= bound_) return;
    const std::vector<Value>& oldest = history_.front();
    noteDropped("product_id " + oldest[0].toText() + ", time " + oldest[15].toText());
    history_.pop_front();
}

void ReportBacklog::keepRealtime(const Record& record, bool insert, std::optional<SqlWrite> built) {
    const std::string productId = record.get("product_id").toText();
    auto it = realtime_.find(productId);
    if (it != realtime_.end() && insert && !it->second.insert) {
        // The row went away (a position import) and a first report came again: the waiting
        // updates would change nothing, the insert comes in their place.
        realtime_.erase(it);
        it = realtime_.end();
    }
    if (it == realtime_.end()) {
        if (realtime_.size() >= maxGauges) {
            noteDropped("real-time row of product_id " + productId);
            return;
        }
        RealtimeWrite w;
        if (insert) {
            w.insert = built ? std::move(built) : sql_.realtimeInsertWrite(record);
            if (!w.insert) return;  // the column list could not be read (logged)
        } else {
            w.update = record;
            w.reports = 1;
        }
        realtime_.emplace(productId, std::move(w));
        return;
    }
    // Writing the updates one after the other gives the merged row: a later value replaces an
    // earlier one, and an update skips an empty value (except the mass, which it clears). A second
    // "first" report of a gauge whose insert waits is such an update, as it would have been.
    RealtimeWrite& w = it->second;
    for (const auto& [key, value] : record) {
        if (value.isNull() && key != "quality") continue;
        w.update.set(key, value);
    }
    ++w.reports;
}

bool ReportBacklog::writeRealtime(RealtimeWrite& w) {
    try {
        if (w.insert) {
            if (attempt(w.insert->sql, w.insert->params) == Attempt::Kept) return false;
            w.insert.reset();
        }
        if (w.reports == 0) return true;
        auto update = sql_.realtimeUpdateWrite(w.update, w.reports);
        return !(update && attempt(update->sql, update->params) == Attempt::Kept);
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
        return true;  // wrong in itself: dropped
    }
}

void ReportBacklog::noteDropped(const std::string& what) {
    ++droppedInEpisode_;
    ++droppedTotal_;
    // The first drop of an episode and every thousandth after it, not one line per report.
    if (droppedInEpisode_ == 1 || droppedInEpisode_ % 1000 == 0) {
        log_.infoLog("more than " + std::to_string(bound_) +
                     " real-time reports wait for the database: the oldest waiting one was dropped (" + what +
                     "); " + std::to_string(droppedInEpisode_) + " dropped since the database refused writes");
    }
}

void ReportBacklog::flush(std::chrono::milliseconds budget) {
    if (empty() || SteadyClock::now() < nextAttempt_) return;
    flushNow(budget);
}

void ReportBacklog::flushNow(std::chrono::milliseconds budget) {
    if (empty() && !episode_) return;
    const auto deadline = SteadyClock::now() + budget;
    // The real-time rows first: one per gauge, and what the console shows.
    for (auto it = realtime_.begin(); it != realtime_.end();) {
        if (!writeRealtime(it->second)) {
            backOff();
            return;
        }
        it = realtime_.erase(it);
        if (SteadyClock::now() >= deadline) return;
    }
    while (!history_.empty()) {
        const Attempt a = attempt(DBSqlHandle::hisDataSql(), history_.front());
        if (a == Attempt::Kept) {
            backOff();
            return;
        }
        if (a == Attempt::Written) ++writtenInEpisode_;
        history_.pop_front();
        if (!history_.empty() && SteadyClock::now() >= deadline) return;
    }
    if (episode_) {
        log_.infoLog("database accepts writes again: " + std::to_string(writtenInEpisode_) +
                     " kept real-time reports written" +
                     (droppedInEpisode_ ? ", " + std::to_string(droppedInEpisode_) + " dropped" : std::string()));
        episode_ = false;
        backoff_ = firstBackoff;
    }
}

}  // namespace tankgate

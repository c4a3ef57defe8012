#include "processing/report_backlog.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tankgate {

namespace {
using SteadyClock = std::chrono::steady_clock;

std::span<const std::string> hisDataStatement() { return {&DBSqlHandle::hisDataSql(), 1}; }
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
    parametersInEpisode_ = 0;
    droppedInEpisode_ = 0;
    backoff_ = firstBackoff;
    backOff();
    log_.errorLog("database write failed (" + error + "): reports are kept, at most " + std::to_string(bound_) +
                  ", and written again in order once the database accepts writes");
}

void ReportBacklog::backOff() {
    nextAttempt_ = SteadyClock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, lastBackoff);
}

std::size_t ReportBacklog::waitingHistory() const {
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [](const TableWrite& w) { return !w.parameterReport; }));
}

std::size_t ReportBacklog::waitingParameterReports() const { return waiting_.size() - waitingHistory(); }

void ReportBacklog::storeHistory(const Record& record) {
    TableWrite w{hisDataStatement(), {}, 0, false};
    try {
        w.params = DBSqlHandle::hisDataValues(record);
    } catch (const std::exception& e) {
        db_.logFailure(e.what());  // a record without its columns is wrong in itself: dropped
        return;
    }
    bool written = false;
    if (episode_ || !writeTable(w, written)) keepTable(std::move(w));  // behind the waiting ones
}

void ReportBacklog::storeParameterWrites(std::span<const std::string> statements, std::vector<Value> params) {
    TableWrite w{statements, std::move(params), 0, true};
    bool written = false;
    if (episode_ || !writeTable(w, written)) keepTable(std::move(w));
}

bool ReportBacklog::writeTable(TableWrite& w, bool& written) {
    while (w.done < w.statements.size()) {
        const Attempt a = attempt(w.statements[w.done], w.params);
        if (a == Attempt::Kept) return false;
        written = a == Attempt::Written;
        ++w.done;
    }
    return true;
}

void ReportBacklog::keepTable(TableWrite w) {
    waiting_.push_back(std::move(w));
    if (waiting_.size() <= bound_) return;
    const TableWrite& oldest = waiting_.front();
    if (oldest.parameterReport)
        noteDropped("parameter report of product_id " + oldest.params[0].toText() + ", resource " +
                    oldest.params[1].toText());
    else
        noteDropped("product_id " + oldest.params[0].toText() + ", time " + oldest.params[15].toText());
    waiting_.pop_front();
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

void ReportBacklog::storeSetting(const std::string& productId, const std::string& column, Value value) {
    try {
        if (episode_) {
            keepSetting(productId, column, std::move(value));
            return;
        }
        auto w = sql_.realtimeBaseConfWrite(Record{{"product_id", productId}, {column, value}});
        if (w && attempt(w->sql, w->params) == Attempt::Kept) keepSetting(productId, column, std::move(value));
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
    }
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
            w.inserted = record;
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
        w.settings.erase(key);
    }
    ++w.reports;
}

void ReportBacklog::keepSetting(const std::string& productId, const std::string& column, Value value) {
    auto it = realtime_.find(productId);
    if (it == realtime_.end()) {
        if (realtime_.size() >= maxGauges) {
            noteDropped("parameter value " + column + " of product_id " + productId);
            return;
        }
        it = realtime_.emplace(productId, RealtimeWrite{}).first;
    }
    it->second.settings.set(column, std::move(value));
    it->second.update.erase(column);  // the later value wins
}

bool ReportBacklog::writeRealtime(const std::string& productId, RealtimeWrite& w) {
    // A step that is wrong in itself is logged and dropped; the steps after it still run.
    auto step = [this](auto&& write) {
        try {
            return write();
        } catch (const std::exception& e) {
            db_.logFailure(e.what());
            return true;
        }
    };
    if (w.insert) {
        if (!step([&] { return attempt(w.insert->sql, w.insert->params) != Attempt::Kept; })) return false;
        w.insert.reset();
        w.inserted = Record{};
    }
    if (w.reports > 0) {
        if (!step([&] {
                auto update = sql_.realtimeUpdateWrite(w.update, w.reports);
                return !(update && attempt(update->sql, update->params) == Attempt::Kept);
            }))
            return false;
        w.update = Record{};
        w.reports = 0;
    }
    if (!w.settings.empty()) {
        if (!step([&] {
                Record mapping{{"product_id", productId}};
                for (const auto& [column, value] : w.settings) mapping.set(column, value);
                auto write = sql_.realtimeBaseConfWrite(mapping);
                return !(write && attempt(write->sql, write->params) == Attempt::Kept);
            }))
            return false;
        w.settings = Record{};
    }
    return true;
}

ReportBacklog::Waiting ReportBacklog::waitingValues(
    const std::string& productId, const std::function<void(const std::string&, const Value&)>& apply) const {
    auto it = realtime_.find(productId);
    if (it == realtime_.end()) return Waiting::Nothing;
    const RealtimeWrite& w = it->second;
    if (auto cols = sql_.sharedColumns("realtime_data")) {
        auto isColumn = [&](const std::string& key) {
            return std::any_of(cols->begin(), cols->end(), [&](const auto& c) { return c.first == key; });
        };
        auto each = [&](const Record& r, bool skipEmpty) {
            for (const auto& [key, value] : r) {
                if (skipEmpty && value.isNull() && key != "quality") continue;  // as the update skips it
                if (isColumn(key)) apply(key, value);
            }
        };
        if (w.insert) each(w.inserted, false);
        if (w.reports > 0) each(w.update, true);
        each(w.settings, false);
    }
    return w.insert ? Waiting::Row : Waiting::Updates;
}

void ReportBacklog::noteDropped(const std::string& what) {
    ++droppedInEpisode_;
    ++droppedTotal_;
    // The first drop of an episode and every thousandth after it, not one line per report.
    if (droppedInEpisode_ == 1 || droppedInEpisode_ % 1000 == 0) {
        log_.infoLog("more than " + std::to_string(bound_) +
                     " reports wait for the database: the oldest waiting one was dropped (" + what + "); " +
                     std::to_string(droppedInEpisode_) + " dropped since the database refused writes");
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
        if (!writeRealtime(it->first, it->second)) {
            backOff();
            return;
        }
        it = realtime_.erase(it);
        if (SteadyClock::now() >= deadline) return;
    }
    while (!waiting_.empty()) {
        TableWrite& w = waiting_.front();
        bool written = false;
        if (!writeTable(w, written)) {
            backOff();
            return;
        }
        if (w.parameterReport) ++parametersInEpisode_;
        else if (written) ++writtenInEpisode_;
        waiting_.pop_front();
        if (!waiting_.empty() && SteadyClock::now() >= deadline) return;
    }
    if (episode_) {
        log_.infoLog("database accepts writes again: " + std::to_string(writtenInEpisode_) +
                     " kept real-time reports written" +
                     (parametersInEpisode_ ? ", " + std::to_string(parametersInEpisode_) + " kept parameter reports"
                                           : std::string()) +
                     (droppedInEpisode_ ? ", " + std::to_string(droppedInEpisode_) + " dropped" : std::string()));
        episode_ = false;
        backoff_ = firstBackoff;
    }
}

ReportBacklog::Snapshot ReportBacklog::save() const {
    return Snapshot{waiting_, realtime_, writtenInEpisode_, parametersInEpisode_, droppedInEpisode_, droppedTotal_};
}

void ReportBacklog::restore(Snapshot snapshot) {
    waiting_ = std::move(snapshot.waiting);
    realtime_ = std::move(snapshot.realtime);
    writtenInEpisode_ = snapshot.written;
    parametersInEpisode_ = snapshot.parameters;
    droppedInEpisode_ = snapshot.dropped;
    droppedTotal_ = snapshot.droppedTotal;
}

void ReportBacklog::holdWrites(const std::string& error) {
    if (episode_) {
        backOff();
        return;
    }
    beginEpisode(error);
}

bool ReportBacklog::due() const { return SteadyClock::now() >= nextAttempt_; }

}  // namespace tankgate

// The worker's write path for reports: a report whose write fails for a reason that may pass (the
// database locked by another program, a full disk, an I/O failure) is kept and written again, in
// order, once the database accepts writes. Real-time reports (history and real-time rows) and
// parameter reports (the configuration logs and the gauge's setting column) share it, so that a
// gauge's reports land in the order they came.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error_log.h"
#include "core/record.h"
#include "storage/db_sql_handle.h"
#include "storage/db_util.h"

namespace tankgate {

class ReportBacklog {
public:
    // At most this many reports wait with writes to tables other than realtime_data (history rows
    // and parameter reports together, unless the constructor is told fewer); past it the oldest
    // waiting one is dropped. A waiting history row holds its 17 values, about 0.8 kB, a parameter
    // report its 4, so the backlog stays below about 80 MB; at 1,000 gauges reporting every 300 s
    // it covers more than 8 hours without the database.
    static constexpr std::size_t maxReports = 100000;
    // The real-time rows wait as one merged write per gauge (the later report's values win and
    // up_numbers grows by the number of reports; a parameter report's value joins it), at most
    // this many gauges.
    static constexpr std::size_t maxGauges = 100000;
    // Waits between attempts while the database refuses writes: doubling from the first to the
    // last.
    static constexpr std::chrono::milliseconds firstBackoff{250};
    static constexpr std::chrono::milliseconds lastBackoff{5000};

    ReportBacklog(const DBSqlHandle& sql, ErrorLog& log, std::size_t bound = maxReports);

    // The report's his_data row: written now, or kept when rows already wait or the write fails
    // for a reason that may pass. A statement that is wrong in itself is logged and dropped.
    void storeHistory(const Record& record);
    // The report's realtime_data row, inserted for a new gauge or updated; kept like storeHistory.
    void storeRealtime(const Record& record, bool insert);
    // A parameter report's writes to the configuration logs: `statements` (fixed texts that live as
    // long as the program) one after the other, each with all of `params` (the product id and the
    // resource first). Kept like storeHistory,
    // in arrival order with the history rows; a statement that is wrong in itself is logged and
    // the next one still runs.
    void storeParameterWrites(std::span<const std::string> statements, std::vector<Value> params);
    // A parameter report's value for the gauge's realtime_data column (a column of the URI table):
    // written now, or kept with the gauge's waiting real-time writes, where the later value of a
    // column wins.
    void storeSetting(const std::string& productId, const std::string& column, Value value);
    // When the back-off time has come, writes waiting rows in order for at most `budget` (at
    // least one attempt). The first failure that may pass ends the attempt and doubles the wait.
    void flush(std::chrono::milliseconds budget);
    // As flush, ignoring the back-off time (the worker's last pass before it stops).
    void flushNow(std::chrono::milliseconds budget);

    // What waits for a gauge's realtime_data row: nothing, updates of the stored row, or the row
    // itself (its insert).
    enum class Waiting { Nothing, Updates, Row };
    // The values the gauge's waiting writes will store: `apply(column, value)` for each
    // realtime_data column they set, in the order they land, so that the worker reads the row as
    // it will be.
    Waiting waitingValues(const std::string& productId,
                          const std::function<void(const std::string&, const Value&)>& apply) const;

    // The waiting writes as they are now, to be put back when a transaction that wrote some of
    // them is rolled back.
    struct Snapshot;
    Snapshot save() const;
    // Puts the waiting writes back as saved; the failure episode and its back-off stay as they are
    // now, so that new reports wait behind them.
    void restore(Snapshot snapshot);
    // Begins a failure episode (if none runs) without trying a write: the database refused the
    // transaction, so the reports that follow wait without each waiting for its lock again.
    void holdWrites(const std::string& error);
    // True when waiting writes may be tried now (the back-off time has come).
    bool due() const;
    // The database refused an attempt outside the backlog: the next one waits longer.
    void postpone() { backOff(); }

    bool empty() const { return waiting_.empty() && realtime_.empty(); }
    std::size_t waitingHistory() const;
    std::size_t waitingParameterReports() const;
    std::size_t waitingGauges() const { return realtime_.size(); }
    std::size_t dropped() const { return droppedTotal_; }

private:
    // A gauge's waiting real-time writes: the insert of its first report (built once, so its
    // log lines are written once), then the later reports merged into one update, then the values
    // parameter reports set. A column is in at most one of `update` and `settings`.
    struct RealtimeWrite {
        std::optional<SqlWrite> insert;
        Record inserted;  // the record of `insert`
        Record update;
        int reports = 0;  // reports merged into `update`
        Record settings;  // column to value
    };
    // A report's waiting writes to other tables: fixed statements run in turn with the same
    // values; `done` of them are behind it.
    struct TableWrite {
        std::span<const std::string> statements;
        std::vector<Value> params;
        std::uint8_t done = 0;
        bool parameterReport = false;
    };
    enum class Attempt { Written, Refused, Kept };

    // One write; Refused: wrong in itself (logged, to be dropped); Kept: may pass (episode begun).
    Attempt attempt(const std::string& sql, const std::vector<Value>& params);
    // Runs the entry's statements from `done` on; false when one of them is kept for later.
    bool writeTable(TableWrite& w, bool& written);
    void keepTable(TableWrite w);
    // `built`: the insert already built for the attempt that failed.
    void keepRealtime(const Record& record, bool insert, std::optional<SqlWrite> built);
    void keepSetting(const std::string& productId, const std::string& column, Value value);
    // False when the write is kept for later; true when done or dropped.
    bool writeRealtime(const std::string& productId, RealtimeWrite& w);
    void beginEpisode(const std::string& error);
    void backOff();
    void noteDropped(const std::string& what);

public:
    struct Snapshot {
        std::deque<TableWrite> waiting;
        std::map<std::string, RealtimeWrite> realtime;
        std::size_t written = 0, parameters = 0, dropped = 0, droppedTotal = 0;
    };

private:
    const DBSqlHandle& sql_;
    const DBUtil& db_;
    ErrorLog& log_;
    const std::size_t bound_;

    std::deque<TableWrite> waiting_;                 // oldest first
    std::map<std::string, RealtimeWrite> realtime_;  // by product id

    bool episode_ = false;  // writes are failing: new rows wait behind the kept ones
    std::chrono::milliseconds backoff_{firstBackoff};
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::size_t writtenInEpisode_ = 0;
    std::size_t parametersInEpisode_ = 0;
    std::size_t droppedInEpisode_ = 0;
    std::size_t droppedTotal_ = 0;
};

}  // namespace tankgate

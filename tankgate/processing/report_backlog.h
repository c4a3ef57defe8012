// The worker's write path for real-time reports: a report whose history or real-time write fails
// for a reason that may pass (the database locked by another program, a full disk, an I/O
// failure) is kept and written again, in order, once the database accepts writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error_log.h"
#include "core/record.h"
#include "storage/db_sql_handle.h"
#include "storage/db_util.h"

namespace tankgate {

class ReportBacklog {
public:
    // At most this many history rows wait (unless the constructor is told fewer); past it the
    // oldest waiting one is dropped. A waiting row holds its 17 values, about 0.8 kB, so the
    // backlog stays below about 80 MB; at 1,000 gauges reporting every 300 s it covers more than
    // 8 hours without the database.
    static constexpr std::size_t maxReports = 100000;
    // The real-time rows wait as one merged write per gauge (the later report's values win and
    // up_numbers grows by the number of reports), at most this many gauges.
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
    // When the back-off time has come, writes waiting rows in order for at most `budget` (at
    // least one attempt). The first failure that may pass ends the attempt and doubles the wait.
    void flush(std::chrono::milliseconds budget);
    // As flush, ignoring the back-off time (the worker's last pass before it stops).
    void flushNow(std::chrono::milliseconds budget);

    bool empty() const { return history_.empty() && realtime_.empty(); }
    std::size_t waitingHistory() const { return history_.size(); }
    std::size_t waitingGauges() const { return realtime_.size(); }
    std::size_t dropped() const { return droppedTotal_; }

private:
    // A gauge's waiting real-time writes: the insert of its first report (built once, so its
    // log lines are written once), then the later reports merged into one update.
    struct RealtimeWrite {
        std::optional<SqlWrite> insert;
        Record update;
        int reports = 0;  // reports merged into `update`
    };
    enum class Attempt { Written, Refused, Kept };

    // One write; Refused: wrong in itself (logged, to be dropped); Kept: may pass (episode begun).
    Attempt attempt(const std::string& sql, const std::vector<Value>& params);
    void keepHistory(std::vector<Value> values);
    // `built`: the insert already built for the attempt that failed.
    void keepRealtime(const Record& record, bool insert, std::optional<SqlWrite> built);
    // False when the write is kept for later; true when done or dropped.
    bool writeRealtime(RealtimeWrite& w);
    void beginEpisode(const std::string& error);
    void backOff();
    void noteDropped(const std::string& what);

    const DBSqlHandle& sql_;
    const DBUtil& db_;
    ErrorLog& log_;
    const std::size_t bound_;

    std::deque<std::vector<Value>> history_;     // his_data values, oldest first
    std::map<std::string, RealtimeWrite> realtime_;  // by product id

    bool episode_ = false;  // writes are failing: new rows wait behind the kept ones
    std::chrono::milliseconds backoff_{firstBackoff};
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::size_t writtenInEpisode_ = 0;
    std::size_t droppedInEpisode_ = 0;
    std::size_t droppedTotal_ = 0;
};

}  // namespace tankgate

// The operator console's access to the database: every query a console page runs, shaped into
// what the page shows. No state between calls; each statement runs on a connection of its own.
//
// Failed or empty: every operation returns std::optional. No value means the operation failed (it
// has logged why); a value holds the result, which may be empty (no rows, 0 pages). The two
// writes, insertOrUpdateOne and add_device_position, return false on failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

// Which page of a list to read: a number counted from 1 (numbers below 1 read page 1), or every
// row at once (the exports).
class ListPage {
public:
    ListPage(int number = 1) : number_(number < 1 ? 1 : number) {}
    static ListPage all() {
        ListPage p;
        p.all_ = true;
        return p;
    }
    bool isAll() const { return all_; }
    int number() const { return number_; }

private:
    int number_ = 1;
    bool all_ = false;
};

// select_count_status.
struct StatusCount {
    long long device_count = 0;
    long long device_out_count = 0;
    long long device_alarm_count = 0;
    long long device_normal_count = 0;
};

// select_col: one occupied position of a bay's grid. `key` is the row number followed by the tier
// number (4 characters); `status` is device_alrm's 0, 1 or 2, none when that query failed.
struct ColCell {
    std::string key;
    std::optional<int> status;
    bool operator==(const ColCell&) const = default;
};
// One tier of one side: an entry per row number of the side, empty where no position stands.
using ColLine = std::vector<std::optional<ColCell>>;
struct ColSide {
    std::vector<std::string> col;  // the side's row numbers, in drawing order
    std::vector<ColLine> layer;    // one line per tier, the highest tier first
};
struct ColLayout {
    ColSide left;   // even row numbers, descending
    ColSide right;  // odd row numbers, ascending
};

// device_list.
struct DeviceListResult {
    Rows device_list;
    long long device_page = 0;
};
// alarm_history_list.
struct AlarmHistoryResult {
    Rows list;
    long long alarm_page = 0;
};
// alarm_list.
struct AlarmListResult {
    Rows alarm_list;
    long long alarm_page = 0;
};
// offline_list.
struct OfflineListResult {
    long long offline_page = 0;
    Rows offline_list;
};
// history_list.
struct HistoryListResult {
    Rows device_list;
    long long device_page = 0;
};

// Rows handed over one at a time instead of held: `total` first receives their number, then
// `row` each row in order; `row` returns false to stop early.
struct RowSink {
    std::function<void(long long total)> total;
    std::function<bool(const Record& row)> row;
};

class SQLConn {
public:
    static constexpr int PAGE_SIZE = 15;
    static constexpr int HISTORY_PAGE_SIZE = 10;
    // Rows read at a time for a sink (alarm_history_each).
    static constexpr long long EXPORT_BLOCK = 2000;

    // `dbPath`: bin/data.db under the base folder. `clock`: the console's clock; it gives the
    // "now" of the online rule and of device_alrm.
    SQLConn(std::string dbPath, ErrorLog& log, const Clock& clock = Clock::system());

    // Rows of one statement; none on failure (logged: the database's error text, the source
    // file, the line).
    std::optional<Rows> executeQuery(std::string_view sql, const std::vector<Value>& params = {}) const;
    // Hands the rows of one statement to `row` as they come (false from `row` stops); false on
    // failure (logged as above).
    bool eachRow(std::string_view sql, const std::vector<Value>& params,
                 const std::function<bool(const Record&)>& row) const;
    // Runs and commits one statement; false on failure (logged as above).
    bool insertOrUpdateOne(std::string_view sql, const std::vector<Value>& params = {}) const;

    std::optional<StatusCount> select_count_status() const;
    // The gauge's realtime_data rows with their position: boat_positio_no, vessol_no,
    // update_time, percent_status, pressure_status, temperature_status.
    std::optional<Rows> alarm_status(const std::string& productId) const;
    // One row per bay, ascending: `row` (the bay), `status` (1 when a gauge of the bay is abnormal).
    std::optional<Rows> select_raw() const;
    std::optional<ColLayout> select_col(const std::string& bay) const;
    // 2 offline or no position, else 1 abnormal, else 0.
    std::optional<int> device_alrm(const std::string& bay, const std::string& row, const std::string& tier) const;
    // The position "bay:row:tier" with every column of its realtime_data row (the real-time value
    // wins where both tables have a column); none when there is no such position.
    std::optional<Record> select_layer(const std::string& position) const;
    std::optional<long long> is_position() const;
    std::optional<DeviceListResult> device_list(int page = 1, const std::string& search = "") const;
    // Replaces the stowage plan in one transaction. Each row holds device_name, boat_positio_no,
    // boat_model, row, col, layer. With `clearReadings` the same transaction also empties
    // realtime_data and his_data with its day totals (an import starts the new plan without old
    // readings). On failure
    // nothing changes.
    bool add_device_position(const Rows& positions, bool clearReadings = false) const;
    // `start_time` and `end_time` are local times "%Y-%m-%d %H:%M:%S"; the period applies only
    // when both are given.
    std::optional<AlarmHistoryResult> alarm_history_list(ListPage page = 1, const std::string& select_val = "",
                                                         const std::string& start_time = "",
                                                         const std::string& end_time = "") const;
    // Every row alarm_history_list gives for the page "all", in its order, handed to `sink` instead
    // of held (the export writes them as they come), in blocks of EXPORT_BLOCK rows with no
    // statement open while the sink runs; rows stored after the call began are not included.
    // False on failure (logged).
    bool alarm_history_each(const std::string& select_val, const std::string& start_time,
                            const std::string& end_time, const RowSink& sink) const;
    // The number of rows alarm_history_list gives for the page "all", counted without reading them.
    std::optional<long long> alarm_history_count(const std::string& select_val = "", const std::string& start_time = "",
                                                 const std::string& end_time = "") const;
    // The positions whose latest reading is in alarm, by position number (a stable order);
    // `page` ListPage::all(): every alarm row (the export).
    std::optional<AlarmListResult> alarm_list(ListPage page = 1) const;
    // Positioned gauges with a tank number that have an alarm waiting for confirmation.
    std::optional<long long> is_alarm() const;
    std::optional<OfflineListResult> offline_list(ListPage page = 1) const;
    // `device`: a 7-character position number.
    std::optional<HistoryListResult> history_list(const std::string& device, int page = 1) const;

    const std::string& path() const { return path_; }

private:
    void logFailure(std::string_view message, SourceLocation where = SourceLocation::current()) const;
    std::optional<AlarmHistoryResult> alarmHistory(ListPage page, const std::string& select_val,
                                                   const std::string& start_time, const std::string& end_time,
                                                   const RowSink* sink) const;
    // The abnormal history rows of the (position, gauge) pairs alarm_history_list keeps, in the
    // period [from, to] when both are given (from not before 1970), otherwise all of them.
    std::optional<long long> alarmHistoryCount(const std::string& select_val, std::optional<long long> from,
                                               std::optional<long long> to) const;
    std::optional<Rows> alarmHistoryIndexPage(int page, long long count, const std::string& search,
                                              const std::vector<Value>& period) const;
    // The online rule's now: whole seconds of the console's clock.
    long long nowSeconds() const;

    std::string path_;
    ErrorLog& log_;
    const Clock& clock_;
};

}  // namespace tankgate

// What the files of SQLConn share: the rules its statements are built from and the small steps
// around running them. Included only by sql_conn*.cpp.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "storage/sql_conn.h"
#include "storage/sqlite_handles.h"

// The abnormal-reading rule on the statuses of table alias `t`. A null status passes none of the
// tests, so a position without a reporting gauge is never abnormal.
#define ABNORMAL(t)                                                                   \
    "(" t ".percent_status NOT IN (0, 4) OR " t ".pressure_status NOT IN (0, 4) OR " t \
    ".temperature_status NOT IN (0, 4, 132))"
#define ALL_NORMAL(t)                                                           \
    "(" t ".percent_status IN (0, 4) AND " t ".pressure_status IN (0, 4) AND " t \
    ".temperature_status IN (0, 4, 132))"
// Online rule; parameter ?1 is now in whole seconds.
#define ONLINE "(r.update_time + 3 * r.dataup_interval > ?1)"
#define LOCAL_TIME(col) "strftime('%Y-%m-%d %H:%M:%S', " col ", 'unixepoch', 'localtime')"
#define POSITIONS "device_position p LEFT JOIN realtime_data r ON r.device_name = p.device_name"

namespace tankgate::sql_conn_detail {

using sqlite::Connection;
using sqlite::prepare;
using sqlite::Statement;

// Runs one prepared statement to its end on `db`.
void runToEnd(sqlite3* db, sqlite3_stmt* stmt);

long long pagesOf(long long rows, int pageSize);

std::string likeContaining(const std::string& text);

// The page's LIMIT/OFFSET clause with its two bound values appended to `params`.
std::string pageClause(ListPage page, int pageSize, std::vector<Value>& params);

// The single whole number of a one-row, one-column result.
std::optional<long long> scalar(const std::optional<Rows>& rows);

// Counting his_data rows in a period [?1, ?2] (?1 a whole number from 0, ?2 a whole number or +Inf
// for no end) without reading the whole period: the first row in it gives day d0; the rows of d0
// and of the period's last day are counted from an index; the days between come from two running
// totals of the day tables (schema_steps.sql). Totals are only compared after the day of a row
// still there, which is what deletes of old history leave right. Should a total be missing, the
// rows are counted from the index.
struct RowKind {
    const char* index;  // the his_data index on (product_id, time) holding these rows
    const char* rule;   // their condition on his_data alias h, its index's own word for word
    const char* total;  // the running-total column of his_data_day
};
extern const RowKind everyRow;
extern const RowKind abnormalRow;

// The count in the period for one row of x (t0 the time of the first row in the period, d0 its
// day, dt the period's last day). `from` is " FROM his_data h INDEXED BY ... WHERE <the rows>";
// `totalAt` the start of a running-total look-up, to which the day bound is appended.
std::string daysCount(const std::string& from, const std::string& totalAt);

// Common table expressions over g(pid, w), gauges with weights: x, the gauges' first rows in the
// period, and the two sums of the weighted counts: `n` of rows in the period, `odd` of rows whose
// time is no number from 0 on (they are in no period).
struct GaugeCounts {
    std::string ctes, n, odd;
};
GaugeCounts gaugeCounts(const RowKind& kind);

// One statement: columns `n` and `odd` (above) for one gauge, ?3.
std::string oneGaugeCountSql(const RowKind& kind);

}  // namespace tankgate::sql_conn_detail

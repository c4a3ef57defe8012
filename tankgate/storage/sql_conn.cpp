#include "storage/sql_conn.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/number_text.h"
#include "storage/db_util.h"
#include "storage/position_import.h"
#include "storage/sqlite_handles.h"

namespace tankgate {

namespace {

using sqlite::Connection;
using sqlite::prepare;
using sqlite::Statement;

// Runs one prepared statement to its end on `db`.
void runToEnd(sqlite3* db, sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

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

long long pagesOf(long long rows, int pageSize) { return (rows + pageSize - 1) / pageSize; }

std::string likeContaining(const std::string& text) { return "%" + text + "%"; }

// The page's LIMIT/OFFSET clause with its two bound values appended to `params`.
std::string pageClause(ListPage page, int pageSize, std::vector<Value>& params) {
    if (page.isAll()) return "";
    params.emplace_back(static_cast<long long>(pageSize));
    params.emplace_back(static_cast<long long>(page.number() - 1) * pageSize);
    return " LIMIT ? OFFSET ?";
}

// A local time written "%Y-%m-%d %H:%M:%S" as seconds since the epoch; none when the text does
// not have that form or names no real date.
std::optional<long long> localTimeSeconds(const std::string& text) {
    if (text.size() != 19) return std::nullopt;
    static constexpr std::string_view form = "dddd-dd-dd dd:dd:dd";
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i]) return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t len) { return std::stoi(text.substr(at, len)); };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    tm.tm_isdst = -1;
    static constexpr int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = tm.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > mdays[tm.tm_mon] ||
        (tm.tm_mon == 1 && tm.tm_mday == 29 && !leap) || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 61) {
        return std::nullopt;
    }
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(year == 1969 || year == 1970)) return std::nullopt;
    return static_cast<long long>(t);
}

// The single whole number of a one-row, one-column result.
std::optional<long long> scalar(const std::optional<Rows>& rows) {
    if (!rows || rows->empty() || (*rows)[0].empty()) return std::nullopt;
    const Value& v = (*rows)[0].begin()->second;
    if (v.isNull()) return 0;  // sum() over no rows
    if (!v.isNumber()) return std::nullopt;
    return v.isInt() ? v.asInt() : static_cast<long long>(v.asDouble());
}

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
const RowKind everyRow{"his_data_product_time", "1", "total"};
const RowKind abnormalRow{"his_data_alarm", ABNORMAL("h"), "alarm_total"};

// The count in the period for one row of x (t0 the time of the first row in the period, d0 its
// day, dt the period's last day). `from` is " FROM his_data h INDEXED BY ... WHERE <the rows>";
// `totalAt` the start of a running-total look-up, to which the day bound is appended.
std::string daysCount(const std::string& from, const std::string& totalAt) {
    const std::string whole = "(SELECT count(*)" + from + " AND h.time BETWEEN x.t0 AND ?2)";
    const std::string last = " ORDER BY c.day DESC LIMIT 1)";
    return "CASE WHEN x.d0 >= x.dt THEN " + whole + " ELSE coalesce((SELECT count(*)" + from +
           " AND h.time >= x.t0 AND h.time < (x.d0 + 1) * 86400) + (SELECT count(*)" + from +
           " AND h.time >= x.dt * 86400 AND h.time <= ?2) + " + totalAt + "x.dt - 1" + last + " - " + totalAt +
           "x.d0" + last + ", " + whole + ") END";
}

// Common table expressions over g(pid, w), gauges with weights: x, the gauges' first rows in the
// period, and the two sums of the weighted counts: `n` of rows in the period, `odd` of rows whose
// time is no number from 0 on (they are in no period).
struct GaugeCounts {
    std::string ctes, n, odd;
};
GaugeCounts gaugeCounts(const RowKind& kind) {
    const std::string from = std::string(" FROM his_data h INDEXED BY ") + kind.index + " WHERE h.product_id = ";
    GaugeCounts c;
    c.ctes = "x AS MATERIALIZED (SELECT pid, w, t0, CAST(t0 AS INTEGER) / 86400 AS d0,"
             " CAST(?2 AS INTEGER) / 86400 AS dt FROM (SELECT g.pid AS pid, g.w AS w, (SELECT h.time" +
             from + "g.pid AND " + kind.rule +
             " AND h.time BETWEEN ?1 AND ?2 ORDER BY h.time LIMIT 1) AS t0 FROM g) WHERE t0 IS NOT NULL)";
    c.n = "(SELECT coalesce(sum(x.w * " +
          daysCount(from + "x.pid AND " + kind.rule, std::string("(SELECT c.") + kind.total +
                                                          " FROM his_data_day c WHERE c.product_id = x.pid AND c.day <= ") +
          "), 0) FROM x)";
    const std::string rows = "(SELECT count(*)" + from + "g.pid AND " + kind.rule;
    c.odd = "(SELECT coalesce(sum(g.w * (" + rows + " AND h.time IS NULL) + " + rows + " AND h.time < 0) + " + rows +
            " AND h.time >= ''))), 0) FROM g)";
    return c;
}

// One statement: columns `n` and `odd` (above) for one gauge, ?3.
std::string oneGaugeCountSql(const RowKind& kind) {
    const GaugeCounts c = gaugeCounts(kind);
    return "WITH g(pid, w) AS (SELECT ?3, 1), " + c.ctes + " SELECT " + c.n + " AS n, " + c.odd + " AS odd";
}

// One statement: columns `n` and `odd` (above) of the abnormal rows of the alarm history, each row
// once per (position, gauge) pair that `pairs` (a condition on p and r; values from ?3 on) keeps.
// A search keeps few pairs: their gauges' rows are counted. Without one, the rows of every gauge
// are counted from the day totals of all gauges and those of the gauges that count other than
// once (unplaced, without tank number, or placed twice) are set right.
std::string alarmHistoryCountSql(const std::string& pairs, bool search) {
    const GaugeCounts c = gaugeCounts(abnormalRow);
    if (search) {
        return "WITH g(pid, w) AS MATERIALIZED (SELECT r.product_id, 1 FROM device_position p CROSS JOIN realtime_data r"
               " ON r.device_name = p.device_name WHERE " +
               pairs + "), " + c.ctes + " SELECT " + c.n + " AS n, " + c.odd + " AS odd";
    }
    const std::string all = " FROM his_data h INDEXED BY his_data_alarm_page WHERE " ABNORMAL("h");
    const std::string allDays =
        "(SELECT coalesce(sum(" + daysCount(all, "(SELECT c.total FROM his_data_alarm_day c WHERE c.day <= ") +
        "), 0) FROM (SELECT t0, CAST(t0 AS INTEGER) / 86400 AS d0, CAST(?2 AS INTEGER) / 86400 AS dt FROM (SELECT"
        " (SELECT h.time" + all + " AND h.time BETWEEN ?1 AND ?2 ORDER BY h.time LIMIT 1) AS t0) WHERE t0 IS NOT NULL) x)";
    const std::string allOdd = "(SELECT count(*)" + all + " AND h.time IS NULL) + (SELECT count(*)" + all +
                               " AND h.time < 0) + (SELECT count(*)" + all + " AND h.time >= '')";
    // Rows without product id are in the day totals of all gauges and belong to no gauge.
    const std::string orphan = " FROM his_data h INDEXED BY his_data_alarm WHERE h.product_id IS NULL AND " ABNORMAL("h");
    const std::string orphanDays = "(SELECT count(*)" + orphan + " AND h.time BETWEEN ?1 AND ?2)";
    const std::string orphanOdd = "(SELECT count(*)" + orphan + " AND (h.time IS NULL OR NOT (h.time BETWEEN 0 AND 9e999)))";
    return "WITH m(pid, k) AS MATERIALIZED (SELECT q.product_id, (SELECT count(*) FROM realtime_data r"
           " CROSS JOIN device_position p ON p.device_name = r.device_name WHERE r.product_id = q.product_id AND " +
           pairs +
           ") FROM his_data_gauge q),"
           " g(pid, w) AS MATERIALIZED (SELECT pid, k - 1 FROM m WHERE k != 1), " +
           c.ctes + " SELECT " + allDays + " - " + orphanDays + " + " + c.n + " AS n, " + allOdd + " - " + orphanOdd +
           " + " + c.odd + " AS odd";
}

}  // namespace

SQLConn::SQLConn(std::string dbPath, ErrorLog& log, const Clock& clock)
    : path_(std::move(dbPath)), log_(log), clock_(clock) {}

void SQLConn::logFailure(std::string_view message, SourceLocation where) const {
    log_.failureLines(message, where);
}

long long SQLConn::nowSeconds() const { return static_cast<long long>(std::floor(clock_.now())); }

std::optional<Rows> SQLConn::executeQuery(std::string_view sql, const std::vector<Value>& params) const {
    try {
        Connection db(DBUtil::open(path_));
        Statement stmt = prepare(db.get(), sql);
        DBUtil::bind(stmt.get(), params);
        Rows rows;
        for (;;) {
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) rows.push_back(DBUtil::readRow(stmt.get()));
            else if (rc == SQLITE_DONE) break;
            else throw std::runtime_error(sqlite3_errmsg(db.get()));
        }
        return rows;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return std::nullopt;
    }
}

bool SQLConn::eachRow(std::string_view sql, const std::vector<Value>& params,
                      const std::function<bool(const Record&)>& row) const {
    try {
        Connection db(DBUtil::open(path_));
        Statement stmt = prepare(db.get(), sql);
        DBUtil::bind(stmt.get(), params);
        for (;;) {
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) {
                if (!row(DBUtil::readRow(stmt.get()))) return true;
            } else if (rc == SQLITE_DONE) {
                return true;
            } else {
                throw std::runtime_error(sqlite3_errmsg(db.get()));
            }
        }
    } catch (const std::exception& e) {
        logFailure(e.what());
        return false;
    }
}

bool SQLConn::insertOrUpdateOne(std::string_view sql, const std::vector<Value>& params) const {
    try {
        Connection db(DBUtil::open(path_));
        Statement stmt = prepare(db.get(), sql);
        DBUtil::bind(stmt.get(), params);
        // Autocommit: the statement's own transaction is committed when it is done.
        runToEnd(db.get(), stmt.get());
        return true;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return false;
    }
}

std::optional<StatusCount> SQLConn::select_count_status() const {
    // The three counts over the joined pairs in one pass; a position joined with two gauges
    // counts twice there, but once in device_count.
    auto rows = executeQuery(
        "SELECT (SELECT count(*) FROM device_position) AS device_count,"
        " coalesce(sum(CASE WHEN " ONLINE " THEN 1 ELSE 0 END), 0) AS online,"
        " coalesce(sum(CASE WHEN " ABNORMAL("r") " THEN 1 ELSE 0 END), 0) AS alarm,"
        " coalesce(sum(CASE WHEN " ALL_NORMAL("r") " AND " ONLINE " THEN 1 ELSE 0 END), 0) AS normal"
        " FROM " POSITIONS,
        {nowSeconds()});
    if (!rows || rows->size() != 1) return std::nullopt;
    const Record& r = (*rows)[0];
    StatusCount c;
    c.device_count = r.get("device_count").asInt();
    c.device_out_count = c.device_count - r.get("online").asInt();
    c.device_alarm_count = r.get("alarm").asInt();
    c.device_normal_count = r.get("normal").asInt();
    return c;
}

std::optional<Rows> SQLConn::alarm_status(const std::string& productId) const {
    return executeQuery(
        "SELECT p.boat_positio_no, r.vessol_no, r.update_time, r.percent_status, r.pressure_status,"
        " r.temperature_status"
        " FROM realtime_data r LEFT JOIN device_position p ON p.device_name = r.device_name"
        " WHERE r.product_id = ?",
        {productId});
}

std::optional<Rows> SQLConn::select_raw() const {
    // The abnormal gauges' bays once, then a look-up per bay. A gauge without position marks the
    // bay that is null, as a position without bay would be.
    return executeQuery(
        "WITH alarm(bay) AS MATERIALIZED (SELECT q.row FROM realtime_data r"
        " LEFT JOIN device_position q ON q.device_name = r.device_name WHERE " ABNORMAL("r") ")"
        " SELECT b.row AS row, EXISTS (SELECT 1 FROM alarm WHERE alarm.bay IS b.row) AS status"
        " FROM (SELECT DISTINCT row FROM device_position) b ORDER BY b.row");
}

// device_alrm's rule on the joined row of position alias p; parameter ?1 is the console's now
// with its fraction. 2 (offline or never reported) wins over 1 (abnormal), which wins over 0.
#define CELL_STATUS                                                                              \
    "CASE WHEN r.update_time IS NULL OR r.dataup_interval IS NULL OR r.update_time = 0"           \
    " OR r.dataup_interval = 0 OR ?1 - r.update_time > 3 * r.dataup_interval THEN 2"              \
    " WHEN " ABNORMAL("r") " THEN 1 ELSE 0 END"

std::optional<int> SQLConn::device_alrm(const std::string& bay, const std::string& row, const std::string& tier) const {
    // The position's first joined row: the oldest position entry, its oldest gauge.
    auto rows = executeQuery("SELECT " CELL_STATUS " AS status FROM " POSITIONS
                             " WHERE p.row = ?2 AND p.col = ?3 AND p.layer = ?4 ORDER BY p.rowid, r.rowid LIMIT 1",
                             {clock_.now(), bay, row, tier});
    if (!rows) return std::nullopt;
    if (rows->empty()) return 2;
    return static_cast<int>((*rows)[0].get("status").asInt());
}

std::optional<ColLayout> SQLConn::select_col(const std::string& bay) const {
    try {
        // One statement for the whole bay: every position with device_alrm's status of its first
        // joined row (the rows come ordered so that the first of a place is that row).
        auto rows = executeQuery("SELECT p.col AS col, p.layer AS layer, " CELL_STATUS " AS status"
                                 " FROM " POSITIONS " WHERE p.row = ?2 ORDER BY p.rowid, r.rowid",
                                 {clock_.now(), bay});
        if (!rows) return std::nullopt;

        struct Place {
            std::string col, layer;
            int status;
        };
        std::vector<Place> places;
        std::vector<std::pair<long long, std::string>> cols, tiers;  // (number, text), distinct
        // A position whose row or tier number is missing or no whole number can be drawn on
        // neither side nor in any line: it is left out with a log line, the rest of the bay is
        // drawn.
        auto number = [&](const Value& v, const char* what) -> std::optional<std::pair<long long, std::string>> {
            const std::string text = v.toText();
            auto n = v.isNull() ? std::nullopt : parseInt(text);
            if (!n) {
                logFailure("select_col: " + std::string(what) + " " + (v.isNull() ? "NULL" : "'" + text + "'") +
                           " of bay " + bay + " is not a number");
            }
            if (!n) return std::nullopt;
            return std::make_pair(*n, text);
        };
        for (const Record& r : *rows) {
            auto col = number(r.get("col"), "row number");
            if (!col) continue;
            auto layer = number(r.get("layer"), "tier");
            if (!layer) continue;
            if (std::none_of(cols.begin(), cols.end(), [&](const auto& c) { return c.second == col->second; })) {
                cols.push_back(*col);
            }
            if (std::none_of(tiers.begin(), tiers.end(), [&](const auto& t) { return t.second == layer->second; })) {
                tiers.push_back(*layer);
            }
            if (std::none_of(places.begin(), places.end(), [&](const Place& p) {
                    return p.col == col->second && p.layer == layer->second;
                })) {
                const Value& status = r.get("status");
                if (!status.isInt()) throw std::runtime_error("select_col: no status for " + col->second + layer->second);
                places.push_back({col->second, layer->second, static_cast<int>(status.asInt())});
            }
        }
        std::stable_sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::stable_sort(tiers.begin(), tiers.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

        // Even row numbers are drawn on the left, the highest first; odd ones on the right, ascending.
        ColLayout out;
        for (const auto& [n, text] : cols) (n % 2 == 0 ? out.left.col : out.right.col).push_back(text);
        std::reverse(out.left.col.begin(), out.left.col.end());
        for (ColSide* side : {&out.left, &out.right}) {
            for (const auto& tier : tiers) {
                ColLine line;
                for (const std::string& col : side->col) {
                    auto at = std::find_if(places.begin(), places.end(),
                                           [&](const Place& p) { return p.col == col && p.layer == tier.second; });
                    if (at == places.end()) line.emplace_back();
                    else line.push_back(ColCell{col + tier.second, at->status});
                }
                side->layer.push_back(std::move(line));
            }
        }
        return out;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return std::nullopt;
    }
}

std::optional<Record> SQLConn::select_layer(const std::string& position) const {
    if (position.empty()) return std::nullopt;
    static const std::string sql = "SELECT p.*, r.* FROM " POSITIONS
                                   " WHERE p.row = ? AND p.layer = ? AND p.col = ? LIMIT 1";
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = position.find(':', start);
        parts.push_back(position.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() != 3) {
        logFailure(sql + " " + position + ": not a position bay:row:tier");
        return std::nullopt;
    }
    auto rows = executeQuery(sql, {parts[0], parts[2], parts[1]});
    if (!rows) return std::nullopt;
    if (rows->empty()) {
        logFailure(sql + " " + position + ": no such position");
        return std::nullopt;
    }
    return std::move((*rows)[0]);
}

std::optional<long long> SQLConn::is_position() const {
    return scalar(executeQuery("SELECT count(*) FROM device_position"));
}

std::optional<DeviceListResult> SQLConn::device_list(int page, const std::string& search) const {
    std::string filter;
    std::vector<Value> params;
    if (!search.empty()) {
        filter = " WHERE (p.device_name LIKE ?1 OR p.boat_positio_no LIKE ?1)";
        params.emplace_back(likeContaining(search));
    }
    auto count = scalar(executeQuery("SELECT count(*) FROM device_position p" + filter, params));
    if (!count) return std::nullopt;
    std::vector<Value> listParams = params;
    // "?" after "?1" takes the next number, so the page's values follow the search text.
    const std::string limit = pageClause(ListPage(page), PAGE_SIZE, listParams);
    auto rows = executeQuery(
        "SELECT p.device_name AS device_name, r.percent, r.percent_status, r.quality, r.pressure, r.pressure_status,"
        " r.temperature, r.temperature_status, p.boat_positio_no, p.boat_model,"
        " " LOCAL_TIME("r.update_time") " AS update_time"
        " FROM " POSITIONS + filter + " ORDER BY r.update_time DESC, p.rowid" + limit,
        listParams);
    if (!rows) return std::nullopt;
    return DeviceListResult{std::move(*rows), pagesOf(*count, PAGE_SIZE)};
}

bool SQLConn::add_device_position(const Rows& positions, bool clearReadings) const {
    static constexpr const char* columns[] = {"device_name", "boat_positio_no", "boat_model", "row", "col", "layer"};
    try {
        Connection db(DBUtil::open(path_));
        exec(db.get(), "BEGIN IMMEDIATE");
        try {
            exec(db.get(), "DELETE FROM device_position");
            Statement insert = prepare(db.get(),
                                       "INSERT INTO device_position (device_name, boat_positio_no, boat_model,"
                                       " row, col, layer) VALUES (?, ?, ?, ?, ?, ?)");
            for (const Record& position : positions) {
                std::vector<Value> values;
                for (const char* column : columns) {
                    const Value* v = position.find(column);
                    if (!v) throw std::runtime_error(std::string("position without ") + column + ": " + position.repr());
                    values.push_back(*v);
                }
                sqlite3_reset(insert.get());
                DBUtil::bind(insert.get(), values);
                runToEnd(db.get(), insert.get());
            }
            insert.reset();
            if (clearReadings) {
                // The gauges keep their rows: their settings (alarm thresholds, intervals, sensor
                // ranges) and vessel data come back only when a gauge re-sends them, and a gauge
                // evaluated without them would draw an alarm as normal. Only what the gauge reports
                // and what the operator confirmed starts afresh.
                exec(db.get(), position_import::CLEAR_READINGS_SQL);
                exec(db.get(), "DELETE FROM his_data");
                // The day totals go with the history: entries left from the deleted rows would
                // count them again in any period whose first row comes before their day (rows
                // stored while the clock was ahead). A file without the tables has none to empty.
                for (const char* table : {"his_data_day", "his_data_alarm_day", "his_data_gauge"}) {
                    Statement has = prepare(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
                    DBUtil::bind(has.get(), {Value(std::string(table))});
                    const int rc = sqlite3_step(has.get());
                    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
                    if (rc == SQLITE_ROW) exec(db.get(), (std::string("DELETE FROM ") + table).c_str());
                }
            }
            exec(db.get(), "COMMIT");
        } catch (...) {
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return true;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return false;
    }
}

// A page of the alarm history counted on the index his_data_alarm_page alone: the readings of the
// listed gauges, walked from the nearer end of the list, then joined with their gauge and
// position. Only when every listed gauge stands at one listed position (each reading is then one
// row); none otherwise, or on a failure (logged), and the caller reads the page by the joins.
std::optional<Rows> SQLConn::alarmHistoryIndexPage(int page, long long count, const std::string& search,
                                                   const std::vector<Value>& period) const {
    // The gauges whose readings are listed: with a tank number, at a position with a number, and
    // (with a search) at a position that matches it.
    std::string positioned = " r.vessol_no IS NOT NULL AND r.vessol_no != '' AND p.boat_positio_no IS NOT NULL"
                             " AND p.boat_positio_no != ''";
    std::vector<Value> searchValues;
    if (!search.empty()) {
        positioned += " AND (p.device_name LIKE ? OR p.boat_positio_no LIKE ?)";
        searchValues = {likeContaining(search), likeContaining(search)};
    }
    const std::string gauges =
        "SELECT r.product_id FROM device_position p CROSS JOIN realtime_data r ON r.device_name = p.device_name WHERE" +
        positioned;
    const auto twice =
        scalar(executeQuery("SELECT count(*) - count(DISTINCT product_id) FROM (" + gauges + ")", searchValues));
    if (!twice || *twice != 0) return std::nullopt;

    const long long offset = static_cast<long long>(page - 1) * PAGE_SIZE;
    if (offset >= count) return Rows{};
    const long long size = std::min<long long>(PAGE_SIZE, count - offset);
    // Pages in the back half are counted from the oldest reading: `at` is the page's place in
    // the walk's direction.
    const bool fromOldest = offset > count / 2;
    const long long at = fromOldest ? count - offset - size : offset;
    std::string inner = "SELECT h.rowid AS hid, h.time AS t FROM his_data h INDEXED BY his_data_alarm_page WHERE " ABNORMAL(
                            "h") +
                        std::string(" AND h.product_id IN (") + gauges + ")";
    std::vector<Value> values = searchValues;
    if (period.size() == 2) {
        inner += " AND h.time BETWEEN ? AND ?";
        values.insert(values.end(), period.begin(), period.end());
    }
    // The walk follows the index's time order alone (no sort); within one time the index orders by
    // gauge, the list by row. So a window with SLACK readings either side is read and put in the
    // list's order; the page is exact unless a time shared by more readings than the slack meets
    // the window's edge, and then the readings are sorted by the statement.
    constexpr long long SLACK = 64;
    const long long start = std::max(0LL, at - SLACK);
    std::vector<Value> windowValues = values;
    windowValues.emplace_back(at - start + size + SLACK);
    windowValues.emplace_back(start);
    auto window = executeQuery(inner + (fromOldest ? " ORDER BY h.time" : " ORDER BY h.time DESC") + " LIMIT ? OFFSET ?",
                               windowValues);
    if (!window) return std::nullopt;
    std::vector<std::pair<long long, long long>> keys;  // (time, rowid)
    bool timed = true;  // a reading without time is left to the exact sort
    for (const Record& r : *window) {
        timed = timed && r.get("t").isInt();
        if (timed) keys.emplace_back(r.get("t").asInt(), r.get("hid").asInt());
    }
    std::vector<Value> hids;
    auto sameTimeRun = [&](std::size_t from, int step) {
        long long n = 0;
        for (long long k = static_cast<long long>(from); k >= 0 && k < static_cast<long long>(keys.size()) &&
                                                         keys[k].first == keys[from].first;
             k += step)
            ++n;
        return n;
    };
    const bool full = static_cast<long long>(window->size()) == at - start + size + SLACK;
    const bool firstCut = start > 0 && !keys.empty() && sameTimeRun(0, 1) > at - start;
    const bool lastCut = full && sameTimeRun(keys.size() - 1, -1) > SLACK;
    if (timed && !firstCut && !lastCut) {
        if (fromOldest) std::sort(keys.begin(), keys.end());
        else std::sort(keys.begin(), keys.end(), std::greater<>());
        for (long long k = at - start; k < at - start + size && k < static_cast<long long>(keys.size()); ++k) {
            hids.emplace_back(keys[k].second);
        }
    } else {
        auto exact = executeQuery(inner + (fromOldest ? " ORDER BY h.time, h.rowid" : " ORDER BY h.time DESC, h.rowid DESC") +
                                      " LIMIT ? OFFSET ?",
                                  [&] {
                                      std::vector<Value> v = values;
                                      v.emplace_back(size);
                                      v.emplace_back(at);
                                      return v;
                                  }());
        if (!exact) return std::nullopt;
        for (const Record& r : *exact) hids.push_back(r.get("hid"));
    }
    if (hids.empty()) return Rows{};
    std::string marks;
    for (std::size_t k = 0; k < hids.size(); ++k) marks += k ? ", ?" : "?";
    hids.insert(hids.end(), searchValues.begin(), searchValues.end());
    return executeQuery(
        "SELECT h.percent, h.percent_status, h.quality, h.quality_status, h.pressure, h.pressure_status,"
        " h.temperature, h.temperature_status, " LOCAL_TIME("h.time") " AS send_time,"
        " p.boat_positio_no, p.boat_model, p.device_name FROM his_data h"
        " CROSS JOIN realtime_data r ON r.product_id = h.product_id"
        " CROSS JOIN device_position p ON p.device_name = r.device_name"
        " WHERE h.rowid IN (" +
            marks + ") AND" + positioned + " ORDER BY h.time DESC, h.rowid DESC",
        hids);
}

// Gauges first: per gauge a range of the index of its abnormal readings.
static const char* const alarmHistoryByGauge =
    " FROM device_position p CROSS JOIN realtime_data r ON r.device_name = p.device_name"
    " CROSS JOIN his_data h INDEXED BY his_data_alarm ON h.product_id = r.product_id";

std::optional<long long> SQLConn::alarmHistoryCount(const std::string& select_val, std::optional<long long> from,
                                                    std::optional<long long> to) const {
    std::string pairs = "r.vessol_no IS NOT NULL AND r.vessol_no != '' AND p.boat_positio_no IS NOT NULL"
                        " AND p.boat_positio_no != ''";
    std::vector<Value> values{from ? Value(*from) : Value(0LL),
                              to ? Value(*to) : Value(std::numeric_limits<double>::infinity())};
    if (!select_val.empty()) {
        pairs += " AND (p.device_name LIKE ?3 OR p.boat_positio_no LIKE ?3)";
        values.emplace_back(likeContaining(select_val));
    }
    auto counted = executeQuery(alarmHistoryCountSql(pairs, !select_val.empty()), values);
    if (!counted || counted->size() != 1) return std::nullopt;
    const Record& c = (*counted)[0];
    return c.get("n").asInt() + (from ? 0 : c.get("odd").asInt());
}

std::optional<long long> SQLConn::alarm_history_count(const std::string& select_val, const std::string& start_time,
                                                      const std::string& end_time) const {
    long long total = 0;
    // The export's way in: the count comes first, and the rows are not wanted.
    RowSink sink;
    sink.total = [&](long long n) { total = n; };
    sink.row = [](const Record&) { return false; };
    if (!alarmHistory(ListPage::all(), select_val, start_time, end_time, &sink)) return std::nullopt;
    return total;
}

std::optional<AlarmHistoryResult> SQLConn::alarm_history_list(ListPage page, const std::string& select_val,
                                                              const std::string& start_time,
                                                              const std::string& end_time) const {
    return alarmHistory(page, select_val, start_time, end_time, nullptr);
}

bool SQLConn::alarm_history_each(const std::string& select_val, const std::string& start_time,
                                 const std::string& end_time, const RowSink& sink) const {
    return alarmHistory(ListPage::all(), select_val, start_time, end_time, &sink).has_value();
}

std::optional<AlarmHistoryResult> SQLConn::alarmHistory(ListPage page, const std::string& select_val,
                                                        const std::string& start_time, const std::string& end_time,
                                                        const RowSink* sink) const {
    // The abnormal readings are read through the two partial indexes on his_data (schema.sql),
    // whose condition is this ABNORMAL("h") term word for word. They are named: without planner
    // statistics SQLite may take the full (product_id, time) index instead and read every row.
    std::string where = " WHERE " ABNORMAL("h") " AND r.vessol_no IS NOT NULL AND r.vessol_no != ''"
                        " AND p.boat_positio_no IS NOT NULL AND p.boat_positio_no != ''";
    std::vector<Value> params;
    if (!select_val.empty()) {
        where += " AND (p.device_name LIKE ? OR p.boat_positio_no LIKE ?)";
        params.emplace_back(likeContaining(select_val));
        params.emplace_back(likeContaining(select_val));
    }
    std::optional<long long> from, to;
    if (!start_time.empty() && !end_time.empty()) {
        from = localTimeSeconds(start_time);
        to = localTimeSeconds(end_time);
        if (!from || !to) {
            logFailure("alarm_history_list: period '" + start_time + "' to '" + end_time +
                       "' does not match %Y-%m-%d %H:%M:%S");
            return std::nullopt;
        }
        where += " AND h.time BETWEEN ? AND ?";
        params.emplace_back(*from);
        params.emplace_back(*to);
    }
    // Gauges first: per gauge a range of the index of its abnormal readings.
    static const std::string byGauge = alarmHistoryByGauge;
    auto count = from && *from < 0
                     // The day totals start at 1970: an earlier period is counted row by row.
                     ? scalar(executeQuery("SELECT count(*)" + byGauge + where, params))
                     : alarmHistoryCount(select_val, from, to);
    if (!count) return std::nullopt;
    if (sink && sink->total) sink->total(*count);
    static const std::string columns =
        "SELECT h.percent, h.percent_status, h.quality, h.quality_status, h.pressure, h.pressure_status,"
        " h.temperature, h.temperature_status, " LOCAL_TIME("h.time") " AS send_time,"
        " p.boat_positio_no, p.boat_model, p.device_name";
    static const std::string order = " ORDER BY h.time DESC, h.rowid DESC, p.rowid";
    std::vector<Value> listParams = params;
    const std::string limit = pageClause(page, PAGE_SIZE, listParams);
    // The list's statement text, `extra` added to its condition and `tail` after its order.
    auto listSql = [&](const std::string& keys, const std::string& extra, const std::string& tail) {
        if (select_val.empty()) {
            // Newest abnormal readings first, straight from the time index, until the page is full.
            return columns + keys +
                   " FROM his_data h INDEXED BY his_data_alarm_page"
                   " CROSS JOIN realtime_data r ON r.product_id = h.product_id"
                   " CROSS JOIN device_position p ON p.device_name = r.device_name" +
                   where + extra + order + tail;
        }
        // A search keeps few gauges: order their readings by the index alone, then read the page.
        return columns + keys + " FROM (SELECT h.rowid AS hid, p.rowid AS pid, h.time AS t" + byGauge + where + extra +
               order + tail +
               ") k CROSS JOIN his_data h ON h.rowid = k.hid"
               " CROSS JOIN device_position p ON p.rowid = k.pid ORDER BY k.t DESC, k.hid DESC, k.pid";
    };

    std::optional<Rows> rows;
    if (sink) {
        // Handed to the sink in blocks, each read whole and its statement closed before the sink
        // sees a row: the sink may run the GUI's events (the export's progress dialog) with no read
        // open on the file, so a checkpoint can reset the log and no writer waits on the export.
        // Each block resumes after the last row of the one before by the list's order; rows stored
        // after the call began are left out, so no row repeats or goes missing while the worker
        // goes on writing.
        auto newest = executeQuery("SELECT coalesce(max(rowid), 0) AS m FROM his_data");
        if (!newest || newest->empty()) return std::nullopt;
        listParams.push_back(newest->front().get("m"));
        static const std::string keys = ", h.time AS export_key_time, h.rowid AS export_key_hid, p.rowid AS export_key_pid";
        const std::string bound = " AND h.rowid <= ?";
        std::optional<Record> last;
        for (;;) {
            std::vector<Value> values = listParams;
            std::string after;
            if (last) {
                const Value& t = last->get("export_key_time");
                const Value& hid = last->get("export_key_hid");
                const Value& pid = last->get("export_key_pid");
                const std::string sameTime =
                    "(h.rowid < ? OR (h.rowid = ? AND p.rowid > ?))";
                if (t.isNull()) {
                    after = " AND h.time IS NULL AND " + sameTime;
                    values.insert(values.end(), {hid, hid, pid});
                } else {
                    after = " AND (h.time < ? OR h.time IS NULL OR (h.time = ? AND " + sameTime + "))";
                    values.insert(values.end(), {t, t, hid, hid, pid});
                }
            }
            values.emplace_back(static_cast<long long>(EXPORT_BLOCK));
            auto block = executeQuery(listSql(keys, bound + after, " LIMIT ?"), values);
            if (!block) return std::nullopt;
            for (Record& r : *block) {
                last = r;
                r.erase("export_key_time");
                r.erase("export_key_hid");
                r.erase("export_key_pid");
                if (!sink->row(r)) return AlarmHistoryResult{Rows{}, pagesOf(*count, PAGE_SIZE)};
            }
            if (static_cast<long long>(block->size()) < EXPORT_BLOCK) break;
        }
        rows = Rows{};
    } else if (!page.isAll()) {
        // After the search's two values, `params` holds the period's two ends when it applies.
        rows = alarmHistoryIndexPage(page.number(), *count, select_val,
                                     std::vector<Value>(params.begin() + (select_val.empty() ? 0 : 2), params.end()));
    }
    if (!rows) rows = executeQuery(listSql("", "", limit), listParams);
    if (!rows) return std::nullopt;
    return AlarmHistoryResult{std::move(*rows), pagesOf(*count, PAGE_SIZE)};
}

std::optional<AlarmListResult> SQLConn::alarm_list(ListPage page) const {
    auto count = scalar(executeQuery("SELECT count(*) FROM " POSITIONS " WHERE " ABNORMAL("r")));
    if (!count) return std::nullopt;
    std::vector<Value> params;
    const std::string limit = pageClause(page, PAGE_SIZE, params);
    auto rows = executeQuery(
        "SELECT r.product_id, r.percent, r.percent_confirm, r.percent_status, r.quality, r.quality_status,"
        " r.pressure, r.pressure_status, r.pressure_confirm, r.temperature, r.temperature_status,"
        " r.temperature_confirm, " LOCAL_TIME("r.update_time") " AS update_time,"
        " p.boat_positio_no, p.boat_model, p.device_name"
        " FROM " POSITIONS " WHERE " ABNORMAL("r") " ORDER BY r.update_time DESC, p.rowid" + limit,
        params);
    if (!rows) return std::nullopt;
    return AlarmListResult{std::move(*rows), pagesOf(*count, PAGE_SIZE)};
}

std::optional<long long> SQLConn::is_alarm() const {
    return scalar(executeQuery(
        "SELECT count(*) FROM realtime_data r WHERE r.vessol_no IS NOT NULL"
        " AND (r.percent_confirm = 1 OR r.pressure_confirm = 1 OR r.temperature_confirm = 1)"
        " AND EXISTS (SELECT 1 FROM device_position p WHERE p.device_name = r.device_name"
        " AND p.boat_positio_no IS NOT NULL)"));
}

std::optional<OfflineListResult> SQLConn::offline_list(ListPage page) const {
    static const std::string where =
        " WHERE (r.update_time + 3 * r.dataup_interval < ?1 OR r.vessol_no IS NULL OR r.dataup_interval IS NULL)";
    auto count = scalar(executeQuery("SELECT count(*) FROM " POSITIONS + where, {nowSeconds()}));
    if (!count) return std::nullopt;
    std::vector<Value> params{nowSeconds()};
    const std::string limit = pageClause(page, PAGE_SIZE, params);
    auto rows = executeQuery(
        "SELECT r.percent, r.percent_status, r.quality, r.quality_status, r.pressure, r.pressure_status,"
        " r.temperature, r.temperature_status, " LOCAL_TIME("r.update_time") " AS update_time,"
        " p.boat_positio_no, p.boat_model, p.device_name"
        " FROM " POSITIONS + where + " ORDER BY r.update_time DESC, p.rowid" + limit,
        params);
    if (!rows) return std::nullopt;
    return OfflineListResult{pagesOf(*count, PAGE_SIZE), std::move(*rows)};
}

std::optional<HistoryListResult> SQLConn::history_list(const std::string& device, int page) const {
    static const std::string gaugeSql =
        "SELECT r.product_id FROM " POSITIONS " WHERE p.boat_positio_no = ? LIMIT 1";
    auto gauge = executeQuery(gaugeSql, {device});
    if (!gauge) return std::nullopt;
    if (gauge->empty()) {
        logFailure(gaugeSql + " " + device + ": no such position");
        return std::nullopt;
    }
    const Value productId = (*gauge)[0].get("product_id");
    if (productId.isNull()) return HistoryListResult{};  // no linked gauge: nothing matches
    auto counted = executeQuery(oneGaugeCountSql(everyRow),
                                {0LL, std::numeric_limits<double>::infinity(), productId});
    if (!counted || counted->size() != 1) return std::nullopt;
    const long long odd = (*counted)[0].get("odd").asInt();
    const long long count = (*counted)[0].get("n").asInt() + odd;
    const long long skip = static_cast<long long>(ListPage(page).number() - 1) * HISTORY_PAGE_SIZE;
    if (skip >= count) return HistoryListResult{Rows{}, pagesOf(count, HISTORY_PAGE_SIZE)};

    static const std::string columns =
        "SELECT product_id, percent, percent_status, quality, pressure, pressure_status, temperature,"
        " temperature_status, " LOCAL_TIME("his_data.time") " AS time, cnt FROM his_data";
    static const std::string order = " ORDER BY his_data.time DESC, his_data.rowid DESC LIMIT ? OFFSET ?";
    std::optional<Rows> rows;
    if (skip > 0 && odd == 0) {
        // A later page starts in the day whose running total leaves `skip` rows or fewer after it;
        // the page is read from the index within that day, however long the history is.
        auto at = executeQuery(
            // (Entries of days before the oldest row left have smaller totals than any day that
            // holds rows, so they are never the one found.)
            "WITH last(total) AS (SELECT total FROM his_data_day WHERE product_id = ?1 ORDER BY day DESC LIMIT 1)"
            " SELECT c.day AS day, (SELECT total FROM last) - c.total AS newer FROM his_data_day c"
            " WHERE c.product_id = ?1 AND c.total >= (SELECT total FROM last) - ?2 ORDER BY c.day LIMIT 1",
            {productId, skip});
        if (!at) return std::nullopt;
        if (at->size() == 1 && skip >= (*at)[0].get("newer").asInt()) {
            rows = executeQuery(columns + " INDEXED BY his_data_product_time WHERE product_id = ?1"
                                          " AND time < (?2 + 1) * 86400" + order,
                                {productId, (*at)[0].get("day"), static_cast<long long>(HISTORY_PAGE_SIZE),
                                 skip - (*at)[0].get("newer").asInt()});
            if (!rows) return std::nullopt;
        }
    }
    if (!rows) {
        rows = executeQuery(columns + " WHERE product_id = ?" + order,
                            {productId, static_cast<long long>(HISTORY_PAGE_SIZE), skip});
    }
    if (!rows) return std::nullopt;
    return HistoryListResult{std::move(*rows), pagesOf(count, HISTORY_PAGE_SIZE)};
}

}  // namespace tankgate

#include "storage/sql_conn.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/number_text.h"
#include "storage/db_util.h"
#include "storage/sql_conn_internal.h"
#include "storage/sqlite_handles.h"

// The connection, the helpers the other sql_conn*.cpp files share, and the dashboard's queries
// (counts, bays, a bay's grid, one position).

namespace tankgate {

namespace sql_conn_detail {

void runToEnd(sqlite3* db, sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

long long pagesOf(long long rows, int pageSize) { return (rows + pageSize - 1) / pageSize; }

std::string likeContaining(const std::string& text) { return "%" + text + "%"; }

std::string pageClause(ListPage page, int pageSize, std::vector<Value>& params) {
    if (page.isAll()) return "";
    params.emplace_back(static_cast<long long>(pageSize));
    params.emplace_back(static_cast<long long>(page.number() - 1) * pageSize);
    return " LIMIT ? OFFSET ?";
}

std::optional<long long> scalar(const std::optional<Rows>& rows) {
    if (!rows || rows->empty() || (*rows)[0].empty()) return std::nullopt;
    const Value& v = (*rows)[0].begin()->second;
    if (v.isNull()) return 0;  // sum() over no rows
    if (!v.isNumber()) return std::nullopt;
    return v.isInt() ? v.asInt() : static_cast<long long>(v.asDouble());
}

const RowKind everyRow{"his_data_product_time", "1", "total"};
const RowKind abnormalRow{"his_data_alarm", ABNORMAL("h"), "alarm_total"};

std::string daysCount(const std::string& from, const std::string& totalAt) {
    const std::string whole = "(SELECT count(*)" + from + " AND h.time BETWEEN x.t0 AND ?2)";
    const std::string last = " ORDER BY c.day DESC LIMIT 1)";
    return "CASE WHEN x.d0 >= x.dt THEN " + whole + " ELSE coalesce((SELECT count(*)" + from +
           " AND h.time >= x.t0 AND h.time < (x.d0 + 1) * 86400) + (SELECT count(*)" + from +
           " AND h.time >= x.dt * 86400 AND h.time <= ?2) + " + totalAt + "x.dt - 1" + last + " - " + totalAt +
           "x.d0" + last + ", " + whole + ") END";
}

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

std::string oneGaugeCountSql(const RowKind& kind) {
    const GaugeCounts c = gaugeCounts(kind);
    return "WITH g(pid, w) AS (SELECT ?3, 1), " + c.ctes + " SELECT " + c.n + " AS n, " + c.odd + " AS odd";
}

}  // namespace sql_conn_detail

using namespace sql_conn_detail;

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

namespace {

// One occupied place of a bay: its row and tier numbers as stored, with device_alrm's status.
struct Place {
    std::string col, layer;
    int status;
};
using Numbers = std::vector<std::pair<long long, std::string>>;  // (number, text), distinct

// The bay's grid: its places on the two sides, in lines by tier.
ColLayout layoutOf(const std::vector<Place>& places, Numbers cols, Numbers tiers) {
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
}

}  // namespace

std::optional<ColLayout> SQLConn::select_col(const std::string& bay) const {
    try {
        // One statement for the whole bay: every position with device_alrm's status of its first
        // joined row (the rows come ordered so that the first of a place is that row).
        auto rows = executeQuery("SELECT p.col AS col, p.layer AS layer, " CELL_STATUS " AS status"
                                 " FROM " POSITIONS " WHERE p.row = ?2 ORDER BY p.rowid, r.rowid",
                                 {clock_.now(), bay});
        if (!rows) return std::nullopt;

        std::vector<Place> places;
        Numbers cols, tiers;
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
        return layoutOf(places, std::move(cols), std::move(tiers));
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

}  // namespace tankgate

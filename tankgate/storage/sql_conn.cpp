#include "storage/sql_conn.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "core/number_text.h"
#include "storage/db_util.h"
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

bool SQLConn::add_device_position(const Rows& positions) const {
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

// A page of the alarm history without a search, counted on the index his_data_alarm_page alone:
// the readings of the positioned gauges with a tank number, walked from the nearer end of the
// list, then joined with their gauge and position. Only when every such gauge stands at one
// position (each reading is then one row); none otherwise, or on a failure (logged), and the
// caller reads the page by the joins.
std::optional<Rows> SQLConn::alarmHistoryIndexPage(int page, long long count, const std::vector<Value>& period) const {
    static const std::string gauges =
        "SELECT r.product_id FROM device_position p CROSS JOIN realtime_data r ON r.device_name = p.device_name"
        " WHERE r.vessol_no IS NOT NULL AND r.vessol_no != '' AND p.boat_positio_no IS NOT NULL"
        " AND p.boat_positio_no != ''";
    const auto twice = scalar(executeQuery("SELECT count(*) - count(DISTINCT product_id) FROM (" + gauges + ")"));
    if (!twice || *twice != 0) return std::nullopt;

    const long long offset = static_cast<long long>(page - 1) * PAGE_SIZE;
    if (offset >= count) return Rows{};
    const long long size = std::min<long long>(PAGE_SIZE, count - offset);
    // Pages in the back half are counted from the oldest reading.
    const bool fromOldest = offset > count / 2;
    std::string inner = "SELECT h.rowid AS hid FROM his_data h INDEXED BY his_data_alarm_page WHERE " ABNORMAL("h") +
                        std::string(" AND h.product_id IN (") + gauges + ")";
    std::vector<Value> values;
    if (period.size() == 2) {
        inner += " AND h.time BETWEEN ? AND ?";
        values = period;
    }
    inner += fromOldest ? " ORDER BY h.time, h.rowid LIMIT ? OFFSET ?" : " ORDER BY h.time DESC, h.rowid DESC LIMIT ? OFFSET ?";
    values.emplace_back(size);
    values.emplace_back(fromOldest ? count - offset - size : offset);
    return executeQuery(
        "SELECT h.percent, h.percent_status, h.quality, h.quality_status, h.pressure, h.pressure_status,"
        " h.temperature, h.temperature_status, " LOCAL_TIME("h.time") " AS send_time,"
        " p.boat_positio_no, p.boat_model, p.device_name FROM (" +
            inner +
            ") k CROSS JOIN his_data h ON h.rowid = k.hid CROSS JOIN realtime_data r ON r.product_id = h.product_id"
            " CROSS JOIN device_position p ON p.device_name = r.device_name"
            " WHERE r.vessol_no IS NOT NULL AND r.vessol_no != '' AND p.boat_positio_no IS NOT NULL"
            " AND p.boat_positio_no != '' ORDER BY h.time DESC, h.rowid DESC",
        values);
}

std::optional<AlarmHistoryResult> SQLConn::alarm_history_list(ListPage page, const std::string& select_val,
                                                              const std::string& start_time,
                                                              const std::string& end_time) const {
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
    if (!start_time.empty() && !end_time.empty()) {
        const auto from = localTimeSeconds(start_time);
        const auto to = localTimeSeconds(end_time);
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
    static const std::string byGauge =
        " FROM device_position p CROSS JOIN realtime_data r ON r.device_name = p.device_name"
        " CROSS JOIN his_data h INDEXED BY his_data_alarm ON h.product_id = r.product_id";
    auto count = scalar(executeQuery("SELECT count(*)" + byGauge + where, params));
    if (!count) return std::nullopt;

    static const std::string columns =
        "SELECT h.percent, h.percent_status, h.quality, h.quality_status, h.pressure, h.pressure_status,"
        " h.temperature, h.temperature_status, " LOCAL_TIME("h.time") " AS send_time,"
        " p.boat_positio_no, p.boat_model, p.device_name";
    static const std::string order = " ORDER BY h.time DESC, h.rowid DESC, p.rowid";
    std::vector<Value> listParams = params;
    const std::string limit = pageClause(page, PAGE_SIZE, listParams);
    std::optional<Rows> rows;
    if (select_val.empty() && !page.isAll()) {
        // `params` holds the period's two ends when a period applies.
        rows = alarmHistoryIndexPage(page.number(), *count, params);
    }
    if (rows) {
        // The page came from the index.
    } else if (select_val.empty()) {
        // Newest abnormal readings first, straight from the time index, until the page is full.
        rows = executeQuery(columns +
                                " FROM his_data h INDEXED BY his_data_alarm_page"
                                " CROSS JOIN realtime_data r ON r.product_id = h.product_id"
                                " CROSS JOIN device_position p ON p.device_name = r.device_name" +
                                where + order + limit,
                            listParams);
    } else {
        // A search keeps few gauges: order their readings by the index alone, then read the page.
        rows = executeQuery(columns + " FROM (SELECT h.rowid AS hid, p.rowid AS pid, h.time AS t" + byGauge + where +
                                order + limit +
                                ") k CROSS JOIN his_data h ON h.rowid = k.hid"
                                " CROSS JOIN device_position p ON p.rowid = k.pid ORDER BY k.t DESC, k.hid DESC, k.pid",
                            listParams);
    }
    if (!rows) return std::nullopt;
    return AlarmHistoryResult{std::move(*rows), pagesOf(*count, PAGE_SIZE)};
}

std::optional<AlarmListResult> SQLConn::alarm_list(int page) const {
    auto count = scalar(executeQuery("SELECT count(*) FROM " POSITIONS " WHERE " ABNORMAL("r")));
    if (!count) return std::nullopt;
    std::vector<Value> params;
    const std::string limit = pageClause(ListPage(page), PAGE_SIZE, params);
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
    auto count = scalar(executeQuery("SELECT count(*) FROM his_data WHERE product_id = ?", {productId}));
    if (!count) return std::nullopt;
    std::vector<Value> params{productId};
    const std::string limit = pageClause(ListPage(page), HISTORY_PAGE_SIZE, params);
    auto rows = executeQuery(
        "SELECT product_id, percent, percent_status, quality, pressure, pressure_status, temperature,"
        " temperature_status, " LOCAL_TIME("his_data.time") " AS time, cnt"
        " FROM his_data WHERE product_id = ? ORDER BY his_data.time DESC, his_data.rowid DESC" + limit,
        params);
    if (!rows) return std::nullopt;
    return HistoryListResult{std::move(*rows), pagesOf(*count, HISTORY_PAGE_SIZE)};
}

}  // namespace tankgate

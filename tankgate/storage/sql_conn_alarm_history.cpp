#include "storage/sql_conn.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>

#include "storage/sql_conn_internal.h"

// The alarm history: its pages, its search and period, its count and the export's row stream.

namespace tankgate {

using namespace sql_conn_detail;

namespace {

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

// The walk follows the index's time order alone (no sort); within one time the index orders by
// gauge, the list by row. So a window with SLACK readings either side is read and put in the
// list's order; the page is exact unless a time shared by more readings than the slack meets
// the window's edge, and then the readings are sorted by the statement.
constexpr long long SLACK = 64;

// The rowids of the page's readings, put in the list's order, out of the window read from `start`
// (`at` and `size` as in walkPage); none where the window cannot tell that order: a reading without
// time, or a time shared by more readings than the slack at the window's edge.
std::optional<std::vector<Value>> pageInWindow(const Rows& window, long long start, long long at, long long size,
                                               bool fromOldest) {
    std::vector<std::pair<long long, long long>> keys;  // (time, rowid)
    bool timed = true;  // a reading without time is left to the exact sort
    for (const Record& r : window) {
        timed = timed && r.get("t").isInt();
        if (timed) keys.emplace_back(r.get("t").asInt(), r.get("hid").asInt());
    }
    auto sameTimeRun = [&](std::size_t from, int step) {
        long long n = 0;
        for (long long k = static_cast<long long>(from); k >= 0 && k < static_cast<long long>(keys.size()) &&
                                                         keys[k].first == keys[from].first;
             k += step)
            ++n;
        return n;
    };
    const bool full = static_cast<long long>(window.size()) == at - start + size + SLACK;
    const bool firstCut = start > 0 && !keys.empty() && sameTimeRun(0, 1) > at - start;
    const bool lastCut = full && sameTimeRun(keys.size() - 1, -1) > SLACK;
    if (!timed || firstCut || lastCut) return std::nullopt;
    if (fromOldest) std::sort(keys.begin(), keys.end());
    else std::sort(keys.begin(), keys.end(), std::greater<>());
    std::vector<Value> hids;
    for (long long k = at - start; k < at - start + size && k < static_cast<long long>(keys.size()); ++k) {
        hids.emplace_back(keys[k].second);
    }
    return hids;
}

// The rowids of one page of the walk over `inner` (the listed readings with their `values`), in the
// list's order: `at` is the page's place in the walk's direction, `size` its number of rows.
std::optional<std::vector<Value>> walkPage(const SQLConn& conn, const std::string& inner,
                                           const std::vector<Value>& values, long long at, long long size,
                                           bool fromOldest) {
    const long long start = std::max(0LL, at - SLACK);
    std::vector<Value> windowValues = values;
    windowValues.emplace_back(at - start + size + SLACK);
    windowValues.emplace_back(start);
    auto window = conn.executeQuery(inner + (fromOldest ? " ORDER BY h.time" : " ORDER BY h.time DESC") + " LIMIT ? OFFSET ?",
                                    windowValues);
    if (!window) return std::nullopt;
    if (auto hids = pageInWindow(*window, start, at, size, fromOldest)) return hids;
    auto exact = conn.executeQuery(inner + (fromOldest ? " ORDER BY h.time, h.rowid" : " ORDER BY h.time DESC, h.rowid DESC") +
                                       " LIMIT ? OFFSET ?",
                                   [&] {
                                       std::vector<Value> v = values;
                                       v.emplace_back(size);
                                       v.emplace_back(at);
                                       return v;
                                   }());
    if (!exact) return std::nullopt;
    std::vector<Value> hids;
    for (const Record& r : *exact) hids.push_back(r.get("hid"));
    return hids;
}

}  // namespace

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
    auto walked = walkPage(*this, inner, values, at, size, fromOldest);
    if (!walked) return std::nullopt;
    std::vector<Value> hids = std::move(*walked);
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

namespace {

// The list's statement text, `extra` added to its condition and `tail` after its order; `keys`
// more columns after the list's own.
std::string alarmHistorySql(const std::string& select_val, const std::string& where, const std::string& keys,
                            const std::string& extra, const std::string& tail) {
    // Gauges first: per gauge a range of the index of its abnormal readings.
    static const std::string byGauge = alarmHistoryByGauge;
    static const std::string columns =
        "SELECT h.percent, h.percent_status, h.quality, h.quality_status, h.pressure, h.pressure_status,"
        " h.temperature, h.temperature_status, " LOCAL_TIME("h.time") " AS send_time,"
        " p.boat_positio_no, p.boat_model, p.device_name";
    static const std::string order = " ORDER BY h.time DESC, h.rowid DESC, p.rowid";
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
}

// Every row of the list handed to `sink` in blocks, each read whole and its statement closed
// before the sink sees a row: the sink may run the GUI's events (the export's progress dialog)
// with no read open on the file, so a checkpoint can reset the log and no writer waits on the
// export. Each block resumes after the last row of the one before by the list's order; rows stored
// after the call began are left out, so no row repeats or goes missing while the worker goes on
// writing. False on failure.
bool alarmHistoryBlocks(const SQLConn& conn, const std::string& select_val, const std::string& where,
                        const std::vector<Value>& params, const RowSink& sink) {
    auto newest = conn.executeQuery("SELECT coalesce(max(rowid), 0) AS m FROM his_data");
    if (!newest || newest->empty()) return false;
    std::vector<Value> listParams = params;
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
            const std::string sameTime = "(h.rowid < ? OR (h.rowid = ? AND p.rowid > ?))";
            if (t.isNull()) {
                after = " AND h.time IS NULL AND " + sameTime;
                values.insert(values.end(), {hid, hid, pid});
            } else {
                after = " AND (h.time < ? OR h.time IS NULL OR (h.time = ? AND " + sameTime + "))";
                values.insert(values.end(), {t, t, hid, hid, pid});
            }
        }
        values.emplace_back(static_cast<long long>(SQLConn::EXPORT_BLOCK));
        auto block = conn.executeQuery(alarmHistorySql(select_val, where, keys, bound + after, " LIMIT ?"), values);
        if (!block) return false;
        for (Record& r : *block) {
            last = r;
            r.erase("export_key_time");
            r.erase("export_key_hid");
            r.erase("export_key_pid");
            if (!sink.row(r)) return true;
        }
        if (static_cast<long long>(block->size()) < SQLConn::EXPORT_BLOCK) return true;
    }
}

// The page (every row with ListPage::all()) read by the joins: its rows held, or handed to `sink`
// in blocks. `where` and `params` are the list's condition and its values.
std::optional<Rows> alarmHistoryJoined(const SQLConn& conn, ListPage page, const std::string& select_val,
                                       const std::string& where, const std::vector<Value>& params,
                                       const RowSink* sink) {
    if (sink) {
        if (!alarmHistoryBlocks(conn, select_val, where, params, *sink)) return std::nullopt;
        return Rows{};
    }
    std::vector<Value> listParams = params;
    const std::string limit = pageClause(page, SQLConn::PAGE_SIZE, listParams);
    return conn.executeQuery(alarmHistorySql(select_val, where, "", "", limit), listParams);
}

}  // namespace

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
    std::optional<Rows> rows;
    if (!page.isAll() && !sink) {
        // After the search's two values, `params` holds the period's two ends when it applies.
        rows = alarmHistoryIndexPage(page.number(), *count, select_val,
                                     std::vector<Value>(params.begin() + (select_val.empty() ? 0 : 2), params.end()));
    }
    // Otherwise, or where the index cannot give the page, the joins read it.
    if (!rows) rows = alarmHistoryJoined(*this, page, select_val, where, params, sink);
    if (!rows) return std::nullopt;
    return AlarmHistoryResult{std::move(*rows), pagesOf(*count, PAGE_SIZE)};
}

}  // namespace tankgate

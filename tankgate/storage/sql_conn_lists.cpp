#include "storage/sql_conn.h"

#include <limits>

#include "storage/sql_conn_internal.h"

// The list pages: devices, the alarm list and its waiting confirmations, offline gauges, one
// position's history.

namespace tankgate {

using namespace sql_conn_detail;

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
        // By position: a row keeps its place while new readings come, so a click aimed at one
        // row's button never lands on another's after a refresh.
        " FROM " POSITIONS " WHERE " ABNORMAL("r") " ORDER BY p.boat_positio_no, p.rowid" + limit,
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

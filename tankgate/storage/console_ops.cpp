#include "storage/console_ops.h"

namespace tankgate {

bool confirm_alarm(const SQLConn& db, const std::string& quantity, const std::string& productId) {
    const char* sql = nullptr;
    // The column comes from this fixed table only; the product id is bound.
    if (quantity == "percent") sql = "UPDATE realtime_data SET percent_confirm = 2 WHERE product_id = ?";
    else if (quantity == "pressure") sql = "UPDATE realtime_data SET pressure_confirm = 2 WHERE product_id = ?";
    else if (quantity == "temperature") sql = "UPDATE realtime_data SET temperature_confirm = 2 WHERE product_id = ?";
    if (!sql) return false;
    if (!db.insertOrUpdateOne(sql, {productId})) return false;
    const auto rows = db.executeQuery("SELECT 1 AS found FROM realtime_data WHERE product_id = ?", {productId});
    return rows && !rows->empty();
}

std::optional<long long> rowdata_send_count(const SQLConn& db) {
    const auto rows = db.executeQuery("SELECT count(*) AS n FROM rowdata_send");
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front().get("n").asInt();
}

}  // namespace tankgate

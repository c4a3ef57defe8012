#include "storage/console_ops.h"

#include "storage/alarm_confirm.h"

namespace tankgate {

bool confirm_alarm(const SQLConn& db, const std::string& quantity, const std::string& productId) {
    const auto measure = confirmedMeasure(quantity);
    if (!measure || !confirmAlarm(db, *measure, productId)) return false;
    const auto rows = db.executeQuery("SELECT 1 AS found FROM realtime_data WHERE product_id = ?", {productId});
    return rows && !rows->empty();
}

std::optional<long long> rowdata_send_count(const SQLConn& db) {
    const auto rows = db.executeQuery("SELECT count(*) AS n FROM rowdata_send");
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front().get("n").asInt();
}

std::optional<long long> shortest_report_interval(const SQLConn& db) {
    const auto rows = db.executeQuery(
        "SELECT min(r.dataup_interval) AS s FROM device_position p JOIN realtime_data r"
        " ON r.device_name = p.device_name WHERE r.dataup_interval > 0");
    if (!rows || rows->empty() || !rows->front().get("s").isNumber()) return std::nullopt;
    return static_cast<long long>(rows->front().get("s").asDouble());
}

}  // namespace tankgate

#include "storage/console_ops.h"

namespace tankgate {

std::optional<long long> rowdata_send_count(const SQLConn& db) {
    const auto rows = db.executeQuery("SELECT count(*) AS n FROM rowdata_send WHERE is_send IS NOT 'L'");
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front().get("n").asInt();
}

std::optional<std::set<std::string>> shelved_positions(const SQLConn& db, long long now) {
#define SHELVED(q) "EXISTS (SELECT 1 FROM alarm_shelf s WHERE s.product_id = r.product_id AND s.quantity = '" q \
                   "' AND s.until > ?1)"
    const auto rows = db.executeQuery(
        "SELECT p.boat_positio_no AS pos FROM device_position p JOIN realtime_data r ON r.device_name = p.device_name"
        " WHERE EXISTS (SELECT 1 FROM alarm_shelf s WHERE s.product_id = r.product_id AND s.until > ?1)"
        " AND (r.percent_status IN (0, 4) OR " SHELVED("percent") ")"
        " AND (r.pressure_status IN (0, 4) OR " SHELVED("pressure") ")"
        " AND (r.temperature_status IN (0, 4, 132) OR " SHELVED("temperature") ")",
        {now});
#undef SHELVED
    if (!rows) return std::nullopt;
    std::set<std::string> out;
    for (const Record& row : *rows) out.insert(row.get("pos").toText());
    return out;
}

std::optional<long long> shortest_report_interval(const SQLConn& db) {
    const auto rows = db.executeQuery(
        "SELECT min(r.dataup_interval) AS s FROM device_position p JOIN realtime_data r"
        " ON r.device_name = p.device_name WHERE r.dataup_interval > 0");
    if (!rows || rows->empty() || !rows->front().get("s").isNumber()) return std::nullopt;
    return static_cast<long long>(rows->front().get("s").asDouble());
}

}  // namespace tankgate

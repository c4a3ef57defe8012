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
    const auto rows = db.executeQuery("SELECT count(*) AS n FROM rowdata_send WHERE is_send IS NOT 'L'");
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front().get("n").asInt();
}

}  // namespace tankgate

#include "storage/console_ops.h"

namespace tankgate {

std::optional<long long> rowdata_send_count(const SQLConn& db) {
    const auto rows = db.executeQuery("SELECT count(*) AS n FROM rowdata_send WHERE is_send IS NOT 'L'");
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front().get("n").asInt();
}

}  // namespace tankgate

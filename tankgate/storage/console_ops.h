// The console's writes and counts beyond the page queries: one quantity's confirmation, and the
// frames still waiting for the cloud.
#pragma once

#include <optional>
#include <string>

#include "storage/sql_conn.h"

namespace tankgate {

// Marks the waiting alarm of one quantity ("percent", "pressure" or "temperature") of one gauge as
// confirmed (state 2). True only when the write was committed and the gauge's row exists; false on
// a locked or failed database (logged), and for an unknown quantity (nothing written).
bool confirm_alarm(const SQLConn& db, const std::string& quantity, const std::string& productId);

// The number of frames in rowdata_send that wait for a re-send (not those in flight); none when it cannot be read (logged).
std::optional<long long> rowdata_send_count(const SQLConn& db);

}  // namespace tankgate

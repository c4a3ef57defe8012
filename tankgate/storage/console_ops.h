// The console's counts beyond the page queries: the frames still waiting for the cloud. (A
// confirmation is written with its trail row: AlarmTrail::confirm.)
#pragma once

#include <optional>
#include <string>

#include "storage/sql_conn.h"

namespace tankgate {

// The number of frames in rowdata_send that wait for a re-send (not those in flight); none when it cannot be read (logged).
std::optional<long long> rowdata_send_count(const SQLConn& db);

}  // namespace tankgate

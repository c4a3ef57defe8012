// The console's writes and counts beyond the page queries: one quantity's confirmation, the
// frames still waiting for the cloud, and the gauges' shortest report interval.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "storage/sql_conn.h"

namespace tankgate {

// Marks the waiting alarm of one quantity ("percent", "pressure" or "temperature") of one gauge as
// confirmed (state 2). True only when the write was committed and the gauge's row exists; false on
// a locked or failed database (logged), and for an unknown quantity (nothing written).
bool confirm_alarm(const SQLConn& db, const std::string& quantity, const std::string& productId);

// The number of frames in rowdata_send; none when it cannot be read (logged).
std::optional<long long> rowdata_send_count(const SQLConn& db);

// The position numbers whose gauge is in alarm only on shelved quantities at `now` (Unix
// seconds): every quantity out of its normal statuses has a shelf in force. None when it cannot
// be read (logged).
std::optional<std::set<std::string>> shelved_positions(const SQLConn& db, long long now);

// The shortest report interval (dataup_interval, seconds) of the gauges at a position; none when
// no positioned gauge has one, or it cannot be read (logged).
std::optional<long long> shortest_report_interval(const SQLConn& db);

}  // namespace tankgate

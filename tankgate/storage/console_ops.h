// The console's counts beyond the page queries: the frames still waiting for the cloud and the
// gauges' shortest report interval. (A confirmation is written with its trail row:
// AlarmTrail::confirm.)
#pragma once

#include <optional>
#include <set>
#include <string>

#include "storage/sql_conn.h"

namespace tankgate {

// The number of frames in rowdata_send that wait for a re-send (not those in flight); none when it cannot be read (logged).
std::optional<long long> rowdata_send_count(const SQLConn& db);

// The position numbers whose gauge is in alarm only on shelved quantities at `now` (Unix
// seconds): every quantity out of its normal statuses has a shelf in force. None when it cannot
// be read (logged).
std::optional<std::set<std::string>> shelved_positions(const SQLConn& db, long long now);

// The shortest report interval (dataup_interval, seconds) of the gauges at a position; none when
// no positioned gauge has one, or it cannot be read (logged).
std::optional<long long> shortest_report_interval(const SQLConn& db);

}  // namespace tankgate

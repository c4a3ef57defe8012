// The console benchmarks' databases: 1,000 positions in 20 bays (the first bay holds 60), 1,000
// linked gauges and N his_data rows, about 1 % of them abnormal, one report per gauge every 5
// minutes up to 2025-01-01 00:00 UTC.
//
// The databases are generated inside SQLite on first use and kept under the cache folder
// (console-N.db); 10 million rows take about 1.5 GB and a minute. Their indexes are brought in
// line with the delivered data.db at every start, so a changed index in schema.sql is measured
// without generating the data again.
#pragma once

#include <string>

namespace tankgate::bench {

constexpr long long T_END = 1735689600;  // 2025-01-01 00:00:00 UTC, the newest report

// The path of the database with `rows` history rows under `cacheFolder`, made from `deliveredDb`
// when it is not there yet.
std::string prepareDb(const std::string& deliveredDb, const std::string& cacheFolder, long long rows);

// Seconds since the epoch as local time "%Y-%m-%d %H:%M:%S".
std::string localText(long long t);

}  // namespace tankgate::bench

// The hourly extremes of his_data (table his_summary, schema_steps.sql) for a file from before the
// table: its history fed through the summary's merge gauge by gauge (in product_id order, each
// gauge's readings in time order and in one transaction, so that the summary's rows of a gauge
// are written one after the other), until every gauge is done or a time budget is spent. What is
// left follows at the next start; until then the console reads the hours not covered from
// his_data itself.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <optional>

#include "core/error_log.h"

namespace tankgate {

class HisSummaryBackfill {
public:
    // `db`: a connection of its own (the backfill sets its temp_store to memory).
    explicit HisSummaryBackfill(sqlite3* db) : db_(db) {}

    // Feeds gauges until every one is done or `budget` has passed (checked between gauges). The
    // number of gauges left (0: the table holds all of his_data); throws sqlite::Error on a failed
    // statement (the gauge under way is rolled back, those before it stay).
    long long run(std::chrono::milliseconds budget) const;

private:
    sqlite3* db_;
};

}  // namespace tankgate

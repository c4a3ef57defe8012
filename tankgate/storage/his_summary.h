// The hourly extremes of his_data (table his_summary, schema_steps.sql) for a file from before the
// table: gauge by gauge (in product_id order, each in one transaction), the gauge's readings are
// read in time order, each hour's extremes worked out by the merge trigger's rules and written as
// one row (an hour that has a row already goes through the trigger's merge), until every gauge is
// done or a time budget is spent. What is
// left follows at the next start; until then the console reads the hours not covered from
// his_data itself.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <optional>

#include <string>

#include "core/error_log.h"
#include "storage/sqlite_handles.h"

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
    // The summary rows of `gauge`'s readings before the hour `before`.
    void feedGauge(const std::string& gauge, long long before) const;

    sqlite3* db_;
    mutable sqlite::Statement read_, insert_, merge_;
};

}  // namespace tankgate

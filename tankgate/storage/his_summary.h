// The hourly extremes of his_data (table his_summary, schema_steps.sql) for a file from before the
// table: its history fed through the summary's merge, newest hours first, in transactions of one
// day of hours each, until the history is covered or a time budget is spent. What is left follows
// at the next start; until then the console reads the uncovered hours from his_data itself.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <optional>

#include "core/error_log.h"

namespace tankgate {

class HisSummaryBackfill {
public:
    static constexpr long long hoursPerStep = 24;

    explicit HisSummaryBackfill(sqlite3* db) : db_(db) {}

    // Feeds days of history until every hour is covered or `budget` has passed. The first hour
    // covered afterwards (0: all); throws sqlite::Error on a failed statement (the day under way is
    // rolled back, the days before it stay).
    long long run(std::chrono::milliseconds budget) const;

    // The first hour from which on the table holds every reading; none without the table.
    std::optional<long long> coveredFrom() const;

private:
    sqlite3* db_;
};

}  // namespace tankgate

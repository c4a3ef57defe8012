#include "storage/his_summary.h"

#include "storage/sqlite_handles.h"

namespace tankgate {

using namespace sqlite;

namespace {

void runStep(sqlite3* db, Statement& stmt) {
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw sqlite::Error(db);
    }
    sqlite3_reset(stmt.get());
}

std::optional<long long> single(sqlite3* db, const char* sql) {
    Statement stmt = prepare(db, sql);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) throw sqlite::Error(db);
    if (sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt.get(), 0);
}

}  // namespace

std::optional<long long> HisSummaryBackfill::coveredFrom() const {
    if (!single(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'his_summary_from'").value_or(0))
        return std::nullopt;
    return single(db_, "SELECT hour FROM his_summary_from WHERE id = 1");
}

long long HisSummaryBackfill::run(std::chrono::milliseconds budget) const {
    const auto covered = coveredFrom();
    if (!covered) return 0;
    long long from = *covered;
    if (from <= 0) return 0;
    const auto oldest = single(db_, "SELECT CAST(min(time) AS INTEGER) / 3600 FROM his_data WHERE time BETWEEN 0 AND 9e999");
    const auto deadline = std::chrono::steady_clock::now() + budget;
    Statement feed = prepare(db_,
                             "INSERT INTO his_summary_feed (product_id, time, percent, percent_status, pressure,"
                             " pressure_status, temperature, temperature_status)"
                             " SELECT product_id, time, percent, percent_status, pressure, pressure_status, temperature,"
                             " temperature_status FROM his_data INDEXED BY his_data_time"
                             " WHERE time >= ?1 * 3600 AND time < ?2 * 3600 AND product_id IS NOT NULL");
    Statement mark = prepare(db_, "UPDATE his_summary_from SET hour = ? WHERE id = 1");
    Statement begin = prepare(db_, "BEGIN IMMEDIATE");
    Statement commit = prepare(db_, "COMMIT");
    while (from > 0 && std::chrono::steady_clock::now() < deadline) {
        // Past the oldest reading nothing is left to feed: the whole history is covered.
        const long long start = !oldest || from - hoursPerStep <= *oldest ? 0 : from - hoursPerStep;
        runStep(db_, begin);
        try {
            sqlite3_bind_int64(feed.get(), 1, start);
            sqlite3_bind_int64(feed.get(), 2, from);
            runStep(db_, feed);
            sqlite3_bind_int64(mark.get(), 1, start);
            runStep(db_, mark);
            runStep(db_, commit);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        from = start;
    }
    return from;
}

}  // namespace tankgate

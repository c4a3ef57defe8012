#include "storage/his_summary.h"

#include "storage/sqlite_handles.h"

#include <string>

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

long long HisSummaryBackfill::run(std::chrono::milliseconds budget) const {
    if (!single(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'his_summary_from'").value_or(0))
        return 0;
    const auto hour = single(db_, "SELECT hour FROM his_summary_from WHERE id = 1");
    if (!hour || *hour <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // A gauge's feed is one statement whose rollback journal holds every summary page it changes
    // (about 700 for two years): kept in memory, not spilled to a temporary file (ten times slower).
    if (sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) throw sqlite::Error(db_);
    // The readings before the hour from which the trigger has fed them all.
    Statement feed = prepare(db_,
                             "INSERT INTO his_summary_feed (product_id, time, percent, percent_status, pressure,"
                             " pressure_status, temperature, temperature_status)"
                             " SELECT product_id, time, percent, percent_status, pressure, pressure_status, temperature,"
                             " temperature_status FROM his_data INDEXED BY his_data_product_time"
                             " WHERE product_id = ?1 AND time < ?2 * 3600 ORDER BY time");
    Statement next = prepare(db_,
                             "SELECT g.product_id FROM his_data_gauge g, his_summary_from f"
                             " WHERE f.id = 1 AND (f.gauge IS NULL OR g.product_id > f.gauge) ORDER BY g.product_id LIMIT 1");
    Statement left = prepare(db_,
                             "SELECT count(*) FROM his_data_gauge g, his_summary_from f"
                             " WHERE f.id = 1 AND (f.gauge IS NULL OR g.product_id > f.gauge)");
    Statement mark = prepare(db_, "UPDATE his_summary_from SET gauge = ? WHERE id = 1");
    Statement done = prepare(db_, "UPDATE his_summary_from SET hour = 0, gauge = NULL WHERE id = 1");
    Statement begin = prepare(db_, "BEGIN IMMEDIATE");
    Statement commit = prepare(db_, "COMMIT");
    for (;;) {
        std::string gauge;
        const int rc = sqlite3_step(next.get());
        if (rc == SQLITE_ROW) gauge = reinterpret_cast<const char*>(sqlite3_column_text(next.get(), 0));
        else if (rc != SQLITE_DONE) throw sqlite::Error(db_);
        sqlite3_reset(next.get());
        if (rc == SQLITE_DONE) {
            runStep(db_, done);
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        runStep(db_, begin);
        try {
            sqlite3_bind_text(feed.get(), 1, gauge.data(), static_cast<int>(gauge.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(feed.get(), 2, *hour);
            runStep(db_, feed);
            sqlite3_bind_text(mark.get(), 1, gauge.data(), static_cast<int>(gauge.size()), SQLITE_TRANSIENT);
            runStep(db_, mark);
            runStep(db_, commit);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    const int rc = sqlite3_step(left.get());
    if (rc != SQLITE_ROW) throw sqlite::Error(db_);
    return sqlite3_column_int64(left.get(), 0);
}

}  // namespace tankgate

#include "storage/schema_steps.h"

#include <sqlite3.h>

#include <stdexcept>

#include "schema_steps_sql.h"
#include "storage/db_util.h"
#include "storage/his_summary.h"
#include "storage/sqlite_handles.h"

namespace tankgate {

namespace {

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

}  // namespace

bool bringSchemaUpToDate(const std::string& dbPath, ErrorLog& log, std::chrono::milliseconds backfillBudget) {
    try {
        sqlite::Connection db(DBUtil::open(dbPath));
        sqlite::Transaction transaction(db.get());
        exec(db.get(), kSchemaSteps);
        transaction.commit();
    } catch (const std::exception& e) {
        log.failureLines(std::string("schema update of ") + dbPath + ": " + e.what());
        return false;
    }
    // The hourly summary of an older file's history, for a bounded time at each start; what is
    // left waits for the next one. A failure leaves the file usable: the console then reads the
    // hours not covered from his_data.
    try {
        sqlite::Connection db(DBUtil::open(dbPath));
        const long long left = HisSummaryBackfill(db.get()).run(backfillBudget);
        if (left > 0)
            log.infoLog("the hourly summary of his_data lacks the older readings of " + std::to_string(left) +
                        " gauges; they follow at the next starts");
    } catch (const std::exception& e) {
        log.failureLines(std::string("hourly summary of ") + dbPath + ": " + e.what());
    }
    return true;
}

}  // namespace tankgate

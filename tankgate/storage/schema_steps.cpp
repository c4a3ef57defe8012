#include "storage/schema_steps.h"

#include <sqlite3.h>

#include <stdexcept>

#include "schema_steps_sql.h"
#include "storage/db_util.h"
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

bool bringSchemaUpToDate(const std::string& dbPath, ErrorLog& log) {
    try {
        sqlite::Connection db(DBUtil::open(dbPath));
        sqlite::Transaction transaction(db.get());
        exec(db.get(), kSchemaSteps);
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        log.failureLines(std::string("schema update of ") + dbPath + ": " + e.what());
        return false;
    }
}

}  // namespace tankgate

// Owning handles for SQLite connections and statements.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string_view>

namespace tankgate::sqlite {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The first statement of `sql`; throws std::runtime_error with the database's message.
inline Statement prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    if (!raw) throw std::runtime_error("empty statement");
    return Statement(raw);
}

}  // namespace tankgate::sqlite

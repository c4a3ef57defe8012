// Owning handles for SQLite connections and statements.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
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

// A failure reported by SQLite: the database's message and its (extended) result code.
class Error : public std::runtime_error {
public:
    Error(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    // The last failure of `db`.
    explicit Error(sqlite3* db)
        : Error(db ? sqlite3_errmsg(db) : "out of memory", db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM) {}
    int code() const { return code_; }
    int primaryCode() const { return code_ & 0xFF; }

private:
    int code_;
};

// The first statement of `sql`; throws Error with the database's message.
inline Statement prepare(sqlite3* db, std::string_view sql, unsigned flags = 0) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, nullptr) != SQLITE_OK) {
        throw Error(db);
    }
    if (!raw) throw Error("empty statement", SQLITE_MISUSE);
    return Statement(raw);
}

// Runs `sql` (one or more statements without results); throws Error with the database's message.
inline void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw Error(text, sqlite3_extended_errcode(db));
    }
}

// One transaction on `db`: begun by the constructor, rolled back by the destructor unless
// commit() has run. A throw anywhere between leaves the file as it was.
class Transaction {
public:
    explicit Transaction(sqlite3* db, const char* begin = "BEGIN IMMEDIATE") : db_(db) { execute(db_, begin); }
    ~Transaction() {
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        execute(db_, "COMMIT");
        open_ = false;
    }

private:
    sqlite3* db_;
    bool open_ = true;
};

}  // namespace tankgate::sqlite

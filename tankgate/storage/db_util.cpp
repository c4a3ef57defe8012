#include "storage/db_util.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <list>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "storage/sqlite_handles.h"

namespace tankgate {

namespace {

using sqlite::Connection;
using sqlite::prepare;
using sqlite::Statement;
using DbError = sqlite::Error;

// Prepared statements kept per connection; past this many the cache starts afresh (the dynamic
// real-time writes vary with the keys of the records).
constexpr std::size_t kMaxStatements = 64;
// Database files a thread keeps open at once; the least recently used one is closed past this.
constexpr std::size_t kMaxConnections = 4;

// SQLite counts its memory use under a process-wide lock at every allocation; nothing here reads
// the counts, and a large batch makes millions of allocations. Set before SQLite's first use (a
// setting made later is refused and changes nothing).
const int memoryCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// One thread's connection to one database file, with its prepared statements. `dev`/`ino` name
// the file it was opened on: a file that was replaced or removed since is opened anew.
struct HeldConnection {
    HeldConnection(std::string p, dev_t d, ino_t i, Connection c)
        : path(std::move(p)), dev(d), ino(i), db(std::move(c)) {}
    std::string path;
    dev_t dev;
    ino_t ino;
    Connection db;
    // Declared after the connection: the statements are finalized before it closes.
    std::unordered_map<std::string, Statement> statements;
};

thread_local std::list<HeldConnection> threadConnections;  // most recently used first

HeldConnection& connectionFor(const std::string& path) {
    // Inside an open transaction the connection stays the one it began on: its statements belong
    // to that transaction (whose commit or rollback tells what became of them), and no file check
    // is paid per statement of a batch.
    if (!threadConnections.empty() && threadConnections.front().path == path &&
        !sqlite3_get_autocommit(threadConnections.front().db.get()))
        return threadConnections.front();
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    for (auto it = threadConnections.begin(); it != threadConnections.end(); ++it) {
        if (it->path != path) continue;
        if (exists && it->dev == st.st_dev && it->ino == st.st_ino) {
            threadConnections.splice(threadConnections.begin(), threadConnections, it);
            return threadConnections.front();
        }
        threadConnections.erase(it);
        break;
    }
    Connection db(DBUtil::open(path));  // a missing file fails here
    if (!exists && ::stat(path.c_str(), &st) != 0) throw DbError("unable to open database file", SQLITE_CANTOPEN);
    threadConnections.emplace_front(path, st.st_dev, st.st_ino, std::move(db));
    while (threadConnections.size() > kMaxConnections) threadConnections.pop_back();
    return threadConnections.front();
}

void dropConnection(const std::string& path) {
    threadConnections.remove_if([&](const HeldConnection& c) { return c.path == path; });
}

sqlite3_stmt* statementFor(HeldConnection& c, std::string_view sql) {
    std::string key(sql);
    if (auto it = c.statements.find(key); it != c.statements.end()) return it->second.get();
    if (c.statements.size() >= kMaxStatements) c.statements.clear();
    Statement stmt = prepare(c.db.get(), sql, SQLITE_PREPARE_PERSISTENT);
    return c.statements.emplace(std::move(key), std::move(stmt)).first->second.get();
}

// A cached statement is reset and its values cleared as soon as its caller is done with it, so
// that no read or write lock outlives the statement.
struct ResetAfterUse {
    sqlite3_stmt* stmt;
    ~ResetAfterUse() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// Runs `body(db, stmt)` on the thread's connection; a failure that may have left the connection
// unusable drops it, so the next statement opens a fresh one.
template <typename Body>
auto onThreadConnection(const std::string& path, std::string_view sql, const std::vector<Value>& params, Body body) {
    try {
        HeldConnection& c = connectionFor(path);
        sqlite3_stmt* stmt = statementFor(c, sql);
        ResetAfterUse reset{stmt};
        DBUtil::bind(stmt, params);
        return body(c.db.get(), stmt);
    } catch (const DbError& e) {
        if (DBUtil::isTransient(e.code())) dropConnection(path);
        throw;
    }
}

}  // namespace

bool DBUtil::isTransient(int code) {
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_NOMEM:
        case SQLITE_PROTOCOL:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_INTERRUPT:
            return true;
        default:
            return false;
    }
}

void DBUtil::closeThreadConnections() { threadConnections.clear(); }

sqlite3* DBUtil::open(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK) {
        if (!raw) throw DbError("unable to open database file", rc);
        throw DbError(raw);
    }
    sqlite3_busy_timeout(db.get(), 5000);
    // Every commit is synced before it is reported, so a committed write survives a power loss.
    char* err = nullptr;
    if (sqlite3_exec(db.get(), "PRAGMA synchronous=FULL", nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "cannot set synchronous";
        sqlite3_free(err);
        throw DbError(msg, sqlite3_extended_errcode(db.get()));
    }
    return db.release();
}

void DBUtil::bind(sqlite3_stmt* stmt, const std::vector<Value>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int idx = static_cast<int>(i + 1);
        const Value& v = params[i];
        int rc;
        if (v.isNull()) rc = sqlite3_bind_null(stmt, idx);
        else if (v.isInt()) rc = sqlite3_bind_int64(stmt, idx, v.asInt());
        else if (v.isDouble()) rc = sqlite3_bind_double(stmt, idx, v.asDouble());
        else if (v.isText())
            rc = sqlite3_bind_text(stmt, idx, v.asText().data(), static_cast<int>(v.asText().size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_blob(stmt, idx, v.asBytes().data(), static_cast<int>(v.asBytes().size()),
                                   SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) throw DbError(sqlite3_db_handle(stmt));
    }
}

Record DBUtil::readRow(sqlite3_stmt* stmt) {
    Record row;
    const int n = sqlite3_column_count(stmt);
    for (int c = 0; c < n; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        Value v;
        switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: v = Value(static_cast<long long>(sqlite3_column_int64(stmt, c))); break;
            case SQLITE_FLOAT: v = Value(sqlite3_column_double(stmt, c)); break;
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                v = Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                break;
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, c));
                v = Value(Bytes(p, p + sqlite3_column_bytes(stmt, c)));
                break;
            }
            default: break;
        }
        row.set(name ? name : "", std::move(v));
    }
    return row;
}

void DBUtil::logFailure(std::string_view message, SourceLocation where) const {
    log_.failureLines(message, where);
}

QueryResult DBUtil::executeQuery(std::string_view sql, const std::vector<Value>& params) const {
    try {
        return onThreadConnection(path_, sql, params, [](sqlite3* db, sqlite3_stmt* stmt) {
            Rows rows;
            for (;;) {
                const int rc = sqlite3_step(stmt);
                if (rc == SQLITE_ROW) rows.push_back(readRow(stmt));
                else if (rc == SQLITE_DONE) break;
                else throw DbError(db);
            }
            return rows;
        });
    } catch (const std::exception& e) {
        logFailure(e.what());
        return std::nullopt;
    }
}

DBUtil::WriteAttempt DBUtil::tryWrite(std::string_view sql, const std::vector<Value>& params) const {
    WriteAttempt attempt;
    try {
        attempt.result = onThreadConnection(path_, sql, params, [](sqlite3* db, sqlite3_stmt* stmt) {
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) throw DbError(db);
            // Autocommit: the statement's own transaction is committed (and synced) when it is done.
            return WriteResult{sqlite3_changes64(db), sqlite3_last_insert_rowid(db)};
        });
    } catch (const DbError& e) {
        attempt.error = e.what();
        attempt.transient = isTransient(e.code());
    } catch (const std::exception& e) {
        attempt.error = e.what();
    }
    return attempt;
}

std::optional<DBUtil::WriteResult> DBUtil::write(std::string_view sql, const std::vector<Value>& params) const {
    WriteAttempt attempt = tryWrite(sql, params);
    if (!attempt.result) logFailure(attempt.error);
    return attempt.result;
}

bool DBUtil::insertOrUpdateOne(std::string_view sql, const std::vector<Value>& params) const {
    return write(sql, params).has_value();
}

}  // namespace tankgate

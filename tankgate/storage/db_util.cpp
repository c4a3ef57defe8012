#include "storage/db_util.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "storage/sqlite_handles.h"

namespace tankgate {

namespace {

using sqlite::Connection;
using sqlite::prepare;
using sqlite::Statement;
using DbError = std::runtime_error;

}  // namespace

sqlite3* DBUtil::open(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK) {
        throw DbError(raw ? sqlite3_errmsg(raw) : "unable to open database file");
    }
    sqlite3_busy_timeout(db.get(), 5000);
    // The delivered file is in WAL mode (a property of the file, see schema.sql). Every commit is
    // synced before it is reported, so a committed write survives a power loss.
    char* err = nullptr;
    if (sqlite3_exec(db.get(), "PRAGMA synchronous=FULL", nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "cannot set synchronous";
        sqlite3_free(err);
        throw DbError(msg);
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
        if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(sqlite3_db_handle(stmt)));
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
        Connection db(open(path_));
        Statement stmt = prepare(db.get(), sql);
        bind(stmt.get(), params);
        Rows rows;
        for (;;) {
            int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) rows.push_back(readRow(stmt.get()));
            else if (rc == SQLITE_DONE) break;
            else throw DbError(sqlite3_errmsg(db.get()));
        }
        return rows;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return std::nullopt;
    }
}

std::optional<DBUtil::WriteResult> DBUtil::write(std::string_view sql, const std::vector<Value>& params) const {
    try {
        Connection db(open(path_));
        Statement stmt = prepare(db.get(), sql);
        bind(stmt.get(), params);
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db.get()));
        // Autocommit: the statement's own transaction is committed when it is done.
        WriteResult r;
        r.changes = sqlite3_changes64(db.get());
        r.lastRowId = sqlite3_last_insert_rowid(db.get());
        return r;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return std::nullopt;
    }
}

bool DBUtil::insertOrUpdateOne(std::string_view sql, const std::vector<Value>& params) const {
    return write(sql, params).has_value();
}

}  // namespace tankgate

// One statement, its own transaction: every SQL statement of the gateway's background threads
// goes through DBUtil. Each thread keeps one connection per database file for its whole life, with
// its prepared statements; a connection that fails is dropped and opened again by the next
// statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_log.h"
#include "core/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tankgate {

// Ways a query ends: rows (possibly none), or none when it failed.
using QueryResult = std::optional<Rows>;

class DBUtil {
public:
    // `dbPath` is the database file (base folder + settings::db_file_path).
    DBUtil(std::string dbPath, ErrorLog& log) : path_(std::move(dbPath)), log_(log) {}

    // Rows of the statement in result-column order (aliases as named); none on failure, which is
    // logged as three lines (the database's error text, the source file, the line).
    QueryResult executeQuery(std::string_view sql, const std::vector<Value>& params = {}) const;
    // True when the statement ran and was committed; false on failure (logged as above).
    bool insertOrUpdateOne(std::string_view sql, const std::vector<Value>& params = {}) const;
    // Like insertOrUpdateOne, also giving the number of changed rows and the last inserted row id.
    struct WriteResult {
        long long changes = 0;
        long long lastRowId = 0;
    };
    std::optional<WriteResult> write(std::string_view sql, const std::vector<Value>& params = {}) const;

    // How a write ended, for callers that handle a failure themselves (nothing is logged).
    struct WriteAttempt {
        std::optional<WriteResult> result;  // set when the statement was committed
        std::string error;                  // the database's message otherwise
        // The database may take the same statement later: it was locked or busy, the disk was
        // full, an I/O failed, the file could not be opened. Not for a statement that is wrong
        // in itself (a missing table or column, a violated key).
        bool transient = false;
    };
    WriteAttempt tryWrite(std::string_view sql, const std::vector<Value>& params = {}) const;
    // True for the SQLite result codes of a failure that may pass (see WriteAttempt::transient).
    static bool isTransient(int sqliteCode);
    // Closes the calling thread's connections (a thread's connections also close when it ends).
    static void closeThreadConnections();

    // The three failure lines, for callers whose failure is outside the statement itself.
    void logFailure(std::string_view message,
                    SourceLocation where = SourceLocation::current()) const;

    const std::string& path() const { return path_; }
    ErrorLog& log() const { return log_; }

    // A new connection with the settings every statement gets: a 5-second busy wait and
    // synchronous FULL. Opens read-write and never creates the file; throws sqlite::Error (a
    // std::runtime_error) on failure.
    static sqlite3* open(const std::string& path);
    // Binds `params` to `stmt` (1-based). Throws sqlite::Error for a kind SQLite cannot take.
    static void bind(sqlite3_stmt* stmt, const std::vector<Value>& params);
    // The current row of `stmt` as a row mapping.
    static Record readRow(sqlite3_stmt* stmt);

private:
    std::string path_;
    ErrorLog& log_;
};

}  // namespace tankgate

// One statement on a fresh connection: every SQL statement of the gateway's background threads
// goes through DBUtil.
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

    // The three failure lines, for callers whose failure is outside the statement itself.
    void logFailure(std::string_view message,
                    SourceLocation where = SourceLocation::current()) const;

    const std::string& path() const { return path_; }
    ErrorLog& log() const { return log_; }

    // The connection settings every statement gets: a 5-second busy wait and the journal setup
    // that matches the delivered file. Opens read-write; throws std::runtime_error on failure.
    static sqlite3* open(const std::string& path);
    // Binds `params` to `stmt` (1-based). Throws std::runtime_error for a kind SQLite cannot take.
    static void bind(sqlite3_stmt* stmt, const std::vector<Value>& params);
    // The current row of `stmt` as a row mapping.
    static Record readRow(sqlite3_stmt* stmt);

private:
    std::string path_;
    ErrorLog& log_;
};

}  // namespace tankgate

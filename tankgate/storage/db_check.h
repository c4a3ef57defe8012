// The start-up check of data.db, before anything else uses the file, and the watch on its
// failures while the gateway runs.
//
// The check only looks: it never creates, deletes, replaces or repairs the operator's file. A
// file that cannot serve (missing, empty, a folder, not an SQLite database, shorter than its own
// header says (unless a write-ahead log beside it holds the newest pages: SQLite judges that one),
// damaged where its tables are described, without the gateway's tables, read-only,
// in a read-only folder, with a journal file beside it that cannot be written) ends the start
// with one DatabaseUnusable that names the file and the reason.
//
// `PRAGMA quick_check` reads every page of the file: 0.5 s at 1 million history rows and 3.1 s
// at 10 million (1.6 GB, from the page cache; more from the disk), too slow for every start
// (the check here takes 5 ms at 10 million). It runs instead once, on a thread of its own,
// when a statement first meets a damaged file; its verdict goes to the error log.
#pragma once

#include <stdexcept>
#include <string>

#include "core/error.h"
#include "core/error_log.h"

namespace tankgate {

class DatabaseUnusable : public Error<std::runtime_error> {
public:
    using Error::Error;
};

// Throws DatabaseUnusable when the database file at `path` cannot be used by the gateway.
void checkDatabaseFile(const std::string& path);

// From now on, every failure of a statement because the file is damaged (SQLITE_CORRUPT,
// SQLITE_NOTADB), read-only (SQLITE_READONLY) or cannot be opened (SQLITE_CANTOPEN) is noted in
// DatabaseStatus and logged once per episode; the first damage of the run also has the file
// checked with quick_check. Must come before the process's first SQLite call; later it does
// nothing but log that the watch could not be set. `log` must live as long as the process.
void watchDatabaseFaults(const std::string& path, ErrorLog& log);

// Ends the logging of the watch (the status is still kept); for a log that goes before the
// process ends.
void unwatchDatabaseFaults();

// Both, for the start sequence: the check first, then the watch.
void checkAndWatchDatabase(const std::string& path, ErrorLog& log);

// The result of `PRAGMA quick_check` on the file ("ok", or the first problems found).
std::string quickCheck(const std::string& path);

}  // namespace tankgate

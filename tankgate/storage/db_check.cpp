#include "storage/db_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/db_status.h"
#include "storage/sqlite_handles.h"

namespace tankgate {

namespace {

// The gateway's own tables (the later additions are made at start when missing).
constexpr const char* kTables[] = {"device_position", "realtime_data", "his_data", "device_config_log",
                                   "device_auto_log", "rowdata_send",  "sysinfo_coap"};

constexpr unsigned char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                       'o', 'r', 'm', 'a', 't', ' ', '3', 0};

[[noreturn]] void unusable(const std::string& path, const std::string& reason,
                           SourceLocation where = SourceLocation::current()) {
    throw DatabaseUnusable("database file " + path + ": " + reason + "; the file was left as it is", where);
}

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Writable for this process. root passes access(W_OK) on any file, so a file or folder without a
// single write bit counts as read-only too: the operator made it so.
bool writable(const std::string& path, const struct stat& st) {
    if (::access(path.c_str(), W_OK) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// A write-ahead log beside the file: SQLite reads the newest pages from it, so the file's own length
// and page 1 may lag behind (a kill inside a checkpoint that grows the file leaves page 1 counting
// pages not yet written). SQLite judges such a file.
bool walBeside(const std::string& path) {
    struct stat st {};
    return ::lstat((path + "-wal").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void checkHeader(const std::string& path, const struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) unusable(path, std::string("it cannot be read: ") + std::strerror(errno));
    unsigned char head[100];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof head)) {
        const ssize_t n = ::read(fd, head + got, sizeof head - static_cast<std::size_t>(got));
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (got < 16 || std::memcmp(head, kHeader, sizeof kHeader) != 0)
        unusable(path, "it is not an SQLite 3 database (it does not start with the SQLite header)");
    if (got < 100) unusable(path, "it is truncated: " + std::to_string(got) + " bytes, shorter than the SQLite header");
    // The page count in the header is valid when its version number matches the change counter
    // (as SQLite itself decides); a file shorter than that count has lost its end.
    std::uint32_t pageSize = static_cast<std::uint32_t>(head[16]) << 8 | head[17];
    if (pageSize == 1) pageSize = 65536;
    const std::uint32_t pages = be32(head + 28);
    if (pages > 0 && be32(head + 24) == be32(head + 92) && !walBeside(path)) {
        const long long expected = static_cast<long long>(pages) * pageSize;
        if (static_cast<long long>(st.st_size) < expected)
            unusable(path, "it is truncated: " + std::to_string(st.st_size) + " bytes where its header counts " +
                               std::to_string(expected));
    }
}

void checkBeside(const std::string& path) {
    // The journal files SQLite writes beside the database: one that is there must be writable.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string side = path + suffix;
        struct stat st {};
        if (::lstat(side.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) unusable(path, side + " is there and is not a regular file");
        if (!writable(side, st)) unusable(path, side + " cannot be written");
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !writable(dir, st))
        unusable(path, "its folder " + dir + " cannot be written, so SQLite cannot make its journal there");
}

void checkContent(const std::string& path) {
    sqlite3* raw = nullptr;
    // No SQLITE_OPEN_CREATE: a file that went away meanwhile is not made anew.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Connection db(raw);
    if (rc != SQLITE_OK) unusable(path, std::string("it cannot be opened: ") + (raw ? sqlite3_errmsg(raw) : "out of memory"));
    sqlite3_busy_timeout(db.get(), 5000);
    if (sqlite3_db_readonly(db.get(), "main") == 1) unusable(path, "it is read-only");

    std::vector<std::string> missing;
    try {
        auto stmt = sqlite::prepare(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        for (const char* table : kTables) {
            sqlite3_reset(stmt.get());
            sqlite3_bind_text(stmt.get(), 1, table, -1, SQLITE_STATIC);
            const int step = sqlite3_step(stmt.get());
            if (step == SQLITE_DONE) missing.push_back(table);
            else if (step != SQLITE_ROW) throw sqlite::Error(db.get());
        }
    } catch (const sqlite::Error& e) {
        const int code = e.primaryCode();
        unusable(path, std::string(code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? "it is damaged: " : "it cannot be read: ") +
                           e.what());
    }
    if (!missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
        unusable(path, "it lacks the gateway's table" + std::string(missing.size() > 1 ? "s " : " ") + names);
    }
    // A write lock, taken and given back: nothing is written.
    char* err = nullptr;
    const int begin = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, &err);
    if (begin == SQLITE_OK) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        const std::string msg = err ? err : sqlite3_errstr(begin);
        sqlite3_free(err);
        // Another program holding the lock longer than the wait is no fault of the file.
        if ((begin & 0xFF) != SQLITE_BUSY) unusable(path, "it cannot be written: " + msg);
    }
}

// The watch on failures while running.
struct Watch {
    std::mutex m;
    std::string path;
    ErrorLog* log = nullptr;
    std::atomic<bool> checking{false};  // no notes while the start-up check runs
    std::once_flag quickCheckOnce;
};

Watch& watch() {
    static Watch w;
    return w;
}

DatabaseStatus::Fault faultOf(int code) {
    switch (code & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return DatabaseStatus::Fault::Damaged;
        case SQLITE_READONLY: return DatabaseStatus::Fault::ReadOnly;
        case SQLITE_CANTOPEN: return DatabaseStatus::Fault::CannotOpen;
        default: return DatabaseStatus::Fault::None;
    }
}

// SQLite's error log: called on the failing thread, must not call SQLite itself.
void onSqliteLog(void*, int code, const char* message) {
    const auto fault = faultOf(code);
    if (fault == DatabaseStatus::Fault::None) return;
    Watch& w = watch();
    if (w.checking.load()) return;
    const std::string text = message ? message : "";
    if (!DatabaseStatus::instance().noteFault(fault, text)) return;
    std::lock_guard<std::mutex> lock(w.m);
    if (!w.log) return;
    const char* kind = fault == DatabaseStatus::Fault::Damaged    ? "is damaged"
                       : fault == DatabaseStatus::Fault::ReadOnly ? "cannot be written"
                                                                  : "cannot be opened";
    w.log->errorLog("database file " + w.path + " " + kind + " (SQLite " + std::to_string(code) + ": " + text +
                    "); said once until a minute passes without such a failure");
    if (fault == DatabaseStatus::Fault::Damaged) {
        std::call_once(w.quickCheckOnce, [&w] {
            const std::string path = w.path;
            std::thread([path] {
                std::string verdict;
                try {
                    verdict = quickCheck(path);
                } catch (const std::exception& e) {
                    verdict = e.what();
                }
                Watch& w = watch();
                std::lock_guard<std::mutex> lock(w.m);
                if (w.log) w.log->infoLog("quick_check of " + path + ": " + verdict);
            }).detach();
        });
    }
}

}  // namespace

void checkDatabaseFile(const std::string& path) {
    Watch& w = watch();
    w.checking.store(true);
    struct Restore {
        Watch& w;
        ~Restore() { w.checking.store(false); }
    } restore{w};

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) unusable(path, "it does not exist");
        unusable(path, std::string("it cannot be looked at: ") + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) unusable(path, "it is a folder, not a database file");
    if (!S_ISREG(st.st_mode)) unusable(path, "it is not a regular file");
    if (st.st_size == 0) unusable(path, "it is empty (0 bytes)");
    checkHeader(path, st);
    if (!writable(path, st)) unusable(path, "it is read-only");
    checkBeside(path);
    checkContent(path);
}

void watchDatabaseFaults(const std::string& path, ErrorLog& log) {
    Watch& w = watch();
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.path = path;
        w.log = &log;
    }
    static std::once_flag once;
    std::call_once(once, [&log] {
        if (sqlite3_config(SQLITE_CONFIG_LOG, onSqliteLog, nullptr) != SQLITE_OK)
            log.errorLog("database failures cannot be watched: SQLite was already in use");
    });
}

void unwatchDatabaseFaults() {
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.m);
    w.log = nullptr;
}

void checkAndWatchDatabase(const std::string& path, ErrorLog& log) {
    watchDatabaseFaults(path, log);
    checkDatabaseFile(path);
}

std::string quickCheck(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Connection db(raw);
    if (rc != SQLITE_OK) throw sqlite::Error(raw);
    sqlite3_busy_timeout(db.get(), 5000);
    auto stmt = sqlite::prepare(db.get(), "PRAGMA quick_check(20)");
    std::string out;
    int step;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        if (!out.empty()) out += "; ";
        out += text ? text : "";
    }
    if (step != SQLITE_DONE) throw sqlite::Error(db.get());
    return out;
}

}  // namespace tankgate

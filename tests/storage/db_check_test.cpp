// The start-up check of data.db on real files: every file the gateway cannot use is refused with
// its path and reason and left byte for byte as it was; and the watch on failures while running.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "core/db_status.h"
#include "core/error_log.h"
#include "storage/db_check.h"
#include "storage/db_util.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;
namespace fs = std::filesystem;

namespace {

// What a folder holds: names, kinds and contents.
std::set<std::string> snapshot(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string entry = e.path().filename().string();
        if (e.is_regular_file()) entry += "=" + readFile(e.path());
        else entry += "/";
        out.insert(entry);
    }
    return out;
}

void makeDatabase(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

struct UnusableCase {
    const char* name;
    std::function<void(const BaseFolder&)> spoil;
    const char* reason;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableDatabaseTest : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableDatabaseTest, IsRefusedWithItsPathAndReasonAndLeftAsItWas) {
    BaseFolder base;
    GetParam().spoil(base);
    const fs::path bin = fs::path(base.dbPath()).parent_path();
    const auto before = snapshot(bin);
    try {
        checkDatabaseFile(base.dbPath());
        ADD_FAILURE() << "the file was taken";
    } catch (const DatabaseUnusable& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("database file " + base.dbPath() + ": "), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam().reason), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;  // one line on stderr
    }
    EXPECT_EQ(snapshot(bin), before);
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

const char* const kPlainText = "product_id,percent\n20123456,52.3\n";

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableDatabaseTest,
    ::testing::Values(
        UnusableCase{"Missing", [](const BaseFolder& b) { fs::remove(b.dbPath()); }, "it does not exist"},
        UnusableCase{"ZeroBytes", [](const BaseFolder& b) { fs::resize_file(b.dbPath(), 0); }, "it is empty (0 bytes)"},
        UnusableCase{"Truncated",
                     [](const BaseFolder& b) { fs::resize_file(b.dbPath(), fs::file_size(b.dbPath()) / 2); },
                     "it is truncated"},
        UnusableCase{"OnePageShort",
                     [](const BaseFolder& b) {
                         const std::string bytes = readFile(b.dbPath());
                         const auto pageSize = static_cast<std::uintmax_t>(
                             static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]));
                         fs::resize_file(b.dbPath(), fs::file_size(b.dbPath()) - pageSize);
                     },
                     "it is truncated"},
        UnusableCase{"HeaderOnly", [](const BaseFolder& b) { fs::resize_file(b.dbPath(), 40); }, "it is truncated"},
        UnusableCase{"PlainText", [](const BaseFolder& b) { writeFile(b.dbPath(), kPlainText); },
                     "it is not an SQLite 3 database"},
        UnusableCase{"Folder",
                     [](const BaseFolder& b) {
                         fs::remove(b.dbPath());
                         fs::create_directory(b.dbPath());
                     },
                     "it is a folder"},
        UnusableCase{"ReadOnlyFile",
                     [](const BaseFolder& b) { fs::permissions(b.dbPath(), fs::perms::owner_read | fs::perms::group_read); },
                     "it is read-only"},
        UnusableCase{"ReadOnlyFolder",
                     [](const BaseFolder& b) {
                         fs::permissions(fs::path(b.dbPath()).parent_path(),
                                         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec);
                     },
                     "cannot be written, so SQLite cannot make its journal there"},
        UnusableCase{"WalThatCannotBeWritten",
                     [](const BaseFolder& b) {
                         writeFile(b.dbPath() + "-wal", "");
                         fs::permissions(b.dbPath() + "-wal", fs::perms::owner_read);
                     },
                     "data.db-wal cannot be written"},
        UnusableCase{"AnotherProgramsDatabase",
                     [](const BaseFolder& b) {
                         fs::remove(b.dbPath());
                         makeDatabase(b.dbPath(), "CREATE TABLE notes (t TEXT); CREATE TABLE his_data (x);");
                     },
                     "it lacks the gateway's tables device_position, realtime_data, device_config_log"},
        UnusableCase{"LacksOneTable",
                     [](const BaseFolder& b) {
                         sqlite3* db = nullptr;
                         sqlite3_open(b.dbPath().c_str(), &db);
                         sqlite3_exec(db, "DROP TABLE sysinfo_coap", nullptr, nullptr, nullptr);
                         sqlite3_close(db);
                     },
                     "it lacks the gateway's table sysinfo_coap"},
        UnusableCase{"DamagedSchemaPage",
                     [](const BaseFolder& b) {
                         std::string bytes = readFile(b.dbPath());
                         for (std::size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = '\x5a';
                         writeFile(b.dbPath(), bytes);
                     },
                     "it is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsableDatabase, DeliveredFilePassesAndIsLeftAsItWas) {
    BaseFolder base;
    const fs::path bin = fs::path(base.dbPath()).parent_path();
    const auto before = snapshot(bin);
    EXPECT_NO_THROW(checkDatabaseFile(base.dbPath()));
    EXPECT_EQ(snapshot(bin), before);
}

// A kill inside a checkpoint that grows the file: page 1 already counts the pages the checkpoint
// had still to write, and the write-ahead log beside it holds them. SQLite reads such a file whole,
// so the check takes it (and without the log the same file is refused as truncated).
TEST(UsableDatabase, FileBehindItsHeaderWithTheLogBesideItPasses) {
    BaseFolder base;
    const std::string db = base.dbPath();
    const std::string copy = db + ".copy";
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE filler (x BLOB);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                           " INSERT INTO filler SELECT randomblob(3000) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The files as a power cut leaves them: the main file as before the checkpoint, the log whole.
    fs::copy_file(db, copy);
    fs::copy_file(db + "-wal", copy + "-wal");
    sqlite3_close(h);
    fs::remove(db);
    fs::remove(db + "-wal");
    fs::remove(db + "-shm");
    fs::rename(copy, db);
    fs::rename(copy + "-wal", db + "-wal");
    // Page 1 as the checkpoint wrote it first: the new page count, valid for its change counter.
    std::string bytes = readFile(db);
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
               static_cast<unsigned char>(bytes[at + 3]);
    };
    const std::uint32_t pages = be32(28) + 100;
    for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<char>(pages >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) bytes[92 + i] = bytes[24 + i];
    writeFile(db, bytes);

    EXPECT_NO_THROW(checkDatabaseFile(db));
    {
        sqlite3* check = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &check), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(check, "SELECT count(*) FROM filler", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 200);
        sqlite3_finalize(stmt);
        sqlite3_close(check);
    }
    fs::remove(db + "-wal");
    fs::remove(db + "-shm");
    writeFile(db, bytes);
    EXPECT_THROW(checkDatabaseFile(db), DatabaseUnusable);
}

// An episode of failures is logged once; the next failure after a quiet minute is a new one.
TEST(DatabaseStatusEpisodes, OneNoteAnEpisodeAndNoneOnceTheFileIsQuiet) {
    DatabaseStatus status;
    using std::chrono::seconds;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_EQ(status.current(t0), DatabaseStatus::Fault::None);
    EXPECT_TRUE(status.noteFault(DatabaseStatus::Fault::Damaged, "malformed", t0));
    EXPECT_FALSE(status.noteFault(DatabaseStatus::Fault::Damaged, "malformed", t0 + seconds(30)));
    EXPECT_FALSE(status.noteFault(DatabaseStatus::Fault::ReadOnly, "readonly", t0 + seconds(89)));
    EXPECT_EQ(status.current(t0 + seconds(100)), DatabaseStatus::Fault::ReadOnly);
    EXPECT_EQ(status.current(t0 + seconds(149)), DatabaseStatus::Fault::None);
    EXPECT_TRUE(status.noteFault(DatabaseStatus::Fault::CannotOpen, "cannot open", t0 + seconds(149)));
    EXPECT_EQ(status.lastMessage(), "cannot open");
    EXPECT_EQ(status.faults(), 4);
}

// A file damaged while the gateway runs: the failing statements set the status, the error log
// gets one note for the episode, and the file is checked once with quick_check.
TEST(DatabaseWatch, DamageWhileRunningIsNotedOnceAndCheckedOnce) {
    // The watch hooks SQLite's own log, which is set only while SQLite is not in use.
    ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
    DatabaseStatus::instance().reset();
    BaseFolder base;
    ErrorLog log(base.errorLogPath());
    watchDatabaseFaults(base.dbPath(), log);
    {
        DBUtil db(base.dbPath(), log);
        ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO his_data (product_id, time) VALUES ('201', 1)"));
        DBUtil::closeThreadConnections();
    }
    checkDatabaseFile(base.dbPath());  // the start-up check itself notes nothing
    // Every page after the first overwritten: the tables' pages are garbage.
    std::string bytes = readFile(base.dbPath());
    const std::size_t page = 4096;
    for (std::size_t i = page; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    writeFile(base.dbPath(), bytes);

    DBUtil db(base.dbPath(), log);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(db.executeQuery("SELECT count(*) FROM his_data WHERE product_id = '201'"));
    EXPECT_EQ(DatabaseStatus::instance().current(), DatabaseStatus::Fault::Damaged);

    auto notes = [&](const std::string& text) {
        int n = 0;
        for (const auto& l : readLines(base.errorLogPath())) n += l.find(text) != std::string::npos;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (notes("quick_check of " + base.dbPath()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(notes("database file " + base.dbPath() + " is damaged"), 1);
    EXPECT_EQ(notes("quick_check of " + base.dbPath()), 1);
    unwatchDatabaseFaults();
    DBUtil::closeThreadConnections();
}

}  // namespace

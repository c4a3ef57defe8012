#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

using DBUtilTest = StorageTest;

TEST_F(DBUtilTest, RowsKeepResultColumnOrderAndKinds) {
    ASSERT_TRUE(db.insertOrUpdateOne(
        "INSERT INTO realtime_data (product_id, percent, signal, quality) VALUES (?, ?, ?, ?)",
        {"2012345678", 52.3, 200, nullptr}));
    auto rows = db.executeQuery("SELECT signal AS s, product_id, percent, quality FROM realtime_data");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const Record& r = (*rows)[0];
    std::vector<std::string> names;
    for (const auto& [k, v] : r) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"s", "product_id", "percent", "quality"}));
    EXPECT_EQ(r.get("s").asInt(), 200);
    EXPECT_EQ(r.get("product_id").asText(), "2012345678");
    EXPECT_EQ(r.get("percent").asDouble(), 52.3);
    EXPECT_TRUE(r.get("quality").isNull());
}

TEST_F(DBUtilTest, FailedQueryIsToldApartFromAnEmptyResultAndLoggedInThreeLines) {
    auto empty = db.executeQuery("SELECT * FROM his_data WHERE product_id = ?", {"none"});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(logMessages().empty());

    EXPECT_FALSE(db.executeQuery("SELECT missing_col FROM his_data"));
    EXPECT_FALSE(db.insertOrUpdateOne("INSERT INTO no_table VALUES (1)"));
    const auto lines = logMessages();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "no such column: missing_col");
    EXPECT_EQ(lines[1], "db_util.cpp");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_TRUE(std::all_of(lines[2].begin(), lines[2].end(), ::isdigit));
    EXPECT_EQ(lines[3], "no such table: no_table");
}

TEST_F(DBUtilTest, MissingDatabaseFileIsAFailureNotANewFile) {
    DBUtil missing(base.str() + "/bin/absent.db", log);
    EXPECT_FALSE(missing.executeQuery("SELECT 1"));
    EXPECT_FALSE(std::filesystem::exists(base.str() + "/bin/absent.db"));
}

// A thread keeps its connection between statements (a temporary table lives as long as the
// connection), another thread has its own, and no statement leaves a transaction open behind it.
TEST_F(DBUtilTest, EachThreadKeepsOneConnectionThatHoldsNoLockBetweenStatements) {
    ASSERT_TRUE(db.insertOrUpdateOne("CREATE TEMP TABLE mine (x)"));
    ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO temp.mine VALUES (1)"));
    EXPECT_EQ(query("SELECT count(*) AS n FROM temp.mine")[0].get("n"), Value(1));
    bool seenElsewhere = true;
    std::thread([&] {
        seenElsewhere = db.executeQuery("SELECT count(*) FROM temp.mine").has_value();
        DBUtil::closeThreadConnections();
    }).join();
    EXPECT_FALSE(seenElsewhere);

    // Another program can take the write lock and empty the write-ahead log at once.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(base.dbPath().c_str(), &other), SQLITE_OK);
    Rows ckpt = query("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_EQ(ckpt.size(), 1u);
    EXPECT_EQ(ckpt[0].get("busy"), Value(0));
    EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const auto lines = logMessages();  // only the other thread's failed query
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "no such table: temp.mine");
}

// A held connection follows the file at its path: a removed file is a failure (and is not
// created), a file put in its place is opened.
TEST_F(DBUtilTest, RemovedOrReplacedFileIsOpenedAnew) {
    ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO device_auto_log (uri) VALUES ('k0')"));
    query("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string aside = base.str() + "/bin/aside.db";
    std::filesystem::rename(base.dbPath(), aside);
    EXPECT_FALSE(db.executeQuery("SELECT count(*) FROM device_auto_log"));
    EXPECT_FALSE(db.insertOrUpdateOne("INSERT INTO device_auto_log (uri) VALUES ('k1')"));
    EXPECT_FALSE(std::filesystem::exists(base.dbPath()));

    std::filesystem::copy_file(deliveredDb(), base.dbPath());
    EXPECT_EQ(query("SELECT count(*) AS n FROM device_auto_log")[0].get("n"), Value(0));
    std::filesystem::rename(aside, base.dbPath());
    EXPECT_EQ(query("SELECT count(*) AS n FROM device_auto_log")[0].get("n"), Value(1));
}

TEST_F(DBUtilTest, LockedDatabaseFailsAfterTheWaitWithoutCrashing) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(base.dbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO device_auto_log (uri) VALUES ('x')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(db.insertOrUpdateOne("INSERT INTO device_auto_log (uri) VALUES ('k0')"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    handle.insertSendCloudRes({0x40, 0x02}, false, std::nullopt, std::nullopt);  // neutral result, logged
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    const auto lines = logMessages();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "database is locked");
    EXPECT_EQ(query("SELECT count(*) AS n FROM device_auto_log")[0].get("n").asInt(), 0);
    EXPECT_EQ(query("SELECT count(*) AS n FROM rowdata_send")[0].get("n").asInt(), 0);
}

}  // namespace

// The worker's group commit on a real database file: the rows and the journal's mark go in
// together or not at all, also in a file without the mark table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/stored_batch.h"
#include "storage_fixture.h"

namespace tankgate::test {
namespace {

class StoredBatchTest : public StorageTest {
protected:
    void addRow(long long cnt) {
        ASSERT_TRUE(db.tryWrite("INSERT INTO his_data (product_id, cnt, time) VALUES ('20100', ?, 1700000000)",
                                {cnt})
                        .result);
    }
    long long rows() { return query("SELECT count(*) AS n FROM his_data")[0].get("n").asInt(); }
    StoredBatch batch{db};
};

TEST_F(StoredBatchTest, RowsAndMarkGoInTogetherOrNotAtAll) {
    EXPECT_EQ(batch.mark(), 0u);  // never written

    ASSERT_TRUE(batch.begin().result);
    addRow(1);
    addRow(2);
    bool marked = false;
    ASSERT_TRUE(batch.commit(2, &marked).result);
    EXPECT_TRUE(marked);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(batch.mark(), 2u);

    ASSERT_TRUE(batch.begin().result);
    addRow(3);
    batch.rollback();
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(batch.mark(), 2u);

    // Another program holds the write lock: the batch is refused as a failure that may pass.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.path().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const DBUtil::WriteAttempt refused = batch.begin();
    EXPECT_FALSE(refused.result);
    EXPECT_TRUE(refused.transient);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// A mark that cannot be written for a reason that will not pass (no mark table): the batch is
// rolled back whole, as the rows without their mark would be stored again at the next start.
TEST_F(StoredBatchTest, FileWithoutTheMarkTableStoresNothingOfTheBatchAndSaysSo) {
    ASSERT_TRUE(db.tryWrite("DROP TABLE journal_mark").result);
    EXPECT_EQ(batch.mark(), std::nullopt);
    ASSERT_TRUE(batch.begin().result);
    addRow(1);
    bool marked = true;
    const DBUtil::WriteAttempt refused = batch.commit(1, &marked);
    EXPECT_FALSE(refused.result);
    EXPECT_FALSE(refused.transient);
    EXPECT_FALSE(marked);
    EXPECT_EQ(rows(), 0);
    bool logged = false;
    for (const auto& m : logMessages()) logged = logged || m.find("stored mark of the reading journal") != std::string::npos;
    EXPECT_TRUE(logged);
    // No transaction is left open: the next batch begins as usual.
    EXPECT_TRUE(batch.begin().result);
    batch.rollback();
}

// A large batch (records that waited) gets a larger page cache on the worker's connection; once
// batches are small again the connection has the cache it had, so the gateway's memory at work
// stays as it was.
TEST_F(StoredBatchTest, LargeBatchesGetALargerCacheAndSmallOnesTheOneTheConnectionHad) {
    auto cacheSize = [&] { return db.executeQuery("PRAGMA cache_size")->front().get("cache_size").asInt(); };
    ASSERT_TRUE(batch.begin(1).result);
    batch.rollback();
    const long long normal = cacheSize();
    ASSERT_TRUE(batch.begin(StoredBatch::largeBatch).result);
    batch.rollback();
    EXPECT_LT(cacheSize(), normal);  // a negative size is in KiB: larger
    ASSERT_TRUE(batch.begin(StoredBatch::largeBatch * 4).result);
    batch.rollback();
    ASSERT_TRUE(batch.begin(StoredBatch::largeBatch - 1).result);
    batch.rollback();
    EXPECT_EQ(cacheSize(), normal);
}

}  // namespace
}  // namespace tankgate::test

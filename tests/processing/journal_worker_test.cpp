// The worker with the reading journal behind it, on a real database file: batches are stored with
// the journal's mark in one transaction, a start stores exactly what was answered and not stored,
// records past the queue bound are read back from the journal, and a database that refuses writes
// loses nothing and stores nothing twice.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "../core/file_size_limit.h"
#include "core/file_writes.h"
#include "core/reading_journal.h"
#include "processing_fixture.h"

namespace tankgate::test {
namespace {

class JournalWorkerTest : public WorkerTest {
protected:
    JournalWorkerTest() {
        journal_ = std::make_unique<ReadingJournal>(journalPath(), log_);
        journal_->recover(0);
        worker_.useJournal(*journal_, 0);
    }
    std::string journalPath() const { return base_.str() + "/bin/readings.journal"; }

    // Real-time reports of new gauges 20100..., each with its own count: admitted as one reader pass.
    void admit(int first, int count) {
        std::vector<Record> records;
        for (int i = first; i < first + count; ++i) {
            Record r = o2("2010" + std::to_string(i));
            r.set("cnt", i);
            records.push_back(std::move(r));
        }
        journal_->admit(records, dataQueue_);
    }
    std::vector<Record> takeQueued(std::size_t max = 1000) {
        std::vector<Record> out;
        while (out.size() < max)
            if (auto r = dataQueue_.tryTake()) out.push_back(std::move(*r));
            else break;
        return out;
    }
    // The stored counts in order, and the stored mark.
    std::vector<long long> storedCounts() {
        std::vector<long long> out;
        for (const auto& r : query("SELECT cnt FROM his_data ORDER BY rowid")) out.push_back(r.get("cnt").asInt());
        return out;
    }
    long long mark() { return scalar("SELECT coalesce(max(seq), 0) FROM journal_mark").asInt(); }
    static std::vector<long long> range(int from, int to) {
        std::vector<long long> out;
        for (int i = from; i <= to; ++i) out.push_back(i);
        return out;
    }

    // A start after a kill: a new journal object and worker on the same files, replaying.
    void restart() {
        journal_.reset();
        ReadingJournal again(journalPath(), log_);
        const auto stored = static_cast<std::uint64_t>(mark());
        auto entries = again.recover(stored);
        handleDataThread next(config_, dataQueue_, alarmQueue_, log_, "handleData", db_, cloud_.seams(), clock_);
        next.useJournal(again, stored);
        next.replay(std::move(entries));
        next.waitForTasks(std::chrono::seconds(10));
        replayedMark_ = next.storedMark();
        journalSize_ = std::filesystem::file_size(journalPath());
    }

    std::unique_ptr<ReadingJournal> journal_;
    std::uint64_t replayedMark_ = 0;
    std::uintmax_t journalSize_ = 0;
};

TEST_F(JournalWorkerTest, StartStoresExactlyWhatWasAnsweredAndNotStored) {
    admit(1, 6);
    worker_.storeBatch(takeQueued(4));
    settle();
    EXPECT_EQ(storedCounts(), range(1, 4));
    EXPECT_EQ(mark(), 4);  // committed with the rows

    // Killed here: 5 and 6 were answered, they wait on the queue only.
    takeQueued();
    restart();
    EXPECT_EQ(storedCounts(), range(1, 6));
    EXPECT_EQ(mark(), 6);
    EXPECT_EQ(replayedMark_, 6u);
    EXPECT_EQ(journalSize_, 0u);  // all stored: emptied

    // Another start finds nothing to do.
    restart();
    EXPECT_EQ(storedCounts(), range(1, 6));
}

TEST_F(JournalWorkerTest, RecordsPastTheQueueBoundAreStoredFromTheJournalInOrder) {
    dataQueue_.setCapacity(3);
    admit(1, 10);
    admit(11, 2);
    EXPECT_EQ(dataQueue_.size(), 3u);
    for (int i = 0; i < 20 && (storedCounts().size() < 12); ++i) worker_.pass(std::chrono::milliseconds(0));
    settle();
    EXPECT_EQ(storedCounts(), range(1, 12));
    EXPECT_EQ(mark(), 12);
    EXPECT_FALSE(journal_->hasWaiting());
}

// While the database refuses writes, what is past the worker's hold waits on data_queue and then
// in the journal instead of the memory backlog (whose bound would drop the oldest); all of it is
// stored once, in order, when the database is back.
TEST_F(JournalWorkerTest, PastTheHoldRecordsWaitOnDiskNotInMemory) {
    worker_.holdRecordsPast(3);
    dataQueue_.setCapacity(4);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db_.path().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    admit(1, 3);
    worker_.pass(std::chrono::milliseconds(0));  // refused: the three wait in memory
    admit(4, 10);
    for (int i = 0; i < 3; ++i) worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(worker_.backlog().waitingHistory(), 3u);
    EXPECT_EQ(dataQueue_.size(), 4u);
    EXPECT_TRUE(journal_->hasWaiting());
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    // The kept writes are tried again after their back-off (a few seconds at most).
    for (int i = 0; i < 150 && storedCounts().size() < 13; ++i) {
        worker_.pass(std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    settle();
    EXPECT_EQ(storedCounts(), range(1, 13));
    EXPECT_EQ(mark(), 13);
    EXPECT_EQ(worker_.backlog().dropped(), 0u);
}

// The disk fills while a batch is written: nothing of the batch is stored, nothing is marked, and
// once writes are accepted again every record is stored once, in order.
TEST_F(JournalWorkerTest, BatchThatFailsHalfWayIsStoredWholeLater) {
    ignoreFileSizeSignal();
    admit(1, 2);
    worker_.storeBatch(takeQueued());  // the file and its write-ahead log as they run
    settle();
    const std::string wal = db_.path() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(wal));
    admit(3, 40);
    {
        FileSizeLimit limit(std::filesystem::file_size(wal));
        worker_.storeBatch(takeQueued());
    }
    settle();
    EXPECT_EQ(storedCounts(), range(1, 2));
    EXPECT_EQ(mark(), 2);
    EXPECT_EQ(worker_.backlog().waitingHistory(), 40u);

    worker_.flushBacklog(std::chrono::seconds(5), true);
    EXPECT_EQ(storedCounts(), range(1, 42));
    EXPECT_EQ(mark(), 42);
    EXPECT_TRUE(worker_.backlog().empty());
}

// Another program holds the database's write lock (each refused attempt waits out the 5 s busy
// time): the reports wait, the mark stays, and once the lock is gone each is stored once, whether
// the worker writes them or the next start does.
TEST_F(JournalWorkerTest, LockedDatabaseLosesNothingAndStoresNothingTwice) {
    for (const bool stoppedWhileLocked : {false, true}) {
        SCOPED_TRACE(stoppedWhileLocked ? "stopped while locked" : "written when the lock went");
        if (!journal_) {  // the previous case ended with a start
            journal_ = std::make_unique<ReadingJournal>(journalPath(), log_);
            journal_->recover(static_cast<std::uint64_t>(mark()));
            worker_.useJournal(*journal_, static_cast<std::uint64_t>(mark()));
        }
        exec("DELETE FROM his_data");
        exec("DELETE FROM realtime_data");
        const long long before = mark();
        const int first = static_cast<int>(before) + 1;

        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(db_.path().c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        admit(first, 3);
        worker_.storeBatch(takeQueued());
        EXPECT_EQ(worker_.backlog().waitingHistory(), 3u);
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        EXPECT_EQ(mark(), before);

        // Stopped while locked, the worker's kept writes end with it (the last case, so the
        // fixture's worker is not used again).
        if (!stoppedWhileLocked) worker_.flushBacklog(std::chrono::seconds(5), true);
        restart();
        EXPECT_EQ(storedCounts(), range(first, first + 2));
        EXPECT_EQ(mark(), before + 3);
    }
}

}  // namespace
}  // namespace tankgate::test

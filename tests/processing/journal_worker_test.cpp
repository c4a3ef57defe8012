// The worker with the reading journal behind it, on a real database file: it takes the records
// through the journal's cursor, batches are stored with the journal's mark in one transaction, a
// start stores exactly what was answered and not stored, and a database that refuses writes loses
// nothing and stores nothing twice while nothing waits in memory.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "../core/file_size_limit.h"
#include "core/file_writes.h"
#include "core/reading_journal.h"
#include "storage/db_sql_handle.h"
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
    // The worker's passes until `n` reports are stored or `passes` are done.
    void passUntilStored(std::size_t n, int passes = 20) {
        for (int i = 0; i < passes && storedCounts().size() < n; ++i) worker_.pass(std::chrono::milliseconds(0));
        settle();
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
        journal_->admit(records);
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
        const std::size_t waiting = again.recover(stored);
        handleDataThread next(config_, dataQueue_, alarmQueue_, log_, "handleData", db_, cloud_.seams(), clock_);
        next.useJournal(again, stored, waiting);
        next.catchUp(std::chrono::seconds(30));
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
    EXPECT_TRUE(worker_.storeBatch(journal_->next(4)));
    settle();
    EXPECT_EQ(storedCounts(), range(1, 4));
    EXPECT_EQ(mark(), 4);  // committed with the rows

    // Killed here: 5 and 6 were answered, they wait in the journal only.
    restart();
    EXPECT_EQ(storedCounts(), range(1, 6));
    EXPECT_EQ(mark(), 6);
    EXPECT_EQ(replayedMark_, 6u);
    EXPECT_EQ(journalSize_, ReadingJournal::headerBytes);  // all stored: emptied
    EXPECT_NE(errorLogText().find("2 answered reports not stored before the last stop are stored now"), std::string::npos)
        << errorLogText();

    // Another start finds nothing to do.
    restart();
    EXPECT_EQ(storedCounts(), range(1, 6));
}

// Many passes' records wait in the journal (the worker was slower than the line): the worker takes
// them in order, in batches, and nothing else holds them.
TEST_F(JournalWorkerTest, WaitingRecordsAreStoredFromTheJournalInOrder) {
    for (int i = 0; i < 10; ++i) admit(1 + 100 * i, 100);
    passUntilStored(1000, 10);
    const auto stored = storedCounts();
    ASSERT_EQ(stored.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
    EXPECT_EQ(mark(), 1000);
    EXPECT_EQ(journal_->waitingInFile(), 0u);
    EXPECT_EQ(dataQueue_.size(), 0u);
}

// While the database refuses writes the records wait in the journal, not in memory; all of them are
// stored once, in order, when the database is back.
TEST_F(JournalWorkerTest, WhileTheDatabaseRefusesRecordsWaitOnDiskNotInMemory) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db_.path().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    admit(1, 3);
    worker_.pass(std::chrono::milliseconds(0));  // refused after the busy wait
    admit(4, 10);
    EXPECT_TRUE(worker_.backlog().empty());
    EXPECT_EQ(journal_->waitingInFile(), 13u);
    EXPECT_EQ(journal_->waitingInMemory(), 0u);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    // Taken again after the back-off (a fraction of a second).
    for (int i = 0; i < 150 && storedCounts().size() < 13; ++i) {
        worker_.pass(std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    settle();
    EXPECT_EQ(storedCounts(), range(1, 13));
    EXPECT_EQ(mark(), 13);
}

// The disk fills while a batch is written: nothing of the batch is stored, nothing is marked, and
// once writes are accepted again every record is stored once, in order.
TEST_F(JournalWorkerTest, BatchThatFailsHalfWayIsStoredWholeLater) {
    ignoreFileSizeSignal();
    admit(1, 2);
    EXPECT_TRUE(worker_.storeBatch(journal_->next(100)));  // the file and its write-ahead log as they run
    settle();
    const std::string wal = db_.path() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(wal));
    admit(3, 40);
    {
        FileSizeLimit limit(std::filesystem::file_size(wal));
        EXPECT_FALSE(worker_.storeBatch(journal_->next(100)));
    }
    settle();
    EXPECT_EQ(storedCounts(), range(1, 2));
    EXPECT_EQ(mark(), 2);
    EXPECT_TRUE(worker_.backlog().empty());
    EXPECT_EQ(journal_->waitingInFile(), 40u);

    EXPECT_TRUE(worker_.catchUp(std::chrono::seconds(5)));
    settle();
    EXPECT_EQ(storedCounts(), range(1, 42));
    EXPECT_EQ(mark(), 42);
}

// A frame to be forwarded is journalled with its pass, then written to the cloud outbox
// (rowdata_send, in flight) in the transaction of the batch that stores it, and only then sent,
// with its row: its acknowledgement deletes the row, silence leaves it for the re-send, a crash
// leaves it for the next start. A refused batch sends nothing and keeps nothing.
TEST_F(JournalWorkerTest, ForwardedFramesAreInTheOutboxBeforeTheyAreSent) {
    const Bytes frame = {0x40, 0x02, 0x12, 0x34, 0xB2, 'o', '5', 0xFF, 0x01};
    auto admitFrame = [&] {
        std::vector<Record> records{Record{{std::string(ReadingJournal::cloudFrameKey), frame}}};
        journal_->admit(records);
    };
    auto outbox = [&] { return query("SELECT id, content, is_send FROM rowdata_send ORDER BY id"); };

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db_.path().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    admit(1, 1);
    admitFrame();
    EXPECT_FALSE(worker_.storeBatch(journal_->next(100)));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(cloud_.sent().empty());
    EXPECT_TRUE(outbox().empty());

    EXPECT_TRUE(worker_.catchUp(std::chrono::seconds(5)));
    settle();
    EXPECT_EQ(storedCounts(), range(1, 1));
    const Rows rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("content"), Value(toHex(frame)));
    EXPECT_EQ(rows[0].get("is_send"), Value("L"));
    const auto sent = cloud_.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame, frame);
    EXPECT_EQ(sent[0].rowId, rows[0].get("id").asInt());
    // Not offered to the re-send rounds while its live send runs; after a crash it is.
    DBSqlHandle sql(db_);
    EXPECT_TRUE(sql.storedFramesBelow(1 << 30, 10)->empty());
    sql.releaseLiveFrames();
    EXPECT_EQ(sql.storedFramesBelow(1 << 30, 10)->size(), 1u);
}

// The mark goes in with the batch's rows, in one commit: a disk that fills between a commit of the
// rows and one of the mark would leave rows stored above the mark, stored again at the next start.
// The limit lets through exactly one frame less than the batch's whole commit needs, as measured on
// a twin of the same files.
TEST_F(JournalWorkerTest, MarkIsCommittedWithTheRowsNotAfterThem) {
    ignoreFileSizeSignal();
    auto batches = [&](ReadingJournal& journal, handleDataThread& worker, std::optional<std::uintmax_t> limit,
                       const std::string& wal) {
        for (auto [first, count] : {std::pair{1, 2}, std::pair{3, 40}}) {
            std::vector<Record> records;
            for (int i = first; i < first + count; ++i) {
                Record r = o2("2010" + std::to_string(i));
                r.set("cnt", i);
                records.push_back(std::move(r));
            }
            journal.admit(records);
            std::optional<FileSizeLimit> cap;
            if (limit && first == 3) cap.emplace(*limit);
            worker.storeBatch(journal.next(100));
        }
        return std::filesystem::file_size(wal);
    };
    std::uintmax_t whole = 0;
    {
        BaseFolder twin;
        DBUtil db(twin.dbPath(), log_);
        ReadingJournal journal(twin.str() + "/bin/readings.journal", log_);
        journal.recover(0);
        handleDataThread worker(config_, dataQueue_, alarmQueue_, log_, "handleData", db, cloud_.seams(), clock_);
        worker.useJournal(journal, 0);
        whole = batches(journal, worker, std::nullopt, twin.dbPath() + "-wal");
        worker.waitForTasks(std::chrono::seconds(10));
        DBUtil::closeThreadConnections();
    }
    batches(*journal_, worker_, whole - 1, db_.path() + "-wal");
    settle();
    EXPECT_EQ(storedCounts(), range(1, 2));  // the second batch whole or not at all
    EXPECT_EQ(mark(), 2);
    restart();
    EXPECT_EQ(storedCounts(), range(1, 42));  // each once
    EXPECT_EQ(mark(), 42);
}

// A mark the file cannot take for a reason that will not pass (here its table is gone): the batch
// is rolled back whole and handled as a refused one, never committed without its mark (which would
// store its records again at the next start). Once the mark can be written they are stored once.
TEST_F(JournalWorkerTest, BatchWhoseMarkCannotBeWrittenIsNotStored) {
    admit(1, 2);
    EXPECT_TRUE(worker_.storeBatch(journal_->next(100)));
    exec("DROP TABLE journal_mark");
    admit(3, 3);
    EXPECT_FALSE(worker_.storeBatch(journal_->next(100)));
    settle();
    EXPECT_EQ(storedCounts(), range(1, 2));
    EXPECT_EQ(journal_->waitingInFile(), 3u);
    EXPECT_NE(errorLogText().find("the stored mark of the reading journal cannot be written"), std::string::npos)
        << errorLogText();

    exec("CREATE TABLE journal_mark (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL)");
    exec("INSERT INTO journal_mark (id, seq) VALUES (1, 2)");
    EXPECT_TRUE(worker_.catchUp(std::chrono::seconds(5)));
    settle();
    EXPECT_EQ(storedCounts(), range(1, 5));
    EXPECT_EQ(mark(), 5);
    restart();
    EXPECT_EQ(storedCounts(), range(1, 5));
}

// A batch's window notices go to the console once it is committed, from one thread: one refresh
// (the console's refresh shows everything) and every alarm notice in the order of the reports. A
// batch rolled back notices nothing: it is taken again, and notices then.
TEST_F(JournalWorkerTest, BatchNoticesTheConsoleOnceItIsCommitted) {
    FakeMainWindow window;
    const Record settings{{"vessol_no", "V1"},          {"pressure_stand_full", 3.5},   {"pressure_alarm", "0.2,1.6"},
                          {"temperature_alarm", "-200,-100"}, {"capacitance_stand", "100,200,300"},
                          {"liquid_alarm", "10,90"},    {"last_fill_time", 1690000000}, {"pressure_status", 0},
                          {"temperature_status", 0},    {"percent_status", 0}};
    addDevice("20123456", settings, "0010203");
    addDevice("20123457", settings, "0010204");
    std::vector<Record> pass{o2("20123456", 50.0, 2.0), o2("20123457"), o2("20123457", 50.0, 2.0)};
    journal_->admit(pass);

    exec("ALTER TABLE journal_mark RENAME TO journal_mark_away");  // the mark cannot be written
    EXPECT_FALSE(worker_.storeBatch(journal_->next(100)));
    settle();
    EXPECT_TRUE(window.messages().empty());

    exec("ALTER TABLE journal_mark_away RENAME TO journal_mark");
    EXPECT_TRUE(worker_.catchUp(std::chrono::seconds(5)));
    settle();
    using M = FakeMainWindow::Message;
    EXPECT_EQ(window.messages(), (std::vector<M>{{50075, 123456, 123456}, {50076, 123456, 123456}, {50076, 123457, 123457}}));
    EXPECT_EQ(rowOf("20123457").get("pressure_confirm"), Value(1));
}

// Another program holds the database's write lock (each refused attempt waits out the 5 s busy
// time): the reports wait, the mark stays, and once the lock is gone each is stored once, whether
// the worker writes them or the next start does.
TEST_F(JournalWorkerTest, LockedDatabaseLosesNothingAndStoresNothingTwice) {
    for (const bool stoppedWhileLocked : {false, true}) {
        SCOPED_TRACE(stoppedWhileLocked ? "stopped while locked" : "written when the lock went");
        exec("DELETE FROM his_data");
        exec("DELETE FROM realtime_data");
        const long long before = mark();
        const int first = static_cast<int>(before) + 1;

        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(db_.path().c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        admit(first, 3);
        EXPECT_FALSE(worker_.storeBatch(journal_->next(100)));
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        EXPECT_EQ(mark(), before);

        if (stoppedWhileLocked) {
            restart();
        } else {
            EXPECT_TRUE(worker_.catchUp(std::chrono::seconds(5)));
            settle();
        }
        EXPECT_EQ(storedCounts(), range(first, first + 2));
        EXPECT_EQ(mark(), before + 3);
    }
}

}  // namespace
}  // namespace tankgate::test

// The reading journal on real files: what goes in comes back at the next start, a torn tail is cut,
// a full data_queue leaves records waiting in the journal in order, and a journal that cannot be
// written still lets every record through (in memory) and says so once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error_log.h"
#include "core/file_writes.h"
#include "core/reading_journal.h"
#include "file_size_limit.h"
#include "test_support.h"

namespace tankgate::test {
namespace {

class JournalTest : public ::testing::Test {
protected:
    std::string path() const { return dir_.str() + "/readings.journal"; }
    std::uintmax_t fileSize() const { return std::filesystem::file_size(path()); }

    static Record reading(int n) {
        return {{"uri", "o2"},          {"product_id", "2010" + std::to_string(n)}, {"cnt", n},
                {"percent", 50.25 + n}, {"lng", "121.5"},                           {"none", nullptr},
                {"raw", Bytes{0x00, 0xFF, static_cast<std::uint8_t>(n)}}};
    }
    // The records of one reader pass, admitted; gives what went on the queue.
    std::vector<Record> pass(ReadingJournal& j, DataQueue& q, int first, int count) {
        std::vector<Record> records;
        for (int i = 0; i < count; ++i) records.push_back(reading(first + i));
        j.admit(records, q);
        std::vector<Record> queued;
        while (auto r = q.tryTake()) queued.push_back(std::move(*r));
        return queued;
    }
    static std::vector<long long> counts(const std::vector<Record>& records) {
        std::vector<long long> out;
        for (const auto& r : records) out.push_back(r.get("cnt").asInt());
        return out;
    }
    static std::vector<long long> counts(const std::vector<ReadingJournal::Entry>& entries) {
        std::vector<long long> out;
        for (const auto& e : entries) out.push_back(e.record.get("cnt").asInt());
        return out;
    }

    TempDir dir_;
    ErrorLog log_{dir_.str() + "/error.log"};
};

TEST_F(JournalTest, RecordsComeBackWholeAboveTheStoredMark) {
    {
        ReadingJournal j(path(), log_);
        EXPECT_TRUE(j.recover(0).empty());
        DataQueue q;
        auto queued = pass(j, q, 1, 3);
        ASSERT_EQ(queued.size(), 3u);
        EXPECT_EQ(ReadingJournal::seqOf(queued[0]), 1u);
        EXPECT_EQ(ReadingJournal::seqOf(queued[2]), 3u);
        pass(j, q, 4, 2);
    }
    ReadingJournal again(path(), log_);
    auto above = again.recover(3);
    ASSERT_EQ(counts(above), (std::vector<long long>{4, 5}));
    Record expected = reading(4);
    expected.set(ReadingJournal::seqKey, 4);
    EXPECT_EQ(above[0].record, expected);  // every kind of value, as it went in
    // Numbering goes on above what the file holds.
    DataQueue q;
    EXPECT_EQ(ReadingJournal::seqOf(pass(again, q, 6, 1).at(0)), 6u);
    // A stored mark above the file (the file was emptied): numbering goes on above the mark.
    ReadingJournal third(path(), log_);
    EXPECT_TRUE(third.recover(40).empty());
    EXPECT_EQ(ReadingJournal::seqOf(pass(third, q, 7, 1).at(0)), 41u);
}

// A kill in the middle of a write leaves part of an entry; damage to the last entry reads the same.
TEST_F(JournalTest, TornOrDamagedTailIsCutAndTheJournalGoesOn) {
    struct Case {
        const char* name;
        std::function<void(const std::string&, std::uintmax_t goodSize, std::uintmax_t fullSize)> damage;
    };
    const std::vector<Case> cases = {
        {"header cut", [](const std::string& p, auto good, auto) { std::filesystem::resize_file(p, good + 5); }},
        {"payload cut", [](const std::string& p, auto, auto full) { std::filesystem::resize_file(p, full - 1); }},
        {"payload byte changed",
         [](const std::string& p, auto, auto full) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(full - 3));
             f.put('\x7e');
         }},
        {"zeros after the end",
         [](const std::string& p, auto, auto full) { std::filesystem::resize_file(p, full + 4096); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path());
        std::uintmax_t good = 0, full = 0;
        {
            ReadingJournal j(path(), log_);
            j.recover(0);
            DataQueue q;
            pass(j, q, 1, 2);
            good = fileSize();
            pass(j, q, 3, 1);
            full = fileSize();
        }
        c.damage(path(), good, full);
        const bool lastKept = std::string(c.name) == "zeros after the end";
        {
            ReadingJournal j(path(), log_);
            auto entries = j.recover(0);
            EXPECT_EQ(counts(entries), lastKept ? (std::vector<long long>{1, 2, 3}) : (std::vector<long long>{1, 2}));
            EXPECT_EQ(fileSize(), lastKept ? full : good);
            DataQueue q;
            pass(j, q, 9, 1);  // written behind the good entries, so it is read back too
        }
        ReadingJournal j(path(), log_);
        auto entries = j.recover(0);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().record.get("cnt"), Value(9));
    }
}

TEST_F(JournalTest, PastTheQueueBoundRecordsWaitInTheJournalInOrder) {
    ReadingJournal j(path(), log_);
    j.recover(0);
    DataQueue q;
    q.setCapacity(2);
    std::vector<Record> first;
    for (int i = 1; i <= 5; ++i) first.push_back(reading(i));
    j.admit(first, q);
    EXPECT_EQ(q.size(), 2u);
    EXPECT_TRUE(j.hasWaiting());
    EXPECT_EQ(j.firstWaitingSeq(), 3u);

    // The queue has room again, but later records still wait behind the earlier ones.
    auto taken = q.tryTake();
    std::vector<Record> second{reading(6)};
    j.admit(second, q);
    EXPECT_EQ(q.size(), 1u);

    EXPECT_EQ(counts(j.takeWaiting(2)), (std::vector<long long>{3, 4}));
    EXPECT_EQ(j.firstWaitingSeq(), 5u);
    EXPECT_EQ(counts(j.takeWaiting(100)), (std::vector<long long>{5, 6}));
    EXPECT_FALSE(j.hasWaiting());
    EXPECT_TRUE(j.takeWaiting(100).empty());

    // Caught up: the next pass goes on the queue again.
    q.tryTake();
    std::vector<Record> third{reading(7)};
    j.admit(third, q);
    EXPECT_EQ(counts(std::vector<Record>{*q.tryTake()}), std::vector<long long>{7});
}

TEST_F(JournalTest, EmptiedOnlyWhenEverythingInItIsStored) {
    ReadingJournal j(path(), log_);
    j.recover(0);
    DataQueue q;
    pass(j, q, 1, 3);
    const auto size = fileSize();
    j.stored(2, true);
    EXPECT_EQ(fileSize(), size);  // seq 3 is not stored
    j.stored(3);
    EXPECT_EQ(fileSize(), size);  // small: kept until it grows
    j.stored(3, true);
    EXPECT_EQ(fileSize(), 0u);
    EXPECT_EQ(j.countAbove(0), 0u);

    // A journal opened without a known mark is never emptied in that run.
    pass(j, q, 4, 1);
    ReadingJournal unsure(path(), log_);
    EXPECT_TRUE(unsure.recover(std::nullopt).empty());
    unsure.stored(1000, true);
    EXPECT_GT(fileSize(), 0u);
    EXPECT_EQ(unsure.countAbove(3), 1u);
}

// A full disk: writes fail. Records still reach the queue; one line begins the episode, one ends it;
// nothing half-written stays in the file.
TEST_F(JournalTest, UnwritableJournalLetsRecordsThroughAndSaysSoOncePerEpisode) {
    ignoreFileSizeSignal();  // as the gateway does at its start
    ReadingJournal j(path(), log_);
    j.recover(0);
    DataQueue q;
    pass(j, q, 1, 20);  // larger than the error log will be, which the limit must let through
    const auto good = fileSize();
    {
        FileSizeLimit limit(good + 10);
        EXPECT_EQ(pass(j, q, 21, 3).size(), 3u);
        EXPECT_TRUE(j.failing());
        EXPECT_EQ(pass(j, q, 24, 1).size(), 1u);
    }
    EXPECT_EQ(j.inMemoryOnly(), 4u);
    EXPECT_EQ(fileSize(), good);
    std::string text = readFile(dir_.str() + "/error.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("cannot be written"), std::string::npos) << text;

    EXPECT_EQ(pass(j, q, 25, 1).size(), 1u);
    EXPECT_FALSE(j.failing());
    text = readFile(dir_.str() + "/error.log");
    EXPECT_NE(text.find("is written again; 4 answered reports were kept in memory only"), std::string::npos) << text;
    ReadingJournal reread(path(), log_);
    auto entries = reread.recover(0);
    ASSERT_EQ(entries.size(), 21u);
    EXPECT_EQ(entries.back().record.get("cnt"), Value(25));
    EXPECT_EQ(entries.back().seq, 25u);
}

}  // namespace
}  // namespace tankgate::test

// The reading journal on real files: what goes in comes back through the cursor, at the next start
// too; damage costs at most the damaged entry and is logged once; a journal of another database or
// without a known mark is moved aside; a deleted, read-only, folder or full journal is said once and
// loses nothing that it can keep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/error_log.h"
#include "core/file_writes.h"
#include "core/link_status.h"
#include "core/reading_journal.h"
#include "file_size_limit.h"
#include "test_support.h"

namespace tankgate::test {
namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
public:
    std::string path() const { return dir_.str() + "/readings.journal"; }
    std::uintmax_t fileSize() const { return fs::file_size(path()); }

    static Record reading(int n) {
        return {{"uri", "o2"},          {"product_id", "2010" + std::to_string(n)}, {"cnt", n},
                {"percent", 50.25 + n}, {"lng", "121.5"},                           {"none", nullptr},
                {"raw", Bytes{0x00, 0xFF, static_cast<std::uint8_t>(n)}}};
    }
    // One reader pass of `count` records from `first` on; true when journalled.
    static bool pass(ReadingJournal& j, int first, int count) {
        std::vector<Record> records;
        for (int i = 0; i < count; ++i) records.push_back(reading(first + i));
        return j.admit(records);
    }
    // What the worker takes, all of it, each batch marked stored.
    static std::vector<long long> drain(ReadingJournal& j) {
        std::vector<long long> out;
        for (;;) {
            auto batch = j.next(4);
            if (batch.empty()) return out;
            for (const auto& r : batch) out.push_back(r.get("cnt").asInt());
            j.stored(*ReadingJournal::seqOf(batch.back()));
        }
    }
    static std::vector<long long> range(int from, int to) {
        std::vector<long long> out;
        for (int i = from; i <= to; ++i) out.push_back(i);
        return out;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        std::istringstream in(fs::exists(dir_.str() + "/error.log") ? readFile(dir_.str() + "/error.log") : "");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    std::vector<std::string> linesSince(std::size_t before) const {
        auto all = logLines();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    }
    // Offsets of the entries of the file (whole ones, in order).
    std::vector<std::size_t> entryOffsets() const {
        const std::string bytes = readFile(path());
        std::vector<std::size_t> out;
        for (std::size_t at = ReadingJournal::headerBytes; at + 12 <= bytes.size();) {
            if (bytes.compare(at, 4, "\xA7TGE") != 0) break;
            out.push_back(at);
            const auto len = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 4])) |
                             static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 5])) << 8 |
                             static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 6])) << 16;
            at += 12 + len;
        }
        return out;
    }
    void flipByte(std::size_t at) const {
        std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        const char c = static_cast<char>(f.get());
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(c ^ 0x5a));
    }

    TempDir dir_;
    ErrorLog log_{dir_.str() + "/error.log"};
};

TEST_F(JournalTest, RecordsComeBackThroughTheCursorAboveTheStoredMark) {
    {
        ReadingJournal j(path(), log_, "site-a");
        EXPECT_EQ(j.recover(0), 0u);
        ASSERT_TRUE(pass(j, 1, 3));
        auto batch = j.next(2);
        ASSERT_EQ(batch.size(), 2u);
        EXPECT_EQ(ReadingJournal::seqOf(batch[0]), 1u);
        EXPECT_EQ(j.next(2).size(), 2u);  // the cursor moves only with `stored`
        j.stored(2);
        ASSERT_TRUE(pass(j, 4, 2));
        EXPECT_EQ(j.waitingInFile(), 3u);
    }
    ReadingJournal again(path(), log_, "site-a");
    EXPECT_EQ(again.recover(3), 2u);
    auto above = again.next(10);
    ASSERT_EQ(above.size(), 2u);
    Record expected = reading(4);
    expected.set(ReadingJournal::seqKey, 4);
    EXPECT_EQ(above[0], expected);  // every kind of value, as it went in
    // Numbering goes on above what the file holds.
    ASSERT_TRUE(pass(again, 6, 1));
    EXPECT_EQ(drain(again), range(4, 6));
    // A stored mark above the file: numbering goes on above the mark.
    ReadingJournal third(path(), log_, "site-a");
    EXPECT_EQ(third.recover(40), 0u);
    pass(third, 7, 1);
    EXPECT_EQ(ReadingJournal::seqOf(third.next(1).at(0)), 41u);
    EXPECT_TRUE(logLines().empty());
}

// Every kind of damage costs at most the damaged entry, says so in one line, and the journal goes
// on: entries after the damage are replayed, and those written after the start come after them.
TEST_F(JournalTest, DamageCostsAtMostTheDamagedEntryAndIsLoggedOnce) {
    struct Case {
        const char* name;
        std::function<void(JournalTest&, const std::vector<std::size_t>& offsets, std::uintmax_t end)> damage;
        std::vector<long long> kept;
        const char* line;  // in the one log line; none: no line
    };
    const std::vector<Case> cases = {
        {"torn header of the last entry",
         [](JournalTest& t, const auto& o, auto) { fs::resize_file(t.path(), o[5] + 5); },
         range(1, 5), "unfinished entry at its end"},
        {"torn payload of the last entry",
         [](JournalTest& t, const auto& o, auto) { fs::resize_file(t.path(), o[5] + 20); },
         range(1, 5), "unfinished entry at its end"},
        {"byte flipped in the first entry", [](JournalTest& t, const auto& o, auto) { t.flipByte(o[0] + 30); },
         range(2, 6), "1 damaged place(s) skipped"},
        {"byte flipped in a middle entry", [](JournalTest& t, const auto& o, auto) { t.flipByte(o[2] + 30); },
         (std::vector<long long>{1, 2, 4, 5, 6}), "1 damaged place(s) skipped"},
        {"marker of a middle entry damaged", [](JournalTest& t, const auto& o, auto) { t.flipByte(o[3]); },
         (std::vector<long long>{1, 2, 3, 5, 6}), "1 damaged place(s) skipped"},
        {"byte flipped in the last entry", [](JournalTest& t, const auto& o, auto) { t.flipByte(o[5] + 30); },
         range(1, 5), "unfinished entry at its end"},
        {"garbage after the end",
         [](JournalTest& t, const auto&, auto end) {
             std::fstream f(t.path(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(end));
             f << "garbage that is no entry";
         },
         range(1, 6), "unfinished entry at its end"},
        {"cut in the middle",
         [](JournalTest& t, const auto& o, auto) { fs::resize_file(t.path(), o[3] + 40); },
         range(1, 3), "unfinished entry at its end"},
        {"zero bytes", [](JournalTest& t, const auto&, auto) { fs::resize_file(t.path(), 0); }, {}, "is empty (0 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path());
        const std::size_t before = logLines().size();
        std::uintmax_t end = 0;
        {
            ReadingJournal j(path(), log_, "site-a");
            j.recover(0);
            pass(j, 1, 3);
            pass(j, 4, 3);
        }
        const auto offsets = entryOffsets();
        ASSERT_EQ(offsets.size(), 6u);
        {
            const std::string bytes = readFile(path());
            const auto len = static_cast<std::size_t>(static_cast<unsigned char>(bytes[offsets[5] + 4])) |
                             static_cast<std::size_t>(static_cast<unsigned char>(bytes[offsets[5] + 5])) << 8;
            end = offsets[5] + 12 + len;
        }
        c.damage(*this, offsets, end);
        {
            ReadingJournal j(path(), log_, "site-a");
            j.recover(0);
            pass(j, 9, 1);  // written behind the good entries, so it is read back too
            auto kept = c.kept;
            kept.push_back(9);
            EXPECT_EQ(drain(j), kept);
        }
        const auto lines = linesSince(before);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(path()), std::string::npos) << lines[0];
        // Damage below the stored mark is of stored entries: the next start says nothing of it.
        ReadingJournal j(path(), log_, "site-a");
        j.recover(c.kept.size() + 1);
        EXPECT_EQ(linesSince(before).size(), 1u) << ::testing::PrintToString(linesSince(before));
    }
}

// A journal of another database (a reinstall, a purge's leftovers) or one whose stored mark cannot
// be read is not replayed; it is moved aside whole, with one line naming both files.
TEST_F(JournalTest, ForeignOrUnmarkedJournalIsMovedAsideAndNotReplayed) {
    struct Case {
        const char* name;
        std::string identity;
        std::optional<std::uint64_t> mark;
        const char* suffix;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"another database", "site-b", 0, ".foreign-", "belongs to another database (identity site-a"},
        {"mark unknown", "site-a", std::nullopt, ".unreplayed-", "the stored mark of the database cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().filename() != "error.log") fs::remove_all(e.path());
        const std::size_t before = logLines().size();
        {
            ReadingJournal j(path(), log_, "site-a");
            j.recover(0);
            pass(j, 1, 3);
        }
        const std::string bytes = readFile(path());
        ReadingJournal j(path(), log_, c.identity);
        EXPECT_EQ(j.recover(c.mark), 0u);
        EXPECT_TRUE(j.next(10).empty());
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().filename().string().find(c.suffix) != std::string::npos) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0]), bytes);  // kept byte for byte
        const auto lines = linesSince(before);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(path()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(aside[0].string()), std::string::npos) << lines[0];
        // The new journal goes on above both.
        ASSERT_TRUE(pass(j, 4, 1));
        EXPECT_EQ(drain(j), std::vector<long long>{4});
        EXPECT_FALSE(j.failing());
    }
    // A journal without entries is not moved aside for an unknown mark: nothing in it is unknown.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        if (e.path().filename() != "error.log") fs::remove_all(e.path());
    const std::size_t before = logLines().size();
    { ReadingJournal(path(), log_, "site-a").recover(0); }
    ReadingJournal j(path(), log_, "site-a");
    EXPECT_EQ(j.recover(std::nullopt), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(linesSince(before).size(), 0u);
}

// Deleted while the gateway runs: the next pass makes it again with what it held.
TEST_F(JournalTest, DeletedJournalIsMadeAgainWithWhatItHeld) {
    {
        ReadingJournal j(path(), log_, "site-a");
        j.recover(0);
        pass(j, 1, 3);
        j.next(1);
        j.stored(1);
        fs::remove(path());
        ASSERT_TRUE(pass(j, 4, 1));
        ASSERT_TRUE(fs::exists(path()));
        EXPECT_EQ(j.waitingInFile(), 3u);
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("was deleted while the gateway runs: it is made again with the 2 answered reports"),
              std::string::npos)
        << lines[0];
    ReadingJournal again(path(), log_, "site-a");
    EXPECT_EQ(again.recover(1), 3u);
    EXPECT_EQ(drain(again), range(2, 4));
}

// A journal that cannot be written at all: what it holds is still replayed, new records are kept
// in memory (and taken by the worker in order), one line says so, and the header's flag shows it.
TEST_F(JournalTest, ReadOnlyOrFolderJournalKeepsRecordsInMemoryAndSaysSoOnce) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "read-only");
        if (!folder && ::geteuid() == 0) continue;  // root writes a read-only file
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().filename() != "error.log") fs::remove_all(e.path());
        const std::size_t before = logLines().size();
        if (folder) {
            fs::create_directory(path());
        } else {
            ReadingJournal j(path(), log_, "site-a");
            j.recover(0);
            pass(j, 1, 2);
            fs::permissions(path(), fs::perms::owner_read | fs::perms::group_read);
        }
        ReadingJournal j(path(), log_, "site-a");
        EXPECT_EQ(j.recover(0), folder ? 0u : 2u);
        EXPECT_FALSE(pass(j, 3, 2));
        EXPECT_FALSE(pass(j, 5, 1));
        EXPECT_TRUE(j.failing());
        EXPECT_TRUE(LinkStatus::global().snapshot().problem(LinkStatus::Problem::Journal).raised);
        EXPECT_EQ(j.waitingInMemory(), 3u);
        EXPECT_EQ(drain(j), folder ? range(3, 5) : range(1, 5));
        const auto lines = linesSince(before);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(folder ? "it is a folder" : "cannot be opened for writing"), std::string::npos) << lines[0];
        fs::permissions(path(), fs::perms::owner_all);
    }
}

// Sets or clears the immutable flag (root only); false when the file system cannot.
bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// A torn tail that cannot be cut at start (the file cannot be written then) is cut before the
// first write once it can be: nothing lands behind the damage.
TEST_F(JournalTest, TornTailThatCouldNotBeCutIsCutBeforeTheNextWrite) {
    {
        ReadingJournal j(path(), log_, "site-a");
        j.recover(0);
        pass(j, 1, 3);
    }
    const auto offsets = entryOffsets();
    {
        std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offsets[2] + 20));
        f << std::string(2000, 'x');  // the last entry torn, longer than any later write
    }
    if (!setImmutable(path(), true)) GTEST_SKIP() << "the immutable flag needs root and ext2/3/4";
    ReadingJournal j(path(), log_, "site-a");
    EXPECT_EQ(j.recover(0), 2u);
    EXPECT_TRUE(j.failing());
    EXPECT_FALSE(pass(j, 4, 1));  // kept in memory
    ASSERT_TRUE(setImmutable(path(), false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the journal is tried again once a second
    EXPECT_TRUE(pass(j, 5, 1));
    EXPECT_FALSE(j.failing());
    EXPECT_EQ(drain(j), (std::vector<long long>{1, 2, 4, 5}));
    const std::size_t before = logLines().size();
    ReadingJournal again(path(), log_, "site-a");
    EXPECT_EQ(again.recover(0), 3u);  // 1, 2 and 5: nothing behind damage, nothing torn
    EXPECT_EQ(drain(again), (std::vector<long long>{1, 2, 5}));
    EXPECT_EQ(linesSince(before).size(), 0u) << ::testing::PrintToString(linesSince(before));
}

// A full disk: space is allocated ahead, so a pass fails whole or not at all. Records of failed
// passes are kept in memory and answered; the journal is written again as soon as there is space,
// without a restart, and the worker takes everything in order.
TEST_F(JournalTest, FullDiskKeepsRecordsInMemoryAndTheJournalComesBackWithoutARestart) {
    ignoreFileSizeSignal();  // as the gateway does at its start
    ReadingJournal j(path(), log_, "site-a");
    j.recover(0);
    ASSERT_TRUE(pass(j, 1, 3));
    const auto allocated = fileSize();
    EXPECT_EQ(allocated % ReadingJournal::allocateBytes, 0u);  // allocated ahead, not per pass
    EXPECT_EQ(drain(j), range(1, 3));
    j.stored(3, true);
    {
        FileSizeLimit limit(1024);  // the header fits, the next allocation does not
        EXPECT_FALSE(pass(j, 4, 2));
        EXPECT_FALSE(pass(j, 6, 1));
        EXPECT_TRUE(j.failing());
    }
    EXPECT_EQ(j.inMemoryOnly(), 3u);
    ASSERT_TRUE(pass(j, 7, 1));
    EXPECT_FALSE(j.failing());
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("cannot be written"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("is written again; 3 answered reports were kept in memory only"), std::string::npos)
        << lines[1];
    EXPECT_EQ(drain(j), range(4, 7));
}

TEST_F(JournalTest, EmptiedOnlyWhenEverythingInItIsStored) {
    ReadingJournal j(path(), log_, "site-a");
    j.recover(0);
    pass(j, 1, 3);
    const auto size = fileSize();
    j.next(2);
    j.stored(2, true);
    EXPECT_EQ(fileSize(), size);  // seq 3 is not stored
    j.next(2);
    j.stored(3);
    EXPECT_EQ(fileSize(), size);  // small: kept until it grows
    j.stored(3, true);
    EXPECT_EQ(fileSize(), ReadingJournal::headerBytes);
    EXPECT_EQ(j.waitingInFile(), 0u);
    pass(j, 4, 1);
    ReadingJournal again(path(), log_, "site-a");
    EXPECT_EQ(again.recover(3), 1u);
}

}  // namespace
}  // namespace tankgate::test

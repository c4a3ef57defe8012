// The logs against floods and clock jumps: repeated notes bounded per episode, long messages
// cut, the error log bounded in size, and rotation that neither stops nor deletes on a jump.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error_log.h"
#include "core/rotating_log.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> messages(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& l : readLines(path)) out.push_back(l.substr(l.find(" - ") + 3));
    return out;
}

std::vector<std::string> rotatedFiles(const fs::path& folder, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(name + ".", 0) == 0) out.push_back(n);
    }
    return out;
}

void noteFromOnePlace(ErrorLog& log, const std::string& text) { log.boundedNote(text); }

// A flood of one note: five lines, then one line with the count when the flood has ended, also
// when the log closes during the flood. Other entries are not held back meanwhile.
TEST(ErrorLogBounds, RepeatedNoteIsWrittenFiveTimesThenCountedOnceItsEpisodeEnds) {
    for (const bool endsByQuiet : {true, false}) {
        SCOPED_TRACE(endsByQuiet);
        TempDir dir;
        const std::string path = dir.str() + "/error.log";
        ManualClock clock;
        {
            ErrorLog log(path, clock);
            for (int i = 0; i < 1000; ++i) {
                noteFromOnePlace(log, "noise " + std::to_string(i));
                if (i == 500) log.infoLog("another note");
                clock.advance(0.005);
            }
            if (endsByQuiet) {
                clock.advance(ErrorLog::kQuiet);
                log.infoLog("after the flood");
            }
        }
        auto lines = messages(path);
        ASSERT_EQ(lines.size(), endsByQuiet ? 8u : 7u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i], "noise " + std::to_string(i));
        EXPECT_EQ(lines[5], "another note");
        EXPECT_EQ(lines[6].rfind("995 more lines of log_bounds_test.cpp:", 0), 0u) << lines[6];
        EXPECT_NE(lines[6].find(" left out in 5 s; the last: noise 999"), std::string::npos) << lines[6];
        if (endsByQuiet) {
            EXPECT_EQ(lines[7], "after the flood");
        }
    }
}

// The count line comes once the flood has been quiet for kQuiet, at the next look, with no other
// entry needed.
void noteOfAKind(ErrorLog& log, const std::string& kind) { log.boundedNote(kind + " and its quote", kind); }

// Notes of one place told apart by kind: each kind is bounded on its own, so a note of another
// kind is written after any number of repeats of one; the kinds of one place share a bound.
TEST(ErrorLogBounds, NotesOfAnotherKindAreWrittenAndAllKindsOfAPlaceShareABound) {
    TempDir dir;
    const std::string path = dir.str() + "/error.log";
    ManualClock clock;
    {
        ErrorLog log(path, clock);
        for (int i = 0; i < 8; ++i) noteOfAKind(log, "count:5");
        noteOfAKind(log, "count:28");
        for (int i = 0; i < 100; ++i) noteOfAKind(log, "count:" + std::to_string(1000 + i));
    }
    const auto lines = messages(path);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "count:5 and its quote"), 5);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "count:28 and its quote"), 1);
    ASSERT_EQ(lines.size(), std::size_t(ErrorLog::kVerbatimKinds) + 2);
    int counted = 0;
    for (const auto& l : lines) {
        if (l.find("3 more lines of log_bounds_test.cpp:") == 0 && l.find(" (count:5) left out") != std::string::npos)
            ++counted;
        if (l.find("56 more lines of log_bounds_test.cpp:") == 0 && l.find("; the last: count:1099 and its quote") != std::string::npos)
            ++counted;
    }
    EXPECT_EQ(counted, 2);
}

TEST(ErrorLogBounds, EndedEpisodeIsCountedAtTheNextLook) {
    TempDir dir;
    const std::string path = dir.str() + "/error.log";
    ManualClock clock;
    ErrorLog log(path, clock);
    for (int i = 0; i < 7; ++i) noteFromOnePlace(log, "noise");
    log.closeEndedEpisodes();
    EXPECT_EQ(messages(path).size(), 5u);  // still under way
    clock.advance(ErrorLog::kQuiet);
    log.closeEndedEpisodes();
    const auto lines = messages(path);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5].rfind("2 more lines of log_bounds_test.cpp:", 0), 0u) << lines[5];
}

TEST(ErrorLogBounds, NoteAfterAQuietSpellStartsANewEpisode) {
    TempDir dir;
    const std::string path = dir.str() + "/error.log";
    ManualClock clock;
    ErrorLog log(path, clock);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) noteFromOnePlace(log, "burst");
        clock.advance(ErrorLog::kQuiet + 1);
    }
    EXPECT_EQ(messages(path).size(), 12u);  // never more than five at once: nothing left out
}

TEST(ErrorLogBounds, LongMessageKeepsItsFirstBytesAndSaysItsLength) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"at the bound", std::string(ErrorLog::kMaxMessageBytes, 'x'), std::string(ErrorLog::kMaxMessageBytes, 'x')},
        {"one byte over", std::string(ErrorLog::kMaxMessageBytes + 1, 'x'),
         std::string(256, 'x') + "\xE2\x80\xA6 (2049 bytes)"},
        // 255 ASCII bytes and then three-byte characters: the cut does not split one.
        {"inside a character", std::string(255, 'a') + [] {
             std::string s;
             for (int i = 0; i < 700; ++i) s += "\xE5\x86\x85";
             return s;
         }(),
         std::string(255, 'a') + "\xE2\x80\xA6 (2355 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ErrorLog log(dir.str() + "/error.log");
        log.infoLog(c.text);
        log.errorLog(c.text);
        const auto lines = messages(dir.str() + "/error.log");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.expected);
        EXPECT_EQ(lines[1].substr(lines[1].find("] - ") + 4), c.expected);
    }
}

// A log with a size bound rotates when the next line would pass it and keeps only its newest
// rotated files.
TEST(ErrorLogBounds, SizeBoundRotatesAndKeepsAFewFiles) {
    TempDir dir;
    const std::string path = dir.str() + "/error.log";
    ManualClock clock;
    RotatingLog log(path, Rotation("D", 60), RotatingLog::Style::Error, clock, LogBounds{1000, 3});
    const std::string message(77, 'm');  // 100-byte lines with the time stamp and separator
    for (int i = 0; i < 200; ++i) {
        log.write(message);
        clock.advance(1);  // every rotated file gets a name of its own
    }
    EXPECT_LE(fs::file_size(path), 1000u);
    const auto rotated = rotatedFiles(dir.path(), "error.log");
    ASSERT_EQ(rotated.size(), 3u);
    for (const auto& name : rotated) EXPECT_EQ(fs::file_size(dir.path() / name), 1000u) << name;
}

// The wall clock jumps a year ahead and comes back: the data log rotated then still rotates a
// period later in real time, and no rotated file is deleted by the jumped clock.
TEST(RotationOnClockJumps, JumpNeitherStopsRotationNorDeletesOldFiles) {
    TempDir dir;
    const std::string path = dir.str() + "/data.log";
    ManualClock clock(1717243200.0);  // 2024-06-01 12:00 UTC
    const fs::path kept = dir.path() / "data.log.20240520";
    writeFile(kept, "x\n");
    const utimbuf tenDaysAgo{static_cast<time_t>(clock.now() - 10 * 86400), static_cast<time_t>(clock.now() - 10 * 86400)};
    ASSERT_EQ(::utime(kept.c_str(), &tenDaysAgo), 0);

    RotatingLog log(path, Rotation("D", 1, 90), RotatingLog::Style::Data, clock);
    log.write("before");
    clock.jump(365 * 86400.0);
    log.write("during the jump");  // rotates: the wall clock says a period has ended
    EXPECT_TRUE(fs::exists(kept)) << "deleted by a clock a year ahead";
    clock.jump(-365 * 86400.0);
    clock.advance(3600);
    log.write("back");
    const auto afterJump = rotatedFiles(dir.path(), "data.log").size();
    clock.advance(86400);
    log.write("a day later");
    EXPECT_EQ(rotatedFiles(dir.path(), "data.log").size(), afterJump + 1);
    EXPECT_EQ(readLines(path).size(), 1u);
    EXPECT_TRUE(fs::exists(kept));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/config_store.h"
#include "core/error_log.h"
#include "core/rotating_log.h"
#include "file_size_limit.h"
#include "std_regex.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;
namespace fs = std::filesystem;

namespace {

// Local midnight-free reference time: 2024-03-01 08:15:02.417 local.
double localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

void setMtime(const std::string& path, double t) {
    utimbuf times{static_cast<time_t>(t), static_cast<time_t>(t)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(Logs, LineForms) {
    TempDir dir;
    ManualClock clock(localTime(2024, 3, 1, 8, 15, 2) + 0.417);
    {
        RotatingLog data(dir.str() + "/data.log", Rotation("D", 7), RotatingLog::Style::Data, clock);
        data.write("first start and the version is 1.0.0");
        ErrorLog errors(dir.str() + "/error.log", clock);
        errors.errorLog("boom");
        errors.infoLog("in: 40 02");
        errors.errorLog(std::runtime_error("数据错误"));
    }
    EXPECT_EQ(readFile(dir.str() + "/data.log"),
              "2024-03-01 08:15:02,417 ==== first start and the version is 1.0.0\n");
    const auto lines = readLines(dir.str() + "/error.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(2024-03-01 08:15:02 - logs_test\.cpp \[line:\d+\] - boom)")))
        << lines[0];
    EXPECT_EQ(lines[1], "2024-03-01 08:15:02 - in: 40 02");
    EXPECT_TRUE(lines[2].ends_with("] - 数据错误")) << lines[2];
}

TEST(Logs, DataLogRotatesAtTheFirstEntryAfterItsPeriod) {
    TempDir dir;
    const std::string path = dir.str() + "/data.log";
    const double lastChange = localTime(2024, 3, 1, 10, 0, 0);
    writeFile(path, "old line\n");
    setMtime(path, lastChange);
    writeFile(path + ".20240301", "an older rotated file of the same name\n");
    writeFile(path + ".20240101", "never deleted\n");

    ManualClock clock(lastChange + 7 * 86400 - 1);
    RotatingLog log(path, Rotation("D", 7), RotatingLog::Style::Data, clock);
    log.write("still in the period");
    EXPECT_EQ(readLines(path).size(), 2u);

    clock.set(lastChange + 7 * 86400 + 5);
    log.write("first of the new period");
    EXPECT_EQ(readFile(path + ".20240301").substr(0, 9), "old line\n");
    EXPECT_EQ(readLines(path + ".20240301").size(), 2u);
    ASSERT_EQ(readLines(path).size(), 1u);
    EXPECT_TRUE(readLines(path)[0].ends_with(" ==== first of the new period"));
    EXPECT_TRUE(fs::exists(path + ".20240101"));

    // The next period is counted from the rotation.
    clock.advance(7 * 86400 - 10);
    log.write("same period");
    EXPECT_EQ(readLines(path).size(), 2u);
}

TEST(Logs, EveryUnitCodeInEitherCaseAndNothingElse) {
    const double monday = localTime(2024, 3, 4, 15, 30, 0);  // a Monday afternoon
    const struct {
        const char* code;
        long long interval;
        double end;
    } cases[] = {
        {"S", 30, monday + 30},
        {"m", 2, monday + 120},
        {"H", 3, monday + 3 * 3600},
        {"d", 7, monday + 7 * 86400},
        {"MIDNIGHT", 1, localTime(2024, 3, 5, 0, 0, 0)},
        {"midnight", 1, localTime(2024, 3, 5, 0, 0, 0)},
        {"W0", 1, localTime(2024, 3, 11, 0, 0, 0)},  // same weekday: the one of next week
        {"w2", 1, localTime(2024, 3, 6, 0, 0, 0)},   // Wednesday
        {"W6", 1, localTime(2024, 3, 10, 0, 0, 0)},  // Sunday
        {"MIDNIGHT", 2, localTime(2024, 3, 6, 0, 0, 0)},
        {"W2", 2, localTime(2024, 3, 13, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rotation(c.code, c.interval).periodEnd(monday), c.end) << c.code;
    }
    for (const char* bad : {"X", "W7", "", "DD", "MIDNIGHTS", "Y"}) {
        EXPECT_THROW(Rotation(bad, 1), RotationError) << bad;
    }
    EXPECT_THROW(Rotation("D", 0), std::invalid_argument);
    EXPECT_THROW(Rotation("D", 7, -1), RotationError);
}

TEST(Logs, PeriodsUpToAHundredYearsAndNoLonger) {
    const double monday = localTime(2024, 3, 4, 15, 30, 0);
    const double hundredYears = 36525.0 * 86400;
    const struct {
        const char* code;
        long long longest;  // the largest interval within 100 years
    } cases[] = {
        {"S", 3155760000LL}, {"M", 52596000}, {"H", 876600}, {"D", 36525}, {"MIDNIGHT", 36525}, {"W0", 5217},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const double end = Rotation(c.code, c.longest).periodEnd(monday);
        EXPECT_GT(end, monday + hundredYears - 8 * 86400);
        EXPECT_LE(end, monday + hundredYears + 86400);
        for (long long tooLong : {c.longest + 1, 2147483647LL, 300000000LL, 9223372036854775807LL}) {
            if (tooLong <= c.longest) continue;
            try {
                Rotation(c.code, tooLong);
                ADD_FAILURE() << tooLong << " accepted";
            } catch (const RotationError& e) {
                EXPECT_NE(std::string(e.what()).find("longer than 100 years"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(Logs, MidnightRotationNamesTheDayThatEnded) {
    TempDir dir;
    const std::string path = dir.str() + "/data.log";
    ManualClock clock(localTime(2024, 3, 4, 23, 59, 0));
    RotatingLog log(path, Rotation("MIDNIGHT", 1), RotatingLog::Style::Data, clock);
    log.write("late");
    clock.set(localTime(2024, 3, 5, 0, 0, 1));
    log.write("early");
    EXPECT_TRUE(fs::exists(path + ".20240304"));
    EXPECT_EQ(readLines(path).size(), 1u);
}

TEST(Logs, MidnightRotationOfSeveralDaysNamesTheDayItBegan) {
    TempDir dir;
    const std::string path = dir.str() + "/data.log";
    ManualClock clock(localTime(2024, 3, 4, 23, 59, 0));
    RotatingLog log(path, Rotation("MIDNIGHT", 2), RotatingLog::Style::Data, clock);
    log.write("late");
    clock.set(localTime(2024, 3, 5, 0, 0, 1));
    log.write("still the same period");
    EXPECT_EQ(readLines(path).size(), 2u);
    clock.set(localTime(2024, 3, 6, 0, 0, 1));
    log.write("early");
    EXPECT_EQ(readLines(path + ".20240304").size(), 2u);
    EXPECT_EQ(readLines(path).size(), 1u);
}

TEST(Logs, SubDayRotationsKeepEveryFileByTime) {
    TempDir dir;
    const std::string path = dir.str() + "/data.log";
    ManualClock clock(localTime(2024, 3, 4, 15, 30, 0));
    RotatingLog log(path, Rotation("M", 1), RotatingLog::Style::Data, clock);
    for (int minute = 0; minute < 4; ++minute) {
        log.write("minute " + std::to_string(minute));
        clock.advance(60);
    }
    for (const char* rotated : {".20240304_153000", ".20240304_153100", ".20240304_153200"}) {
        ASSERT_TRUE(fs::exists(path + rotated)) << rotated;
        EXPECT_EQ(readLines(path + rotated).size(), 1u) << rotated;
    }
    EXPECT_TRUE(readLines(path)[0].ends_with("minute 3"));
}

TEST(Logs, RotationDeletesRotatedFilesOlderThanTheDaysToKeep) {
    const double now = localTime(2024, 6, 1, 12, 0, 0);
    for (long long keepDays : {90LL, 0LL}) {
        SCOPED_TRACE(keepDays);
        TempDir dir;
        const std::string path = dir.str() + "/data.log";
        const struct {
            const char* name;
            int ageDays;
            bool deletedAt90;
        } files[] = {
            {"data.log.20240201", 100, true},
            {"data.log.20240101_101500", 120, true},
            {"data.log.20240305", 80, false},
            {"data.log.bak", 400, false},       // not a name a rotation gives
            {"data.log.2024010", 400, false},   // neither
            {"error.log.20230101", 400, false}, // another log's file
        };
        for (const auto& f : files) {
            writeFile(dir.path() / f.name, "x\n");
            setMtime((dir.path() / f.name).string(), now - f.ageDays * 86400.0);
        }
        writeFile(path, "old line\n");
        setMtime(path, now - 2 * 86400.0);
        ManualClock clock(now);
        RotatingLog log(path, Rotation("D", 1, keepDays), RotatingLog::Style::Data, clock);
        log.write("rotates");
        for (const auto& f : files)
            EXPECT_EQ(fs::exists(dir.path() / f.name), !(f.deletedAt90 && keepDays == 90)) << f.name;
        EXPECT_TRUE(fs::exists(path + ".20240530"));
    }
}

TEST(Logs, FailedWriteLeavesNoFragment) {
    TempDir dir;
    const std::string path = dir.str() + "/error.log";
    ErrorLog log(path);
    log.infoLog("first whole line");
    const auto before = fs::file_size(path);
    {
        // Room for a few bytes only: the write stores part of the line and is cut back. The log
        // copes with the signal such a write raises.
        FileSizeLimit limit(before + 10);
        log.infoLog(std::string(300, 'x'));
        EXPECT_EQ(fs::file_size(path), before);
    }
    log.infoLog("next whole line");
    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" - first whole line"));
    EXPECT_TRUE(lines[1].ends_with(" - next whole line"));
}

TEST(Logs, FailureLineNamesWhereTheProgramsOwnErrorWasRaised) {
    TempDir dir;
    ErrorLog log(dir.str() + "/error.log");
    ConfigStore store;
    writeFile(dir.str() + "/config.ini", "[DEFAULT]\ninterval = 7\n");
    store.load(dir.str() + "/config.ini");
    int readAt = 0, rotationAt = 0, caughtAt = 0;
    try {
        readAt = __LINE__ + 1;
        (void)store.getInt("DEFAULT", "time_unit");
    } catch (const std::exception& e) {
        log.errorLog(e);
    }
    try {
        rotationAt = __LINE__ + 1;
        Rotation("Q", 1);
    } catch (const std::exception& e) {
        log.errorLog(e);
    }
    try {
        throw std::runtime_error("not one of ours");
    } catch (const std::exception& e) {
        caughtAt = __LINE__ + 1;
        log.errorLog(e);
    }
    const auto lines = readLines(dir.str() + "/error.log");
    ASSERT_EQ(lines.size(), 3u);
    const auto names = [](int line) { return "logs_test.cpp [line:" + std::to_string(line) + "] - "; };
    EXPECT_NE(lines[0].find(names(readAt) + "No option 'time_unit'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(names(rotationAt) + "invalid rolling unit"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(names(caughtAt) + "not one of ours"), std::string::npos) << lines[2];
}

TEST(Logs, SourceLocationIsTheCallersPlace) {
    const auto here = SourceLocation::current();
    const int line = __LINE__ - 1;
    EXPECT_EQ(sourceFileName(here.file_name()), "logs_test.cpp");
    EXPECT_EQ(static_cast<int>(here.line()), line);
}

TEST(Logs, ConcurrentWritersWriteWholeLines) {
    TempDir dir;
    ErrorLog log(dir.str() + "/error.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i) log.infoLog(std::string(200, static_cast<char>('a' + t)));
        });
    for (auto& th : threads) th.join();
    const auto lines = readLines(dir.str() + "/error.log");
    ASSERT_EQ(lines.size(), 2000u);
    for (const auto& l : lines) {
        const std::string msg = l.substr(l.find(" - ") + 3);
        EXPECT_EQ(msg, std::string(200, msg[0]));
    }
}

// A log that cannot be opened or written says so once, naming the file and the reason, on
// standard error or through its trouble note; once written again, a new failure is told again.
// It never throws, prints nothing on standard output and does not make its folder.
TEST(Logs, UnwritableLogSaysSoOncePerEpisode) {
    TempDir dir;
    const auto folder = dir.path() / "gone";
    const std::string path = (folder / "data.log").string();
    const std::string told = "the log " + path + " cannot be written (No such file or directory)";
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW({
            RotatingLog log(path, Rotation("D", 7), RotatingLog::Style::Data);
            log.write("nobody hears this");
            log.write("nor this");
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(err.rfind("tankgate: " + told, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fs::exists(folder));
    }
    std::vector<std::string> notes;
    testing::internal::CaptureStderr();
    {
        RotatingLog log(path, Rotation("D", 7), RotatingLog::Style::Data, Clock::system(), {},
                        [&](const std::string& line) { notes.push_back(line); });
        log.write("lost");
        log.write("lost too");
        fs::create_directory(folder);
        log.write("heard");
        fs::remove_all(folder);
        log.write("lost again");  // the open file is still written
        {
            FileSizeLimit limit(0);  // no byte more: the next line fails
            log.write("lost at the limit");
            log.write("lost at the limit too");
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].rfind(told, 0), 0u) << notes[0];
    EXPECT_EQ(notes[1].rfind("the log " + path + " cannot be written (", 0), 0u) << notes[1];
}

// New logs are asked for read and write by owner and group only; the umask takes its share.
TEST(Logs, NewLogFilesAreSharedWithTheGroup) {
    TempDir dir;
    for (const mode_t mask : {mode_t{0}, mode_t{007}, mode_t{027}}) {
        const mode_t before = ::umask(mask);
        const std::string path = dir.str() + "/data-" + std::to_string(mask) + ".log";
        {
            RotatingLog log(path, Rotation("D", 7), RotatingLog::Style::Data);
            log.write("one line");
        }
        ErrorLog errors(dir.str() + "/error-" + std::to_string(mask) + ".log");
        errors.infoLog("one line");
        ::umask(before);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u & ~mask) << "umask " << mask;
        ASSERT_EQ(::stat(errors.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u & ~mask) << "umask " << mask;
    }
}

}  // namespace

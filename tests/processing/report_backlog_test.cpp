// Real-time reports whose database write fails are kept and written again, in order, once the
// database accepts writes: a database locked by another program, and a full file system.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "processing_fixture.h"

namespace tankgate::test {
namespace {

using namespace std::chrono_literals;

// Two gauges that are known before the outage, and one whose first reports come during it.
const std::vector<std::string> kKnown = {"20100001", "20100002"};
constexpr const char* kNew = "20100003";

class ReportBacklogTest : public WorkerTest {
protected:
    ~ReportBacklogTest() override { worker_.stop(0ms); }

    void SetUp() override {
        for (const auto& pid : kKnown) addDevice(pid, {{"vessol_no", "V1"}, {"last_fill_time", 1690000000}}, pid.substr(1));
        worker_.start();
    }

    // The next report of `pid`, as the serial reader hands it over: cnt numbers the reports.
    void hand(const std::string& pid) {
        ++handed_;
        Record r = o2(pid, 50.0, 0.5, -150.0, 1, 150.0, 1700000100 + handed_);
        r.set("cnt", handed_);
        expected_.push_back({pid, handed_});
        dataQueue_.put(std::move(r));
    }
    void handRound(int rounds, std::chrono::milliseconds gap, bool withNew) {
        for (int i = 0; i < rounds; ++i) {
            for (const auto& pid : kKnown) hand(pid);
            if (withNew) hand(kNew);
            std::this_thread::sleep_for(gap);
        }
    }

    long long stored() { return scalar("SELECT count(*) FROM his_data").asInt(); }

    static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    int logLinesWith(const std::string& text) {
        int n = 0;
        for (const auto& line : readLines(base_.errorLogPath())) n += line.find(text) != std::string::npos;
        return n;
    }

    // Every handed report is in his_data once, in the order handed; each gauge's real-time row
    // holds its last report and counts every report.
    void expectNoneLostInOrder() {
        std::map<std::string, std::pair<long long, long long>> perGauge;  // reports, last cnt
        for (const auto& [pid, cnt] : expected_) {
            ++perGauge[pid].first;
            perGauge[pid].second = cnt;
        }
        // The last report's real-time row is written just after its history row: wait for both.
        auto realtimeDone = [&] {
            for (const auto& [pid, seen] : perGauge) {
                Rows row = query("SELECT cnt FROM realtime_data WHERE product_id = ?", {pid});
                if (row.empty() || row.front().get("cnt") != Value(seen.second)) return false;
            }
            return true;
        };
        ASSERT_TRUE(eventually([&] { return stored() >= handed_ && worker_.backlog().empty() && realtimeDone(); }))
            << stored() << " of " << handed_ << " stored";
        Rows rows = query("SELECT product_id, cnt FROM his_data ORDER BY rowid");
        ASSERT_EQ(rows.size(), expected_.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].get("product_id"), Value(expected_[i].first)) << i;
            EXPECT_EQ(rows[i].get("cnt"), Value(expected_[i].second)) << i;
        }
        for (const auto& [pid, seen] : perGauge) {
            SCOPED_TRACE(pid);
            Record row = rowOf(pid);
            EXPECT_EQ(row.get("cnt"), Value(seen.second));
            EXPECT_EQ(row.get("update_time"), Value(1700000100 + seen.second));
            // A known gauge's row counted 1 before; a new one counts its first report as 1.
            const long long before = pid == kNew ? 0 : 1;
            EXPECT_EQ(row.get("up_numbers"), Value(before + seen.first));
        }
        EXPECT_EQ(scalar("SELECT count(*) FROM realtime_data WHERE product_id = ?", {kNew}), Value(1));
        EXPECT_EQ(logLinesWith("database write failed"), 1);  // one line for the episode
        EXPECT_EQ(logLinesWith("database accepts writes again"), 1);
        EXPECT_EQ(logLinesWith("INSERT INTO realtime_data"), 1);  // the new gauge's row, logged once
        EXPECT_EQ(worker_.backlog().dropped(), 0u);
    }

    long long handed_ = 0;
    std::vector<std::pair<std::string, long long>> expected_;
};

TEST_F(ReportBacklogTest, DatabaseLockedByAnotherProgramLosesNothing) {
    handRound(3, 20ms, false);
    ASSERT_TRUE(eventually([&] { return stored() == handed_; }));

    // Another program holds the write lock for longer than a statement waits for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(base_.dbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto lockedAt = std::chrono::steady_clock::now();
    handRound(20, 200ms, true);
    std::this_thread::sleep_until(lockedAt + 10s);
    const long long storedWhileLocked = stored();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_LT(storedWhileLocked, handed_);

    handRound(3, 20ms, true);
    expectNoneLostInOrder();
}

TEST_F(ReportBacklogTest, FullFileSystemLosesNothing) {
    handRound(3, 20ms, false);
    ASSERT_TRUE(eventually([&] { return stored() == handed_; }));

    // The write-ahead log emptied, then no file may grow past 8 KiB: every commit needs to.
    Rows ckpt = query("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_EQ(ckpt.size(), 1u);
    ASSERT_EQ(ckpt[0].get("busy"), Value(0));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 8192;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) GTEST_SKIP() << "cannot limit the file size: " << strerror(errno);

    handRound(15, 100ms, true);
    const bool refused = eventually([&] { return logLinesWith("database write failed") == 1; }, 30s);
    const long long storedWhileFull = stored();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(refused);
    EXPECT_LT(storedWhileFull, handed_);

    handRound(3, 20ms, true);
    expectNoneLostInOrder();
}

// The bound: past it the oldest waiting report is dropped, with one log line (not one per report),
// and the rest is still written in order. A database file that is gone refuses at once.
class ReportBacklogBoundTest : public WorkerTest {};

TEST_F(ReportBacklogBoundTest, PastTheBoundTheOldestWaitingReportIsDroppedWithALogLine) {
    DBSqlHandle sql(db_);
    ReportBacklog backlog(sql, log_, 5);
    const std::string aside = base_.str() + "/bin/aside.db";
    std::filesystem::rename(base_.dbPath(), aside);
    for (int i = 1; i <= 8; ++i) {
        Record r = o2("20100001");
        r.set("cnt", i);
        for (const char* k : {"percent_status", "pressure_status", "temperature_status", "quality_status"}) r.set(k, 0);
        r.set("quality", nullptr);
        backlog.storeHistory(r);
    }
    EXPECT_EQ(backlog.waitingHistory(), 5u);
    EXPECT_EQ(backlog.dropped(), 3u);
    backlog.flushNow(std::chrono::seconds(30));  // still gone: kept
    EXPECT_EQ(backlog.waitingHistory(), 5u);

    std::filesystem::rename(aside, base_.dbPath());
    backlog.flushNow(std::chrono::seconds(30));
    EXPECT_TRUE(backlog.empty());
    Rows rows = query("SELECT cnt FROM his_data ORDER BY rowid");
    std::vector<long long> cnt;
    for (const auto& r : rows) cnt.push_back(r.get("cnt").asInt());
    EXPECT_EQ(cnt, (std::vector<long long>{4, 5, 6, 7, 8}));

    const auto lines = readLines(base_.errorLogPath());
    ASSERT_EQ(lines.size(), 3u) << errorLogText();
    EXPECT_NE(lines[0].find("database write failed (unable to open database file)"), std::string::npos);
    EXPECT_NE(lines[1].find("the oldest waiting one was dropped (product_id 20100001, time 1700000100); 1 dropped"),
              std::string::npos);
    EXPECT_NE(lines[2].find("database accepts writes again: 5 kept real-time reports written, 3 dropped"),
              std::string::npos);
}

}  // namespace
}  // namespace tankgate::test

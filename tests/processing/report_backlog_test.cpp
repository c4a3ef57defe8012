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

class BacklogTest : public WorkerTest {
protected:
    ~BacklogTest() override { worker_.stop(0ms); }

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
};

// Another program holds the write lock until release() (or the end of the scope).
class HeldLock {
public:
    explicit HeldLock(const std::string& dbPath) {
        if (sqlite3_open(dbPath.c_str(), &db_) == SQLITE_OK)
            locked_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HeldLock() { release(); }
    bool locked() const { return locked_; }
    void release() {
        if (locked_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        locked_ = false;
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
    bool locked_ = false;
};

class ReportBacklogTest : public BacklogTest {
protected:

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

    // Every handed report is in his_data once, in the order handed; each gauge's real-time row
    // holds its last report and counts every report.
    void expectNoneLostInOrder() {
        // The last report's real-time row is written after its history row: wait for it too.
        const auto& [lastPid, lastCnt] = expected_.back();
        ASSERT_TRUE(eventually([&] {
            return stored() >= handed_ && worker_.backlog().empty() && rowOf(lastPid).get("cnt") == Value(lastCnt);
        })) << stored() << " of " << handed_ << " stored";
        Rows rows = query("SELECT product_id, cnt FROM his_data ORDER BY rowid");
        ASSERT_EQ(rows.size(), expected_.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].get("product_id"), Value(expected_[i].first)) << i;
            EXPECT_EQ(rows[i].get("cnt"), Value(expected_[i].second)) << i;
        }
        std::map<std::string, std::pair<long long, long long>> perGauge;  // reports, last cnt
        for (const auto& [pid, cnt] : expected_) {
            ++perGauge[pid].first;
            perGauge[pid].second = cnt;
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
    HeldLock other(base_.dbPath());
    ASSERT_TRUE(other.locked());
    const auto lockedAt = std::chrono::steady_clock::now();
    handRound(20, 200ms, true);
    std::this_thread::sleep_until(lockedAt + 10s);
    const long long storedWhileLocked = stored();
    other.release();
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

// Parameter reports that come while another program holds the database locked are stored once
// the lock goes, in order with the real-time reports of the same gauge: each sequence below,
// handed to one gauge during the lock, leaves the rows it leaves on a twin gauge without the lock.
class ParameterBacklogTest : public BacklogTest {
protected:
    struct Case {
        const char* name;
        bool known;  // the gauge has its realtime_data row before
        std::vector<std::function<Record(const std::string&)>> reports;
        // What the sequence must leave (with ? the gauge), so that both runs cannot be wrong alike.
        std::vector<std::pair<std::string, Value>> expected;
    };

    void prepare(const std::string& pid, bool known) {
        if (known) addDevice(pid, {{"temperature_alarm", "-200,100"}});
        for (const char* entry : {"k0:60", "k0:30", "i0:10.0.0.1"}) {
            const std::string e(entry);
            exec("INSERT INTO device_config_log (product_id, uri, val, status, create_time) VALUES (?, ?, ?, '1', 1600000000)",
                 {pid, e.substr(0, 2), e.substr(3)});
        }
    }

    // Everything the gauge's reports leave, without the columns that name the gauge or hold the
    // wall-clock time of a write.
    std::vector<Record> rowsOf(const std::string& pid) {
        std::vector<Record> out;
        auto add = [&](const std::string& sql) {
            for (Record r : query(sql, {pid})) {
                for (const char* k : {"product_id", "device_name", "create_time"}) r.erase(k);
                out.push_back(std::move(r));
            }
        };
        add("SELECT * FROM realtime_data WHERE product_id = ?");
        add("SELECT * FROM his_data WHERE product_id = ? ORDER BY rowid");
        add("SELECT uri, val, status, end_time FROM device_config_log WHERE product_id = ? ORDER BY id");
        add("SELECT uri, val, create_time AS logged FROM device_auto_log WHERE product_id = ? ORDER BY rowid");
        return out;
    }
};

TEST_F(ParameterBacklogTest, ReportsDuringALockLeaveWhatTheyLeaveWithoutIt) {
    auto k0 = [](Value v) { return [v](const std::string& pid) { return param("k0", pid, v); }; };
    auto t4 = [](const char* v) { return [v](const std::string& pid) { return param("t4", pid, v); }; };
    auto i0 = [](const std::string& pid) { return param("i0", pid, 1); };
    auto report = [](long long time) {
        return [time](const std::string& pid) { return o2(pid, 50.0, 0.5, -150.0, 1, 150.0, time); };
    };
    const std::vector<Case> cases = {
        // The first report closes both pending entries; the second finds none and is auto-logged.
        {"same value twice",
         true,
         {k0(30), k0(30), i0},
         {{"SELECT alarm_interval FROM realtime_data WHERE product_id = ?", 30},
          {"SELECT count(*) FROM device_config_log WHERE product_id = ? AND status = '3'", 3},
          {"SELECT count(*) FROM device_auto_log WHERE product_id = ?", 1}}},
        // The new low limit makes the real-time report's -150 degrees an alarm that waits.
        {"setting, then a report judged by it",
         true,
         {t4("-140,-100"), report(1700000100)},
         {{"SELECT temperature_status FROM realtime_data WHERE product_id = ?", 1},
          {"SELECT temperature_confirm FROM realtime_data WHERE product_id = ?", 1}}},
        // A new gauge: its row waits to be inserted, the setting goes into it, and the next report
        // is judged as a known gauge's.
        {"new gauge: first report, setting, next report",
         false,
         {report(1700000100), t4("-140,-100"), report(1700000400)},
         {{"SELECT temperature_alarm FROM realtime_data WHERE product_id = ?", "-140,-100"},
          {"SELECT temperature_confirm FROM realtime_data WHERE product_id = ?", 1},
          {"SELECT up_numbers FROM realtime_data WHERE product_id = ?", 2}}},
    };
    auto twins = [](std::size_t i) {
        return std::make_pair("201000" + std::to_string(10 + i), "201000" + std::to_string(20 + i));
    };

    // Without the lock, record by record.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto [free, locked] = twins(i);
        prepare(free, cases[i].known);
        prepare(locked, cases[i].known);
        for (const auto& make : cases[i].reports) process(make(free));
    }
    std::vector<std::vector<Record>> before;
    for (std::size_t i = 0; i < cases.size(); ++i) before.push_back(rowsOf(twins(i).second));

    // With the lock, longer than a statement waits for it, through the running worker.
    worker_.start();
    HeldLock other(base_.dbPath());
    ASSERT_TRUE(other.locked());
    const auto lockedAt = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (const auto& make : cases[i].reports) dataQueue_.put(make(twins(i).second));
    ASSERT_TRUE(eventually([&] { return dataQueue_.size() == 0 && logLinesWith("database write failed") == 1; }));
    std::this_thread::sleep_until(lockedAt + 7s);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(rowsOf(twins(i).second), before[i]) << cases[i].name;
    other.release();

    ASSERT_TRUE(eventually([&] { return logLinesWith("database accepts writes again") == 1; })) << errorLogText();
    settle();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto [free, locked] = twins(i);
        EXPECT_EQ(rowsOf(locked), rowsOf(free));
        for (const auto& [sql, value] : cases[i].expected) EXPECT_EQ(scalar(sql, {locked}), value) << sql;
    }
    EXPECT_EQ(worker_.backlog().dropped(), 0u);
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

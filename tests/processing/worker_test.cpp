// The worker: parameter reports, "i0", the retry of unsent frames, the heartbeat, the upgrade
// offer at start, and keeping up with the queue.
#include <gtest/gtest.h>

#include <thread>

#include "processing_fixture.h"

namespace tankgate::test {
namespace {

constexpr const char* kPid = "20123456";  // device number 123456 = 0x0001E240

class ParameterReportTest : public WorkerTest {
protected:
    void addEntry(const std::string& pid, const std::string& uri, const std::string& val,
                  const std::string& status = "1", Value endTime = {}) {
        exec("INSERT INTO device_config_log (product_id, uri, val, status, create_time, end_time)"
             " VALUES (?, ?, ?, ?, ?, ?)",
             {pid, uri, val, status, 1600000000, endTime});
    }
    // status and end_time of every entry, by id
    std::vector<std::pair<std::string, Value>> entries() {
        std::vector<std::pair<std::string, Value>> out;
        for (const auto& r : query("SELECT status, end_time FROM device_config_log ORDER BY id"))
            out.emplace_back(r.get("status").toText(), r.get("end_time"));
        return out;
    }
    Rows autoLog() { return query("SELECT product_id, uri, val, create_time FROM device_auto_log ORDER BY rowid"); }

    const long long now_ = static_cast<long long>(kStart);
};

TEST_F(ParameterReportTest, MatchingReportClosesEveryPendingEntryOfTheResource) {
    addDevice(kPid);
    addEntry(kPid, "k0", "60");
    addEntry(kPid, "k0", "30");
    addEntry(kPid, "k0", "30", "3", 1650000000);  // already closed: untouched
    addEntry("20999", "k0", "30");                // another device
    addEntry(kPid, "s0", "30");                   // another resource
    addEntry(kPid, "k0", "45", "1", 1650000000);  // has an end time: not pending

    process(param("k0", kPid, 30));

    auto e = entries();
    EXPECT_EQ(e[0], std::make_pair(std::string("3"), Value(now_)));
    EXPECT_EQ(e[1], std::make_pair(std::string("3"), Value(now_)));
    EXPECT_EQ(e[2], std::make_pair(std::string("3"), Value(1650000000)));
    EXPECT_EQ(e[3], std::make_pair(std::string("1"), Value()));
    EXPECT_EQ(e[4], std::make_pair(std::string("1"), Value()));
    EXPECT_EQ(e[5], std::make_pair(std::string("1"), Value(1650000000)));
    EXPECT_TRUE(autoLog().empty());
    EXPECT_EQ(rowOf(kPid).get("alarm_interval"), Value(30));
}

TEST_F(ParameterReportTest, ReportWithoutMatchingEntryIsAutoLoggedAndStillWritten) {
    addDevice(kPid);
    addEntry(kPid, "k0", "60");

    process(param("k0", kPid, 30));

    EXPECT_EQ(entries()[0], std::make_pair(std::string("1"), Value()));
    Rows log = autoLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Record{{"product_id", kPid}, {"uri", "k0"}, {"val", "30"}, {"create_time", now_}}));
    EXPECT_EQ(rowOf(kPid).get("alarm_interval"), Value(30));
}

TEST_F(ParameterReportTest, ValuesAreWrittenByColumnType) {
    addDevice(kPid);
    process(param("m1", kPid, "1.23456"));                 // float: 3 places
    process(param("d2", kPid, 12.5));                      // int column, double report
    process(param("p4", kPid, " 0.1,1.6 "));               // varchar, blanks removed
    process(param("v1", kPid, 20000));                     // int
    process(param("k1", kPid, Bytes{'a', 'b', 0xFF, 'c', 0, 0, 0}));  // bytes: undecodable and fill dropped

    Record row = rowOf(kPid);
    EXPECT_EQ(row.get("user_density"), Value(1.235));
    EXPECT_EQ(row.get("diffpressure_stand"), Value(12.5));
    EXPECT_EQ(row.get("pressure_alarm"), Value("0.1,1.6"));
    EXPECT_EQ(row.get("nominal_volume"), Value(20000));
    EXPECT_EQ(row.get("config_kestrel"), Value("abc"));
    Rows log = autoLog();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].get("val"), Value("12.5"));
    EXPECT_EQ(log[4].get("val"), Value("abc"));
}

TEST_F(ParameterReportTest, NumberThatIsNoNumberFailsOnlyTheColumnWrite) {
    addDevice(kPid, {{"user_density", 0.5}});
    addEntry(kPid, "m1", "abc");
    process(param("m1", kPid, "abc"));
    EXPECT_EQ(entries()[0].first, "3");
    EXPECT_EQ(rowOf(kPid).get("user_density"), Value(0.5));
    EXPECT_NE(errorLogText().find("could not convert"), std::string::npos);
}

TEST_F(ParameterReportTest, DeviceWithoutRealtimeRowTouchesOnlyTheLogs) {
    addEntry(kPid, "s0", "300");
    process(param("k0", kPid, 30));
    process(param("s0", kPid, 300));
    EXPECT_EQ(autoLog().size(), 1u);
    EXPECT_EQ(entries()[0].first, "3");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM realtime_data"), Value(0));
}

struct I0Case {
    Value reported;
    const char* status;
    std::uint8_t resultByte;
};

TEST_F(ParameterReportTest, I0ResultClosesEntriesAndSendsTheResultFrame) {
    for (const I0Case& c : {I0Case{1, "3", 0x01}, I0Case{0, "7", 0x00}, I0Case{2, "7", 0x00}}) {
        SCOPED_TRACE(c.reported.repr());
        exec("DELETE FROM device_config_log");
        exec("DELETE FROM device_auto_log");
        addDevice("20" + std::to_string(100 + c.reported.asInt()));
        const std::string pid = "20" + std::to_string(100 + c.reported.asInt());
        addEntry(pid, "i0", "10.0.0.1");
        addEntry(pid, "i0", "10.0.0.2");
        addEntry(pid, "k0", "30");
        const auto before = cloud_.sent().size();

        process(param("i0", pid, c.reported));

        auto e = entries();
        EXPECT_EQ(e[0], std::make_pair(std::string(c.status), Value(now_)));
        EXPECT_EQ(e[1], std::make_pair(std::string(c.status), Value(now_)));
        EXPECT_EQ(e[2].first, "1");
        EXPECT_TRUE(autoLog().empty());
        EXPECT_TRUE(rowOf(pid).get("userips").isNull());
        auto sent = cloud_.sent();
        ASSERT_EQ(sent.size(), before + 1);
        const std::uint32_t n = 100 + static_cast<std::uint32_t>(c.reported.asInt());
        EXPECT_EQ(sent.back().frame, (Bytes{0x40, 0x02, 0x38, 0x00, 0xB2, 'i', '0', 0xFF, 0, 0, 0,
                                            static_cast<std::uint8_t>(n), c.resultByte}));
        EXPECT_FALSE(sent.back().rowId.has_value());
    }
}

TEST_F(ParameterReportTest, I0FrameCarriesTheDeviceNumberBigEndian) {
    process(param("i0", kPid, 1));
    ASSERT_EQ(cloud_.sent().size(), 1u);
    EXPECT_EQ(toHex(cloud_.sent()[0].frame), "40023800b26930ff0001e24001");
}

using PeriodsTest = WorkerTest;

TEST_F(PeriodsTest, EveryPassGivesTheResendItsTurnWithTheWorkersTime) {
    // When and how fast stored frames go out is the cloud link's (tests/cloud); the worker only
    // hands it its clock on every pass.
    worker_.begin();
    const double start = clock_.now();
    worker_.pass(std::chrono::milliseconds(0));
    clock_.advance(300);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(cloud_.retries(), (std::vector<double>{start, start + 300}));
    EXPECT_TRUE(cloud_.sent().empty());
}

TEST_F(PeriodsTest, FirstHeartbeatComesAfter600SecondsOnTheWorkersThread) {
    FakeMainWindow window;
    worker_.begin();
    worker_.pass(std::chrono::milliseconds(0));
    clock_.advance(599);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_TRUE(window.messages().empty());

    clock_.advance(1);
    worker_.pass(std::chrono::milliseconds(0));
    // Synchronous: handled before the pass returns.
    EXPECT_EQ(window.messages(), (std::vector<FakeMainWindow::Message>{{50075, 1234, 1234}}));
    clock_.advance(599);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(window.messages().size(), 1u);
    clock_.advance(1);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(window.messages().size(), 2u);
}

// The heartbeat's period is real time: a step of the wall clock either way neither delays nor
// hurries it.
TEST_F(PeriodsTest, HeartbeatKeepsItsPeriodWhenTheWallClockSteps) {
    for (const double step : {-3600.0, 3600.0}) {
        SCOPED_TRACE(step);
        FakeMainWindow window;
        worker_.begin();
        clock_.advance(300);
        clock_.jump(step);
        worker_.pass(std::chrono::milliseconds(0));
        clock_.advance(299);
        worker_.pass(std::chrono::milliseconds(0));
        EXPECT_TRUE(window.messages().empty());
        clock_.advance(1);
        worker_.pass(std::chrono::milliseconds(0));
        EXPECT_EQ(window.messages().size(), 1u);
    }
}

TEST_F(PeriodsTest, HeartbeatWithoutWindowDoesNothing) {
    worker_.begin();
    clock_.advance(600);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(errorLogText(), "");
}

// his_keep_days = 2: at start and every hour the worker deletes older history, a batch of 1,000
// rows per pass at most and 0.2 s at least between two batches.
TEST_F(PeriodsTest, HistoryOlderThanTheKeptDaysGoesAtStartAndEveryHourInSmallBatches) {
    config_.setAndWrite("DEFAULT", "his_keep_days", "2");
    const long long cutoff = static_cast<long long>(kStart) - 2 * 86400;
    auto addRows = [&](int n, long long first) {
        exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?)"
             " INSERT INTO his_data (product_id, time) SELECT '201', ? + i FROM k",
             {n, first});
    };
    auto old = [&] { return scalar("SELECT count(*) FROM his_data WHERE time < ?", {cutoff}).asInt(); };
    addRows(1500, cutoff - 1500);
    addRows(20, cutoff);
    worker_.begin();

    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(old(), 500);
    worker_.pass(std::chrono::milliseconds(0));  // no pause yet: no batch
    EXPECT_EQ(old(), 500);
    clock_.advance(0.2);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(old(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM his_data"), Value(20));

    // Rows that age meanwhile wait for the next round, an hour after the first began.
    addRows(10, cutoff + 20);
    clock_.advance(3599);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(scalar("SELECT count(*) FROM his_data"), Value(30));
    clock_.advance(1);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(scalar("SELECT count(*) FROM his_data"), Value(0));
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(PeriodsTest, StartClosesTheUpgradeOfferForTheRunningVersionOnly) {
    config_.setAndWrite("DEFAULT", "version", "1.0.3");
    auto offer = [&](const std::string& val, const std::string& status) {
        exec("INSERT INTO device_config_log (product_id, uri, col_name, val, status) VALUES ('20777', 'x', 'hullwatch_back', ?, ?)",
             {val, status});
    };
    offer("1.0.3", "1");
    offer("1.0.4", "1");
    offer("1.0.3", "7");
    exec("INSERT INTO device_config_log (product_id, uri, col_name, val, status) VALUES ('20777', 'k0', 'alarm_interval', '1.0.3', '1')");

    worker_.begin();

    Rows rows = query("SELECT status, end_time FROM device_config_log ORDER BY id");
    EXPECT_EQ(rows[0], (Record{{"status", "3"}, {"end_time", static_cast<long long>(kStart)}}));
    EXPECT_EQ(rows[1], (Record{{"status", "1"}, {"end_time", nullptr}}));
    EXPECT_EQ(rows[2], (Record{{"status", "7"}, {"end_time", nullptr}}));
    EXPECT_EQ(rows[3], (Record{{"status", "1"}, {"end_time", nullptr}}));
}

// Keeping up with a full ship: records are taken as they come, in queue order, one at a time,
// and the periodic duties are not pushed back by a busy queue.
TEST_F(PeriodsTest, PassTakesAWaitingRecordAtOnce) {
    dataQueue_.put(param("k0", kPid, 1));
    // A pass that slept its whole wait before taking the record would not return here.
    worker_.pass(std::chrono::hours(1));
    EXPECT_TRUE(dataQueue_.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_auto_log"), Value(1));
}

TEST_F(PeriodsTest, PassHandlesOneRecordAndStillRunsItsPeriodicDuties) {
    FakeMainWindow window;
    worker_.begin();
    for (int i = 1; i <= 3; ++i) dataQueue_.put(param("k0", kPid, i));
    clock_.advance(600);
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_EQ(dataQueue_.size(), 2u);
    EXPECT_EQ(cloud_.retries().size(), 1u);
    EXPECT_EQ(window.ids(), std::vector<unsigned>{50075});
}

TEST_F(PeriodsTest, RunningWorkerDrainsItsQueueInOrderBeforeStopping) {
    addDevice(kPid);
    constexpr int n = 60;
    worker_.start();
    for (int i = 1; i <= n; ++i) dataQueue_.put(param("k0", kPid, i));
    worker_.stop(std::chrono::seconds(60));
    EXPECT_TRUE(dataQueue_.empty());
    Rows log = query("SELECT val FROM device_auto_log ORDER BY rowid");
    ASSERT_EQ(log.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(log[i].get("val"), Value(std::to_string(i + 1)));
    EXPECT_EQ(rowOf(kPid).get("alarm_interval"), Value(n));
}

TEST_F(PeriodsTest, StopWithoutDrainTimeLeavesTheRestOnTheQueue) {
    worker_.start();
    worker_.stop(std::chrono::milliseconds(0));
    for (int i = 1; i <= 5; ++i) dataQueue_.put(param("k0", kPid, i));
    worker_.stop(std::chrono::seconds(5));  // not running: returns at once
    EXPECT_EQ(dataQueue_.size(), 5u);
}

TEST_F(PeriodsTest, FailingRecordIsDroppedAndTheNextIsHandled) {
    dataQueue_.put(param("i0", "garbage", 1));  // no device number: the frame cannot be built
    dataQueue_.put(param("k0", kPid, 1));
    worker_.pass(std::chrono::milliseconds(0));
    worker_.pass(std::chrono::milliseconds(0));
    EXPECT_TRUE(dataQueue_.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_auto_log"), Value(1));
    EXPECT_NE(errorLogText().find("not a product id: garbage"), std::string::npos);
}

}  // namespace
}  // namespace tankgate::test

// Real-time reports through the worker against a real database file: statuses, mass, rows,
// confirmation states, the alarm light, the fetches and the window notices.
#include <gtest/gtest.h>

#include <algorithm>

#include "processing_fixture.h"
#include "storage/worker_queries.h"

namespace tankgate::test {
namespace {

constexpr const char* kPid = "20123456";
constexpr std::uintptr_t kNumber = 123456;

// A gauge whose every setting is known: nothing abnormal in the default report, mass computable.
Record knownSettings() {
    return {{"vessol_no", "V1"},          {"pressure_stand_full", 3.5},   {"pressure_alarm", "0.2,1.6"},
            {"temperature_alarm", "-200,-100"}, {"capacitance_stand", "100,200,300"}, {"vessel_type", 1},
            {"vessel_diameter", 2400},    {"nominal_volume", 20000},      {"media", 0},
            {"liquid_alarm", "10,90"},    {"last_fill_time", 1690000000}, {"pressure_status", 0},
            {"temperature_status", 0},    {"percent_status", 0}};
}

Record with(Record r, std::initializer_list<Record::Entry> changes) {
    for (const auto& [k, v] : changes) r.set(k, v);
    return r;
}

class RealtimeTest : public WorkerTest {
protected:
    FakeMainWindow window_;

    std::vector<FakeMainWindow::Message> sortedMessages() {
        auto m = window_.messages();
        std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.message < b.message; });
        return m;
    }
    using M = FakeMainWindow::Message;
    const std::vector<M> dataOnly{{50075, kNumber, kNumber}};
    const std::vector<M> dataAndAlarm{{50075, kNumber, kNumber}, {50076, kNumber, kNumber}};

    Rows history(const std::string& pid = kPid) {
        return query("SELECT * FROM his_data WHERE product_id = ? ORDER BY rowid", {pid});
    }
    void reset() {
        exec("DELETE FROM realtime_data");
        exec("DELETE FROM device_position");
        exec("DELETE FROM his_data");
        alarmCommands();
        window_.clear();
    }
};

TEST_F(RealtimeTest, KnownGaugeStoresReadingMassAndStatuses) {
    addDevice(kPid, knownSettings());
    process(o2(kPid));

    Rows his = history();
    ASSERT_EQ(his.size(), 1u);
    EXPECT_EQ(his[0].get("quality"), Value(4220.0));
    EXPECT_EQ(his[0].get("percent_status"), Value(0));
    EXPECT_EQ(his[0].get("pressure"), Value(0.5));
    EXPECT_EQ(his[0].get("lng"), Value("121.5"));
    Record row = rowOf(kPid);
    EXPECT_EQ(row.get("quality"), Value(4220.0));
    EXPECT_EQ(row.get("percent"), Value(50.0));
    EXPECT_EQ(row.get("update_time"), Value(1700000100));
    EXPECT_EQ(row.get("pressure_confirm"), Value(0));
    EXPECT_EQ(row.get("temperature_confirm"), Value(0));
    EXPECT_EQ(row.get("percent_confirm"), Value(0));
    EXPECT_EQ(sortedMessages(), dataOnly);
    EXPECT_TRUE(alarmCommands().empty());
    EXPECT_TRUE(cloud_.basic().empty());
    EXPECT_TRUE(cloud_.fill().empty());
}

// From each confirmation state, with a normal report, the same abnormal code and a different one.
struct ConfirmCase {
    const char* name;
    Value oldState;
    double pressure;  // 0.5 normal, 2.0 status 2 (as stored), 0.1 status 1
    Value newState;
    std::vector<long long> commands;
};

TEST_F(RealtimeTest, ConfirmationStateTable) {
    const std::vector<ConfirmCase> cases = {
        {"none, normal", Value(), 0.5, 0, {}},
        {"none, same", Value(), 2.0, 1, {1}},
        {"none, different", Value(), 0.1, 1, {1}},
        {"0, normal", 0, 0.5, 0, {}},
        {"0, same", 0, 2.0, 1, {1}},
        {"0, different", 0, 0.1, 1, {1}},
        {"1, normal", 1, 0.5, 0, {0}},
        {"1, same", 1, 2.0, 1, {1}},
        {"1, different", 1, 0.1, 1, {1}},
        {"2, normal", 2, 0.5, 0, {}},
        {"2, same", 2, 2.0, 2, {}},
        {"2, different", 2, 0.1, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        addDevice(kPid, with(knownSettings(), {{"pressure_status", 2}, {"pressure_confirm", c.oldState}}));

        process(o2(kPid, 50.0, c.pressure));

        Record row = rowOf(kPid);
        EXPECT_EQ(row.get("pressure_confirm"), c.newState);
        EXPECT_EQ(row.get("pressure_status"), Value(c.pressure == 0.5 ? 0 : c.pressure == 2.0 ? 2 : 1));
        EXPECT_EQ(alarmCommands(), c.commands);
        const bool alarm = std::count(c.commands.begin(), c.commands.end(), 1) > 0;
        EXPECT_EQ(sortedMessages(), alarm ? dataAndAlarm : dataOnly);
    }
}

// The operator confirms the waiting alarm after the worker has read the gauge's row and before it
// writes: the confirmation stands and the light is not ordered on again.
TEST_F(RealtimeTest, ConfirmationWrittenBetweenLookupAndWriteStands) {
    addDevice(kPid, with(knownSettings(), {{"pressure_status", 2}, {"pressure_confirm", 1}}));
    auto looked = deviceSettings(db_, kPid);
    ASSERT_TRUE(looked && looked->size() == 1u);
    exec("UPDATE realtime_data SET pressure_confirm = 2 WHERE product_id = ?", {kPid});  // the operator

    worker_.handleO2(o2(kPid, 50.0, 2.0), looked->front());
    settle();
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(2));
    EXPECT_EQ(rowOf(kPid).get("pressure_status"), Value(2));
    EXPECT_TRUE(alarmCommands().empty());
    EXPECT_EQ(sortedMessages(), dataOnly);

    // A different alarm afterwards waits for the operator again.
    window_.clear();
    process(o2(kPid, 50.0, 0.1));
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
    EXPECT_EQ(alarmCommands(), std::vector<long long>{1});
    EXPECT_EQ(sortedMessages(), dataAndAlarm);
}

TEST_F(RealtimeTest, NewAlarmAtPositionedGaugeSwitchesTheLightOnAndRepeats) {
    addDevice(kPid, knownSettings());
    process(o2(kPid, 50.0, 2.0));
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
    EXPECT_EQ(alarmCommands(), std::vector<long long>{1});
    EXPECT_EQ(sortedMessages(), dataAndAlarm);

    window_.clear();
    process(o2(kPid, 50.0, 2.0));
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
    EXPECT_EQ(alarmCommands(), std::vector<long long>{1});
    EXPECT_EQ(sortedMessages(), dataAndAlarm);
}

TEST_F(RealtimeTest, AlarmAtGaugeWithoutPositionOnlyRefreshes) {
    addDevice(kPid, knownSettings(), std::nullopt);
    process(o2(kPid, 50.0, 2.0));
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
    EXPECT_TRUE(alarmCommands().empty());
    EXPECT_EQ(sortedMessages(), dataOnly);
}

struct ClearCase {
    const char* name;
    Record other;  // settings of a second gauge
    std::optional<std::string> otherPosition;
    std::vector<long long> commands;
};

TEST_F(RealtimeTest, ClearingTheLastWaitingAlarmSwitchesTheLightOff) {
    const std::vector<ClearCase> cases = {
        {"no other", {}, std::nullopt, {0}},
        {"other positioned gauge waits", {{"percent_confirm", 1}}, "0020304", {}},
        {"other gauge waits without position", {{"temperature_confirm", 1}}, std::nullopt, {0}},
        {"other positioned gauge confirmed", {{"pressure_confirm", 2}}, "0020304", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        addDevice(kPid, with(knownSettings(), {{"pressure_status", 2}, {"pressure_confirm", 1}}));
        if (!c.other.empty()) addDevice("20555", c.other, c.otherPosition);

        process(o2(kPid));

        EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(0));
        EXPECT_EQ(alarmCommands(), c.commands);
    }
}

TEST_F(RealtimeTest, ConfirmedAlarmClearsWithoutLightCommand) {
    addDevice(kPid, with(knownSettings(), {{"pressure_status", 2}, {"pressure_confirm", 2}}));
    process(o2(kPid));
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(0));
    EXPECT_TRUE(alarmCommands().empty());
}

TEST_F(RealtimeTest, Temperature132CountsAsNormalForTheOffDecision) {
    struct Case {
        int oldTemperatureStatus;
        std::vector<long long> commands;
    };
    for (const Case& c : {Case{132, {}}, Case{2, {0}}, Case{130, {0}}}) {
        SCOPED_TRACE(c.oldTemperatureStatus);
        reset();
        addDevice(kPid, with(knownSettings(), {{"temperature_status", c.oldTemperatureStatus},
                                               {"temperature_confirm", 1}}));
        process(o2(kPid));
        EXPECT_EQ(rowOf(kPid).get("temperature_confirm"), Value(0));
        EXPECT_EQ(alarmCommands(), c.commands);
    }
}

TEST_F(RealtimeTest, FirstReportOfNewDevice) {
    // No pressure reading: 120, abnormal, and still no light for a first report.
    process(o2(kPid, 50.0, -32768.0));

    Rows his = history();
    ASSERT_EQ(his.size(), 1u);
    EXPECT_EQ(his[0].get("pressure_status"), Value(120));
    EXPECT_TRUE(his[0].get("quality").isNull());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM realtime_data"), Value(1));
    Record row = rowOf(kPid);
    EXPECT_EQ(row.get("pressure_status"), Value(120));
    EXPECT_EQ(row.get("temperature_status"), Value(0));
    EXPECT_EQ(row.get("percent_status"), Value(0));
    EXPECT_TRUE(row.get("quality").isNull());
    EXPECT_TRUE(row.get("pressure_confirm").isNull());
    EXPECT_TRUE(row.get("temperature_confirm").isNull());
    EXPECT_TRUE(row.get("percent_confirm").isNull());
    EXPECT_EQ(cloud_.basic(), std::vector<std::string>{kPid});
    EXPECT_EQ(cloud_.fill(), (std::vector<std::pair<std::string, long long>>{{kPid, 1700000100}}));
    EXPECT_EQ(sortedMessages(), dataOnly);
    EXPECT_TRUE(alarmCommands().empty());

    // The second report starts the confirmation states.
    process(o2(kPid, 50.0, -32768.0));
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
    EXPECT_EQ(rowOf(kPid).get("up_numbers"), Value(2));
}

TEST_F(RealtimeTest, LevelStatusBySensorAndLevelAlarm) {
    struct Case {
        const char* name;
        std::string pid;
        Record report;
        int percentStatus;
        Value quality;
        long long state;
    };
    const std::vector<Case> cases = {
        {"level 95 percent", kPid, o2(kPid, 95.0), 2, 8018.0, 1},
        {"level 10 percent", kPid, o2(kPid, 10.0), 1, 844.0, 1},
        {"reading missing at capacitance sensor", kPid, o2(kPid, 50.0, 0.5, -150.0, 1, -32768.0), 103, Value(), 1},
        {"percentage missing", kPid, o2(kPid, -32768.0), 0, Value(), 0},
        {"reed tube out of range", kPid, o2(kPid, 50.0, 0.5, -150.0, 3, 1810.0), 116, Value(), 1},
        {"differential pressure missing", kPid, o2(kPid, 50.0, 0.5, -150.0, 0, -32768.0), 115, Value(), 1},
        {"unknown sensor type", kPid, o2(kPid, 50.0, 0.5, -150.0, 7, 0.0), 0, 4220.0, 0},
        {"product 2010 out of range", "2010123", o2("2010123", 50.0, 0.5, -150.0, 1, -32768.0), 0, 4220.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        addDevice(c.pid, knownSettings());
        process(c.report);
        Rows his = history(c.pid);
        ASSERT_EQ(his.size(), 1u);
        EXPECT_EQ(his[0].get("percent_status"), Value(c.percentStatus));
        if (c.quality.isNull()) EXPECT_TRUE(his[0].get("quality").isNull());
        else EXPECT_NEAR(his[0].get("quality").asDouble(), c.quality.asDouble(), 0.05);
        EXPECT_EQ(rowOf(c.pid).get("percent_confirm"), Value(c.state));
    }
    EXPECT_NE(errorLogText().find("liquid_sensor_type :7 is wrong."), std::string::npos);
}

TEST_F(RealtimeTest, MissingSettingsStartTheFetches) {
    struct Case {
        const char* name;
        Record settings;
        std::size_t basic, fill;
    };
    const std::vector<Case> cases = {
        {"all known", knownSettings(), 0, 0},
        {"no last fill time", with(knownSettings(), {{"last_fill_time", nullptr}}), 0, 1},
        {"empty last fill time", with(knownSettings(), {{"last_fill_time", ""}}), 0, 1},
        {"no vessel number", with(knownSettings(), {{"vessol_no", nullptr}}), 1, 0},
        {"no vessel type", with(knownSettings(), {{"vessel_type", nullptr}}), 1, 0},
        {"volume 0", with(knownSettings(), {{"nominal_volume", 0}}), 1, 0},
        {"no medium", with(knownSettings(), {{"media", nullptr}}), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const auto basic0 = cloud_.basic().size(), fill0 = cloud_.fill().size();
        addDevice(kPid, c.settings);
        process(o2(kPid));
        process(o2(kPid));  // every report, until the cloud fills it in
        EXPECT_EQ(cloud_.basic().size() - basic0, 2 * c.basic);
        EXPECT_EQ(cloud_.fill().size() - fill0, 2 * c.fill);
        EXPECT_EQ(history().size(), 2u);
    }
}

// A medium without a density: the report is stored with no mass and its statuses and states
// are evaluated as usual.
TEST_F(RealtimeTest, ReportIsStoredWhenTheMassCannotBeComputed) {
    for (const Record& s : {with(knownSettings(), {{"media", 8}}), with(knownSettings(), {{"media", 6}})}) {
        SCOPED_TRACE(s.get("media").repr());
        reset();
        addDevice(kPid, s);
        process(o2(kPid, 95.0));
        Rows his = history();
        ASSERT_EQ(his.size(), 1u);
        EXPECT_TRUE(his[0].get("quality").isNull());
        EXPECT_EQ(his[0].get("percent_status"), Value(2));
        Record row = rowOf(kPid);
        EXPECT_TRUE(row.get("quality").isNull());
        EXPECT_EQ(row.get("percent"), Value(95.0));
        EXPECT_EQ(row.get("percent_confirm"), Value(1));
        EXPECT_EQ(alarmCommands(), std::vector<long long>{1});
        EXPECT_EQ(sortedMessages(), dataAndAlarm);
    }
    EXPECT_NE(errorLogText().find("no density for medium code 8"), std::string::npos);
    EXPECT_NE(errorLogText().find("medium 6 without a user density"), std::string::npos);
}

TEST_F(RealtimeTest, PressureSensorTypeThatIsNoWholeNumberUsesStoredFullScale) {
    addDevice(kPid, with(knownSettings(), {{"pressure_stand_full", 1.0}, {"psensor_type", 1.5}}));
    process(o2(kPid, 50.0, 2.5));  // above twice the stored full scale
    Rows his = history();
    ASSERT_EQ(his.size(), 1u);
    EXPECT_EQ(his[0].get("pressure_status"), Value(120));
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
}

TEST_F(RealtimeTest, UnreadableLevelAlarmKeepsTheSensorStatus) {
    addDevice(kPid, with(knownSettings(), {{"liquid_alarm", "10.5,90"}}));
    process(o2(kPid, 95.0));
    Rows his = history();
    ASSERT_EQ(his.size(), 1u);
    EXPECT_EQ(his[0].get("percent_status"), Value(0));
    EXPECT_EQ(his[0].get("quality"), Value(8018.0));
    EXPECT_EQ(rowOf(kPid).get("percent_confirm"), Value(0));
}

using NoWindowTest = WorkerTest;

TEST_F(NoWindowTest, ReportIsStoredWhenNoMainWindowExists) {
    addDevice(kPid, knownSettings());
    process(o2(kPid, 50.0, 2.0));
    EXPECT_EQ(query("SELECT * FROM his_data").size(), 1u);
    EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
    EXPECT_EQ(alarmCommands(), std::vector<long long>{1});
    EXPECT_EQ(errorLogText(), "");
}

}  // namespace
}  // namespace tankgate::test

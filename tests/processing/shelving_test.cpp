// The worker and shelved alarms: a shelved quantity still waits for its confirmation, but orders
// no light and raises no pop-up notice while its shelf holds (the worker's clock decides).
#include <gtest/gtest.h>

#include <algorithm>

#include "processing_fixture.h"
#include "storage/alarm_trail.h"

namespace tankgate::test {
namespace {

constexpr const char* kPid = "20123456";

Record settings() {
    return {{"vessol_no", "V1"},           {"pressure_stand_full", 3.5},         {"pressure_alarm", "0.2,1.6"},
            {"temperature_alarm", "-200,-100"}, {"capacitance_stand", "100,200,300"}, {"liquid_alarm", "10,90"},
            {"last_fill_time", 1690000000}, {"pressure_status", 0},               {"temperature_status", 0},
            {"percent_status", 0}};
}

class ShelvedAlarmTest : public WorkerTest {
protected:
    FakeMainWindow window_;
    AlarmTrail trail_{base_.dbPath(), log_, clock_};

    bool alarmNoticeSent() {
        const auto ids = window_.ids();
        return std::count(ids.begin(), ids.end(), 50076u) > 0;
    }
};

struct ShelfCase {
    const char* name;
    const char* shelved;  // quantity shelved for 1 h at the start, or none
    double pressure;      // 2.0 is a high-pressure alarm
    double temperature;   // -50 is a high-temperature alarm
    bool light;           // light-on order and pop-up notice
};

TEST_F(ShelvedAlarmTest, ShelvedQuantityOrdersNoLightAndNoPopUp) {
    const std::vector<ShelfCase> cases = {
        {"nothing shelved", nullptr, 2.0, -150.0, true},
        {"the alarm's quantity shelved", "pressure", 2.0, -150.0, false},
        {"another quantity shelved", "temperature", 2.0, -150.0, true},
        {"one of two alarms shelved", "pressure", 2.0, -50.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM realtime_data");
        exec("DELETE FROM device_position");
        exec("DELETE FROM alarm_shelf");
        alarmCommands();
        window_.clear();
        addDevice(kPid, settings());
        if (c.shelved) {
            ASSERT_TRUE(trail_.shelve(kPid, c.shelved, 1, {"op", ""}, wholeSeconds(clock_)));
        }

        process(o2(kPid, 50.0, c.pressure, c.temperature));

        // Shelved or not, the alarm waits for its confirmation.
        EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
        EXPECT_EQ(alarmCommands(), c.light ? std::vector<long long>{1} : std::vector<long long>{});
        EXPECT_EQ(alarmNoticeSent(), c.light);
    }
}

// The light goes off when an alarm clears and only shelved ones still wait: they order no light,
// so they do not hold it on either.
TEST_F(ShelvedAlarmTest, LightGoesOffWhenOnlyShelvedAlarmsStillWait) {
    struct Case {
        const char* name;
        bool shelved;  // the pressure alarm that keeps waiting
        std::vector<long long> light;
    };
    for (const Case& c : {Case{"pressure shelved", true, {0}}, Case{"pressure not shelved", false, {1}}}) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM realtime_data");
        exec("DELETE FROM device_position");
        exec("DELETE FROM alarm_shelf");
        addDevice(kPid, settings());
        if (c.shelved) {
            ASSERT_TRUE(trail_.shelve(kPid, "pressure", 1, {"op", ""}, wholeSeconds(clock_)));
        }
        process(o2(kPid, 50.0, 2.0, -50.0));  // pressure and temperature alarms
        EXPECT_EQ(alarmCommands(), std::vector<long long>{1});

        process(o2(kPid, 50.0, 2.0, -150.0));  // the temperature alarm clears unconfirmed
        EXPECT_EQ(rowOf(kPid).get("pressure_confirm"), Value(1));
        EXPECT_EQ(alarmCommands(), c.light);
    }
}

TEST_F(ShelvedAlarmTest, LightReturnsWhenTheShelfRunsOut) {
    addDevice(kPid, settings());
    ASSERT_TRUE(trail_.shelve(kPid, "pressure", 1, {"op", ""}, wholeSeconds(clock_)));
    process(o2(kPid, 50.0, 2.0));
    EXPECT_TRUE(alarmCommands().empty());

    clock_.advance(3599);
    process(o2(kPid, 50.0, 2.0));
    EXPECT_TRUE(alarmCommands().empty());

    // Nobody removed the shelf: its time alone ends it.
    clock_.advance(1);
    window_.clear();
    process(o2(kPid, 50.0, 2.0));
    EXPECT_EQ(alarmCommands(), std::vector<long long>{1});
    EXPECT_TRUE(alarmNoticeSent());
}

}  // namespace
}  // namespace tankgate::test

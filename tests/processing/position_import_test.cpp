// A stowage-plan import in the middle of a run, against a real database file: the gauges keep
// their settings, so the first report after it is judged by the same limits and a reading over
// a limit raises its alarm at once.
#include <gtest/gtest.h>

#include "processing_fixture.h"
#include "storage/sql_conn.h"

namespace tankgate::test {
namespace {

constexpr const char* kPid = "20123456";

class PositionImportTest : public WorkerTest {
protected:
    FakeMainWindow window_;

    // The plan the operator imports: the same container at a new position.
    bool import() {
        SQLConn conn(base_.dbPath(), log_);
        return conn.add_device_position({Record{{"device_name", std::string("dev") + kPid},
                                                {"boat_positio_no", "0200402"},
                                                {"boat_model", "20"},
                                                {"row", "020"},
                                                {"col", "04"},
                                                {"layer", "02"}}},
                                        true);
    }
};

TEST_F(PositionImportTest, AnAlarmAfterAnImportIsRaisedWithTheKeptThresholds) {
    addDevice(kPid,
              {{"vessol_no", "V1"}, {"pressure_stand_full", 3.5}, {"pressure_alarm", "0.2,0.65"},
               {"temperature_alarm", "-200,-100"}, {"capacitance_stand", "100,200,300"}, {"vessel_type", 1},
               {"vessel_diameter", 2400}, {"nominal_volume", 20000}, {"media", 0}, {"liquid_alarm", "10,90"},
               {"dataup_interval", 60}, {"last_fill_time", 1690000000}});
    process(o2(kPid, 50.0, 0.5));
    ASSERT_EQ(rowOf(kPid).get("pressure_status"), Value(0));
    alarmCommands();

    ASSERT_TRUE(import());
    const Record kept = rowOf(kPid);
    // Settings and vessel data stay; the reading, statuses and confirmations start afresh.
    for (const char* column : {"pressure_alarm", "liquid_alarm", "temperature_alarm", "dataup_interval",
                               "capacitance_stand", "vessol_no", "device_name", "last_fill_time"}) {
        EXPECT_FALSE(kept.get(column).isNull()) << column;
    }
    for (const char* column : {"pressure", "percent", "temperature", "pressure_status", "percent_status",
                               "pressure_confirm", "update_time"}) {
        EXPECT_TRUE(kept.get(column).isNull()) << column;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM his_data"), Value(0));

    // 0.75 MPa over the kept limit of 0.65: an alarm waiting for the operator, the light on.
    process(o2(kPid, 50.0, 0.75, -150.0, 1, 150.0, 1700000200));
    const Record after = rowOf(kPid);
    EXPECT_EQ(after.get("pressure_status"), Value(2));
    EXPECT_EQ(after.get("pressure_confirm"), Value(1));
    EXPECT_EQ(alarmCommands(), std::vector<long long>{1});
}

}  // namespace
}  // namespace tankgate::test

// The trend chart's and the holding prediction's reads of his_data, on the delivered file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage/trend_query.h"
#include "processing/holding_prediction.h"
#include "storage_fixture.h"

namespace tankgate::test {
namespace {

class TrendQueryTest : public StorageTest {
protected:
    TrendQuery trend{base.dbPath(), log};
    void exec(const std::string& sql) { ASSERT_TRUE(db.insertOrUpdateOne(sql)) << sql; }
};

TEST_F(TrendQueryTest, ReadingsInTimeOrderWithMissingValuesAndStatuses) {
    exec("INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
         " temperature_status, time) VALUES"
         " ('201', 50.5, 0, 0.45, 0, -150.5, 0, 300),"
         " ('201', -32768, 103, NULL, NULL, -150.0, 132, 100),"
         " ('201', 51.0, 0, 0.46, 2, -149.5, 0, 200),"
         " ('202', 10, 0, 0.1, 0, -100, 0, 150),"
         " ('201', 52.0, 0, 0.47, 0, -149.0, 0, 900)");
    const auto s = trend.readings("201", 100, 300);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->t, (std::vector<double>{100, 200, 300}));
    EXPECT_TRUE(std::isnan(s->percent[0]));  // -32768: not delivered
    EXPECT_TRUE(std::isnan(s->pressure[0]));  // null
    EXPECT_EQ(s->percent_status, (std::vector<int>{103, 0, 0}));
    EXPECT_EQ(s->pressure_status, (std::vector<int>{-1, 2, 0}));
    EXPECT_EQ(s->temperature, (std::vector<double>{-150.0, -149.5, -150.5}));

    const auto p = trend.pressures("201", 150);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 3u);
    EXPECT_EQ((*p)[0].value, 0.46);
    EXPECT_EQ((*p)[0].status, 2);
    EXPECT_EQ((*p)[2].t, 900);
    EXPECT_FALSE(usablePressure({100, -32768, -1}));
}

TEST_F(TrendQueryTest, GaugesByPositionAndName) {
    exec("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer) VALUES"
         " ('TANKA', '0010101', '40', '001', '01', '01'), ('TANKB', '0010102', '40', '001', '01', '02')");
    exec("INSERT INTO realtime_data (product_id, device_name, pressure_alarm) VALUES ('201', 'TANKA', '0.1,0.65')");
    const auto a = trend.gaugeAt("0010101");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->product_id, "201");
    EXPECT_EQ(a->pressure_alarm, "0.1,0.65");
    EXPECT_EQ(trend.gaugeNamed("TANKA")->boat_positio_no, "0010101");
    // A position without a gauge has no product id; an unknown one is no gauge at all.
    EXPECT_EQ(trend.gaugeAt("0010102")->product_id, "");
    EXPECT_FALSE(trend.gaugeAt("9999999"));
    EXPECT_FALSE(trend.gaugeAt(""));
    const auto all = trend.positionedGauges();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().device_name, "TANKA");
}

TEST_F(TrendQueryTest, AFailedReadIsLoggedAndGivesNoValue) {
    TrendQuery missing(base.dbPath() + ".none", log);
    EXPECT_FALSE(missing.readings("201", 0, 1));
    EXPECT_FALSE(missing.pressures("201", 0));
    EXPECT_FALSE(missing.positionedGauges());
    EXPECT_FALSE(logMessages().empty());
}

}  // namespace
}  // namespace tankgate::test

// The operator's confirmation write: only the named measure's column of the named gauge.
#include <optional>
#include <string>
#include <vector>

#include "storage/alarm_confirm.h"
#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

class AlarmConfirmTest : public StorageTest {
protected:
    SQLConn conn{base.dbPath(), log};

    // percent, pressure, temperature confirmation states of a gauge.
    std::vector<long long> confirms(const std::string& productId) {
        const Rows rows = query(
            "SELECT percent_confirm, pressure_confirm, temperature_confirm FROM realtime_data WHERE product_id = ?",
            {Value(productId)});
        if (rows.size() != 1) return {};
        return {rows[0].get("percent_confirm").asInt(), rows[0].get("pressure_confirm").asInt(),
                rows[0].get("temperature_confirm").asInt()};
    }
};

TEST_F(AlarmConfirmTest, EachMeasureSetsItsOwnColumnOfTheGaugeOnly) {
    struct Case {
        std::string field;
        std::optional<ConfirmedMeasure> measure;
        std::vector<long long> after;
    };
    const std::vector<Case> cases{
        {"percent", ConfirmedMeasure::Percent, {2, 1, 1}},
        {"pressure", ConfirmedMeasure::Pressure, {1, 2, 1}},
        {"temperature", ConfirmedMeasure::Temperature, {1, 1, 2}},
        {"quality", std::nullopt, {}},
        {"percent_confirm", std::nullopt, {}},
        {"Percent", std::nullopt, {}},
        {"percent_confirm = 2 --", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_TRUE(db.insertOrUpdateOne("DELETE FROM realtime_data"));
        for (const char* id : {"2000000001", "2000000002"})
            ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO realtime_data (product_id, percent_confirm, pressure_confirm,"
                                             " temperature_confirm) VALUES (?, 1, 1, 1)",
                                             {Value(id)}));
        const auto measure = confirmedMeasure(c.field);
        EXPECT_EQ(measure, c.measure);
        if (!measure) continue;
        EXPECT_EQ(confirmColumn(*measure), c.field + "_confirm");
        EXPECT_TRUE(confirmAlarm(conn, *measure, "2000000001"));
        EXPECT_EQ(confirms("2000000001"), c.after);
        EXPECT_EQ(confirms("2000000002"), (std::vector<long long>{1, 1, 1}));
    }
}

TEST_F(AlarmConfirmTest, ProductIdIsBoundAndAFailureIsReported) {
    ASSERT_TRUE(db.insertOrUpdateOne(
        "INSERT INTO realtime_data (product_id, percent_confirm) VALUES ('2000000001', 1), ('x'' OR ''1''=''1', 1)"));
    EXPECT_TRUE(confirmAlarm(conn, ConfirmedMeasure::Percent, "x' OR '1'='1"));
    const Rows rows = query("SELECT product_id, percent_confirm FROM realtime_data ORDER BY product_id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get("percent_confirm").asInt(), 1);  // 2000000001
    EXPECT_EQ(rows[1].get("percent_confirm").asInt(), 2);
    ASSERT_TRUE(db.insertOrUpdateOne("DROP TABLE realtime_data"));
    EXPECT_FALSE(confirmAlarm(conn, ConfirmedMeasure::Pressure, "2000000001"));
}

}  // namespace

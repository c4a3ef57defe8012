// The status rules and the tank calculation, one table per rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error_log.h"
#include "processing/calc_tank.h"
#include "processing/data_parse_util.h"
#include "test_support.h"

namespace tankgate::test {
namespace {

class RulesTest : public ::testing::Test {
protected:
    TempDir dir_;
    ErrorLog log_{dir_.str() + "/error.log"};
    std::string logText() { return readFile(dir_.str() + "/error.log"); }
};

const Value none;

struct PressureCase {
    Value reading, fullScale, alarm, sensorType;
    int expected;
};

TEST_F(RulesTest, PressureRule) {
    const std::vector<PressureCase> cases = {
        // sensor type 0: full scale 1.7
        {3.5, 10.0, none, 0, 120},
        {3.3, 10.0, none, 0, 0},
        {3.3, 10.0, "0.2,1.6", 0, 2},
        {0.1, 10.0, "0.2,1.6", 0, 1},
        // sensor type 1: full scale 35
        {40.0, none, none, 1, 122},
        {71.0, none, none, 1, 120},
        {-0.3, none, none, 1, 121},
        {-0.2, none, none, 1, 0},
        // sensor type 2: full scale 3.5; other types keep the stored full scale
        {7.1, 100.0, none, 2, 120},
        {7.1, 100.0, none, 5, 0},
        {5.6, 3.5, none, none, 122},
        // no reading
        {none, 10.0, none, none, 120},
        {"NULL", 10.0, none, none, 120},
        {-32768.0, 10.0, none, none, 120},
        {-32768, none, none, none, 120},
        // no full scale: no further checks
        {-5.0, none, none, none, 0},
        {-5.0, "", none, none, 0},
        // low must be above 0
        {0.0, 10.0, "0,1.6", none, 0},
        {-0.1, 10.0, "0,1.6", none, 0},
        {1.6, 10.0, "0,1.6", none, 2},
        // unusable settings give no alarm code
        {0.1, 10.0, "1.6,0.2", none, 0},
        {2.0, 10.0, "1.6,0.2", none, 0},
        {2.0, 10.0, "0.2;1.6", none, 0},
        {2.0, 10.0, "0.2,1.6,3", none, 0},
        {2.0, 10.0, 1.6, none, 0},
        // full scale as text
        {12.5, "5", none, none, 120},
        // a full scale that is no number stops the rule after the low-reading check
        {-0.3, "x", none, none, 121},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataParseUtil::getPressuerStatusByVal(c.reading, c.fullScale, c.alarm, c.sensorType, log_), c.expected)
            << "reading " << c.reading.repr() << " full " << c.fullScale.repr() << " alarm " << c.alarm.repr()
            << " type " << c.sensorType.repr();
    }
}

TEST_F(RulesTest, PressureSensorTypeThatIsNoWholeNumberCountsAsNoType) {
    // Stored full scale 1.0: 2.5 is above twice of it. With type 1 (35) it would be normal.
    EXPECT_EQ(dataParseUtil::getPressuerStatusByVal(2.5, 1.0, none, 1.5, log_), 120);
    EXPECT_EQ(dataParseUtil::getPressuerStatusByVal(2.5, 1.0, none, "abc", log_), 120);
    EXPECT_EQ(dataParseUtil::getPressuerStatusByVal(2.5, 1.0, none, 1, log_), 0);
    EXPECT_EQ(dataParseUtil::getPressuerStatusByVal(2.5, 1.0, none, "1", log_), 0);
    EXPECT_NE(logText().find("pressure sensor type is not a whole number"), std::string::npos);
}

TEST_F(RulesTest, PressureSettingThatIsNoNumberIsLoggedAndGivesZero) {
    EXPECT_EQ(dataParseUtil::getPressuerStatusByVal(2.0, 10.0, "0.2,abc", none, log_), 0);
    EXPECT_EQ(dataParseUtil::getPressuerStatusByVal(2.0, "x", none, none, log_), 0);
    EXPECT_EQ(dataParseUtil::getPressuerStatusByVal("y", 10.0, none, none, log_), 0);
    auto lines = readLines(dir_.str() + "/error.log");
    ASSERT_EQ(lines.size(), 9u);  // three lines per failure
    EXPECT_NE(lines[1].find("data_parse_util.cpp"), std::string::npos);
}

struct TemperatureCase {
    Value reading, alarm;
    int expected;
};

TEST_F(RulesTest, TemperatureRule) {
    const std::vector<TemperatureCase> cases = {
        {-32768.0, none, 131}, {-32768, none, 131}, {100.0, none, 0},   {100.1, none, 130},
        {-205.0, none, 0},     {-205.1, none, 131}, {-200.0, "-200,-150", 1}, {-199.9, "-200,-150", 0},
        {-150.0, "-200,-150", 2}, {0.0, "0,50", 1}, {50.0, "0,50", 2},   {-150.0, "-150,-200", 0},
        {-150.0, "-200;-150", 0}, {101.0, "-200,-150", 130},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataParseUtil::getTemperatureStatusByval(c.reading, c.alarm, log_), c.expected)
            << c.reading.repr() << " " << c.alarm.repr();
}

struct LevelCase {
    Value reading, setting;
    int expected;
};

TEST_F(RulesTest, DifferentialPressureLevelRule) {
    const std::vector<LevelCase> cases = {
        {-32768.0, 20, 115}, {-32768.0, none, 115}, {-0.5, 20, 0}, {-0.6, 20, 113}, {-0.6, none, 113},
        {41.0, 20, 114},     {40.0, 20, 0},         {1000.0, none, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataParseUtil::getDiffLiquidStatus(c.reading, c.setting, log_), c.expected)
            << c.reading.repr() << " " << c.setting.repr();
}

TEST_F(RulesTest, CapacitanceLevelRule) {
    const std::vector<LevelCase> cases = {
        {-32768.0, "100,200,300", 103},
        {-32768.0, none, 103},
        {89.9, "100,200,300", 22},
        {90.0, "100,200,300", 0},
        {310.0, "100,200,300", 0},
        {310.1, "100,200,300", 21},
        {5000.0, none, 0},
        // not three numbers: logged, 0
        {5000.0, "100,300", 0},
        {5000.0, "100,x,300", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataParseUtil::getCapacitanceLiquidStatus(c.reading, c.setting, log_), c.expected)
            << c.reading.repr() << " " << c.setting.repr();
    EXPECT_EQ(readLines(dir_.str() + "/error.log").size(), 6u);
}

struct ReedCase {
    double reading;
    std::optional<int> type;
    int expected;
};

TEST_F(RulesTest, ReedSwitchTubeLevelRule) {
    const std::vector<ReedCase> cases = {
        {1800, 3, 0},          {1810, 3, 116},          {-1, 3, 116},       {0, 3, 0},
        {36000, std::nullopt, 0}, {36010, std::nullopt, 116}, {-32768, std::nullopt, 116}, {-32768, 3, 116},
        {1810, std::nullopt, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataParseUtil::getDryReedPipeLiquidStatus(c.reading, c.type, log_), c.expected)
            << c.reading << " type " << (c.type ? *c.type : -1);
}

CalcTank tank(ErrorLog& log, Value volume, Value media, Value userDensity, Value liquidAlarm, Value percent) {
    return CalcTank("2012345", 1700000000, 1, 2400, std::move(volume), std::move(media), std::move(userDensity),
                    std::move(liquidAlarm), std::move(percent), log);
}

struct MassCase {
    Value volume, media, userDensity, percent;
    std::optional<std::string> quality;
};

TEST_F(RulesTest, MassByPercent) {
    const std::vector<MassCase> cases = {
        {20000, 0, none, 50.0, "4220.0"},
        {20000, 5, none, 100.0, "24620.0"},
        {1000, 1, none, 33.3, "268.4"},  // 268.4261...
        {20000, 6, 0.5, 50.0, "5000.0"},
        {20000, 6, "0.5", 50.0, "5000.0"},
        {20000, 0, none, 0.0, "0.0"},
        // no density
        {20000, 6, none, 50.0, std::nullopt},
        {20000, 7, none, 50.0, std::nullopt},
        {20000, 9, none, 50.0, std::nullopt},
        {20000, -1, none, 50.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto w = tank(log_, c.volume, c.media, c.userDensity, "10,90", c.percent).getWeightByPercent();
        ASSERT_EQ(w.has_value(), c.quality.has_value()) << c.media.repr();
        if (w) {
            EXPECT_EQ(w->quality, *c.quality) << c.media.repr();
            EXPECT_EQ(w->status, 0);
        }
    }
}

TEST_F(RulesTest, MediumDensity) {
    EXPECT_DOUBLE_EQ(*tank(log_, 1, 0, none, none, 1.0).getMediumDensity(), 0.422);
    EXPECT_DOUBLE_EQ(*tank(log_, 1, 4, none, none, 1.0).getMediumDensity(), 1.1784626);
    EXPECT_DOUBLE_EQ(*tank(log_, 1, 6, 0.75, none, 1.0).getMediumDensity(), 0.75);
    EXPECT_FALSE(tank(log_, 1, 6, none, none, 1.0).getMediumDensity());
    EXPECT_FALSE(tank(log_, 1, 8, none, none, 1.0).getMediumDensity());
    EXPECT_NE(logText().find("no density for medium code 8"), std::string::npos);
}

struct PercentCase {
    Value alarm;
    double percent;
    std::optional<int> expected;
};

TEST_F(RulesTest, LevelAlarmStatus) {
    const std::vector<PercentCase> cases = {
        {"10,90", 10, 1}, {"10,90", 90, 2}, {"10,90", 50, 0}, {"10,90", 9.9, 1}, {"10,90", 95, 2},
        {"0,90", 0, 0},   {"0,90", 95, 2},  {"90,10", 95, 0}, {"90,10", 5, 0},   {none, 95, 0},
        {"10;90", 95, 0}, {"10,50,90", 95, 0}, {90, 95, 0},
        // limits that are not whole numbers: no status (logged)
        {"10.5,90", 95, std::nullopt}, {"a,90", 5, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tank(log_, 20000, 0, none, c.alarm, c.percent).getPercentStatus(), c.expected)
            << c.alarm.repr() << " at " << c.percent;
}

}  // namespace
}  // namespace tankgate::test

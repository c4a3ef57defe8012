#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "app/start_sequence.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;
namespace fs = std::filesystem;

namespace {

// The delivered configuration with one line replaced (or removed when `with` is empty).
std::string configWith(const std::string& config, const std::string& line, const std::string& with) {
    const auto at = config.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    std::string out = config;
    out.replace(at, line.size() + 1, with.empty() ? "" : with + "\n");
    return out;
}

class StartSequenceTest : public ::testing::Test {
protected:
    BaseFolder base;
    ManualClock clock{1712345678.25};
};

TEST_F(StartSequenceTest, MissingMachexEndsTheStartBeforeTheConfigurationIsWritten) {
    const std::string config = configWith(readFile(base.configPath()), "machex = 000000000000", "");
    writeFile(base.configPath(), config);
    Gateway gateway(base.str(), clock);
    EXPECT_THROW(gateway.start(), ConfigError);
    EXPECT_EQ(readFile(base.configPath()), config);
    EXPECT_FALSE(fs::exists(base.dataLogPath()));
}

TEST_F(StartSequenceTest, UnknownRotationUnitEndsTheStartAfterTheStartUpValuesAreWritten) {
    std::string config = readFile(base.configPath());
    config = configWith(config, "time_unit = D", "time_unit = Q");
    config = configWith(config, "alarm_alert_number = \"\"", "alarm_alert_number = \"2012345678,2087654321\"");
    writeFile(base.configPath(), config);
    Gateway gateway(base.str(), clock);
    EXPECT_THROW(gateway.start(), std::invalid_argument);

    ConfigStore written;
    written.load(base.configPath());
    EXPECT_EQ(written.get("DATA", "alarm_alert_number"), "");
    EXPECT_EQ(written.get("DEFAULT", "base_dir_info"), base.str());
    EXPECT_EQ(written.getInt("SYSINFO", "start_time"), 1712345678);
    EXPECT_TRUE(std::regex_match(written.get("DEFAULT", "machex"), std::regex("[0-9a-f]{12}")));
    EXPECT_FALSE(fs::exists(base.dataLogPath()));
}

}  // namespace

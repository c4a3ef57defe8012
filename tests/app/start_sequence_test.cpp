#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/start_sequence.h"
#include "std_regex.h"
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

namespace {

// What a start may touch: the configuration and both logs, byte for byte.
struct SiteFiles {
    std::string config, errorLog, dataLog;
    bool operator==(const SiteFiles&) const = default;
};

SiteFiles siteFiles(const BaseFolder& base) {
    return {readFile(base.configPath()), readFile(base.errorLogPath()), readFile(base.dataLogPath())};
}

TEST_F(StartSequenceTest, SecondGatewayOnTheSameBaseFolderChangesNothing) {
    writeFile(base.errorLogPath(), "2024-04-05 21:34:38 - an earlier line\n");
    writeFile(base.dataLogPath(), "2024-04-05 21:34:38,250 ==== first start and the version is 1.0.0\n");
    const SiteFiles before = siteFiles(base);
    {
        Gateway running(base.str(), clock);
        try {
            Gateway second(base.str(), clock);
            ADD_FAILURE() << "a second gateway started on the same base folder";
        } catch (const platform::FolderBusy& e) {
            EXPECT_NE(std::string(e.what()).find("already running"), std::string::npos) << e.what();
        }
        EXPECT_EQ(siteFiles(base), before);
    }
    // The folder is free again once the running gateway has gone.
    EXPECT_NO_THROW(Gateway next(base.str(), clock));
}

TEST_F(StartSequenceTest, LogFolderThatCannotBeMadeEndsTheStartWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& log)> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"a file where the folder belongs", [](const fs::path& log) { writeFile(log, "x"); }, "cannot create the log folder"},
        {"a link to nowhere", [](const fs::path& log) { fs::create_symlink("/nonexistent/logs", log); },
         "cannot create the log folder"},
        {"a folder where the error log belongs",
         [](const fs::path& log) { fs::create_directories(log / "error.log"); }, "cannot open the error log"},
    };
    for (const auto& c : cases) {
        BaseFolder site;
        fs::remove_all(site.path() / "log");
        c.prepare(site.path() / "log");
        try {
            Gateway gateway(site.str(), clock);
            ADD_FAILURE() << c.name << ": the start went on";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(site.str() + "/log"), std::string::npos) << c.name << ": " << what;
        }
    }
}

// Everything after "[CLOUD]" removed: a configuration of the six other sections.
std::string withoutCloudSection(const std::string& config) {
    const auto at = config.find("[CLOUD]");
    EXPECT_NE(at, std::string::npos);
    return config.substr(0, at);
}

TEST_F(StartSequenceTest, MissingOrUnusableCloudSettingEndsTheStartBeforeAnythingIsWritten) {
    const std::string delivered = readFile(base.configPath());
    struct Case {
        const char* name;
        std::string config;
    };
    const Case cases[] = {
        {"no [CLOUD] section", withoutCloudSection(delivered)},
        {"no coap_host", configWith(delivered, "coap_host = 127.0.0.1", "")},
        {"coap_host a name", configWith(delivered, "coap_host = 127.0.0.1", "coap_host = cloud.example")},
        {"coap_host empty", configWith(delivered, "coap_host = 127.0.0.1", "coap_host = ")},
        {"no coap_port", configWith(delivered, "coap_port = 5683", "")},
        {"no https_base", configWith(delivered, "https_base = https://127.0.0.1:8443", "")},
        {"no ca_file", configWith(delivered, "ca_file = \"\"", "")},
        {"coap_port not a number", configWith(delivered, "coap_port = 5683", "coap_port = coap")},
        {"coap_port out of range", configWith(delivered, "coap_port = 5683", "coap_port = 70000")},
        {"resend_period_s 0", configWith(delivered, "resend_period_s = 300", "resend_period_s = 0")},
        {"resend_period_s not a number", configWith(delivered, "resend_period_s = 300", "resend_period_s = 5m")},
        {"max_in_flight 0", configWith(delivered, "max_in_flight = 64", "max_in_flight = 0")},
        {"max_in_flight 257", configWith(delivered, "max_in_flight = 64", "max_in_flight = 257")},
        {"max_in_flight not a number", configWith(delivered, "max_in_flight = 64", "max_in_flight = many")},
        {"holding_min_hours below 0", configWith(delivered, "holding_min_hours = 24", "holding_min_hours = -1")},
        {"holding_min_hours above 720", configWith(delivered, "holding_min_hours = 24", "holding_min_hours = 721")},
    };
    for (const auto& c : cases) {
        BaseFolder site;
        writeFile(site.configPath(), c.config);
        Gateway gateway(site.str(), clock);
        EXPECT_THROW(gateway.start(), ConfigError) << c.name;
        EXPECT_EQ(readFile(site.configPath()), c.config) << c.name;
        EXPECT_FALSE(fs::exists(site.dataLogPath())) << c.name;
    }
}

// A numeric setting out of its range ends the start with its one line, before anything is
// written (the table of values is tests/core/settings_test).
TEST_F(StartSequenceTest, SettingOutOfRangeEndsTheStartBeforeAnythingIsWritten) {
    const std::string delivered = readFile(base.configPath());
    const std::pair<const char*, const char*> cases[] = {
        {"baudrate = 115200", "baudrate = 12345"},
        {"baudrate = 115200", "baudrate = fast"},
        {"popup_repeat_s = 60", "popup_repeat_s = abc"},
        {"popup_repeat_s = 60", "popup_repeat_s = 1e9"},
        {"holding_min_readings = 24", "holding_min_readings = 99999999999"},
        {"holding_window_hours = 72", "holding_window_hours = 1e308"},
        {"language = zh_CN", "language = fr"},
    };
    for (const auto& [line, with] : cases) {
        BaseFolder site;
        const std::string config = configWith(delivered, line, with);
        writeFile(site.configPath(), config);
        Gateway gateway(site.str(), clock);
        try {
            gateway.start();
            ADD_FAILURE() << with << ": the start went on";
        } catch (const ConfigError& e) {
            const std::string key = std::string(with).substr(0, std::string(with).find(' '));
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
        EXPECT_EQ(readFile(site.configPath()), config) << with;
        EXPECT_FALSE(fs::exists(site.dataLogPath())) << with;
    }
}

// Under a file-size limit the start-up values cannot be written: a failed write that ends the
// start, not a signal that kills the process.
[[noreturn]] void startUnderAFileSizeLimit(const std::string& base, const Clock& clock) {
    Gateway gateway(base, clock);
    rlimit limit{};
    limit.rlim_cur = 64;
    limit.rlim_max = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        gateway.start();
    } catch (const ConfigError&) {
        std::_Exit(0);
    }
    std::_Exit(2);
}

TEST_F(StartSequenceTest, WritePastTheFileSizeLimitIsAFailedWrite) {
    const std::string config = readFile(base.configPath());
    EXPECT_EXIT(startUnderAFileSizeLimit(base.str(), clock), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(base.configPath()), config);
}

}  // namespace

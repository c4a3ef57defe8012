// The ranges of the numeric site settings: what the start takes and refuses, with the one line it
// ends with.
#include <gtest/gtest.h>

#include <string>

#include "core/config_store.h"
#include "core/settings.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

TEST(RangedSettings, ValuesInRangeAreTakenAndOthersEndTheStartWithOneLine) {
    struct Case {
        const settings::RangedSetting& setting;
        const char* value;
        std::optional<double> taken;  // none: refused
    };
    const Case cases[] = {
        {settings::popup_repeat_s, "60", 60},
        {settings::popup_repeat_s, "0", 0},
        {settings::popup_repeat_s, "86400", 86400},
        {settings::popup_repeat_s, "abc", std::nullopt},
        {settings::popup_repeat_s, "", std::nullopt},
        {settings::popup_repeat_s, "-5", std::nullopt},
        {settings::popup_repeat_s, "1e9", std::nullopt},
        {settings::popup_repeat_s, "1000000000", std::nullopt},
        {settings::popup_repeat_s, "1.5", std::nullopt},
        {settings::holding_min_readings, "24", 24},
        {settings::holding_min_readings, "3", 3},
        {settings::holding_min_readings, "2", std::nullopt},
        {settings::holding_min_readings, "99999999999", std::nullopt},
        {settings::holding_min_readings, "99999999999999999999", std::nullopt},  // beyond 64 bits
        {settings::holding_window_hours, "72", 72},
        {settings::holding_window_hours, "1.5", 1.5},
        {settings::holding_window_hours, "0.5", std::nullopt},
        {settings::holding_window_hours, "1e308", std::nullopt},
        {settings::holding_window_hours, "inf", std::nullopt},
        {settings::holding_window_hours, "nan", std::nullopt},
        {settings::holding_warn_days, "7", 7},
        {settings::holding_warn_days, "0", 0},
        {settings::holding_warn_days, "-1", std::nullopt},
        {settings::holding_warn_light, "1", 1},
        {settings::holding_warn_light, "2", std::nullopt},
    };
    BaseFolder base;
    const std::string delivered = readFile(base.configPath());
    ConfigStore config;
    config.load(base.configPath());
    ASSERT_NO_THROW(settings::checkRangedSettings(config));  // the delivered file
    for (const Case& c : cases) {
        const std::string name = std::string(c.setting.key) + " = '" + c.value + "'";
        SCOPED_TRACE(name);
        writeFile(base.configPath(), delivered);
        config.load(base.configPath());
        config.setAndWrite(c.setting.section, c.setting.key, std::string(c.value));
        EXPECT_EQ(settings::rangedValue(config, c.setting), c.taken);
        EXPECT_EQ(settings::rangedValueOr(config, c.setting), c.taken.value_or(c.setting.fallback));  // never throws
        if (c.taken) {
            EXPECT_NO_THROW(settings::checkRangedSettings(config));
            continue;
        }
        try {
            settings::checkRangedSettings(config);
            ADD_FAILURE() << "taken";
        } catch (const ConfigError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_NE(what.find("[DEFAULT] " + std::string(c.setting.key) + " must be"), std::string::npos) << what;
            EXPECT_NE(what.find("'" + std::string(c.value) + "'"), std::string::npos) << what;
        }
    }
}

TEST(RangedSettings, MissingKeyGivesTheFallback) {
    BaseFolder base;
    std::string text = readFile(base.configPath());
    const std::string line = "popup_repeat_s = 60\n";
    text.erase(text.find(line), line.size());
    writeFile(base.configPath(), text);
    ConfigStore config;
    config.load(base.configPath());
    ASSERT_FALSE(config.has("DEFAULT", "popup_repeat_s"));
    EXPECT_EQ(settings::rangedValue(config, settings::popup_repeat_s), 60);
    EXPECT_NO_THROW(settings::checkRangedSettings(config));
}

TEST(ChoiceSettings, LanguageTakesItsTwoWordsAndRefusesOthersAtStart) {
    BaseFolder base;
    const std::string delivered = readFile(base.configPath());
    ConfigStore config;
    config.load(base.configPath());
    EXPECT_EQ(settings::choiceValue(config, settings::language), "zh_CN");  // the delivered file
    struct Case {
        const char* value;
        std::optional<std::string> taken;  // none: refused
    };
    const Case cases[] = {{"zh_CN", "zh_CN"}, {"en", "en"},         {"EN", std::nullopt},   {"zh", std::nullopt},
                          {"", std::nullopt}, {"en_US", std::nullopt}, {"\"en\"", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("language = '") + c.value + "'");
        writeFile(base.configPath(), delivered);
        config.load(base.configPath());
        config.setAndWrite("DEFAULT", "language", std::string(c.value));
        EXPECT_EQ(settings::choiceValue(config, settings::language), c.taken);
        EXPECT_EQ(settings::choiceValueOr(config, settings::language), c.taken.value_or("zh_CN"));
        if (c.taken) {
            EXPECT_NO_THROW(settings::checkRangedSettings(config));
            continue;
        }
        try {
            settings::checkRangedSettings(config);
            ADD_FAILURE() << "taken";
        } catch (const ConfigError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_NE(what.find("[DEFAULT] language must be zh_CN or en: '" + std::string(c.value) + "'"),
                      std::string::npos)
                << what;
        }
    }
    // Without the key: zh_CN.
    std::string text = delivered;
    const std::string line = "language = zh_CN\n";
    ASSERT_NE(text.find(line), std::string::npos);
    text.erase(text.find(line), line.size());
    writeFile(base.configPath(), text);
    config.load(base.configPath());
    ASSERT_FALSE(config.has("DEFAULT", "language"));
    EXPECT_EQ(settings::choiceValue(config, settings::language), "zh_CN");
    EXPECT_NO_THROW(settings::checkRangedSettings(config));
}

}  // namespace

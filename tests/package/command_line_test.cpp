// The program's forms and options, and when a windowed start can have a window.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

using tankgate::CommandLine;
using Form = CommandLine::Form;

TEST(CommandLine, FormsAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        Form form;
        std::string error;
    };
    const Case cases[] = {
        {{}, Form::windowed, ""},
        {{"--headless"}, Form::headless, ""},
        {{"--headless", "--headless"}, Form::headless, ""},
        {{"--version"}, Form::version, ""},
        {{"--headless", "--help"}, Form::help, ""},
        {{"-h"}, Form::help, ""},
        {{"--bogus", "--version"}, Form::version, ""},
        {{"--bogus"}, Form::invalid, "unknown option: --bogus"},
        {{"--headless", "-platform"}, Form::invalid, "unknown option: -platform"},
        {{"--headless=1"}, Form::invalid, "unknown option: --headless=1"},
        {{"headless"}, Form::invalid, "unexpected argument: headless"},
        {{""}, Form::invalid, "unexpected argument: "},
        {{"--bogus", "x"}, Form::invalid, "unknown option: --bogus"},
        {{"--voyage-report", "2027-01-01", "2027-01-20", "r.pdf"}, Form::voyageReport, ""},
        {{"--voyage-report", "2027-01-01", "2027-01-20"}, Form::invalid, "--voyage-report needs FROM TO FILE.pdf"},
        {{"--headless", "--voyage-report", "a", "b", "c"}, Form::invalid, "--voyage-report takes no other option"},
    };
    for (const Case& c : cases) {
        const CommandLine line = tankgate::parseCommandLine(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(line.form, c.form) << shown;
        EXPECT_EQ(line.error, c.error) << shown;
    }
}

TEST(CommandLine, WindowPossibleOnlyWithADisplayOrADisplaylessPlatform) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        bool possible;
    };
    const Case cases[] = {
        {{}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"DISPLAY", ""}}, false},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"QT_QPA_PLATFORM", "minimal"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, true},
        {{{"QT_QPA_PLATFORM", "wayland;offscreen"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}}, false},
        {{{"QT_QPA_PLATFORM", ""}}, false},
        {{{"QT_QPA_PLATFORM", "offscreenx"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":99"}}, true},
    };
    for (const Case& c : cases) {
        const bool possible = tankgate::windowPossible([&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(possible, c.possible) << shown;
    }
}

}  // namespace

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

// With a DISPLAY, the X platform asks whether a server answers there; other platforms do not.
TEST(CommandLine, WindowProblemNamesTheHeadlessFormWhenNoXServerAnswers) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        bool serverAnswers;
        const char* problem;  // a part of the line, or nullptr for none
    };
    const Case cases[] = {
        {{}, true, "no display for the console window"},
        {{{"DISPLAY", ":0"}}, true, nullptr},
        {{{"DISPLAY", ":7"}}, false, "no X server answers at the display :7 for the console window; tankgate --headless"},
        {{{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "xcb"}}, false, "no X server answers at the display :7"},
        {{{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "xcb:nograb;offscreen"}}, false, "no X server answers"},
        {{{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "offscreen"}}, false, nullptr},
        {{{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "wayland;xcb"}}, false, nullptr},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const auto problem = tankgate::windowProblem(
            [&](const char* name) -> const char* {
                const auto it = c.env.find(name);
                return it == c.env.end() ? nullptr : it->second.c_str();
            },
            [&](const char* display) {
                asked.push_back(display);
                return c.serverAnswers;
            });
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        if (c.problem) {
            ASSERT_TRUE(problem) << shown;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << shown << *problem;
            EXPECT_EQ(problem->find('\n'), std::string::npos) << shown;
        } else {
            EXPECT_FALSE(problem) << shown << *problem;
        }
    }
    EXPECT_FALSE(tankgate::xDisplayReachable(":-1"));
}

}  // namespace

#include "app/command_line.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tankgate {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool headless = false;
    std::string firstError;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--voyage-report" && firstError.empty()) {
            if (args.size() - i - 1 < 3) {
                firstError = "--voyage-report needs FROM TO FILE.pdf";
                break;
            }
            line.from = args[i + 1];
            line.to = args[i + 2];
            line.file = args[i + 3];
            line.form = CommandLine::Form::voyageReport;
            i += 3;
            continue;
        }
        if (a == "--help" || a == "-h") {
            line.form = CommandLine::Form::help;
            return line;
        }
        if (a == "--version") {
            line.form = CommandLine::Form::version;
            return line;
        }
        if (a == "--headless") {
            headless = true;
        } else if (firstError.empty()) {
            firstError = (!a.empty() && a[0] == '-') ? "unknown option: " + a : "unexpected argument: " + a;
        }
    }
    if (!firstError.empty()) {
        line.form = CommandLine::Form::invalid;
        line.error = firstError;
        return line;
    }
    if (line.form == CommandLine::Form::voyageReport) {
        if (headless) {
            line.form = CommandLine::Form::invalid;
            line.error = "--voyage-report takes no other option";
        }
        return line;
    }
    line.form = headless ? CommandLine::Form::headless : CommandLine::Form::windowed;
    return line;
}

std::string usageText() {
    return "Usage:\n"
           "  tankgate              the gateway with its operator console, until the window is closed\n"
           "                        (or SIGINT or SIGTERM); needs a display\n"
           "  tankgate --headless   the server form: the gateway without the console, until SIGINT\n"
           "                        or SIGTERM (as a systemd service: tankgate.service)\n"
           "  tankgate --voyage-report FROM TO FILE.pdf\n"
           "                        writes the voyage holding-time report of the dates FROM to TO\n"
           "                        (YYYY-MM-DD) as a PDF; reads the site's files only, so it runs\n"
           "                        beside a working gateway\n"
           "  tankgate --version    prints the version\n"
           "  tankgate --help       prints this text\n"
           "\n"
           "The program finds its configuration (conf/config.ini), database (bin/data.db) and logs\n"
           "(log/) in the folder it is installed in.\n";
}

std::string versionText() { return std::string("tankgate ") + TANKGATE_VERSION; }

bool windowPossible(const EnvLookup& env) {
    auto set = [&](const char* name) {
        const char* v = env(name);
        return v && *v;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
    const char* requested = env("QT_QPA_PLATFORM");
    if (!requested) return false;
    // A list of platforms to try in turn ("wayland;xcb"), each possibly with options after ':'.
    static constexpr std::array<std::string_view, 6> displayless = {"offscreen", "minimal", "linuxfb",
                                                                    "eglfs",     "vnc",     "minimalegl"};
    std::string_view rest(requested);
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (std::find(displayless.begin(), displayless.end(), entry) != displayless.end()) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

std::string noDisplayText() {
    return "tankgate: no display for the console window (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "tankgate --headless is the server form without a window";
}

}  // namespace tankgate

namespace tankgate {

bool xDisplayReachable(const char* display) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return reachable;
}

std::optional<std::string> windowProblem(const EnvLookup& env,
                                         const std::function<bool(const char* display)>& reachable) {
    if (!windowPossible(env)) return noDisplayText();
    // The platform Qt tries first: the first entry of QT_QPA_PLATFORM, X where none is asked for.
    const char* requested = env("QT_QPA_PLATFORM");
    std::string_view first = requested ? std::string_view(requested) : std::string_view();
    first = first.substr(0, first.find(';'));
    first = first.substr(0, first.find(':'));
    if (!first.empty() && first != "xcb") return std::nullopt;
    const char* display = env("DISPLAY");
    if (!display || !*display) return std::nullopt;  // a Wayland display only
    if (reachable(display)) return std::nullopt;
    return "tankgate: no X server answers at the display " + std::string(display) +
           " for the console window; tankgate --headless is the server form without a window";
}

}  // namespace tankgate

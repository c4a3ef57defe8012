// The gateway's command line: its forms and options, and whether a windowed start can have a
// window at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tankgate {

struct CommandLine {
    enum class Form { windowed, headless, version, help, voyageReport, invalid };
    Form form = Form::windowed;
    // For Form::voyageReport: the period's first and last dates (YYYY-MM-DD) and the PDF path.
    std::string from, to, file;
    std::string error;  // for Form::invalid: what was wrong, one line
};

// Reads the arguments after the program name. --help and --version win over the other options;
// anything unknown (options, Qt's own included, or plain words) makes the line invalid.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The forms and options, for --help (standard output) and an invalid line (standard error).
std::string usageText();

// "tankgate <version>".
std::string versionText();

// Environment lookup: the value, or nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Whether Qt can open a window here: an X or Wayland display is named, or QT_QPA_PLATFORM asks
// for a platform that needs none (offscreen, minimal, a frame buffer, VNC). Without that, Qt
// would end the process with an abort.
bool windowPossible(const EnvLookup& env);

// The one line a windowed start without a display ends with.
std::string noDisplayText();

// Whether an X server answers at `display` (a DISPLAY value), as Qt's xcb platform would
// connect to it (authorisation included).
bool xDisplayReachable(const char* display);

// Why a windowed start cannot have its window, as the one line it ends with, or none: no display
// at all (noDisplayText), or the X platform that Qt takes (QT_QPA_PLATFORM unset, or its first
// entry xcb) with a DISPLAY where `reachable` finds no X server. Qt would abort the process in
// either case.
std::optional<std::string> windowProblem(const EnvLookup& env,
                                         const std::function<bool(const char* display)>& reachable);

}  // namespace tankgate

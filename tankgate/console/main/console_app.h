// The windowed start: the Qt application object with its icon, the gateway's own start steps,
// the main window shown maximised, and the event loop until the window is closed.
#pragma once

#include <functional>
#include <string>

#include "core/blocking_queue.h"
#include "core/config_store.h"
#include "core/error_log.h"

namespace tankgate::console {

struct ConsoleStart {
    std::string baseFolder;
    ErrorLog& errorLog;
    ConfigStore& config;
    AlarmQueue& alarmQueue;
    // The start steps from loading the configuration to starting the processing worker; throws
    // on the first failure.
    std::function<void()> startGateway;
};

// Runs the console and returns the process's exit code: the event loop's code once the window has
// closed (0 also after SIGINT or SIGTERM), 1 when the start failed (logged; no window is shown).
int runConsole(int argc, char** argv, const ConsoleStart& start);

}  // namespace tankgate::console

// The running program and the programs it starts.
#pragma once

#include <string>

namespace tankgate::platform {

// Starts the program at `path` with no arguments, its standard streams on the null device, and
// returns at once; the program's exit is collected in the background and never reported.
// Throws std::runtime_error when the program cannot be started.
void startProgramHidden(const std::string& path);

// The absolute path of the running program's file.
std::string executablePath();

}  // namespace tankgate::platform

// The system's requests to stop (SIGINT, SIGTERM) as something an event loop can wait on.
#pragma once

namespace tankgate::platform {

// From now on SIGINT and SIGTERM no longer end the process: each one makes the returned file
// descriptor readable (one byte per signal). The same descriptor is returned on every call.
// Throws std::system_error when the descriptor cannot be made.
int stopSignalDescriptor();

}  // namespace tankgate::platform

// The operating-system user the program runs as, for the acknowledgement trail.
#pragma once

#include <string>

namespace tankgate::platform {

// The login name of the process's user; the environment's USER when the user database has no
// entry, and "uid <n>" when neither names one. Never empty, never throws.
std::string osUserName();

}  // namespace tankgate::platform

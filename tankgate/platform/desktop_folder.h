// The user's desktop folder, where the console saves exports and the position-file template.
#pragma once

#include <optional>
#include <string>

namespace tankgate::platform {

// The folder `Desktop` in the user's home folder ($HOME, else the password database's entry);
// none when no home folder is known. An override set with setDesktopFolder wins.
std::optional<std::string> desktopFolder();

// Tests and embedders: use `folder` from now on; an empty text restores the default.
void setDesktopFolder(const std::string& folder);

}  // namespace tankgate::platform

#include "platform/desktop_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace tankgate::platform {

namespace {
std::mutex overrideLock;
std::string overrideFolder;
}  // namespace

std::optional<std::string> desktopFolder() {
    {
        std::lock_guard<std::mutex> lock(overrideLock);
        if (!overrideFolder.empty()) return overrideFolder;
    }
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        home = pw->pw_dir;
    } else {
        return std::nullopt;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/Desktop";
}

void setDesktopFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(overrideLock);
    overrideFolder = folder;
}

}  // namespace tankgate::platform

// The running program and the programs it starts.
#pragma once

#include <stdexcept>
#include <string>

namespace tankgate::platform {

// Starts the program at `path` with no arguments, its standard streams on the null device, an
// empty signal mask and every signal at its default action (whatever the gateway blocks or
// ignores, the program can be stopped as usual), and returns at once; the program's exit is
// collected in the background and never reported.
// Throws std::runtime_error when the program cannot be started.
void startProgramHidden(const std::string& path);

// The absolute path of the running program's file.
std::string executablePath();

// `path` written with '/' between its parts. Where paths use backslashes as separators every
// backslash becomes '/'; elsewhere a backslash is an ordinary byte of a file name and stays.
std::string forwardSlashes(std::string path);

// Another process holds the folder.
class FolderBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An exclusive hold on a folder for the life of the object, released by the process's end at
// the latest. Taking it writes nothing. Programs started later do not inherit it.
class FolderLock {
public:
    // Throws FolderBusy when another holder has the folder, std::runtime_error (with the
    // system's reason) when the folder cannot be opened.
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace tankgate::platform

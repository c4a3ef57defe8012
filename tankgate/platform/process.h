// The running program and the programs it starts.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tankgate::platform {

// How a program ended: its exit code, or the signal that ended it, and what it wrote on its
// standard output and error (the first kOutputBytes; the rest is read and dropped).
struct ProgramEnd {
    static constexpr std::size_t kOutputBytes = 4096;
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;
    std::string output;
};

// A program started with no arguments, its standard input on the null device, an empty signal
// mask and every signal at its default action (whatever the gateway blocks or ignores, the
// program can be stopped as usual). Its standard output and error go to a pipe that a thread of
// its own reads; once the program has ended, that thread hands the end to `ended`, once. The
// start returns at once, without waiting for the program.
class ReportedProgram {
public:
    using Ended = std::function<void(const ProgramEnd&)>;
    // How long the object's end waits for a report still to come.
    static constexpr int kEndWaitMs = 2000;

    // Throws std::runtime_error when the program cannot be started.
    ReportedProgram(const std::string& path, Ended ended);
    // Waits up to kEndWaitMs for the report; a program still running then goes on unreported.
    ~ReportedProgram();
    ReportedProgram(const ReportedProgram&) = delete;
    ReportedProgram& operator=(const ReportedProgram&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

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

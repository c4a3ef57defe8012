#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace tankgate::platform {

namespace {

// posix_spawn's attributes, destroyed with the object.
class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Spawns `path` as ReportedProgram describes, its standard output and error on `outFd`.
// Returns the process id.
pid_t spawnHidden(const std::string& path, int outFd) {
    if (::access(path.c_str(), X_OK) != 0) {
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(errno));
    }
    SpawnFileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), outFd, STDERR_FILENO);

    // The gateway blocks SIGINT and SIGTERM for its own sigwait and ignores SIGXFSZ; the
    // program must not inherit either, or SIGTERM would never stop it.
    SpawnAttributes attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv, environ);
    if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

struct ReportedProgram::State {
    std::mutex m;
    std::condition_variable cv;
    bool reported = false;
    Ended ended;  // emptied when the object ends before the report
};

ReportedProgram::ReportedProgram(const std::string& path, Ended ended) : state_(std::make_shared<State>()) {
    state_->ended = std::move(ended);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(errno));
    pid_t pid = 0;
    try {
        pid = spawnHidden(path, pipeFds[1]);
    } catch (...) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw;
    }
    ::close(pipeFds[1]);
    // The reading thread holds the state, so that it may outlive this object.
    std::thread([state = state_, pid, fd = pipeFds[0]] {
        ProgramEnd end;
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const std::size_t room = ProgramEnd::kOutputBytes - end.output.size();
            end.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
        }
        ::close(fd);
        const int status = waitFor(pid);
        if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
        std::lock_guard<std::mutex> lock(state->m);
        if (state->ended) {
            try {
                state->ended(end);
            } catch (...) {
            }
        }
        state->reported = true;
        state->cv.notify_all();
    }).detach();
}

ReportedProgram::~ReportedProgram() {
    std::unique_lock<std::mutex> lock(state_->m);
    state_->cv.wait_for(lock, std::chrono::milliseconds(kEndWaitMs), [this] { return state_->reported; });
    state_->ended = nullptr;
}

std::string executablePath() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) throw std::runtime_error("cannot find the program's own path");
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::string forwardSlashes(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

FolderLock::FolderLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the folder " + folder + ": " + std::strerror(errno));
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd_);
        if (err == EWOULDBLOCK) throw FolderBusy("tankgate is already running in " + folder);
        throw std::runtime_error("cannot lock the folder " + folder + ": " + std::strerror(err));
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tankgate::platform

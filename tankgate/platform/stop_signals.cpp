#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace tankgate::platform {

namespace {

int fds[2] = {-1, -1};

void onStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a waiting request; the byte may be dropped.
    [[maybe_unused]] ssize_t n = ::write(fds[1], &byte, 1);
    errno = saved;
}

}  // namespace

int stopSignalDescriptor() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGTERM}) {
            if (::sigaction(sig, &action, nullptr) != 0)
                throw std::system_error(errno, std::generic_category(), "sigaction");
        }
    });
    return fds[0];
}

}  // namespace tankgate::platform

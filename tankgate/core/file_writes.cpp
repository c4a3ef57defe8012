#include "core/file_writes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace tankgate {

void ignoreFileSizeSignal() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
    });
}

bool appendWhole(int fd, std::string_view data) noexcept {
    ignoreFileSizeSignal();
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(data.size())) return true;
    if (n > 0) {
        // The part that went in is the end of the file: cut it off again.
        const int why = ENOSPC;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size >= n) {
            int rc;
            do {
                rc = ::ftruncate(fd, st.st_size - n);
            } while (rc != 0 && errno == EINTR);
        }
        errno = why;
    }
    return false;
}

}  // namespace tankgate

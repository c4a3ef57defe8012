#include "core/file_writes.h"

#include <fcntl.h>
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

bool syncFolder(const std::string& folder) noexcept {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int why = errno;
    ::close(fd);
    errno = why;
    return rc == 0;
}

bool syncFolderOf(const std::string& file) noexcept {
    const auto slash = file.find_last_of('/');
    if (slash == std::string::npos) return syncFolder(".");
    return syncFolder(slash == 0 ? std::string("/") : file.substr(0, slash));
}

}  // namespace tankgate

// A file-size limit for the running test process (RLIMIT_FSIZE): writes past it fail the way they
// fail on a full disk, for root as well. The signal such a write raises is left as it is, so the
// code under test must cope with it itself.
#pragma once

#include <sys/resource.h>

namespace tankgate::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit tiny = old_;
        tiny.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
};

}  // namespace tankgate::test

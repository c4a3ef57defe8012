// The console's failure guard: runs a piece of GUI work, and a failure in it is written to the
// error log with the caller's file and line instead of reaching Qt's event loop.
#pragma once

#include <exception>
#include <utility>

#include "core/error_log.h"

namespace tankgate::console {

// True when `work` finished; false when it failed (logged).
template <class Work>
bool guarded(ErrorLog& log, Work&& work, SourceLocation where = SourceLocation::current()) noexcept {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::exception& e) {
        log.errorLog(e, where);
    } catch (...) {
        log.errorLog("unknown failure", where);
    }
    return false;
}

}  // namespace tankgate::console

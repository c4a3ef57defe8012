#include "core/clock.h"

#include <chrono>
#include <cmath>

namespace tankgate {

namespace {
class SystemClock : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    double monotonic() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};
}  // namespace

long long wholeSeconds(const Clock& clock) { return static_cast<long long>(std::floor(clock.now())); }

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tankgate

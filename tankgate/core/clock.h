// Wall-clock time, injectable so that periods and rotations are tested without waiting.
#pragma once

#include <atomic>

namespace tankgate {

class Clock {
public:
    virtual ~Clock() = default;
    // Unix time in seconds, with fractions.
    virtual double now() const = 0;
    // The process's real clock.
    static const Clock& system();
};

// The clock's time in whole Unix seconds.
long long wholeSeconds(const Clock& clock = Clock::system());

// A clock that moves only when told to; for tests and simulations.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1700000000.0) : t_(start) {}
    double now() const override { return t_.load(); }
    void set(double t) { t_.store(t); }
    void advance(double seconds) { t_.store(t_.load() + seconds); }

private:
    std::atomic<double> t_;
};

}  // namespace tankgate

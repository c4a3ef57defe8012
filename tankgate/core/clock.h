// Wall-clock time, injectable so that periods and rotations are tested without waiting.
#pragma once

#include <atomic>

namespace tankgate {

class Clock {
public:
    virtual ~Clock() = default;
    // Unix time in seconds, with fractions.
    virtual double now() const = 0;
    // Seconds on a clock that only ever moves forward at the rate of real time, from an arbitrary
    // origin: what a step of the wall clock (a jump, a correction) does not move. Periods that
    // must not act on a jump are bounded by it.
    virtual double monotonic() const = 0;
    // The process's real clock.
    static const Clock& system();
};

// The clock's time in whole Unix seconds.
long long wholeSeconds(const Clock& clock = Clock::system());

// A clock that moves only when told to; for tests and simulations. set() and advance() move
// the wall clock and the monotonic one together (time passes); jump() moves the wall clock alone.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1700000000.0) : t_(start), mono_(0) {}
    double now() const override { return t_.load(); }
    double monotonic() const override { return mono_.load(); }
    void set(double t) {
        const double by = t - t_.load();
        t_.store(t);
        if (by > 0) mono_.store(mono_.load() + by);
    }
    void advance(double seconds) {
        t_.store(t_.load() + seconds);
        if (seconds > 0) mono_.store(mono_.load() + seconds);
    }
    // The wall clock is stepped by `seconds` (either way) while no time passes.
    void jump(double seconds) { t_.store(t_.load() + seconds); }

private:
    std::atomic<double> t_;
    std::atomic<double> mono_;
};

}  // namespace tankgate

// The watchdog's ping rule: pings at half the interval, and only while every watched loop turns.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/service_notify.h"

namespace {

using tankgate::platform::ServiceLoop;
using tankgate::platform::ServiceWatchdog;
using namespace std::chrono_literals;

struct PingLog {
    std::vector<std::chrono::milliseconds> pings;  // since the start
};

// Both loops turn every `step` until their own end (serial, worker); the watchdog interval is 1 s.
PingLog drive(std::chrono::milliseconds serialUntil, std::chrono::milliseconds workerUntil,
          std::chrono::milliseconds step, std::chrono::milliseconds total) {
    const auto start = ServiceWatchdog::Clock::time_point{} + 1h;
    PingLog run;
    auto now = start;
    ServiceWatchdog dog(1s, [&] { run.pings.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start)); },
                        start);
    for (auto t = 0ms; t <= total; t += step) {
        now = start + t;
        if (t < serialUntil) dog.alive(ServiceLoop::serialReader, now);
        if (t < workerUntil) dog.alive(ServiceLoop::worker, now);
    }
    return run;
}

TEST(ServiceWatchdog, PingsAtHalfTheIntervalWhileBothLoopsTurn) {
    const PingLog run = drive(10s, 10s, 100ms, 3s);
    ASSERT_EQ(run.pings.size(), 6u);
    EXPECT_EQ(run.pings.front(), 500ms);
    for (std::size_t i = 1; i < run.pings.size(); ++i) EXPECT_GE(run.pings[i] - run.pings[i - 1], 500ms);
}

TEST(ServiceWatchdog, OneStuckLoopStopsThePings) {
    struct Case {
        const char* what;
        std::chrono::milliseconds serialUntil, workerUntil;
        std::size_t pings;
    };
    const Case cases[] = {
        {"serial reader never turns", 0ms, 10s, 0},
        {"worker never turns", 10s, 0ms, 0},
        // Pings at 0.5 s and 1 s, and at 1.5 s for the last turn at 1.1 s; then none.
        {"serial reader stuck after 1.2 s", 1200ms, 10s, 3},
        {"worker stuck after 1.2 s", 10s, 1200ms, 3},
    };
    for (const Case& c : cases) {
        const PingLog run = drive(c.serialUntil, c.workerUntil, 100ms, 5s);
        EXPECT_EQ(run.pings.size(), c.pings) << c.what;
    }
}

// A loop that turns slower than half the interval delays the ping until it has turned.
TEST(ServiceWatchdog, ASlowLoopIsWaitedFor) {
    const auto start = ServiceWatchdog::Clock::time_point{} + 1h;
    int pings = 0;
    ServiceWatchdog dog(1s, [&] { ++pings; }, start);
    dog.alive(ServiceLoop::serialReader, start + 100ms);
    dog.alive(ServiceLoop::worker, start + 100ms);  // both turned, but too early
    EXPECT_EQ(pings, 0);
    dog.alive(ServiceLoop::serialReader, start + 600ms);
    EXPECT_EQ(pings, 1);  // the worker's earlier turn still counts since the last ping
    dog.alive(ServiceLoop::serialReader, start + 1200ms);
    dog.alive(ServiceLoop::serialReader, start + 1800ms);
    EXPECT_EQ(pings, 1);  // the worker has not turned since
    dog.alive(ServiceLoop::worker, start + 1900ms);
    EXPECT_EQ(pings, 2);
}

}  // namespace

// The gateway as a systemd service: the readiness notice and the watchdog pings. Without a
// service manager (no NOTIFY_SOCKET in the environment) nothing is ever sent.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace tankgate::platform {

// The long-running loops the watchdog watches. Each marks itself alive on every turn.
enum class ServiceLoop : unsigned { serialReader = 1, worker = 2 };

// Tells the service manager that the gateway is up (the database and the serial port are open).
// From then on the watchdog pings follow the loops' marks (when the manager asked for a
// watchdog).
void serviceReady();

// One turn of `loop`: called from the loop itself, never from a timer. A ping is sent only when
// every watched loop has turned since the last ping and half the watchdog interval has passed, so
// one stuck loop is enough to stop the pings.
void serviceAlive(ServiceLoop loop);

// Tells the service manager that the gateway is stopping (the drain has begun).
void serviceStopping();

// The ping rule on its own: counts the loops' marks and calls `ping` when one is due.
class ServiceWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    // `interval` is the manager's watchdog interval; pings are due at half of it.
    ServiceWatchdog(std::chrono::microseconds interval, std::function<void()> ping, Clock::time_point start);

    void alive(ServiceLoop loop, Clock::time_point now);

private:
    static constexpr unsigned allLoops =
        static_cast<unsigned>(ServiceLoop::serialReader) | static_cast<unsigned>(ServiceLoop::worker);

    const std::chrono::microseconds period_;
    const std::function<void()> ping_;
    std::atomic<unsigned> marks_{0};
    std::mutex m_;
    Clock::time_point lastPing_;
};

}  // namespace tankgate::platform

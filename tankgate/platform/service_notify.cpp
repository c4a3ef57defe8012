#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <memory>
#include <thread>

#ifdef TANKGATE_TEST_HOOKS
#include <cstdlib>
#include <sys/stat.h>
#endif

namespace tankgate::platform {

ServiceWatchdog::ServiceWatchdog(std::chrono::microseconds interval, std::function<void()> ping, Clock::time_point start)
    : period_(interval / 2), ping_(std::move(ping)), lastPing_(start) {}

void ServiceWatchdog::alive(ServiceLoop loop, Clock::time_point now) {
    const unsigned marks = marks_.fetch_or(static_cast<unsigned>(loop)) | static_cast<unsigned>(loop);
    if (marks != allLoops) return;
    std::lock_guard<std::mutex> lock(m_);
    if (now - lastPing_ < period_) return;
    // Both loops have turned since the last ping; the marks start afresh with this one.
    if (marks_.exchange(0) != allLoops) return;
    lastPing_ = now;
    ping_();
}

namespace {

// Set once by serviceReady, read by every loop turn.
std::atomic<ServiceWatchdog*> watchdog{nullptr};

#ifdef TANKGATE_TEST_HOOKS
// Test builds only: while the file named by TANKGATE_HOLD_SERIAL_LOOP exists, the serial
// reader's loop stands still here, as a stuck loop would.
void holdWhileAsked(ServiceLoop loop) {
    if (loop != ServiceLoop::serialReader) return;
    const char* path = std::getenv("TANKGATE_HOLD_SERIAL_LOOP");
    if (!path || !*path) return;
    struct stat st {};
    while (::stat(path, &st) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
#endif

}  // namespace

void serviceReady() {
    // sd_notify sends nothing and returns 0 when NOTIFY_SOCKET is not set.
    sd_notify(0, "READY=1\nSTATUS=Gateway running");
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
    if (watchdog.load()) return;
    // Lives as long as the process: the loops may turn until its very end.
    static std::unique_ptr<ServiceWatchdog> owner = std::make_unique<ServiceWatchdog>(
        std::chrono::microseconds(usec), [] { sd_notify(0, "WATCHDOG=1"); }, ServiceWatchdog::Clock::now());
    watchdog.store(owner.get());
}

void serviceAlive(ServiceLoop loop) {
#ifdef TANKGATE_TEST_HOOKS
    holdWhileAsked(loop);
#endif
    if (ServiceWatchdog* w = watchdog.load(std::memory_order_acquire)) w->alive(loop, ServiceWatchdog::Clock::now());
}

void serviceStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace tankgate::platform

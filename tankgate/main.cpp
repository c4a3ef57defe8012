// tankgate: the gateway station program.
//   tankgate               the gateway with its console window, until the window is closed
//   tankgate --headless    the gateway without the console, until SIGINT or SIGTERM
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app/start_sequence.h"
#include "console/console_app.h"
#include "platform/process.h"

namespace {

int runHeadless(tankgate::Gateway& gateway) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so every thread inherits the mask and only sigwait
    // below sees the signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        gateway.start();
    } catch (const std::exception& e) {
        gateway.errorLog().errorLog(e);
        std::cerr << "tankgate: start failed: " << e.what() << "\n";
        return 1;
    }
    int received = 0;
    sigwait(&signals, &received);
    // The worker finishes what is already on data_queue, then the process ends.
    gateway.stop(std::chrono::seconds(5));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    }
    std::string base;
    try {
        base = tankgate::baseFolderOf(tankgate::platform::executablePath());
    } catch (const std::exception& e) {
        std::cerr << "tankgate: " << e.what() << "\n";
        return 1;
    }
    // A second gateway on the same base folder, or one that cannot log, stops here having
    // changed nothing.
    std::unique_ptr<tankgate::Gateway> gateway;
    try {
        gateway = std::make_unique<tankgate::Gateway>(base);
    } catch (const std::exception& e) {
        std::cerr << "tankgate: " << e.what() << "\n";
        return 1;
    }
    if (!headless) {
        tankgate::Gateway& g = *gateway;
        const int code = tankgate::console::runConsole(
            argc, argv, {base, g.errorLog(), g.config(), g.alarmQueue(), [&g] { g.start(); }});
        g.stop(std::chrono::seconds(5));
        return code;
    }
    return runHeadless(*gateway);
}

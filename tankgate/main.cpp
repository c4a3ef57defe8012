// tankgate: the gateway station program.
//   tankgate               the gateway with its console window, until the window is closed
//   tankgate --headless    the gateway without the console, until SIGINT or SIGTERM
//   tankgate --voyage-report FROM TO FILE.pdf   the voyage holding-time report, beside a running gateway
//   tankgate --version, tankgate --help
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/start_sequence.h"
#include "console/main/console_app.h"
#include "console/report/voyage_report.h"
#include "core/config_store.h"
#include "core/settings.h"
#include "platform/process.h"
#include "platform/service_notify.h"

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
    tankgate::platform::serviceStopping();
    // The worker finishes what is already on data_queue, then the process ends.
    gateway.stop(std::chrono::seconds(5));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const tankgate::CommandLine line = tankgate::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.form) {
        case tankgate::CommandLine::Form::help:
            std::cout << tankgate::usageText();
            return 0;
        case tankgate::CommandLine::Form::version:
            std::cout << tankgate::versionText() << "\n";
            return 0;
        case tankgate::CommandLine::Form::invalid:
            std::cerr << "tankgate: " << line.error << "\n" << tankgate::usageText();
            return 2;
        case tankgate::CommandLine::Form::windowed:
            // Checked before anything is written: without a display, or with one where no X
            // server answers, Qt would abort the process.
            if (const auto problem = tankgate::windowProblem([](const char* name) { return std::getenv(name); },
                                                             tankgate::xDisplayReachable)) {
                std::cerr << *problem << "\n";
                return 1;
            }
            break;
        case tankgate::CommandLine::Form::headless:
            break;
        case tankgate::CommandLine::Form::voyageReport:
            // Only reads the site's files: no gateway, no lock, no log.
            try {
                const std::string base = tankgate::baseFolderOf(tankgate::platform::executablePath());
                // The report speaks the console's language; a site file that cannot be read leaves
                // the default (the report needs only the database).
                std::string language(tankgate::settings::language.fallback);
                try {
                    tankgate::ConfigStore config;
                    config.loadForReading(base + "/conf/config.ini");
                    language = tankgate::settings::choiceValueOr(config, tankgate::settings::language);
                } catch (const tankgate::ConfigError&) {
                }
                std::string err;
                const int code = tankgate::console::runVoyageReportCommand(base + "/bin/data.db", line.from, line.to,
                                                                           line.file, err, language);
                if (code != 0) std::cerr << "tankgate: " << err << "\n";
                return code;
            } catch (const std::exception& e) {
                std::cerr << "tankgate: " << e.what() << "\n";
                return 1;
            }
    }
    const bool headless = line.form == tankgate::CommandLine::Form::headless;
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

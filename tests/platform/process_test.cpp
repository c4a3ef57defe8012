#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/start_sequence.h"
#include "platform/process.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A program that tells its process id and then sleeps for 30 s; killed at the end of the test
// whatever happened. Written in perl (Debian's perl-base), which, unlike the shell, leaves the
// signal mask it was given as it is.
class SleepingProgram {
public:
    SleepingProgram() {
        writeFile(script_, "#!/usr/bin/perl\n"
                           "open(my $f, '>', '" + dir_.str() + "/pid.tmp') or die; print $f \"$$\\n\"; close($f);\n"
                           "rename('" + dir_.str() + "/pid.tmp', '" + dir_.str() + "/pid') or die;\n"
                           "exec('sleep', '30');\n");
        ::chmod(script_.c_str(), 0755);
    }
    ~SleepingProgram() {
        if (pid_ > 0 && !processGone(pid_)) ::kill(pid_, SIGKILL);
    }
    pid_t start() {
        program_ = std::make_unique<platform::ReportedProgram>(
            script_, [this](const platform::ProgramEnd& end) { ended_.set_value(end); });
        const auto pidFile = dir_.path() / "pid";
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); })) << "the program never ran";
        pid_ = std::stoi(readFile(pidFile));
        return pid_;
    }
    // How the program ended, once it has.
    platform::ProgramEnd end() {
        auto report = ended_.get_future();
        if (report.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no end reported";
            return {};
        }
        return report.get();
    }

private:
    TempDir dir_;
    std::string script_ = dir_.str() + "/tool";
    pid_t pid_ = 0;
    std::promise<platform::ProgramEnd> ended_;
    std::unique_ptr<platform::ReportedProgram> program_;  // last: it goes first
};

// The program waits for a file that the test makes only after the start has returned: a start
// that waited for the program would leave it to give up after 30 s. Its exit code and output
// are reported once.
TEST(Process, StartsAProgramWithoutWaitingForItAndReportsItsEnd) {
    TempDir dir;
    const std::string script = dir.str() + "/tool";
    writeFile(script, "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n"
                      "for i in $(seq 300); do [ -e go ] && { echo out; echo err >&2; exit 3; }; sleep 0.1; done\n"
                      "echo gave up; exit 9\n");
    ::chmod(script.c_str(), 0755);
    std::promise<platform::ProgramEnd> ended;
    int reports = 0;
    {
        platform::ReportedProgram program(script, [&](const platform::ProgramEnd& end) {
            if (++reports == 1) ended.set_value(end);
        });
        writeFile(dir.path() / "go", "");
        auto report = ended.get_future();
        ASSERT_EQ(report.wait_for(std::chrono::seconds(40)), std::future_status::ready);
        const platform::ProgramEnd end = report.get();
        EXPECT_EQ(end.exitCode, 3);
        EXPECT_EQ(end.signal, 0);
        EXPECT_EQ(end.output, "out\nerr\n");
    }
    EXPECT_EQ(reports, 1);
}

TEST(Process, ReportKeepsTheFirstOutputBytes) {
    TempDir dir;
    const std::string script = dir.str() + "/tool";
    writeFile(script, "#!/bin/sh\nhead -c 10000 /dev/zero | tr '\\0' x\n");
    ::chmod(script.c_str(), 0755);
    std::promise<platform::ProgramEnd> ended;
    platform::ReportedProgram program(script, [&](const platform::ProgramEnd& end) { ended.set_value(end); });
    auto report = ended.get_future();
    ASSERT_EQ(report.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    const platform::ProgramEnd end = report.get();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.output, std::string(platform::ProgramEnd::kOutputBytes, 'x'));
}

TEST(Process, MissingOrNonExecutableProgramFails) {
    TempDir dir;
    const auto nothing = [](const platform::ProgramEnd&) {};
    EXPECT_THROW(platform::ReportedProgram(dir.str() + "/absent", nothing), std::runtime_error);
    writeFile(dir.str() + "/plain", "not a program");
    ::chmod((dir.str() + "/plain").c_str(), 0644);
    EXPECT_THROW(platform::ReportedProgram(dir.str() + "/plain", nothing), std::runtime_error);
}

// The headless gateway blocks SIGINT and SIGTERM for its sigwait and ignores SIGXFSZ; a program
// it starts must still stop on each of them.
TEST(Process, StartedProgramStopsOnSignalsTheGatewayBlocksOrIgnores) {
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    auto oldInt = std::signal(SIGINT, SIG_IGN);
    auto oldXfsz = std::signal(SIGXFSZ, SIG_IGN);

    for (int sig : {SIGTERM, SIGINT, SIGXFSZ}) {
        SleepingProgram program;
        const pid_t pid = program.start();
        ASSERT_EQ(::kill(pid, sig), 0);
        const platform::ProgramEnd end = program.end();
        EXPECT_EQ(end.signal, sig) << "signal " << sig << " did not stop the program";
        EXPECT_EQ(end.exitCode, -1);
    }

    std::signal(SIGXFSZ, oldXfsz);
    std::signal(SIGINT, oldInt);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(Process, FolderLockIsExclusiveAndNotInheritedByStartedPrograms) {
    TempDir dir;
    SleepingProgram program;
    {
        platform::FolderLock first(dir.str());
        try {
            platform::FolderLock second(dir.str());
            ADD_FAILURE() << "a second hold on the folder was granted";
        } catch (const platform::FolderBusy& e) {
            EXPECT_NE(std::string(e.what()).find("already running"), std::string::npos) << e.what();
        }
        program.start();  // still running when the hold is released below
    }
    EXPECT_NO_THROW(platform::FolderLock again(dir.str()));
    EXPECT_THROW(platform::FolderLock absent(dir.str() + "/absent"), std::runtime_error);
}

TEST(Process, BaseFolderOfTheProgram) {
    struct Case {
        const char* program;
        const char* folder;
    };
    const Case cases[] = {
        {"/opt/tankgate/tankgate", "/opt/tankgate"},
        {"/opt//tankgate//tankgate", "/opt//tankgate"},
        {"/tankgate", "/"},
#ifdef _WIN32
        {"C:\\Program Files\\tankgate\\tankgate.exe", "C:/Program Files/tankgate"},
#else
        // A backslash is an ordinary byte of a POSIX file name.
        {"/srv/site\\one/tankgate", "/srv/site\\one"},
        {"/srv/site\\/tankgate", "/srv/site\\"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(baseFolderOf(c.program), c.folder) << c.program;
    EXPECT_EQ(std::filesystem::path(platform::executablePath()).filename(), "platform_tests");
}

}  // namespace

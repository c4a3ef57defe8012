#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/start_sequence.h"
#include "platform/process.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

TEST(Process, StartsAProgramWithoutWaitingForIt) {
    TempDir dir;
    const std::string script = dir.str() + "/tool";
    writeFile(script, "#!/bin/sh\nsleep 1\necho done > \"$(dirname \"$0\")/ran\"\n");
    ::chmod(script.c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    platform::startProgramHidden(script);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
    for (int i = 0; i < 100 && !std::filesystem::exists(dir.path() / "ran"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readFile(dir.path() / "ran"), "done\n");
}

TEST(Process, MissingOrNonExecutableProgramFails) {
    TempDir dir;
    EXPECT_THROW(platform::startProgramHidden(dir.str() + "/absent"), std::runtime_error);
    writeFile(dir.str() + "/plain", "not a program");
    ::chmod((dir.str() + "/plain").c_str(), 0644);
    EXPECT_THROW(platform::startProgramHidden(dir.str() + "/plain"), std::runtime_error);
}

TEST(Process, BaseFolderOfTheProgram) {
    EXPECT_EQ(baseFolderOf("/opt/tankgate/tankgate"), "/opt/tankgate");
    EXPECT_EQ(baseFolderOf("C:\\Program Files\\tankgate\\tankgate.exe"), "C:/Program Files/tankgate");
    EXPECT_EQ(baseFolderOf("/opt//tankgate//tankgate"), "/opt//tankgate");
    EXPECT_EQ(std::filesystem::path(platform::executablePath()).filename(), "platform_tests");
}

}  // namespace

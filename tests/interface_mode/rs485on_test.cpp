// The installed rs485on, run as a process against the simulated hardware.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sim_support.h"

namespace {

using namespace iface_test;
namespace fs = std::filesystem;

// Installs this build's interface-mode component into a fresh prefix once per
// test process.
class InstalledTool : public ::testing::Environment {
public:
    void SetUp() override
    {
        prefix_ = std::make_unique<TempDir>();
        const auto r = runProcess({CMAKE_COMMAND_PATH, "--install", TANKGATE_BUILD_DIR, "--prefix",
                                   prefix_->path().string(), "--component", "interface_mode"},
                                  prefix_->path());
        ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    void TearDown() override { prefix_.reset(); }

    static fs::path toolDir() { return instance->prefix_->path() / "KTR-5530" / "lib" / "x64"; }

    static InstalledTool *instance;

private:
    std::unique_ptr<TempDir> prefix_;
};

InstalledTool *InstalledTool::instance =
    static_cast<InstalledTool *>(::testing::AddGlobalTestEnvironment(new InstalledTool));

struct RunCase {
    const char *name;
    Hardware before;
    bool openFails;
    Hardware after;
    int failLinesPerRun;
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

// 0x0C: both ports in mode 2. Port 0 to mode 1 (bit 0) keeps port 1's bit 2.
const RunCase kRunCases[] = {
    {"from_both_mode2", {0x0C, 0x00, 0x00}, false, {0x05, 0x80, 0x00}, 0},
    {"keeps_other_interface_bits", {0x0C, 0x35, 0x5A}, false, {0x05, 0xB5, 0x5A}, 0},
    {"open_failing", {0x0C, 0x00, 0x00}, true, {0x05, 0x80, 0x00}, 4},
};

class Rs485onRun : public ::testing::TestWithParam<RunCase> {
protected:
    ProcessResult runTool() const
    {
        // From a working folder of its own: only the run path finds the libraries.
        return runProcess({(InstalledTool::toolDir() / "rs485on").string()}, work_,
                          {{"QVGENERALIO_SIM", sim_.path().string()}});
    }

    TempDir dir_;
    SimFile sim_{dir_.path()};
    fs::path work_ = [this] {
        fs::create_directory(dir_.path() / "work");
        return dir_.path() / "work";
    }();
};

TEST_P(Rs485onRun, SwitchesPort0ToRs485AndASecondRunChangesNothing)
{
    const RunCase &c = GetParam();
    sim_.write(c.before, c.openFails);
    const std::string expectedOut = repeatLine("QvGeneralIoOpen fail", c.failLinesPerRun);

    const ProcessResult first = runTool();
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, expectedOut);
    EXPECT_EQ(sim_.read(), c.after);
    const std::string afterFirst = sim_.show();

    const ProcessResult second = runTool();
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, expectedOut);
    EXPECT_EQ(sim_.show(), afterFirst);
}

INSTANTIATE_TEST_SUITE_P(Table, Rs485onRun, ::testing::ValuesIn(kRunCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

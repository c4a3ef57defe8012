// qvuart in-process against the simulated hardware.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvuart.h"
#include "sim_support.h"

namespace {

using namespace iface_test;

// Until a test names its own state file, every QvGeneralIo call of this
// process goes to a file that does not exist, never to real ports.
const bool simulatedFromTheStart = [] {
    ::setenv("QVGENERALIO_SIM", "/nonexistent/qvgeneralio.state", 1);
    return true;
}();

const std::string kOpenFail = "QvGeneralIoOpen fail";

class QvuartSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulatedFromTheStart);
        ::setenv("QVGENERALIO_SIM", sim.path().c_str(), 1);
    }

    TempDir dir;
    SimFile sim{dir.path()};
};

enum class Call { Open, Get, Set };

struct EdgeCase {
    const char *name;
    Hardware before;
    bool openFails;
    Call call;
    int32_t port;
    int32_t mode;
    int32_t result;
    Hardware after;
    int failLines; // "QvGeneralIoOpen fail" lines on standard output
};

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.name; }

// Mode byte bits: port 0 has mode 0/1/2 at bits 1/0/3, port 1 at bits 4/5/2.
const EdgeCase kEdgeCases[] = {
    // Setting one port keeps the other's mode; bits 6 and 7 end up clear.
    {"port0_to_mode0_from_0x21", {0x21, 0xFF, 0x00}, false, Call::Set, 0, 0, 0, {0x22, 0x7F, 0x00}, 0},
    {"port1_to_mode2_from_0x21", {0x21, 0x00, 0x00}, false, Call::Set, 1, 2, 0, {0x05, 0x00, 0x80}, 0},
    {"unused_bits_6_7_dropped", {0xE1, 0x00, 0x00}, false, Call::Set, 1, 1, 0, {0x21, 0x00, 0x80}, 0},
    // Reading: the first mode in mode order whose bit is set, else 0.
    {"port0_mode2_reads_2", {0x0C, 0x00, 0x00}, false, Call::Get, 0, 0, 2, {0x0C, 0x00, 0x00}, 0},
    {"port0_no_bit_reads_0", {0xC4, 0x00, 0x00}, false, Call::Get, 0, 0, 0, {0xC4, 0x00, 0x00}, 0},
    {"port1_no_bit_reads_0", {0xCB, 0x00, 0x00}, false, Call::Get, 1, 0, 0, {0xCB, 0x00, 0x00}, 0},
    {"port0_modes_1_2_read_1", {0x09, 0x00, 0x00}, false, Call::Get, 0, 0, 1, {0x09, 0x00, 0x00}, 0},
    {"port0_modes_0_2_read_0", {0x0A, 0x00, 0x00}, false, Call::Get, 0, 0, 0, {0x0A, 0x00, 0x00}, 0},
    {"port1_modes_1_2_read_1", {0x24, 0x00, 0x00}, false, Call::Get, 1, 0, 1, {0x24, 0x00, 0x00}, 0},
    {"port1_modes_0_1_read_0", {0x30, 0x00, 0x00}, false, Call::Get, 1, 0, 0, {0x30, 0x00, 0x00}, 0},
    // Bit 7 of 0xF0 of logical device port + 1; bits 0 to 6 kept.
    {"mode0_clears_bit7_keeps_rest", {0x01, 0x55, 0xAA}, false, Call::Set, 1, 0, 0, {0x11, 0x55, 0x2A}, 0},
    {"mode1_sets_bit7_keeps_rest", {0x10, 0x2A, 0x55}, false, Call::Set, 0, 1, 0, {0x11, 0xAA, 0x55}, 0},
    {"mode2_sets_bit7", {0x20, 0x00, 0x00}, false, Call::Set, 0, 2, 0, {0x28, 0x80, 0x00}, 0},
    {"mode1_keeps_bit7_set", {0x01, 0x00, 0x80}, false, Call::Set, 1, 1, 0, {0x21, 0x00, 0x80}, 0},
    // A failed open is reported once per access and the access still happens.
    {"set_with_open_failing", {0x0C, 0x00, 0x00}, true, Call::Set, 0, 1, 0, {0x05, 0x80, 0x00}, 4},
    {"get_with_open_failing", {0x0C, 0x00, 0x00}, true, Call::Get, 1, 0, 2, {0x0C, 0x00, 0x00}, 1},
    {"open_returns_0_with_open_failing", {0x0C, 0x00, 0x00}, true, Call::Open, 0, 0, 0, {0x0C, 0x00, 0x00}, 0},
};

class QvuartEdgeCases : public QvuartSim, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(QvuartEdgeCases, ResultStateAndOutput)
{
    const EdgeCase &c = GetParam();
    sim.write(c.before, c.openFails);

    ::testing::internal::CaptureStdout();
    int32_t result = -1;
    switch (c.call) {
    case Call::Open:
        result = qvsp_open();
        break;
    case Call::Get:
        result = qvsp_get_interface(qvsp_open(), c.port);
        break;
    case Call::Set:
        result = qvsp_set_interface(qvsp_open(), c.port, c.mode);
        break;
    }
    qvsp_close();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sim.read(), c.after);
    EXPECT_EQ(out, repeatLine(kOpenFail, c.failLines));
}

INSTANTIATE_TEST_SUITE_P(Table, QvuartEdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The backend records the layout argument and the 14 descriptor bytes of the
// last Super I/O read and write as "1 : 87 01 ...".
std::vector<unsigned> descriptorBytes(const std::string &recorded, std::string &layout)
{
    std::istringstream in(recorded);
    std::string colon;
    in >> layout >> colon;
    std::vector<unsigned> bytes;
    std::string token;
    while (in >> token)
        bytes.push_back(static_cast<unsigned>(std::stoul(token, nullptr, 16)));
    return bytes;
}

TEST_F(QvuartSim, SuperIoDescriptorByteByByte)
{
    sim.write({0x21, 0x00, 0x00}, false);
    qvsp_set_interface(qvsp_open(), 1, 2); // logical device 2

    struct Byte {
        int offset;
        unsigned value;
        const char *what;
    };
    const Byte expected[] = {
        {0, 0x87, "entry key 1"},  {1, 0x01, "entry key 2"},     {2, 0x55, "entry key 3"},
        {3, 0x00, "byte 3"},       {4, 0x2E, "index port"},      {5, 0x2F, "data port"},
        {6, 0x07, "device select"}, {7, 0x02, "logical device"}, {8, 0x02, "byte 8"},
        {9, 0xF0, "register"},     {10, 0x10, "10000 LSB"},      {11, 0x27, "10000 byte 1"},
        {12, 0x00, "10000 byte 2"}, {13, 0x00, "10000 MSB"},
    };

    for (const char *key : {"last_superio_read", "last_superio_write"}) {
        SCOPED_TRACE(key);
        std::string layout;
        const auto bytes = descriptorBytes(sim.get(key), layout);
        EXPECT_EQ(layout, "1");
        ASSERT_EQ(bytes.size(), std::size(expected));
        for (const Byte &b : expected)
            EXPECT_EQ(bytes[static_cast<std::size_t>(b.offset)], b.value)
                << "offset " << b.offset << " (" << b.what << ")";
    }
}

} // namespace

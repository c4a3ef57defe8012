#include <gtest/gtest.h>

#include <filesystem>

#include "platform/hardware_address.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

void addInterface(const TempDir& root, const std::string& name, const std::string& address, int index,
                  bool device, const std::string& type = "1") {
    const auto dir = root.path() / name;
    std::filesystem::create_directories(dir);
    writeFile(dir / "address", address + "\n");
    writeFile(dir / "ifindex", std::to_string(index) + "\n");
    writeFile(dir / "type", type + "\n");
    if (device) std::filesystem::create_directories(dir / "device");
}

TEST(HardwareAddress, FirstRealInterfaceWins) {
    TempDir net;
    addInterface(net, "lo", "00:00:00:00:00:00", 1, false, "772");
    addInterface(net, "docker0", "02:42:ac:11:00:01", 2, false);
    addInterface(net, "eth1", "52:54:00:12:34:57", 4, true);
    addInterface(net, "eth0", "52:54:00:12:34:56", 3, true);
    addInterface(net, "wg0", "", 5, false, "65534");
    auto a = platform::hardwareAddress(net.str());
    ASSERT_TRUE(a);
    EXPECT_EQ(platform::hardwareAddressText(*a), "525400123456");
}

TEST(HardwareAddress, VirtualInterfaceServesWhenThereIsNoOtherAndZeroNever) {
    TempDir net;
    addInterface(net, "lo", "00:00:00:00:00:00", 1, false, "772");
    addInterface(net, "dummy0", "00:00:00:00:00:00", 2, false);
    EXPECT_FALSE(platform::hardwareAddress(net.str()));
    addInterface(net, "veth0", "0e:19:4e:61:FF:b6", 3, false);
    auto a = platform::hardwareAddress(net.str());
    ASSERT_TRUE(a);
    EXPECT_EQ(platform::hardwareAddressText(*a), "0e194e61ffb6");
    EXPECT_FALSE(platform::hardwareAddress(net.str() + "/absent"));
}

TEST(HardwareAddress, RandomFallbackIsMarkedAndVaries) {
    const auto a = platform::randomHardwareAddress();
    const auto b = platform::randomHardwareAddress();
    EXPECT_EQ(a[0] & 1, 1);
    EXPECT_EQ(b[0] & 1, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(platform::hardwareAddressText(a).size(), 12u);
}

}  // namespace

// The machine's 48-bit network hardware address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tankgate::platform {

using HardwareAddress = std::array<std::uint8_t, 6>;

// The address of the machine's first real network interface: interfaces backed by a device come
// first, then any other interface but the loopback; interfaces with an all-zero address are
// skipped. None when the machine has no such interface. `sysClassNet` is for tests.
std::optional<HardwareAddress> hardwareAddress(const std::string& sysClassNet = "/sys/class/net");

// 12 lowercase hexadecimal digits.
std::string hardwareAddressText(const HardwareAddress& address);

// A random 48-bit address with the lowest bit of its first byte set (so it can never be a real
// interface's address).
HardwareAddress randomHardwareAddress();

}  // namespace tankgate::platform

#include "platform/hardware_address.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace tankgate::platform {

namespace {

std::string firstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

std::optional<HardwareAddress> parse(const std::string& text) {
    HardwareAddress a{};
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return std::nullopt;
    for (int i = 0; i < 6; ++i) a[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i]);
    if (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return a;
}

}  // namespace

std::optional<HardwareAddress> hardwareAddress(const std::string& sysClassNet) {
    struct Candidate {
        bool hasDevice;
        long index;
        HardwareAddress address;
    };
    std::vector<Candidate> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysClassNet, ec)) {
        const fs::path dir = entry.path();
        if (dir.filename() == "lo") continue;
        if (firstLine(dir / "type") != "1") continue;  // Ethernet-like hardware addresses only
        auto address = parse(firstLine(dir / "address"));
        if (!address) continue;
        long index = 0;
        try {
            index = std::stol(firstLine(dir / "ifindex"));
        } catch (...) {
        }
        found.push_back({fs::exists(dir / "device"), index, *address});
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.hasDevice != b.hasDevice) return a.hasDevice;
        return a.index < b.index;
    });
    return found.front().address;
}

std::string hardwareAddressText(const HardwareAddress& address) {
    char buf[13];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return buf;
}

HardwareAddress randomHardwareAddress() {
    std::random_device rd;
    HardwareAddress a{};
    for (auto& b : a) b = static_cast<std::uint8_t>(rd() & 0xFF);
    a[0] |= 0x01;
    return a;
}

}  // namespace tankgate::platform

// Simulated hardware: every access reads or edits the state file.
// open_fails only decides QvGeneralIoOpen's result; accesses go through
// regardless, so a caller that carries on after a failed open can be watched.
#include <cstdio>

#include "QvGeneralIo.h"
#include "backends.h"
#include "sim_state.h"

namespace qvgio::sim {

namespace {

using std::chrono::milliseconds;

// Port accesses carry no wait of their own.
constexpr milliseconds kPortWait{10000};

// "1 : 87 01 55 ..." - the layout argument and the descriptor as the caller passed them.
std::string describeAccess(int layout, const std::uint8_t *descriptor)
{
    std::string text = std::to_string(layout) + " :";
    for (int i = 0; i < QVGENERALIO_SUPERIO_DESCRIPTOR_SIZE; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, " %02X", descriptor[i]);
        text += buf;
    }
    return text;
}

} // namespace

int open(const std::string &path)
{
    bool reachable = false;
    update(path, kPortWait, [&](State &state) {
        const auto fails = state.value(kOpenFails);
        const auto number = fails ? parseNumber(*fails) : std::optional<unsigned long>(0);
        reachable = number && *number == 0;
        return false;
    });
    return reachable ? 1 : 0;
}

std::uint8_t readPort(const std::string &path, std::uint16_t port)
{
    std::uint8_t value = kUnsetByte;
    update(path, kPortWait, [&](State &state) {
        value = state.byte(portKey(port)).value_or(kUnsetByte);
        return false;
    });
    return value;
}

void writePort(const std::string &path, std::uint16_t port, std::uint8_t value)
{
    update(path, kPortWait, [&](State &state) {
        state.set(portKey(port), byteText(value));
        return true;
    });
}

std::uint8_t readSuperIo(const std::string &path, int layout, const std::uint8_t *descriptor)
{
    const SuperIoTarget target = decodeDescriptor(descriptor);
    std::uint8_t value = kUnsetByte;
    update(path, milliseconds(target.waitMs), [&](State &state) {
        state.set(kLastSuperIoRead, describeAccess(layout, descriptor));
        if (layout == QVGENERALIO_SUPERIO_LAYOUT_1)
            value = state.byte(superIoKey(target.device, target.reg)).value_or(kUnsetByte);
        return true;
    });
    return value;
}

void writeSuperIo(const std::string &path, int layout, const std::uint8_t *descriptor, std::uint8_t value)
{
    const SuperIoTarget target = decodeDescriptor(descriptor);
    update(path, milliseconds(target.waitMs), [&](State &state) {
        state.set(kLastSuperIoWrite, describeAccess(layout, descriptor));
        if (layout == QVGENERALIO_SUPERIO_LAYOUT_1)
            state.set(superIoKey(target.device, target.reg), byteText(value));
        return true;
    });
}

} // namespace qvgio::sim

#include "QvGeneralIo.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "backends.h"

namespace qvgio {

SuperIoTarget decodeDescriptor(const std::uint8_t *d)
{
    SuperIoTarget t{};
    t.key[0] = d[0];
    t.key[1] = d[1];
    t.key[2] = d[2];
    t.key[3] = d[3];
    t.indexPort = d[4];
    t.dataPort = d[5];
    t.selectRegister = d[6];
    t.device = d[7];
    t.exitValue = d[8];
    t.reg = d[9];
    t.waitMs = static_cast<std::uint32_t>(d[10]) | static_cast<std::uint32_t>(d[11]) << 8 |
               static_cast<std::uint32_t>(d[12]) << 16 | static_cast<std::uint32_t>(d[13]) << 24;
    return t;
}

namespace {

// The state file when the simulated backend is selected. The variable is read
// on every call, so a process can switch between files.
std::optional<std::string> simPath()
{
    const char *value = std::getenv(QVGENERALIO_SIM_ENV);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

constexpr std::uint8_t kRefused = 0xFF;

} // namespace
} // namespace qvgio

using namespace qvgio;

extern "C" {

QVGENERALIO_API int QVGENERALIO_CALL QvGeneralIoOpen(void)
{
    if (const auto path = simPath())
        return sim::open(*path);
    return hw::open();
}

QVGENERALIO_API void QVGENERALIO_CALL QvGeneralIoClose(void)
{
    if (simPath())
        return;
    hw::close();
}

QVGENERALIO_API unsigned char QVGENERALIO_CALL QvGeneralIoReadPortChar(unsigned short port)
{
    if (const auto path = simPath())
        return sim::readPort(*path, port);
    return hw::readPort(port);
}

QVGENERALIO_API void QVGENERALIO_CALL QvGeneralIoWritePortChar(unsigned short port, unsigned char value)
{
    if (const auto path = simPath())
        sim::writePort(*path, port, value);
    else
        hw::writePort(port, value);
}

QVGENERALIO_API unsigned char QVGENERALIO_CALL QvGeneralIoReadSuperIoChar(int layout, const void *descriptor)
{
    if (descriptor == nullptr)
        return kRefused;
    const auto *bytes = static_cast<const std::uint8_t *>(descriptor);
    if (const auto path = simPath())
        return sim::readSuperIo(*path, layout, bytes);
    if (layout != QVGENERALIO_SUPERIO_LAYOUT_1)
        return kRefused;
    return hw::readSuperIo(decodeDescriptor(bytes));
}

QVGENERALIO_API void QVGENERALIO_CALL QvGeneralIoWriteSuperIoChar(int layout, const void *descriptor,
                                                                 unsigned char value)
{
    if (descriptor == nullptr)
        return;
    const auto *bytes = static_cast<const std::uint8_t *>(descriptor);
    if (const auto path = simPath())
        sim::writeSuperIo(*path, layout, bytes, value);
    else if (layout == QVGENERALIO_SUPERIO_LAYOUT_1)
        hw::writeSuperIo(decodeDescriptor(bytes), value);
}

} // extern "C"

#include "qvuart.h"

#include <array>
#include <cstdio>

#include "QvGeneralIo.h"

namespace {

// Mode register: one bit per port and mode; the set bit is the port's mode.
constexpr unsigned short kModePort = 0x304;
// Bit numbers, port-major: entry 3 * port + mode.
constexpr std::array<int, 6> kModeBits = {1, 0, 3, 4, 5, 2};
constexpr int kPorts = 2;
constexpr int kModes = 3;

// Super I/O register of the port's logical device (port + 1) whose bit 7
// enables the line interface for modes 1 and 2.
constexpr unsigned char kInterfaceRegister = 0xF0;
constexpr unsigned char kInterfaceBit = 0x80;

using Descriptor = std::array<unsigned char, QVGENERALIO_SUPERIO_DESCRIPTOR_SIZE>;

unsigned char modeBit(int port, int mode)
{
    return static_cast<unsigned char>(1u << kModeBits[static_cast<std::size_t>(kModes * port + mode)]);
}

void openAccess()
{
    if (QvGeneralIoOpen() == 0) {
        std::fputs("QvGeneralIoOpen fail\n", stdout);
        std::fflush(stdout);
    }
}

unsigned char readModeByte()
{
    openAccess();
    const unsigned char value = QvGeneralIoReadPortChar(kModePort);
    QvGeneralIoClose();
    return value;
}

void writeModeByte(unsigned char value)
{
    openAccess();
    QvGeneralIoWritePortChar(kModePort, value);
    QvGeneralIoClose();
}

// The first mode whose bit is set; 0 when none is.
int portMode(int port)
{
    const unsigned char value = readModeByte();
    for (int mode = 0; mode < kModes; ++mode)
        if (value & modeBit(port, mode))
            return mode;
    return 0;
}

Descriptor descriptor(unsigned char device, unsigned char reg)
{
    return Descriptor{
        0x87, 0x01, 0x55, // configuration-mode entry key
        0x00,
        0x2E,             // index port
        0x2F,             // data port
        0x07,             // logical-device select register
        device,
        0x02,
        reg,
        0x10, 0x27, 0x00, 0x00, // 10000, little-endian
    };
}

unsigned char superio_read(unsigned char device, unsigned char reg)
{
    const Descriptor d = descriptor(device, reg);
    openAccess();
    const unsigned char value = QvGeneralIoReadSuperIoChar(QVGENERALIO_SUPERIO_LAYOUT_1, d.data());
    QvGeneralIoClose();
    return value;
}

void superio_write(unsigned char device, unsigned char reg, unsigned char value)
{
    const Descriptor d = descriptor(device, reg);
    openAccess();
    QvGeneralIoWriteSuperIoChar(QVGENERALIO_SUPERIO_LAYOUT_1, d.data(), value);
    QvGeneralIoClose();
}

bool validPort(int32_t port) { return port >= 0 && port < kPorts; }
bool validMode(int32_t mode) { return mode >= 0 && mode < kModes; }

} // namespace

extern "C" {

QVUART_API int32_t QVUART_CALL qvsp_open(void) { return 0; }

QVUART_API void QVUART_CALL qvsp_close(void) {}

QVUART_API int32_t QVUART_CALL qvsp_get_interface(int32_t /*handle*/, int32_t port)
{
    return validPort(port) ? portMode(port) : 0;
}

QVUART_API int32_t QVUART_CALL qvsp_set_interface(int32_t /*handle*/, int32_t port, int32_t mode)
{
    if (!validPort(port) || !validMode(mode))
        return 0;
    const int other = 1 - port;
    const int otherMode = portMode(other);
    writeModeByte(static_cast<unsigned char>(modeBit(port, mode) | modeBit(other, otherMode)));

    const auto device = static_cast<unsigned char>(port + 1);
    unsigned char value = superio_read(device, kInterfaceRegister);
    if (mode != 0)
        value = static_cast<unsigned char>(value | kInterfaceBit);
    else
        value = static_cast<unsigned char>(value & ~kInterfaceBit);
    superio_write(device, kInterfaceRegister, value);
    return 0;
}

} // extern "C"

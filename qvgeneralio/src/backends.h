// The two backends behind the exported functions (QvGeneralIo.cpp chooses).
#pragma once

#include <cstdint>
#include <string>

namespace qvgio {

// Fields of a layout-1 Super I/O descriptor (see QvGeneralIo.h).
struct SuperIoTarget {
    std::uint8_t key[4];  // entry key; key[3] == 0 means a three-byte key
    std::uint8_t indexPort;
    std::uint8_t dataPort;
    std::uint8_t selectRegister;
    std::uint8_t device;
    std::uint8_t exitValue;
    std::uint8_t reg;
    std::uint32_t waitMs;
};

SuperIoTarget decodeDescriptor(const std::uint8_t *bytes);

namespace sim {
int open(const std::string &path);
std::uint8_t readPort(const std::string &path, std::uint16_t port);
void writePort(const std::string &path, std::uint16_t port, std::uint8_t value);
std::uint8_t readSuperIo(const std::string &path, int layout, const std::uint8_t *descriptor);
void writeSuperIo(const std::string &path, int layout, const std::uint8_t *descriptor, std::uint8_t value);
} // namespace sim

namespace hw {
int open();
void close();
std::uint8_t readPort(std::uint16_t port);
void writePort(std::uint16_t port, std::uint8_t value);
std::uint8_t readSuperIo(const SuperIoTarget &target);
void writeSuperIo(const SuperIoTarget &target, std::uint8_t value);
} // namespace hw

} // namespace qvgio

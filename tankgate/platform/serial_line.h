// The serial line to the LoRa concentrator: a raw 8N1 byte pipe without flow control.
//
// The reader needs five things of a port: open it by name, wait until received bytes are there,
// ask how many are waiting, take exactly those without waiting, and hand bytes to the driver
// within a time limit. This
// interface is all of it, so another operating system is one more implementation of openSerialLine, and tests can
// stand a fake line in for the real one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"

namespace tankgate::platform {

// The port could not be opened, or it failed while in use (the adapter was removed, the far end
// of a pty went away).
class SerialError : public Error<> {
public:
    using Error::Error;
};

// A write found no room for its bytes in time (the peer does not read). The port itself works;
// some of the bytes may have gone out.
class SerialWriteTimeout : public Error<> {
public:
    using Error::Error;
};

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Waits up to `timeout` for received bytes; true as soon as some are waiting, false when the
    // time ran out. Throws SerialError when the port has failed (hung up, removed).
    virtual bool waitReadable(std::chrono::milliseconds timeout) = 0;
    // The count of received bytes waiting in the driver. Throws SerialError.
    virtual std::size_t bytesWaiting() = 0;
    // Up to `count` of the waiting bytes; never waits. Throws SerialError.
    virtual std::vector<std::uint8_t> read(std::size_t count) = 0;
    // Hands every byte to the driver, waiting for room when its buffer is full, at most `limit`
    // in all (0: only what fits at once). Throws SerialWriteTimeout when the time ran out (nothing
    // is written when there is no room at all), SerialError when the port failed.
    virtual void write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) = 0;
};

// Opens `device` (a path such as /dev/ttyUSB0, /dev/ttyS0 or a pty slave) in raw mode at
// `baudrate`, 8 data bits, no parity, 1 stop bit, no software or hardware flow control. The port
// is also locked against other programs that lock it the same way (flock). Throws SerialError for
// a device that is missing, is no terminal, is held by another program, or a speed the driver
// does not offer.
std::unique_ptr<SerialLine> openSerialLine(const std::string& device, long long baudrate);

// Whether openSerialLine knows `baudrate` (the start refuses a setting it would never open with).
bool supportedBaudrate(long long baudrate);

}  // namespace tankgate::platform

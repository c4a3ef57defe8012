// Real hardware on Linux x86: I/O ports through /dev/port.
//
// The kernel lets only root with CAP_SYS_RAWIO open /dev/port, so without
// those rights open() fails, QvGeneralIoOpen returns 0 and every access below
// is refused: nothing reaches a port unless the open succeeded.
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "backends.h"

namespace qvgio::hw {

namespace {

constexpr const char *kPortDevice = "/dev/port";
// Serialises Super I/O configuration sequences between processes.
constexpr const char *kSuperIoLock = "/run/lock/qvgeneralio.lock";
// The chip's configuration control register; writing the descriptor's exit
// value to it leaves configuration mode.
constexpr std::uint8_t kConfigControl = 0x02;
constexpr std::uint8_t kRefused = 0xFF;

std::mutex mutex;
int portFd = -1;
int users = 0;

// Callers hold `mutex` and have checked portFd.
std::uint8_t inb(std::uint16_t port)
{
    std::uint8_t value = kRefused;
    while (::pread(portFd, &value, 1, port) < 0 && errno == EINTR) {
    }
    return value;
}

void outb(std::uint16_t port, std::uint8_t value)
{
    while (::pwrite(portFd, &value, 1, port) < 0 && errno == EINTR) {
    }
}

class ChipLock {
public:
    explicit ChipLock(std::chrono::milliseconds wait)
    {
        fd_ = ::open(kSuperIoLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~ChipLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ChipLock(const ChipLock &) = delete;
    ChipLock &operator=(const ChipLock &) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Enters configuration mode and points the chip at the target register.
void selectRegister(const SuperIoTarget &t)
{
    for (int i = 0; i < 3; ++i)
        outb(t.indexPort, t.key[i]);
    if (t.key[3] != 0)
        outb(t.indexPort, t.key[3]);
    outb(t.indexPort, t.selectRegister);
    outb(t.dataPort, t.device);
    outb(t.indexPort, t.reg);
}

void leaveConfiguration(const SuperIoTarget &t)
{
    outb(t.indexPort, kConfigControl);
    outb(t.dataPort, t.exitValue);
}

} // namespace

int open()
{
    std::lock_guard guard(mutex);
    if (users == 0) {
        portFd = ::open(kPortDevice, O_RDWR | O_CLOEXEC);
        if (portFd < 0)
            return 0;
    }
    ++users;
    return 1;
}

void close()
{
    std::lock_guard guard(mutex);
    if (users == 0)
        return;
    if (--users == 0) {
        ::close(portFd);
        portFd = -1;
    }
}

std::uint8_t readPort(std::uint16_t port)
{
    std::lock_guard guard(mutex);
    return portFd < 0 ? kRefused : inb(port);
}

void writePort(std::uint16_t port, std::uint8_t value)
{
    std::lock_guard guard(mutex);
    if (portFd >= 0)
        outb(port, value);
}

std::uint8_t readSuperIo(const SuperIoTarget &target)
{
    std::lock_guard guard(mutex);
    if (portFd < 0)
        return kRefused;
    ChipLock chip(std::chrono::milliseconds(target.waitMs));
    if (!chip.held())
        return kRefused;
    selectRegister(target);
    const std::uint8_t value = inb(target.dataPort);
    leaveConfiguration(target);
    return value;
}

void writeSuperIo(const SuperIoTarget &target, std::uint8_t value)
{
    std::lock_guard guard(mutex);
    if (portFd < 0)
        return;
    ChipLock chip(std::chrono::milliseconds(target.waitMs));
    if (!chip.held())
        return;
    selectRegister(target);
    outb(target.dataPort, value);
    leaveConfiguration(target);
}

} // namespace qvgio::hw

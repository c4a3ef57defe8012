// The POSIX serial line: termios in raw mode, FIONREAD for the waiting bytes. It works on real
// UARTs, USB adapters and ptys alike (ptys are what virtual serial ports such as socat or
// ser2net give), since it needs no modem-control lines.
#include "platform/serial_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tankgate::platform {

namespace {

std::string sysText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

speed_t speedOf(long long baudrate) {
    switch (baudrate) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
#ifdef B460800
        case 460800: return B460800;
#endif
#ifdef B500000
        case 500000: return B500000;
#endif
#ifdef B576000
        case 576000: return B576000;
#endif
#ifdef B921600
        case 921600: return B921600;
#endif
#ifdef B1000000
        case 1000000: return B1000000;
#endif
#ifdef B1152000
        case 1152000: return B1152000;
#endif
#ifdef B1500000
        case 1500000: return B1500000;
#endif
#ifdef B2000000
        case 2000000: return B2000000;
#endif
#ifdef B2500000
        case 2500000: return B2500000;
#endif
#ifdef B3000000
        case 3000000: return B3000000;
#endif
#ifdef B3500000
        case 3500000: return B3500000;
#endif
#ifdef B4000000
        case 4000000: return B4000000;
#endif
        default:
            throw SerialError("unsupported baud rate " + std::to_string(baudrate));
    }
}

class PosixSerialLine : public SerialLine {
public:
    PosixSerialLine(const std::string& device, long long baudrate) : device_(device) {
        const speed_t speed = speedOf(baudrate);
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw SerialError(sysText("cannot open serial port " + device, errno));
        try {
            if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                if (err == EWOULDBLOCK)
                    throw SerialError("serial port " + device + " is in use by another program");
                throw SerialError(sysText("cannot lock serial port " + device, err));
            }
            termios tio{};
            if (::tcgetattr(fd_, &tio) != 0)
                throw SerialError(sysText("serial port " + device + " is no terminal", errno));
            ::cfmakeraw(&tio);
            tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
            tio.c_cflag |= CS8 | CLOCAL | CREAD;
            tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
            tio.c_cc[VMIN] = 0;
            tio.c_cc[VTIME] = 0;
            if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
                throw SerialError(sysText("cannot set the speed of " + device, errno));
            if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
                throw SerialError(sysText("cannot configure serial port " + device, errno));
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }

    ~PosixSerialLine() override { ::close(fd_); }
    PosixSerialLine(const PosixSerialLine&) = delete;
    PosixSerialLine& operator=(const PosixSerialLine&) = delete;

    bool waitReadable(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw SerialError(sysText("serial port " + device_ + " wait", errno));
            }
            if (n == 0) return false;
            if (p.revents & POLLNVAL) throw SerialError("serial port " + device_ + " is no longer open");
            // Bytes that came before a hang-up are still taken. Readable without a byte means
            // the port is gone for good (end of file, hang-up, error): reporting it as readable
            // would wake the reader for ever.
            if (bytesWaiting() > 0) return true;
            if (p.revents & POLLERR) throw SerialError("serial port " + device_ + " failed");
            if (p.revents & POLLHUP) throw SerialError("serial port " + device_ + " hung up");
            throw SerialError("serial port " + device_ + " reached its end");
        }
    }

    std::size_t bytesWaiting() override {
        int count = 0;
        if (::ioctl(fd_, FIONREAD, &count) != 0)
            throw SerialError(sysText("serial port " + device_ + " count of waiting bytes", errno));
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }

    std::vector<std::uint8_t> read(std::size_t count) override {
        std::vector<std::uint8_t> out(count);
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::read(fd_, out.data() + got, count - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // nothing more waiting
            if (n == 0) break;
            throw SerialError(sysText("serial port " + device_ + " read", errno));
        }
        out.resize(got);
        return out;
    }

    void write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Room first: bytes that cannot go out at all are not begun.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 60000)));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw SerialError(sysText("serial port " + device_ + " write", errno));
            }
            if (n == 0) {
                if (std::chrono::steady_clock::now() < deadline) continue;
                throw SerialWriteTimeout("serial port " + device_ + ": " + std::to_string(bytes.size() - done) + " of " +
                                         std::to_string(bytes.size()) + " bytes found no room within " +
                                         std::to_string(limit.count()) + " ms");
            }
            if (p.revents & POLLNVAL) throw SerialError("serial port " + device_ + " is no longer open");
            if (p.revents & (POLLERR | POLLHUP)) throw SerialError("serial port " + device_ + " hung up");
            const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (w >= 0) {
                done += static_cast<std::size_t>(w);
                continue;
            }
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw SerialError(sysText("serial port " + device_ + " write", errno));
        }
    }

private:
    std::string device_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<SerialLine> openSerialLine(const std::string& device, long long baudrate) {
    return std::make_unique<PosixSerialLine>(device, baudrate);
}

bool supportedBaudrate(long long baudrate) {
    try {
        speedOf(baudrate);
        return true;
    } catch (const SerialError&) {
        return false;
    }
}

}  // namespace tankgate::platform

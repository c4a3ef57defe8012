// The POSIX serial line's write limit, on a real pty whose far side reads only when told to.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial_line.h"

using namespace tankgate;

namespace {

class PtyPair {
public:
    PtyPair() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        ::close(master_);
        ::close(slave_);
    }
    std::string slavePath() const { return ::ttyname(slave_); }
    // What the far side has to read.
    std::size_t readable() const {
        int n = 0;
        ::ioctl(master_, FIONREAD, &n);
        return static_cast<std::size_t>(n);
    }
    void readAll() {
        std::uint8_t buf[4096];
        while (::read(master_, buf, sizeof buf) > 0) {
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// A far side that reads nothing: writes find no room once the line is full; one that finds none
// at all writes nothing and ends at its limit; once the far side has read, writes go through.
TEST(SerialLineWrite, EndsAtItsLimitWhenTheFarSideReadsNothing) {
    PtyPair pty;
    auto line = platform::openSerialLine(pty.slavePath(), 115200);
    const std::vector<std::uint8_t> reply(9, 0x60);
    int written = 0;
    for (; written < 100000; ++written) {
        try {
            line->write(reply, std::chrono::milliseconds(0));
        } catch (const platform::SerialWriteTimeout&) {
            break;
        }
    }
    ASSERT_LT(written, 100000) << "the line never filled";
    // A longer limit still finds no room (and gives the driver time to settle what it took).
    EXPECT_THROW(line->write(reply, std::chrono::milliseconds(200)), platform::SerialWriteTimeout);
    const std::size_t waiting = pty.readable();
    for (const int ms : {0, 50})
        EXPECT_THROW(line->write(reply, std::chrono::milliseconds(ms)), platform::SerialWriteTimeout) << ms;
    EXPECT_EQ(pty.readable(), waiting);  // nothing of them went out
    pty.readAll();
    EXPECT_NO_THROW(line->write(reply, std::chrono::milliseconds(0)));
}

}  // namespace

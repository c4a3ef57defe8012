// The POSIX serial line's write limit, on a real pty whose far side reads only when told to.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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
    // Suspends (false) or resumes (true) the line's output, as a far side's flow control does:
    // a suspended line takes no byte, whatever the kernel has still to pass on of earlier ones.
    bool run(bool on) { return ::tcflow(slave_, on ? TCOON : TCOOFF) == 0; }
    // Appends what the far side has to read, waiting up to `wait` for the first byte.
    void readInto(std::string& got, int waitMs) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return;
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// A far side that reads nothing: writes find no room once the line is full; one that finds none
// at all writes nothing and ends at its limit; once the far side reads again, writes go through,
// and it gets the frames that were accepted, nothing of those that ended at their limit.
// The pty's kernel passes bytes on to the far side's buffer in a worker of its own, which frees
// room whenever it gets to run; the line's output is suspended so that no room can appear while
// the limits are measured.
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
    ASSERT_TRUE(pty.run(false));
    for (const int ms : {200, 0, 50})
        EXPECT_THROW(line->write(reply, std::chrono::milliseconds(ms)), platform::SerialWriteTimeout) << ms;

    // The far side reads again, until the last frame has come: the write that waits for room
    // meanwhile goes through.
    ASSERT_TRUE(pty.run(true));
    const std::string lastText(9, '\x61');
    std::string got;
    const auto ended = [&] { return got.size() >= 9 && got.compare(got.size() - 9, 9, lastText) == 0; };
    std::thread farSide([&] {
        const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended() && std::chrono::steady_clock::now() < budget) pty.readInto(got, 100);
    });
    EXPECT_NO_THROW(line->write(std::vector<std::uint8_t>(lastText.begin(), lastText.end()), std::chrono::seconds(20)));
    farSide.join();
    // Every accepted frame, perhaps a part of the one that filled the line, then the last one.
    const std::size_t frames = 9 * static_cast<std::size_t>(written);
    ASSERT_GE(got.size(), frames + 9);
    EXPECT_LT(got.size(), frames + 18);
    EXPECT_TRUE(ended());
    EXPECT_EQ(got.find_first_not_of('\x60'), got.size() - 9);
}

}  // namespace

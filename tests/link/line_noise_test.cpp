// Line noise through a real pty: what it leaves in the logs and in the reader is bounded, and a
// frame after it is answered as usual.
#include <gmock/gmock.h>

#include <filesystem>
#include <random>

#include "link_fixture.h"

namespace tankgate::test {
namespace {

TEST_F(LinkTest, NoiseLeavesBoundedLogsAndBuffersAndAFrameAfterItIsAnswered) {
    std::mt19937 random(19);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::size_t total = 512 * 1024;
    for (std::size_t sent = 0; sent < total;) {
        Bytes chunk(std::min<std::size_t>(3000, total - sent));
        for (auto& b : chunk) b = static_cast<std::uint8_t>(byte(random));
        pty.send(chunk);
        sent += chunk.size();
        while (pty.waiting() > 0) port->pollOnce();
        EXPECT_LE(port->bufferedBytes(), 512u);
        clock.advance(0.01);
    }
    clock.advance(2);  // whatever is held has gone stale
    const Bytes report = request(frame::METHOD_POST, 0x77, "o2", realtimePayload({}));
    concentratorSends(report);
    Bytes expected{0x60, 0x44, 0x00, 0x77, 0xFF};
    expected.insert(expected.end(), GAUGE_BYTES.begin(), GAUGE_BYTES.end());
    // The gateway's replies to whatever requests the noise happened to hold, then this one.
    Bytes wire = pty.receive(64 * 1024, std::chrono::milliseconds(500));
    ASSERT_GE(wire.size(), expected.size());
    EXPECT_EQ(toHex(Bytes(wire.end() - static_cast<std::ptrdiff_t>(expected.size()), wire.end())), toHex(expected));

    errorLog.reset();  // the counts of the episodes still open are written
    const auto errorBytes = std::filesystem::file_size(base.errorLogPath());
    EXPECT_LT(errorBytes, 64u * 1024) << "error.log grew by " << errorBytes << " bytes for " << total << " bytes of noise";
    for (const auto& line : readLines(base.errorLogPath())) EXPECT_LE(line.size(), 4 * 256u + 100) << line.substr(0, 80);
    for (const auto& line : readLines(base.dataLogPath())) EXPECT_LE(line.size(), 2 * 4096u + 64) << line.substr(0, 80);
}

}  // namespace
}  // namespace tankgate::test

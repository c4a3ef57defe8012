// A port that fails while in use and comes back, and arbitrary bytes on the line.
#include <gmock/gmock.h>

#include <deque>
#include <filesystem>
#include <random>

#include "link_fixture.h"

namespace tankgate::test {
namespace {

using ::testing::HasSubstr;

const Bytes K0_PAYLOAD = GAUGE_BYTES + Bytes{0x00, 0x1E};

// The far side of a fake port: scripted input chunks (one per read), what was written, and
// switches that make the port fail and the reopening fail.
struct FakeWire {
    std::deque<Bytes> incoming;
    std::vector<Bytes> written;
    bool broken = false;
    bool openFails = false;
    std::vector<double> openTimes;
};

class FakeLine : public platform::SerialLine {
public:
    explicit FakeLine(FakeWire& wire) : wire_(wire) {}
    bool waitReadable(std::chrono::milliseconds) override { return bytesWaiting() > 0; }
    std::size_t bytesWaiting() override {
        if (wire_.broken) throw platform::SerialError("device unplugged");
        return wire_.incoming.empty() ? 0 : wire_.incoming.front().size();
    }
    Bytes read(std::size_t) override {
        if (wire_.broken) throw platform::SerialError("device unplugged");
        Bytes b = std::move(wire_.incoming.front());
        wire_.incoming.pop_front();
        return b;
    }
    void write(const Bytes& bytes, std::chrono::milliseconds) override {
        if (wire_.broken) throw platform::SerialError("device unplugged");
        wire_.written.push_back(bytes);
    }

private:
    FakeWire& wire_;
};

class FakePortTest : public LinkTest {
protected:
    std::unique_ptr<SerialPort> makePort() override {
        auto opener = [this](const std::string&, long long) -> std::unique_ptr<platform::SerialLine> {
            wire.openTimes.push_back(clock.now());
            if (wire.openFails) throw platform::SerialError("No such file or directory");
            return std::make_unique<FakeLine>(wire);
        };
        auto p = std::make_unique<SerialPort>(config, data, alarms, *dataLog, *errorLog, "serialReader",
                                              cloud.seams(), clock, opener);
        wire.openTimes.clear();
        return p;
    }

    void pass(const Bytes& bytes) {
        wire.incoming.push_back(bytes);
        port->pollOnce();
    }
    // Passes every 0.1 s of the manual clock for `seconds`.
    void runFor(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
            clock.advance(0.1);
            port->pollOnce();
        }
    }
    std::string failureLine() const { return "serial port " + pty.slavePath() + " failed, reopening: device unplugged"; }
    std::string recoveryLine() const { return "serial port " + pty.slavePath() + " reopened"; }

    FakeWire wire;
};

Bytes k0Reply(std::uint16_t id) {
    Bytes b{0x60, 0x41};
    frame::appendU16(b, id);
    b.push_back(0xFF);
    return b + GAUGE_BYTES;
}

TEST_F(FakePortTest, FailureIsLoggedOncePerEpisodeAndThePortReopenedWithBackOff) {
    pass(request(frame::METHOD_PUT, 1, "k0", K0_PAYLOAD));
    ASSERT_EQ(wire.written.size(), 1u);
    pass(Bytes{0x40, 0x03, 0x00, 0x02});  // held
    ASSERT_EQ(port->bufferedBytes(), 4u);

    wire.broken = true;
    wire.openFails = true;
    const double failedAt = clock.now();
    port->pollOnce();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->bufferedBytes(), 0u);

    runFor(125);
    // Every pass failed for two minutes: still the one line.
    const auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("serial_port.cpp [line:"));
    EXPECT_THAT(errors[0], HasSubstr(failureLine()));

    // Reopen attempts 1 s after the failure, then 2, 4, 8, 16 s apart, then every 30 s.
    const std::vector<double> gaps{1, 2, 4, 8, 16, 30, 30, 30};
    ASSERT_EQ(wire.openTimes.size(), gaps.size());
    double previous = failedAt;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_NEAR(wire.openTimes[i] - previous, gaps[i], 0.15) << "attempt " << i;
        previous = wire.openTimes[i];
    }

    // The adapter is back: one line, an empty buffer, and requests are answered again.
    wire.broken = false;
    wire.openFails = false;
    runFor(30);
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(errorLines().size(), 2u);
    EXPECT_EQ(errorLines().back(), recoveryLine());
    wire.written.clear();
    pass(request(frame::METHOD_PUT, 2, "k0", K0_PAYLOAD));
    ASSERT_EQ(wire.written.size(), 1u);
    EXPECT_EQ(wire.written[0], k0Reply(2));

    // Once the port has read and stayed up for 10 s, a new failure is a second episode: logged
    // again, and backed off from 1 s again.
    runFor(10);
    wire.broken = true;
    port->pollOnce();
    wire.broken = false;
    wire.openTimes.clear();
    runFor(1.05);
    EXPECT_EQ(wire.openTimes.size(), 1u);
    EXPECT_TRUE(port->isOpen());
    const auto all = errorLines();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_THAT(all[2], HasSubstr(failureLine()));
    EXPECT_EQ(all[3], recoveryLine());
}

// The back-off runs on the monotonic clock: a step of the wall clock an hour back or forward
// neither delays nor skips the reopen 1 s after the failure.
TEST_F(FakePortTest, WallClockStepsNeitherDelayNorSkipTheReopen) {
    for (const double step : {-3600.0, 3600.0}) {
        SCOPED_TRACE(step);
        wire = FakeWire{};
        port = makePort();
        wire.broken = true;
        port->pollOnce();
        ASSERT_FALSE(port->isOpen());
        wire.broken = false;
        clock.jump(step);
        clock.advance(0.9);
        port->pollOnce();
        EXPECT_FALSE(port->isOpen());
        clock.advance(0.2);
        port->pollOnce();
        EXPECT_TRUE(port->isOpen());
    }
}

// The guards against noise: the held rest of a pass cut while the line was delivering is at most
// 512 bytes (a longer one is taken as it is), and a note quotes at most 256 bytes of a frame.
TEST_F(FakePortTest, HeldRestOfABusyPassIsAtMost512Bytes) {
    struct Case {
        std::size_t rest;  // bytes of a text report at the end of a full pass
        std::size_t held;
    };
    for (const Case c : {Case{512, 512}, Case{513, 0}}) {
        SCOPED_TRACE(c.rest);
        port = makePort();
        const Bytes text = request(frame::METHOD_PUT, 0x99, "s4", GAUGE_BYTES + Bytes(c.rest + 100 - 12, 'a'));
        const auto cut = text.begin() + static_cast<std::ptrdiff_t>(c.rest);
        wire.incoming.push_back(Bytes(SerialPort::MAX_PASS_BYTES - c.rest, 'Z') + Bytes(text.begin(), cut));
        wire.incoming.push_back(Bytes(cut, text.end()));
        const std::size_t forwarded = cloud.sentFrames().size();
        port->pollOnce();
        EXPECT_EQ(port->bufferedBytes(), c.held);
        port->pollOnce();
        const auto sent = cloud.sentFrames();
        ASSERT_EQ(sent.size(), forwarded + 1);
        EXPECT_EQ(sent.back().size(), c.held > 0 ? text.size() : c.rest);
    }
}

TEST_F(FakePortTest, NoteQuotesAtMost256BytesOfAFrame) {
    pass(Bytes(256, 'a'));
    pass(Bytes(257, 'b'));
    EXPECT_THAT(errorLines(), ::testing::ElementsAre(" NOT_ACCEPTABLE count:256 内容为:" + std::string(256, 'a'),
                                                     " NOT_ACCEPTABLE count:257 内容为:" + std::string(256, 'b') +
                                                         "\xE2\x80\xA6 (257 bytes)"));
}

TEST_F(FakePortTest, PortThatOpensAndFailsAtOnceBacksOffWithinOneEpisode) {
    wire.broken = true;  // every open succeeds, every use of the port fails
    const double failedAt = clock.now();
    port->pollOnce();
    runFor(125);
    auto errors = errorLines();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], HasSubstr(failureLine()));
    EXPECT_EQ(errors[1], recoveryLine());

    const std::vector<double> gaps{1, 2, 4, 8, 16, 30, 30, 30};
    ASSERT_EQ(wire.openTimes.size(), gaps.size());
    double previous = failedAt;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_NEAR(wire.openTimes[i] - previous, gaps[i], 0.15) << "attempt " << i;
        previous = wire.openTimes[i];
    }

    // Reopened and answering, but failed again within 10 s: still the same episode, and the
    // next attempt stays 30 s away.
    wire.broken = false;
    runFor(30);
    ASSERT_TRUE(port->isOpen());
    wire.written.clear();
    pass(request(frame::METHOD_PUT, 3, "k0", K0_PAYLOAD));
    ASSERT_EQ(wire.written.size(), 1u);
    clock.advance(5);
    wire.broken = true;
    port->pollOnce();
    wire.broken = false;
    wire.openTimes.clear();
    runFor(29);
    EXPECT_TRUE(wire.openTimes.empty());
    runFor(1.5);
    EXPECT_EQ(wire.openTimes.size(), 1u);
    EXPECT_EQ(errorLines().size(), 2u);
}

// Up for longer than the 10 s but silent: nothing has shown the port works, so a failure then
// is the same episode (no new line, the next attempt 30 s away).
TEST_F(FakePortTest, PortUpButSilentDoesNotEndTheEpisode) {
    wire.broken = true;
    wire.openFails = true;
    port->pollOnce();
    runFor(125);  // back-off grown to 30 s
    wire.broken = false;
    wire.openFails = false;
    runFor(30);
    ASSERT_TRUE(port->isOpen());
    ASSERT_EQ(errorLines().size(), 2u);
    runFor(15);  // open, nothing read
    wire.broken = true;
    port->pollOnce();
    wire.broken = false;
    wire.openTimes.clear();
    runFor(29);
    EXPECT_TRUE(wire.openTimes.empty());
    runFor(1.5);
    EXPECT_EQ(wire.openTimes.size(), 1u);
    EXPECT_EQ(errorLines().size(), 2u);
}

TEST_F(FakePortTest, CommandsWaitWhileThePortIsDown) {
    wire.broken = true;
    wire.openFails = true;
    port->pollOnce();
    alarms.put(Record{{"alarm", 1}});
    runFor(5);
    EXPECT_EQ(alarms.size(), 1u);
    wire.broken = false;
    wire.openFails = false;
    runFor(3);  // reopened 7 s after the failure; the light order goes out on the next idle pass
    ASSERT_EQ(wire.written.size(), 1u);
    EXPECT_EQ(toHex(wire.written[0]), "40030001b26f33ff01");
}

TEST_F(FakePortTest, ArbitraryBytesNeverGrowTheBufferAndTheNextRequestIsAnswered) {
    std::mt19937 rng(20240301);
    auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
    const std::vector<Bytes> starts{
        {0x40, 0x03}, {0x40, 0x02, 0x00, 0x01, 0xB2, 0x6F, 0x32, 0xFF}, {0x60, 0x41}, {0x40, 0x01},
        {0x40, 0x02, 0x00, 0x01, 0xB3}, {}, {},
    };
    for (int i = 0; i < 3000; ++i) {
        Bytes chunk = starts[rng() % starts.size()];
        const std::size_t extra = rng() % 70;
        for (std::size_t k = 0; k < extra; ++k) chunk.push_back(byte());
        if (chunk.empty()) chunk.push_back(byte());
        pass(chunk);
        ASSERT_LE(port->bufferedBytes(), 47u);
    }
    for (const auto& reply : wire.written) {
        ASSERT_GE(reply.size(), 7u);
        EXPECT_EQ(reply[0], 0x60);
    }
    if (port->bufferedBytes() > 0) pass(Bytes(48, 0x00));  // whatever is held goes with these
    wire.written.clear();
    pass(request(frame::METHOD_PUT, 0x7777, "k0", K0_PAYLOAD));
    ASSERT_EQ(wire.written.size(), 1u);
    EXPECT_EQ(wire.written[0], k0Reply(0x7777));
}

// A pty whose master side goes away, reached through a link the way udev names adapters;
// the link is pointed at a new pty while the reader backs off.
TEST(PtyRecovery, ReaderReopensThePortAndRepliesResume) {
    BaseFolder base;
    const std::string link = base.str() + "/ttyConcentrator";
    auto first = std::make_unique<Pty>();
    std::filesystem::create_symlink(first->slavePath(), link);

    ConfigStore config;
    config.load(base.configPath());
    config.setAndWrite("SERVER", "serial_port", link);
    DataQueue data;
    AlarmQueue alarms;
    RotatingLog dataLog(base.dataLogPath(), Rotation("D", 7), RotatingLog::Style::Data);
    ErrorLog errorLog(base.errorLogPath());
    FakeCloud cloud;
    SerialPort port(config, data, alarms, dataLog, errorLog, "serialReader", cloud.seams());
    port.start();

    first->write(request(frame::METHOD_PUT, 1, "k0", K0_PAYLOAD));
    EXPECT_EQ(toHex(first->receive(9)), toHex(k0Reply(1)));

    auto waitForLines = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readLines(base.errorLogPath()).size() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return logMessages(base.errorLogPath(), " - ");
    };

    first->closeAll();
    auto errors = waitForLines(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("serial port " + link + " failed, reopening: "));

    auto second = std::make_unique<Pty>();
    std::filesystem::create_symlink(second->slavePath(), link + ".new");
    std::filesystem::rename(link + ".new", link);
    errors = waitForLines(2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "serial port " + link + " reopened");

    second->write(request(frame::METHOD_PUT, 2, "k0", K0_PAYLOAD));
    EXPECT_EQ(toHex(second->receive(9)), toHex(k0Reply(2)));
    port.stop();
    EXPECT_EQ(readLines(base.errorLogPath()).size(), 2u);
    EXPECT_EQ(data.size(), 2u);
}

}  // namespace
}  // namespace tankgate::test

// The downlink command channel through a real pty, with the manual clock.
#include <gmock/gmock.h>

#include "link/downlink.h"
#include "link_fixture.h"

namespace tankgate::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string LIGHT_ON_1 = "40030001b26f33ff01";

std::string lightFrame(std::uint16_t id, bool on) {
    return toHex(DownlinkChannel::commandFrame(id, "o3", static_cast<std::uint8_t>(on ? 1 : 0)));
}

Bytes ack(std::uint16_t id, std::uint8_t result) {
    Bytes b{0x60, 0x41};
    frame::appendU16(b, id);
    b.push_back(0xFF);
    b.push_back(result);
    return b;
}

class DownlinkTest : public LinkTest {
protected:
    void command(long long value) { alarms.put(Record{{"alarm", value}}); }
};

TEST_F(DownlinkTest, FirstLightOnGoesOutAndIsRepeatedOnceAfterMoreThanTwoSeconds) {
    command(1);
    idlePass();
    EXPECT_EQ(toHex(pty.receive(9)), LIGHT_ON_1);

    clock.advance(2.0);  // 2 whole seconds: not yet
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre(LIGHT_ON_1));

    clock.advance(1.0);
    idlePass();
    EXPECT_EQ(toHex(pty.receive(9)), LIGHT_ON_1);

    clock.advance(10.0);
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre(LIGHT_ON_1, LIGHT_ON_1));
}

TEST_F(DownlinkTest, AcknowledgedLightOrderIsNotRepeated) {
    command(1);
    idlePass();
    concentratorSends(ack(1, 0));
    clock.advance(5.0);
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre(LIGHT_ON_1));
}

TEST_F(DownlinkTest, OnThenOffWithinASecondRepeatsOnlyTheOff) {
    command(1);
    idlePass();
    clock.advance(0.5);
    command(0);
    idlePass();
    clock.advance(3.0);
    idlePass();
    idlePass();
    clock.advance(5.0);
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre(lightFrame(1, true), lightFrame(2, false), lightFrame(2, false)));
    EXPECT_EQ(toHex(pty.receive(27)), lightFrame(1, true) + lightFrame(2, false) + lightFrame(2, false));
}

TEST_F(DownlinkTest, SelfCheckAnswerIsStored) {
    command(2);
    idlePass();
    EXPECT_EQ(toHex(pty.receive(8)), "40030001b26f34ff");
    concentratorSends(ack(1, 2));
    EXPECT_EQ(config.get("DATA", "lora_check_result"), "2");
    EXPECT_EQ(storedConfig("DATA", "lora_check_result"), "2");

    clock.advance(10.0);  // answered: no time-out afterwards
    idlePass();
    EXPECT_EQ(config.get("DATA", "lora_check_result"), "2");
}

TEST_F(DownlinkTest, UnansweredSelfCheckTimesOutToFour) {
    command(2);
    idlePass();
    clock.advance(6.0);
    idlePass();
    EXPECT_EQ(config.get("DATA", "lora_check_result"), "-1");
    clock.advance(1.0);
    idlePass();
    EXPECT_EQ(config.get("DATA", "lora_check_result"), "4");
    EXPECT_EQ(storedConfig("DATA", "lora_check_result"), "4");
    // A late answer finds no slot.
    concentratorSends(ack(1, 2));
    EXPECT_EQ(config.get("DATA", "lora_check_result"), "4");
}

TEST_F(DownlinkTest, TestModeAnswerIsStoredAndUnansweredModeChangesNothing) {
    command(4);
    idlePass();
    EXPECT_EQ(toHex(pty.receive(9)), "40030001b26f35ff01");
    concentratorSends(ack(1, 1));
    EXPECT_EQ(storedConfig("DATA", "mode"), "1");

    command(3);
    idlePass();
    EXPECT_EQ(toHex(pty.receive(9)), "40030002b26f35ff00");
    clock.advance(100.0);
    idlePass();
    EXPECT_EQ(storedConfig("DATA", "mode"), "1");
}

TEST_F(DownlinkTest, UnknownCommandSendsNothingButUsesAnId) {
    command(7);
    idlePass();
    EXPECT_THAT(outLines(), IsEmpty());
    command(1);
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre(lightFrame(2, true)));
}

TEST_F(DownlinkTest, CommandWithoutAlarmIsLoggedAndLostWithoutUsingAnId) {
    alarms.put(Record{{"light", 1}});
    idlePass();
    EXPECT_TRUE(alarms.empty());
    ASSERT_EQ(errorLines().size(), 1u);
    EXPECT_THAT(errorLines()[0], HasSubstr("without alarm"));
    command(1);
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre(LIGHT_ON_1));
}

TEST_F(DownlinkTest, BusyPassSendsTheWaitingCommandRightAfterItsReply) {
    command(1);
    concentratorSends(request(frame::METHOD_PUT, 0x0102, "k0", GAUGE_BYTES + Bytes{0x00, 0x1E}));
    EXPECT_THAT(outLines(), ElementsAre("60410102ff0001e240", LIGHT_ON_1));
    EXPECT_TRUE(alarms.empty());
}

TEST_F(DownlinkTest, LightOrdersGoBeforeOlderSelfCheckAndModeCommands) {
    command(2);
    command(4);
    command(0);
    for (int i = 0; i < 3; ++i) idlePass();
    EXPECT_THAT(outLines(), ElementsAre(lightFrame(1, false), "40030002b26f34ff", "40030003b26f35ff01"));
}

// A peer that keeps the line as busy as it can (each request follows the previous reply at
// once), and a light order put on the queue: the order goes out right after the reply to the
// request in hand, not after a quiet moment that never comes.
TEST_F(DownlinkTest, LightOrderGoesOutOnASaturatedLine) {
    port->start();
    constexpr int ORDER_AT = 20;  // exchanges before the order is put on the queue
    constexpr int MAX_EXCHANGES = 300;
    int answered = 0;
    std::optional<int> answeredBeforeOrder;
    for (int id = 1; id <= MAX_EXCHANGES && !answeredBeforeOrder; ++id) {
        if (id == ORDER_AT + 1) command(1);
        pty.write(request(frame::METHOD_PUT, static_cast<std::uint16_t>(id), "k0", GAUGE_BYTES + Bytes{0x00, 0x1E}));
        for (;;) {
            const Bytes got = pty.receive(9, std::chrono::seconds(10));
            ASSERT_EQ(got.size(), 9u) << "after " << answered << " replies";
            if (got[0] == 0x40) {
                EXPECT_EQ(toHex(got), LIGHT_ON_1);
                answeredBeforeOrder = answered;
                continue;  // the reply is still to come
            }
            Bytes expected{0x60, 0x41};
            frame::appendU16(expected, static_cast<std::uint16_t>(id));
            EXPECT_EQ(toHex(got), toHex(expected + Bytes{0xFF} + GAUGE_BYTES));
            ++answered;
            break;
        }
    }
    port->stop();
    ASSERT_TRUE(answeredBeforeOrder) << "no light order in " << answered << " exchanges";
    // At most the reply to the request that was on its way when the order was put.
    EXPECT_LE(*answeredBeforeOrder - ORDER_AT, 1);
}

TEST_F(DownlinkTest, OneCommandPerIdlePass) {
    command(1);
    command(0);
    idlePass();
    EXPECT_EQ(outLines().size(), 1u);
    idlePass();
    EXPECT_EQ(outLines().size(), 2u);
}

TEST(DownlinkCounter, WrapsToOneAfter65535) {
    AlarmQueue alarms;
    ConfigStore config;
    ManualClock clock;
    std::vector<Bytes> sent;
    DownlinkChannel channel(alarms, config, clock, [&](const Bytes& b) { sent.push_back(b); });
    for (int i = 1; i < 65535; ++i) {
        alarms.put(Record{{"alarm", 7}});
        channel.step();
    }
    EXPECT_EQ(channel.nextMessageId(), 65535);
    alarms.put(Record{{"alarm", 1}});
    channel.step();
    alarms.put(Record{{"alarm", 1}});
    channel.step();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(toHex(sent[0]), "4003ffffb26f33ff01");
    EXPECT_EQ(toHex(sent[1]), LIGHT_ON_1);
}

}  // namespace
}  // namespace tankgate::test

namespace tankgate::test {
namespace {

// Console orders carry their deadline: an order taken from the queue after it (the link was down
// while the dialog waited, then came back) is dropped unsent, and the concentrator's mode and
// self-check stay as the operator was told; an order taken in time goes out. Light orders from the
// worker always go out, whatever they carry.
class TimedOrderTest : public DownlinkTest {};

TEST_F(TimedOrderTest, OrdersTakenAfterTheirDeadlineNeverReachTheLine) {
    struct Case {
        const char* name;
        int alarm;
        double life;       // seconds the order may wait
        double waited;     // seconds before the reader takes it
        bool sent;
    };
    const Case cases[] = {
        {"work mode after the dialog gave up", 3, 4.0, 420.0, false},
        {"test mode just past its deadline", 4, 4.0, 5.0, false},
        {"self-check after the dialog gave up", 2, 5.0, 60.0, false},
        {"mode switch in time", 3, 4.0, 3.0, true},
        {"self-check in time", 2, 5.0, 1.0, true},
        {"light on never expires", 1, 4.0, 420.0, true},
        {"light off never expires", 0, 4.0, 420.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string modeBefore = storedConfig("DATA", "mode");
        const std::size_t before = outLines().size();
        alarms.put(DownlinkChannel::timedOrder(c.alarm, clock.monotonic(), c.life));
        clock.advance(c.waited);
        idlePass();
        EXPECT_EQ(outLines().size(), before + (c.sent ? 1u : 0u));
        EXPECT_TRUE(alarms.empty());
        // Nothing waits to go out later either.
        clock.advance(1.0);
        idlePass();
        if (!c.sent) {
            EXPECT_EQ(outLines().size(), before);
        }
        EXPECT_EQ(storedConfig("DATA", "mode"), modeBefore);
        clock.advance(30.0);  // past every repeat and time-out of the case
        idlePass();
    }
}

// The repeat, the self-check's time-out and the orders' deadlines are real time: a step of the
// wall clock either way neither hurries nor delays them.
TEST_F(TimedOrderTest, WallClockStepsMoveNoDeadlineOfTheLine) {
    for (const double step : {-3600.0, 3600.0}) {
        SCOPED_TRACE(step);
        const std::size_t before = outLines().size();
        config.setAndWrite("DATA", "lora_check_result", "-1");
        alarms.put(DownlinkChannel::timedOrder(3, clock.monotonic(), 4.0));
        clock.jump(step);
        idlePass();
        EXPECT_EQ(outLines().size(), before + 1);  // in time, whichever way the clock went
        command(1);
        idlePass();
        clock.jump(step);
        clock.advance(2.0);
        idlePass();
        EXPECT_EQ(outLines().size(), before + 2);  // no repeat yet
        clock.advance(1.0);
        idlePass();
        EXPECT_EQ(outLines().size(), before + 3);  // the light order's one repeat
        command(2);
        idlePass();
        clock.jump(step);
        clock.advance(6.0);
        idlePass();
        EXPECT_EQ(config.get("DATA", "lora_check_result"), "-1");
        clock.advance(1.0);
        idlePass();
        EXPECT_EQ(config.get("DATA", "lora_check_result"), "4");
        clock.advance(30.0);
        idlePass();
    }
}

// A dropped order leaves the queue's other orders in their turn.
TEST_F(TimedOrderTest, AnExpiredOrderDoesNotHoldBackTheOnesBehindIt) {
    alarms.put(DownlinkChannel::timedOrder(4, clock.monotonic(), 4.0));
    clock.advance(10.0);
    alarms.put(DownlinkChannel::timedOrder(2, clock.monotonic(), 5.0));
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre("40030001b26f34ff"));
}

}  // namespace
}  // namespace tankgate::test

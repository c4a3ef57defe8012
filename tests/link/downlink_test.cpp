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

TEST_F(DownlinkTest, BusyLineHoldsCommandsBack) {
    command(1);
    concentratorSends(Bytes{0x60, 0x41, 0x00, 0x09, 0xFF, 0x00});
    EXPECT_THAT(outLines(), IsEmpty());
    EXPECT_EQ(alarms.size(), 1u);
    idlePass();
    EXPECT_THAT(outLines(), ElementsAre(LIGHT_ON_1));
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

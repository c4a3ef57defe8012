// The serial reader through a real pty: frames in, replies out, forwards to the cloud, notes.
#include <gmock/gmock.h>

#include "link_fixture.h"

namespace tankgate::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const Bytes K0_PAYLOAD = GAUGE_BYTES + Bytes{0x00, 0x1E};  // alarm_interval 30

Bytes reply(frame::ResponseCode code, std::uint16_t messageId, const Bytes& tailPayload) {
    Bytes b(code.begin(), code.end());
    frame::appendU16(b, messageId);
    b.push_back(0xFF);
    return b + tailPayload;
}

Bytes realtimeFrame(std::uint16_t messageId, const RealtimeFields& f = {}) {
    return request(frame::METHOD_POST, messageId, "o2", realtimePayload(f));
}

class SerialReaderTest : public LinkTest {
protected:
    // The reply on the wire, and the same bytes as the only "out:" line.
    void expectReply(const Bytes& expected) {
        EXPECT_EQ(toHex(pty.receive(expected.size())), toHex(expected));
        EXPECT_THAT(outLines(), ElementsAre(toHex(expected)));
    }
    void expectNoReply() { EXPECT_THAT(outLines(), IsEmpty()); }
};

TEST_F(SerialReaderTest, RealtimeFrameInOneReadIsTimedAnsweredChangedAndForwarded) {
    const Bytes frame = realtimeFrame(0x1234);
    ASSERT_EQ(frame.size(), 48u);
    concentratorSends(frame);

    expectReply(reply(frame::CHANGED, 0x1234, GAUGE_BYTES));
    EXPECT_THAT(cloud.asked, ElementsAre("20123456"));

    const Bytes time = u32Bytes(1700000000);
    const Bytes expectedForward = Bytes(frame.begin(), frame.begin() + 5) + textBytes("05") +
                                  Bytes(frame.begin() + 7, frame.end()) + time + textBytes(MACHEX);
    ASSERT_EQ(cloud.sent.size(), 1u);
    EXPECT_EQ(cloud.sent[0].size(), 64u);
    EXPECT_EQ(toHex(cloud.sent[0]), toHex(expectedForward));
    EXPECT_EQ(cloud.rowIds[0], std::nullopt);

    auto records = queued();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].get("time"), Value(1700000000));
    EXPECT_THAT(inLines(), ElementsAre(toHex(frame)));
}

TEST_F(SerialReaderTest, RealtimeFrameWithWaitingConfigurationIsAnsweredContent) {
    cloud.config = Bytes{0xB2, 's', '0', 0xFF, 0x01, 0x2C};
    concentratorSends(realtimeFrame(7));
    expectReply(reply(frame::CONTENT, 7, GAUGE_BYTES) + *cloud.config);
    EXPECT_EQ(cloud.sent.size(), 1u);
}

TEST_F(SerialReaderTest, RealtimeFrameInTwoReadsIsHeldThenHandled) {
    const Bytes frame = realtimeFrame(9);
    concentratorSends(Bytes(frame.begin(), frame.begin() + 20));
    EXPECT_EQ(port->bufferedBytes(), 20u);
    expectNoReply();

    concentratorSends(Bytes(frame.begin() + 20, frame.end()));
    expectReply(reply(frame::CHANGED, 9, GAUGE_BYTES));
    EXPECT_THAT(inLines(), ElementsAre(toHex(Bytes(frame.begin(), frame.begin() + 20)), toHex(frame)));
    EXPECT_EQ(cloud.sent.size(), 1u);
}

TEST_F(SerialReaderTest, RealtimeFrameWhoseFirstReadHasFiveBytesIsDroppedInTwoNotes) {
    const Bytes frame = realtimeFrame(9);
    concentratorSends(Bytes(frame.begin(), frame.begin() + 5));
    EXPECT_EQ(port->bufferedBytes(), 0u);
    concentratorSends(Bytes(frame.begin() + 5, frame.end()));

    expectNoReply();
    EXPECT_TRUE(cloud.sent.empty());
    EXPECT_TRUE(queued().empty());
    const auto errors = errorLines();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], " NOT_ACCEPTABLE count:5 内容为:@\\x02\\x00\\x09\\xb2");
    EXPECT_EQ(errors[1], " NOT_ACCEPTABLE count:43 内容为:" +
                             frame::escapedForm(Bytes(frame.begin() + 5, frame.end())));
    EXPECT_THAT(errors[1], HasSubstr("内容为:o2\\xff\\x00\\x01\\xe2@"));
}

TEST_F(SerialReaderTest, RealtimeFrameWithoutPayloadMarkerIsAParseError) {
    Bytes frame = realtimeFrame(9);
    frame[7] = 0xFE;
    concentratorSends(frame);
    expectNoReply();
    EXPECT_TRUE(queued().empty());
    EXPECT_THAT(errorLines(), ElementsAre("data parse error in:" + toHex(frame)));
}

TEST_F(SerialReaderTest, RealtimeFrameThatCarriesItsTimeIsTakenUnchanged) {
    const Bytes frame = realtimeFrame(10) + u32Bytes(1600000000);
    ASSERT_EQ(frame.size(), 52u);
    concentratorSends(frame);
    expectReply(reply(frame::CHANGED, 10, GAUGE_BYTES));
    auto records = queued();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].get("time"), Value(1600000000));
    ASSERT_EQ(cloud.sent.size(), 1u);
    EXPECT_EQ(Bytes(cloud.sent[0].begin() + 48, cloud.sent[0].begin() + 52), u32Bytes(1600000000));
}

TEST_F(SerialReaderTest, PutK0IsCreatedAndForwardedUnchanged) {
    const Bytes frame = request(frame::METHOD_PUT, 0x0102, "k0", K0_PAYLOAD);
    ASSERT_EQ(frame.size(), 14u);
    concentratorSends(frame);
    expectReply(reply(frame::CREATED, 0x0102, GAUGE_BYTES));
    ASSERT_EQ(cloud.sent.size(), 1u);
    EXPECT_EQ(cloud.sent[0], frame);
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(SerialReaderTest, PutK0WithShortPayloadIsRefusedAndNotForwarded) {
    concentratorSends(request(frame::METHOD_PUT, 0x0102, "k0", GAUGE_BYTES + Bytes{0x00}));
    expectReply(reply(frame::NOT_ACCEPTABLE, 0x0102, GAUGE_BYTES));
    EXPECT_TRUE(cloud.sent.empty());
    EXPECT_TRUE(queued().empty());
    const auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("put_k0: the payload has 5 bytes, 6 needed"));
}

struct UnhandledCase {
    const char* name;
    std::uint8_t method;
    std::string resource;
    std::string note;
};

void PrintTo(const UnhandledCase& c, std::ostream* os) { *os << c.name; }

class UnhandledRequestTest : public SerialReaderTest,
                             public ::testing::WithParamInterface<UnhandledCase> {};

TEST_P(UnhandledRequestTest, IsAnsweredNotAcceptableWithANote) {
    const auto& c = GetParam();
    concentratorSends(request(c.method, 0x0A0B, c.resource, K0_PAYLOAD));
    expectReply(reply(frame::NOT_ACCEPTABLE, 0x0A0B, GAUGE_BYTES));
    EXPECT_THAT(errorLines(), ElementsAre(c.note));
    EXPECT_TRUE(cloud.sent.empty());
    EXPECT_TRUE(queued().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UnhandledRequestTest,
    ::testing::Values(UnhandledCase{"Get", frame::METHOD_GET, "k0", "no  method_name is get_k0"},
                      UnhandledCase{"PostA0", frame::METHOD_POST, "a0", "no  method_name is post_a0"},
                      UnhandledCase{"Method4", 0x04, "k0", "no  method_name is "},
                      UnhandledCase{"UnknownResource", frame::METHOD_PUT, "zz9", "no  method_name is put_zz9"},
                      // Bytes of the peer's name that are no printable text are logged escaped.
                      UnhandledCase{"NulInResource", frame::METHOD_PUT, std::string("k\0\n", 3),
                                    "no  method_name is put_k\\x00\\x0a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialReaderTest, UnknownOptionByteGetsNoReplyAndOneErrorLine) {
    Bytes frame = request(frame::METHOD_PUT, 5, "k0", K0_PAYLOAD);
    frame[4] = 0xB4;
    concentratorSends(frame);
    expectNoReply();
    const auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("serial_port.cpp [line:"));
    EXPECT_THAT(errors[0], HasSubstr("unknown option byte b4"));
}

TEST_F(SerialReaderTest, ResourceNameThatIsNoTextGetsNoReply) {
    Bytes frame = request(frame::METHOD_PUT, 5, "k0", K0_PAYLOAD);
    frame[5] = 0xFF;
    concentratorSends(frame);
    expectNoReply();
    ASSERT_EQ(errorLines().size(), 1u);
    EXPECT_THAT(errorLines()[0], HasSubstr("not valid text"));
}

// Frames that arrive together in one read. Every frame whose end is known from its own bytes is
// split off when another frame follows and answered in order; what follows a frame of the wrong
// size is no frame, so that buffer stays one frame and is refused as such.
struct MergedCase {
    const char* name;
    Bytes bytes;                        // what the concentrator sends in one write
    std::vector<Bytes> replies;         // in order
    std::vector<std::string> uris;      // records queued, in order
    std::vector<Bytes> forwards;        // frames for the cloud, in order
    std::size_t held = 0;               // bytes kept for the next pass
    std::vector<std::string> notes{};   // error-log lines
};

void PrintTo(const MergedCase& c, std::ostream* os) { *os << c.name; }

class MergedReadTest : public SerialReaderTest, public ::testing::WithParamInterface<MergedCase> {};

// The 64-byte frame that the cloud gets for a real-time report read at the fixture's time.
Bytes forwardOf(const Bytes& report, std::optional<std::uint32_t> time = 1700000000) {
    Bytes out = Bytes(report.begin(), report.begin() + 5) + textBytes("05") + Bytes(report.begin() + 7, report.end());
    if (time && report.size() == 48) out = out + u32Bytes(*time);
    return out + textBytes("a0b1c2d3e4f5");  // the fixture's machex
}

Bytes reportOf(std::uint16_t mid, std::uint32_t gauge = GAUGE) {
    RealtimeFields f;
    f.gauge = gauge;
    return realtimeFrame(mid, f);
}

Bytes putK0(std::uint16_t mid, std::uint32_t gauge = GAUGE) {
    return request(frame::METHOD_PUT, mid, "k0", u32Bytes(gauge) + Bytes{0x00, 0x1E});
}

const Bytes VERSION = textBytes("D2-LoRa-GW-V1.0.7-ab");

Bytes reports(int n) {
    Bytes all;
    for (int i = 0; i < n; ++i) all = all + reportOf(static_cast<std::uint16_t>(0x100 + i), GAUGE + i);
    return all;
}

MergedCase reportsCase(const char* name, int n) {
    MergedCase c{name, reports(n), {}, {}, {}};
    for (int i = 0; i < n; ++i) {
        c.replies.push_back(reply(frame::CHANGED, static_cast<std::uint16_t>(0x100 + i), u32Bytes(GAUGE + i)));
        c.uris.push_back("o2");
        c.forwards.push_back(forwardOf(reportOf(static_cast<std::uint16_t>(0x100 + i), GAUGE + i)));
    }
    return c;
}

// A real-time report with a 45-byte payload: 48 bytes of a report and 5 that start no frame.
const Bytes LONG_REPORT = reportOf(0x30) + Bytes{0x00, 0x00, 0x00, 0x07, 0x11};
Bytes firstBytes(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
const Bytes PARTIAL_REPORT = firstBytes(reportOf(0x41), 47);
// A 45-byte payload whose last byte could begin a frame: still one frame, refused as such.
Bytes longReportEndingIn(std::uint8_t last) { return reportOf(0x30) + Bytes{0x00, 0x00, 0x00, 0x07, last}; }
MergedCase longReportCase(const char* name, std::uint8_t last) {
    const Bytes frame = longReportEndingIn(last);
    return MergedCase{name, frame, {reply(frame::NOT_ACCEPTABLE, 0x30, GAUGE_BYTES)}, {}, {}, 0,
                      {"the O2 length is not right ...", " NOT_ACCEPTABLE parse data error:" + frame::escapedForm(frame)}};
}
// A PUT with payload bytes beyond its fields, the last four looking like the start of a GET.
const Bytes LONG_PUT = request(frame::METHOD_PUT, 0x44, "k0", K0_PAYLOAD + Bytes{0x40, 0x01, 0x02, 0x03});
const Bytes GET_ZZ = request(frame::METHOD_GET, 0x45, "zz", GAUGE_BYTES);

TEST_P(MergedReadTest, EveryFrameIsAnsweredQueuedAndForwardedInOrder) {
    const auto& c = GetParam();
    concentratorSends(c.bytes);

    std::vector<std::string> replies;
    std::string wire;
    for (const auto& r : c.replies) {
        replies.push_back(toHex(r));
        wire += toHex(r);
    }
    EXPECT_EQ(outLines(), replies);
    EXPECT_EQ(toHex(pty.receive(wire.size() / 2)), wire);
    EXPECT_THAT(inLines(), ElementsAre(toHex(c.bytes)));  // one pass, one "in:" line
    EXPECT_EQ(errorLines(), c.notes);
    EXPECT_EQ(port->bufferedBytes(), c.held);

    std::vector<std::string> uris;
    for (const auto& r : queued()) uris.push_back(r.get("uri").asText());
    EXPECT_EQ(uris, c.uris);
    std::vector<std::string> sent, expected;
    for (const auto& f : cloud.sentFrames()) sent.push_back(toHex(f));
    for (const auto& f : c.forwards) expected.push_back(toHex(f));
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, MergedReadTest,
    ::testing::Values(
        reportsCase("TwoReports", 2), reportsCase("FiveReports", 5),
        MergedCase{"ReportThenPut", reportOf(1) + putK0(2),
                   {reply(frame::CHANGED, 1, GAUGE_BYTES), reply(frame::CREATED, 2, GAUGE_BYTES)},
                   {"o2", "k0"}, {forwardOf(reportOf(1)), putK0(2)}},
        MergedCase{"PutThenReport", putK0(1) + reportOf(2),
                   {reply(frame::CREATED, 1, GAUGE_BYTES), reply(frame::CHANGED, 2, GAUGE_BYTES)},
                   {"k0", "o2"}, {putK0(1), forwardOf(reportOf(2))}},
        MergedCase{"GetThenReport", request(frame::METHOD_GET, 1, "k0", K0_PAYLOAD) + reportOf(2),
                   {reply(frame::NOT_ACCEPTABLE, 1, GAUGE_BYTES), reply(frame::CHANGED, 2, GAUGE_BYTES)},
                   {"o2"}, {forwardOf(reportOf(2))}, 0, {"no  method_name is get_k0"}},
        MergedCase{"VersionThenReport", VERSION + reportOf(2), {reply(frame::CHANGED, 2, GAUGE_BYTES)},
                   {"o2"}, {forwardOf(reportOf(2))}},
        MergedCase{"AcknowledgementThenReport", Bytes{0x60, 0x41, 0x00, 0x01, 0xFF, 0x01} + reportOf(2),
                   {reply(frame::CHANGED, 2, GAUGE_BYTES)}, {"o2"}, {forwardOf(reportOf(2))}},
        MergedCase{"TimedReportThenReport", reportOf(1) + u32Bytes(1600000000) + reportOf(2),
                   {reply(frame::CHANGED, 1, GAUGE_BYTES), reply(frame::CHANGED, 2, GAUGE_BYTES)},
                   {"o2", "o2"}, {forwardOf(reportOf(1) + u32Bytes(1600000000)), forwardOf(reportOf(2))}},
        MergedCase{"ReportPutReport", reportOf(1) + putK0(2) + reportOf(3),
                   {reply(frame::CHANGED, 1, GAUGE_BYTES), reply(frame::CREATED, 2, GAUGE_BYTES),
                    reply(frame::CHANGED, 3, GAUGE_BYTES)},
                   {"o2", "k0", "o2"}, {forwardOf(reportOf(1)), putK0(2), forwardOf(reportOf(3))}},
        MergedCase{"PutThenPut", putK0(1) + putK0(2, 999),
                   {reply(frame::CREATED, 1, GAUGE_BYTES), reply(frame::CREATED, 2, u32Bytes(999))},
                   {"k0", "k0"}, {putK0(1), putK0(2, 999)}},
        MergedCase{"ReportWithA45BytePayload", LONG_REPORT, {reply(frame::NOT_ACCEPTABLE, 0x30, GAUGE_BYTES)},
                   {}, {}, 0,
                   {"the O2 length is not right ...",
                    " NOT_ACCEPTABLE parse data error:" + frame::escapedForm(LONG_REPORT)}},
        longReportCase("ReportWithA45BytePayloadEndingIn40", 0x40),
        longReportCase("ReportWithA45BytePayloadEndingInD", 'D'),
        longReportCase("ReportWithA45BytePayloadEndingIn60", 0x60),
        MergedCase{"PutWithExtraPayloadBytesIsForwardedAsReceived", LONG_PUT, {reply(frame::CREATED, 0x44, GAUGE_BYTES)},
                   {"k0"}, {LONG_PUT}},
        MergedCase{"GetOfAnUnknownResourceThenReport", GET_ZZ + reportOf(2),
                   {reply(frame::NOT_ACCEPTABLE, 0x45, GAUGE_BYTES), reply(frame::CHANGED, 2, GAUGE_BYTES)},
                   {"o2"}, {forwardOf(reportOf(2))}, 0, {"no  method_name is get_zz"}},
        // Bytes that start no frame, then frames: refused up to the first header, the rest answered.
        MergedCase{"NoiseThenReports", Bytes{0x11, 0x40, 0x02, 0x60, 'D'} + reportOf(1) + reportOf(2),
                   {reply(frame::CHANGED, 1, GAUGE_BYTES), reply(frame::CHANGED, 2, GAUGE_BYTES)},
                   {"o2", "o2"}, {forwardOf(reportOf(1)), forwardOf(reportOf(2))}, 0,
                   {" NOT_ACCEPTABLE count:101 内容为:\\x11@\\x02`D"}},
        // A report whose rest never came, then whole ones: the torn one is refused by its length.
        MergedCase{"TornReportThenReport", firstBytes(reportOf(7), 20) + reportOf(1),
                   {reply(frame::NOT_ACCEPTABLE, 7, GAUGE_BYTES), reply(frame::CHANGED, 1, GAUGE_BYTES)},
                   {"o2"}, {forwardOf(reportOf(1))}, 0,
                   {"the O2 length is not right ...",
                    " NOT_ACCEPTABLE parse data error:" + frame::escapedForm(firstBytes(reportOf(7), 20))}},
        MergedCase{"ReportOneByteShortIsHeld", PARTIAL_REPORT, {}, {}, {}, 47},
        MergedCase{"ReportThenOneByteShortOfTheNext", reportOf(1) + PARTIAL_REPORT,
                   {reply(frame::CHANGED, 1, GAUGE_BYTES)}, {"o2"}, {forwardOf(reportOf(1))}, 47}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialReaderTest, ReportFollowedByTheStartOfTheNextHoldsThatStart) {
    const Bytes first = realtimeFrame(1);
    const Bytes second = realtimeFrame(2);
    concentratorSends(first + Bytes(second.begin(), second.begin() + 20));
    EXPECT_EQ(port->bufferedBytes(), 20u);
    concentratorSends(Bytes(second.begin() + 20, second.end()));
    EXPECT_EQ(outLines(), (std::vector<std::string>{toHex(reply(frame::CHANGED, 1, GAUGE_BYTES)),
                                                    toHex(reply(frame::CHANGED, 2, GAUGE_BYTES))}));
    EXPECT_EQ(queued().size(), 2u);
}

// A held start that the next bytes do not continue is a frame of its own up to the header that
// begins in them, whenever they come: what is waiting decides, not the time.
TEST_F(SerialReaderTest, HeldStartThatTheNextBytesDoNotContinueIsRefusedOnItsOwn) {
    concentratorSends(Bytes{0x40, 0x03});
    EXPECT_EQ(port->bufferedBytes(), 2u);
    const Bytes frame = realtimeFrame(0x21);
    concentratorSends(frame);

    expectReply(reply(frame::CHANGED, 0x21, GAUGE_BYTES));
    EXPECT_THAT(errorLines(), ElementsAre(" NOT_ACCEPTABLE count:48 内容为:@\\x03"));
    EXPECT_THAT(inLines(), ElementsAre("4003", "4003" + toHex(frame)));
    EXPECT_EQ(queued().size(), 1u);
}

// The noise bound folds repeats of one refusal's note; a refusal of another count keeps its line
// however many came before it.
TEST_F(SerialReaderTest, RepeatsOfOneRefusalAreFoldedAndAnotherKeepsItsLine) {
    const Bytes start{0x40, 0x02, 0x00, 0x09, 0xB2};
    for (int i = 0; i < 8; ++i) concentratorSends(start);
    concentratorSends(Bytes(28, 0x11));
    errorLog.reset();  // the count of the folded repeats is written
    const auto errors = errorLines();
    const std::string repeat = " NOT_ACCEPTABLE count:5 内容为:@\\x02\\x00\\x09\\xb2";
    EXPECT_EQ(std::count(errors.begin(), errors.end(), repeat), 5);
    EXPECT_THAT(errors, ::testing::Contains(" NOT_ACCEPTABLE count:28 内容为:" + frame::escapedForm(Bytes(28, 0x11))));
    EXPECT_THAT(errors, ::testing::Contains(::testing::AllOf(HasSubstr("3 more lines of serial_port.cpp:"),
                                                             HasSubstr("; the last: " + repeat))));
}

TEST_F(SerialReaderTest, VersionReportSetsLoraVersionAndIsNotAnswered) {
    const std::string version = "D2-LoRa-GW-V1.0.7-ab";
    ASSERT_EQ(version.size(), 20u);
    concentratorSends(textBytes(version));
    expectNoReply();
    EXPECT_EQ(config.get("DEFAULT", "lora_version"), version);
    EXPECT_EQ(storedConfig("DEFAULT", "lora_version"), version);
}

TEST_F(SerialReaderTest, VersionReportThatIsNoUtf8IsNotStored) {
    Bytes report = textBytes("D2-LoRa-GW-V1.0.7-ab");
    report[10] = 0xFF;
    concentratorSends(report);
    expectNoReply();
    EXPECT_EQ(config.get("DEFAULT", "lora_version"), "");
    EXPECT_EQ(errorLines().size(), 1u);
}

TEST_F(SerialReaderTest, CommandAcknowledgementIsNeverAnswered) {
    concentratorSends(Bytes{0x60, 0x41, 0x00, 0x01, 0xFF, 0x01});
    expectNoReply();
    EXPECT_THAT(errorLines(), IsEmpty());
}

TEST_F(SerialReaderTest, RefusedPostLeavesAParseNote) {
    // A real-time frame one byte too long (its payload marker is not examined, so it is not a
    // complete report of its own): no time is appended and post_o2 refuses it.
    Bytes frame = realtimeFrame(3) + Bytes{0x00, 0x00, 0x00, 0x00, 0x00};
    frame[7] = 0xFE;
    concentratorSends(frame);
    expectReply(reply(frame::NOT_ACCEPTABLE, 3, GAUGE_BYTES));
    EXPECT_THAT(errorLines(), ElementsAre("the O2 length is not right ...",
                                          " NOT_ACCEPTABLE parse data error:" + frame::escapedForm(frame)));
    EXPECT_TRUE(cloud.sent.empty());
}

TEST_F(SerialReaderTest, CloudSenderThatCannotStartStillGetsTheRequestAnswered) {
    cloud.failSend = true;
    concentratorSends(request(frame::METHOD_PUT, 4, "k0", K0_PAYLOAD));
    expectReply(reply(frame::NOT_ACCEPTABLE, 4, GAUGE_BYTES));
    ASSERT_EQ(errorLines().size(), 1u);
    EXPECT_THAT(errorLines()[0], HasSubstr("the cloud sender cannot be started"));
}

TEST_F(SerialReaderTest, ConfigurationLookupFailureRefusesButKeepsTheRecord) {
    cloud.failConfig = true;
    concentratorSends(realtimeFrame(6));
    expectReply(reply(frame::NOT_ACCEPTABLE, 6, GAUGE_BYTES));
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_TRUE(cloud.sent.empty());
}

TEST_F(SerialReaderTest, HeldPutStartIsCompletedByTheNextBytes) {
    const Bytes frame = request(frame::METHOD_PUT, 8, "k0", K0_PAYLOAD);
    concentratorSends(Bytes(frame.begin(), frame.begin() + 8));
    EXPECT_EQ(port->bufferedBytes(), 8u);
    clock.advance(3600.0);  // however long the line was quiet
    concentratorSends(Bytes(frame.begin() + 8, frame.end()));
    expectReply(reply(frame::CREATED, 8, GAUGE_BYTES));
}

TEST_F(SerialReaderTest, ThreadAnswersOnItsOwn) {
    port->start();
    pty.write(request(frame::METHOD_PUT, 0x0BEE, "k0", K0_PAYLOAD));
    EXPECT_EQ(toHex(pty.receive(9)), toHex(reply(frame::CREATED, 0x0BEE, GAUGE_BYTES)));
    port->stop();
}

// `[SERVER] frame_gap_ms`: a missing key (a configuration file from before it) gives 30 ms.
struct GapCase {
    const char* name;
    std::optional<std::string> value;  // none: the key is missing
    std::optional<long long> gapMs;    // none: the construction fails
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class FrameGapSettingTest : public SerialReaderTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(FrameGapSettingTest, IsReadOrRefused) {
    const auto& c = GetParam();
    port.reset();
    if (c.value) {
        config.setAndWrite("SERVER", "frame_gap_ms", *c.value);
    } else {
        std::string text;
        for (const auto& line : readLines(base.configPath()))
            if (line.rfind("frame_gap_ms", 0) != 0) text += line + "\n";
        writeFile(base.configPath(), text);
        config.load(base.configPath());
        ASSERT_FALSE(config.has("SERVER", "frame_gap_ms"));
    }
    if (c.gapMs) {
        port = makePort();
        EXPECT_EQ(port->frameGap(), std::chrono::milliseconds(*c.gapMs));
    } else {
        EXPECT_THROW(makePort(), ConfigError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, FrameGapSettingTest,
    ::testing::Values(GapCase{"Missing", std::nullopt, 30}, GapCase{"Shipped", "30", 30},
                      GapCase{"OldPoll", "100", 100}, GapCase{"Zero", "0", 0}, GapCase{"Largest", "1000", 1000},
                      GapCase{"Negative", "-1", std::nullopt}, GapCase{"TooLong", "1001", std::nullopt},
                      GapCase{"NoNumber", "fast", std::nullopt}, GapCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The running reader takes a frame only once the line has been quiet for the gap: a report
// whose two halves come 50 ms apart is one frame with one "in:" line when the gap is 1 s.
TEST_F(SerialReaderTest, ThreadWaitsForTheGapBeforeTakingAFrame) {
    port.reset();
    config.setAndWrite("SERVER", "frame_gap_ms", "1000");
    port = makePort();
    port->start();
    const Bytes frame = realtimeFrame(0x31);
    pty.write(Bytes(frame.begin(), frame.begin() + 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.write(Bytes(frame.begin() + 20, frame.end()));
    EXPECT_EQ(toHex(pty.receive(9, std::chrono::seconds(10))), toHex(reply(frame::CHANGED, 0x31, GAUGE_BYTES)));
    port->stop();
    EXPECT_THAT(inLines(), ElementsAre(toHex(frame)));
}

// A whole frame is answered as soon as the header of the next one has arrived behind it, not once
// the line goes quiet: with a gap of 1 s, the report's reply goes out before the rest of the PUT
// that follows it is read, and the PUT is answered once its rest has come.
TEST_F(SerialReaderTest, ThreadAnswersAWholeFrameAsSoonAsTheNextBegins) {
    port.reset();
    config.setAndWrite("SERVER", "frame_gap_ms", "1000");
    port = makePort();
    port->start();
    const Bytes report = realtimeFrame(0x51);
    const Bytes put = request(frame::METHOD_PUT, 0x52, "k0", K0_PAYLOAD);
    pty.write(report + Bytes(put.begin(), put.begin() + 8));
    // Well within the gap: a reader that waited for the line to go quiet would read it all as one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pty.write(Bytes(put.begin() + 8, put.end()));
    EXPECT_EQ(toHex(pty.receive(9, std::chrono::seconds(10))), toHex(reply(frame::CHANGED, 0x51, GAUGE_BYTES)));
    EXPECT_EQ(toHex(pty.receive(9, std::chrono::seconds(10))), toHex(reply(frame::CREATED, 0x52, GAUGE_BYTES)));
    port->stop();
    EXPECT_THAT(dataLogLines(),
                ElementsAre("in:" + toHex(report + Bytes(put.begin(), put.begin() + 8)),
                            "out:" + toHex(reply(frame::CHANGED, 0x51, GAUGE_BYTES)), "in:" + toHex(put),
                            "out:" + toHex(reply(frame::CREATED, 0x52, GAUGE_BYTES))));
}

// What such a pass leaves held is taken once the line stays quiet for the gap, also a frame whose
// end cannot be told from its bytes (a text report) and that no further byte will complete.
TEST_F(SerialReaderTest, ThreadTakesTheRestOfACutPassOnceTheLineIsQuiet) {
    port->start();
    const Bytes report = realtimeFrame(0x61);
    const Bytes text = request(frame::METHOD_PUT, 0x62, "i1", GAUGE_BYTES + textBytes("10.0.0.1,8080"));
    pty.write(report + text);
    EXPECT_EQ(toHex(pty.receive(18, std::chrono::seconds(10))),
              toHex(reply(frame::CHANGED, 0x61, GAUGE_BYTES) + reply(frame::CREATED, 0x62, GAUGE_BYTES)));
    port->stop();
    EXPECT_EQ(port->bufferedBytes(), 0u);
    EXPECT_EQ(cloud.sentFrames().size(), 2u);
}

TEST(SerialPortOpen, MissingPortFailsTheConstruction) {
    BaseFolder base;
    ConfigStore config;
    config.load(base.configPath());
    config.setAndWrite("SERVER", "serial_port", base.str() + "/no-such-tty");
    DataQueue data;
    AlarmQueue alarms;
    RotatingLog dataLog(base.dataLogPath(), Rotation("D", 7), RotatingLog::Style::Data);
    ErrorLog errorLog(base.errorLogPath());
    EXPECT_THROW(SerialPort(config, data, alarms, dataLog, errorLog, "serialReader", CloudSeams{}),
                 platform::SerialError);
}

TEST(SerialPortOpen, PortHeldByAnotherReaderFailsTheConstruction) {
    Pty pty;
    auto held = platform::openSerialLine(pty.slavePath(), 115200);
    EXPECT_THROW(platform::openSerialLine(pty.slavePath(), 115200), platform::SerialError);
    held.reset();
    EXPECT_NO_THROW(platform::openSerialLine(pty.slavePath(), 115200));
}

TEST(SerialPortOpen, UnsupportedSpeedFails) {
    Pty pty;
    EXPECT_THROW(platform::openSerialLine(pty.slavePath(), 123456), platform::SerialError);
}

}  // namespace
}  // namespace tankgate::test

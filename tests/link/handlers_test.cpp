// The resource handlers: parameter reports and real-time reports sent through the pty, and the
// handler table checked against the URI table.
#include <gmock/gmock.h>

#include "core/settings.h"
#include "link/handlers.h"
#include "link_fixture.h"

namespace tankgate::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct ParameterCase {
    const char* name;
    std::uint8_t method;
    const char* uri;
    Bytes values;  // payload after the product id
    frame::ResponseCode code;
    std::optional<Value> val;  // none: nothing queued
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }

Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

std::vector<ParameterCase> parameterCases() {
    const auto P = frame::METHOD_PUT;
    return {
        {"K0", P, "k0", {0x00, 0x1E}, frame::CREATED, Value(30)},
        {"K0FiveBytes", P, "k0", {0x00}, frame::NOT_ACCEPTABLE, std::nullopt},
        {"K0TenBytes", P, "k0", {0x00, 0x1E, 0x12, 0x34, 0x56, 0x78}, frame::CREATED, Value(30)},
        {"T4Signed", P, "t4", {0xFF, 0x9C, 0x00, 0x32}, frame::CREATED, Value("-100,50")},
        {"C1RoundsHalfToEven", P, "c1", f32Bytes(0.25f) + f32Bytes(12.0f) + f32Bytes(0.5f), frame::CREATED,
         Value("0.2,12.0,0.5")},
        {"P4SinglePrecision", P, "p4", f32Bytes(0.1f) + f32Bytes(1.6f), frame::CREATED, Value("0.1,1.6")},
        {"M1", P, "m1", f32Bytes(0.4235f), frame::CREATED, Value("0.4235")},
        {"D3ThreePlaces", P, "d3",
         f32Bytes(0.0f) + f32Bytes(1.2345f) + f32Bytes(2.5f) + f32Bytes(-3.0f) + f32Bytes(100.0625f),
         frame::CREATED, Value("0.0,1.235,2.5,-3.0,100.062")},
        {"D2Widened", P, "d2", f32Bytes(1.1f), frame::CREATED, Value(static_cast<double>(1.1f))},
        {"I1BeforeComma", P, "i1", textBytes("10.0.0.1,8080"), frame::CREATED, Value("10.0.0.1")},
        {"I1Empty", P, "i1", {}, frame::CREATED, Value("")},
        {"S4WithoutComma", P, "s4", textBytes("V2.1.0"), frame::CREATED, Value("V2.1.0")},
        {"S4UndecodableDropped", P, "s4", textBytes("V2") + Bytes{0xFF, 0xE2, 0x82} + textBytes(".1"),
         frame::CREATED, Value("V2.1")},
        {"K1RawBytes", P, "k1", repeat(0xA5, 27) + Bytes{0x01}, frame::CREATED, Value(repeat(0xA5, 27))},
        {"K1Short", P, "k1", repeat(0xA5, 26), frame::NOT_ACCEPTABLE, std::nullopt},
        {"L6TwoNumbers", P, "l6", {3, 9}, frame::CREATED, Value("3,9")},
        {"P10ThreeNumbers", P, "p10", u16Bytes(100) + u16Bytes(2000) + u16Bytes(65535), frame::CREATED,
         Value("100,2000,65535")},
        {"S8Unsigned32", P, "s8", u32Bytes(4000000000u), frame::CREATED, Value(4000000000LL)},
        {"I0IsAPost", frame::METHOD_POST, "i0", {1}, frame::CHANGED, Value(1)},
    };
}

class ParameterReportTest : public LinkTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterReportTest, QueuesTheRecordAndAnswers) {
    const auto& c = GetParam();
    concentratorSends(request(c.method, 0x0042, c.uri, GAUGE_BYTES + c.values));

    Bytes expectedReply(c.code.begin(), c.code.end());
    expectedReply = expectedReply + Bytes{0x00, 0x42, 0xFF} + GAUGE_BYTES;
    EXPECT_EQ(toHex(pty.receive(9)), toHex(expectedReply));

    auto records = queued();
    if (!c.val) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    const auto* entry = settings::findUri(c.uri);
    ASSERT_NE(entry, nullptr);
    const Record expected{{"uri", c.uri},
                          {"col_name", entry->column},
                          {"col_type", entry->type},
                          {"product_id", "20123456"},
                          {"val", *c.val}};
    EXPECT_EQ(records[0].repr(), expected.repr());
    EXPECT_EQ(records[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ParameterReportTest, ::testing::ValuesIn(parameterCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, K0RecordCarriesTheUriTablePair) {
    concentratorSends(request(frame::METHOD_PUT, 1, "k0", GAUGE_BYTES + Bytes{0x00, 0x1E}));
    auto records = queued();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].get("col_name"), Value("alarm_interval"));
    EXPECT_EQ(records[0].get("col_type"), Value("int"));
}

// Real-time reports.

struct RealtimeCase {
    const char* name;
    RealtimeFields fields;
    double percent, pressure, temperature;
    std::optional<double> sensorValue;  // none: key absent
};

void PrintTo(const RealtimeCase& c, std::ostream* os) { *os << c.name; }

RealtimeFields with(auto change) {
    RealtimeFields f;
    change(f);
    return f;
}

std::vector<RealtimeCase> realtimeCases() {
    return {
        {"Scalings", with([](auto& f) { f.sensorType = 0; f.sensor = 1000; }), 52.3, 1.23, -162.5, 100.0},
        {"MissingLevel", with([](auto& f) { f.level = -32768; }), -32768.0, 1.23, -162.5, 100.0},
        {"MissingAll",
         with([](auto& f) { f.sensor = f.level = f.pressure = f.temperature = -32768; }),
         -32768.0, -32768.0, -32768.0, -32768.0},
        {"SensorType5", with([](auto& f) { f.sensorType = 5; }), 52.3, 1.23, -162.5, std::nullopt},
        {"SensorType5Missing", with([](auto& f) { f.sensorType = 5; f.sensor = -32768; }), 52.3, 1.23,
         -162.5, -32768.0},
        {"SensorType1", with([](auto& f) { f.sensorType = 1; f.sensor = 1234; }), 52.3, 1.23, -162.5,
         1234 * 0.1},
        {"SensorType2", with([](auto& f) { f.sensorType = 2; f.sensor = 12; }), 52.3, 1.23, -162.5, 120.0},
        {"SensorType3Negative", with([](auto& f) { f.sensorType = 3; f.sensor = -7; }), 52.3, 1.23, -162.5,
         -70.0},
        {"PressureRoundsToTwoPlaces", with([](auto& f) { f.pressure = 1235; f.level = 1000; }), 100.0, 1.24,
         -162.5, 100.0},
    };
}

class RealtimeReportTest : public LinkTest, public ::testing::WithParamInterface<RealtimeCase> {};

TEST_P(RealtimeReportTest, ConvertsThePayload) {
    const auto& c = GetParam();
    concentratorSends(request(frame::METHOD_POST, 0x0101, "o2", realtimePayload(c.fields)));
    auto records = queued();
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r.get("percent"), Value(c.percent));
    EXPECT_EQ(r.get("pressure"), Value(c.pressure));
    EXPECT_EQ(r.get("temperature"), Value(c.temperature));
    if (c.sensorValue)
        EXPECT_EQ(r.get("l_sensor_val"), Value(*c.sensorValue));
    else
        EXPECT_FALSE(r.has("l_sensor_val"));
}

INSTANTIATE_TEST_SUITE_P(Handlers, RealtimeReportTest, ::testing::ValuesIn(realtimeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, RealtimeRecordHasEveryKeyInOrderWithItsKind) {
    RealtimeFields f;
    f.sensorType = 1;
    f.sensor = 1234;
    concentratorSends(request(frame::METHOD_POST, 1, "o2", realtimePayload(f)));
    auto records = queued();
    ASSERT_EQ(records.size(), 1u);
    const Record expected{
        {"uri", "o2"},
        {"product_id", "20123456"},
        {"l_sensor_type", 1},
        {"l_sensor_val", 1234 * 0.1},
        {"percent", 52.3},
        {"pressure", 1.23},
        {"temperature", -162.5},
        {"acceleration_xyz", "-3,0,12"},
        {"cnt", 77},
        {"lng", "121.4737"},
        {"lat", "31.2304"},
        {"speed", 12.5},
        {"signal", 21},
        {"time", 1700000000},
    };
    EXPECT_EQ(records[0].repr(), expected.repr());
    EXPECT_EQ(records[0], expected);
    EXPECT_EQ(records[0].get("l_sensor_val").toText(), "123.4");
}

TEST_F(LinkTest, RealtimePayloadOf45BytesIsRefused) {
    ResourceHandlers handlers(data, *errorLog, cloud.seams().getDownConfig);
    const Bytes payload = realtimePayload({}) + Bytes(5, 0);
    ASSERT_EQ(payload.size(), 45u);
    EXPECT_EQ(handlers.post_o2(payload), HandlerResult(false));
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(cloud.asked.empty());
    EXPECT_THAT(errorLines(), ElementsAre("the O2 length is not right ..."));
}

TEST_F(LinkTest, PostO2ReturnsTheWaitingConfiguration) {
    ResourceHandlers handlers(data, *errorLog, cloud.seams().getDownConfig);
    const Bytes payload = realtimePayload({}) + u32Bytes(1700000000);
    EXPECT_EQ(handlers.post_o2(payload), HandlerResult(true));
    cloud.config = Bytes{1, 2, 3};
    EXPECT_EQ(handlers.post_o2(payload), HandlerResult(Bytes{1, 2, 3}));
    EXPECT_THAT(cloud.asked, ElementsAre("20123456", "20123456"));
}

// The table itself.

TEST(HandlerTable, CoversExactlyTheUriTableResourcesWithHandlers) {
    std::size_t withHandler = 0;
    for (const auto& entry : settings::uriTocolnameDict) {
        if (entry.handler == settings::Handler::None) {
            EXPECT_EQ(findParameterHandler("put_" + std::string(entry.uri)), nullptr) << entry.uri;
            EXPECT_EQ(findParameterHandler("post_" + std::string(entry.uri)), nullptr) << entry.uri;
            continue;
        }
        ++withHandler;
        const char* method = entry.handler == settings::Handler::Put ? "put_" : "post_";
        EXPECT_NE(findParameterHandler(method + std::string(entry.uri)), nullptr) << entry.uri;
    }
    EXPECT_EQ(withHandler, 45u);
    EXPECT_EQ(parameterHandlers().size(), 45u);
    EXPECT_EQ(findParameterHandler("get_k0"), nullptr);
    EXPECT_EQ(findParameterHandler("post_k0"), nullptr);
}

TEST(HandlerTable, EveryHandlerRefusesAShortPayloadAndAcceptsAFullOne) {
    test::TempDir dir;
    ErrorLog errorLog(dir.str() + "/error.log");
    DataQueue data;
    ResourceHandlers handlers(data, errorLog, nullptr);
    for (const auto& row : parameterHandlers()) {
        const std::string name = std::string(row.method) + "_" + std::string(row.uri);
        SCOPED_TRACE(name);
        ASSERT_TRUE(handlers.has(name));
        const Bytes full = GAUGE_BYTES + Bytes(row.bytes - 4, 0x31);
        if (row.bytes > 4) {
            const Bytes shortPayload(full.begin(), full.end() - 1);
            EXPECT_EQ(handlers.call(name, shortPayload), HandlerResult(false));
            EXPECT_TRUE(data.empty());
        }
        EXPECT_EQ(handlers.call(name, full), HandlerResult(true));
        auto record = data.tryTake();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->get("uri"), Value(row.uri));
        EXPECT_EQ(record->get("product_id"), Value("20123456"));
        EXPECT_FALSE(record->get("val").isNull());
    }
    EXPECT_FALSE(handlers.call("get_k0", GAUGE_BYTES).has_value());
    EXPECT_TRUE(handlers.has("post_o2"));
}

struct Utf8Case {
    Bytes in;
    std::string out;
};

TEST(Utf8Dropping, DropsIllFormedSequencesOnly) {
    const std::vector<Utf8Case> cases = {
        {textBytes("plain"), "plain"},
        {textBytes("温度"), "温度"},
        {{'a', 0xE2, 0x82, 'b'}, "ab"},           // truncated sequence
        {{0xC0, 0x80, 'x'}, "x"},                  // overlong form
        {{0xED, 0xA0, 0x80, 'y'}, "y"},            // surrogate
        {{'z', 0xF4, 0x90, 0x80, 0x80}, "z"},      // beyond U+10FFFF
        {{0x00, 'q'}, std::string("\0q", 2)},      // NUL is text
    };
    for (const auto& c : cases) EXPECT_EQ(frame::decodeUtf8Dropping(c.in), c.out) << toHex(c.in);
}

}  // namespace
}  // namespace tankgate::test

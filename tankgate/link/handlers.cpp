#include "link/handlers.h"

#include <cmath>
#include <stdexcept>

#include "core/number_text.h"
#include "core/settings.h"
#include "link/frame.h"

namespace tankgate {

namespace {

using F = Field;
using V = ValForm;

constexpr std::size_t fieldSize(Field f) {
    switch (f) {
        case F::U8: return 1;
        case F::U16: return 2;
        case F::U32: return 4;
        case F::I16: return 2;
        case F::F32: return 4;
        case F::Raw27: return 27;
        case F::Text:
        case F::None: return 0;
    }
    return 0;
}

constexpr std::size_t PRODUCT_ID_BYTES = 4;

// clang-format off
constexpr std::array<ParameterHandler, 45> kTable = {{
    {"a0",  "put",  {F::U8},                          5,  V::Number},
    {"a1",  "put",  {F::U8},                          5,  V::Number},
    {"c1",  "put",  {F::F32, F::F32, F::F32},         16, V::Rounded, 1},
    {"d2",  "put",  {F::F32},                         8,  V::Widened},
    {"d3",  "put",  {F::F32, F::F32, F::F32, F::F32, F::F32}, 24, V::Rounded, settings::FIX_NUMBER},
    {"i0",  "post", {F::U8},                          5,  V::Number},
    {"i1",  "put",  {F::Text},                        4,  V::TextBeforeComma},
    {"k0",  "put",  {F::U16},                         6,  V::Number},
    {"k1",  "put",  {F::Raw27},                       31, V::RawBytes},
    {"l2",  "put",  {F::U8},                          5,  V::Number},
    {"l5",  "put",  {F::U8},                          5,  V::Number},
    {"l6",  "put",  {F::U8, F::U8},                   6,  V::Numbers},
    {"l7",  "put",  {F::U8},                          5,  V::Number},
    {"l8",  "put",  {F::U8},                          5,  V::Number},
    {"m0",  "put",  {F::U8},                          5,  V::Number},
    {"m1",  "put",  {F::F32},                         8,  V::Rounded, settings::CONFIG_NUMBER},
    {"m2",  "put",  {F::F32},                         8,  V::Rounded, settings::CONFIG_NUMBER},
    {"p2",  "put",  {F::U16, F::U16, F::U16},         10, V::Numbers},
    {"p3",  "put",  {F::F32},                         8,  V::Rounded, settings::CONFIG_NUMBER},
    {"p4",  "put",  {F::F32, F::F32},                 12, V::Rounded, settings::CONFIG_NUMBER},
    {"p5",  "put",  {F::U8},                          5,  V::Number},
    {"p6",  "put",  {F::F32},                         8,  V::Rounded, settings::CONFIG_NUMBER},
    {"p8",  "put",  {F::U8},                          5,  V::Number},
    {"p10", "put",  {F::U16, F::U16, F::U16},         10, V::Numbers},
    {"p11", "put",  {F::F32},                         8,  V::Rounded, settings::CONFIG_NUMBER},
    {"p12", "put",  {F::F32},                         8,  V::Rounded, settings::CONFIG_NUMBER},
    {"p13", "put",  {F::F32, F::F32},                 12, V::Rounded, settings::CONFIG_NUMBER},
    {"s0",  "put",  {F::U16},                         6,  V::Number},
    {"s1",  "put",  {F::U8},                          5,  V::Number},
    {"s4",  "put",  {F::Text},                        4,  V::TextBeforeComma},
    {"s5",  "put",  {F::U16},                         6,  V::Number},
    {"s6",  "put",  {F::U16},                         6,  V::Number},
    {"s8",  "put",  {F::U32},                         8,  V::Number},
    {"s9",  "put",  {F::U8},                          5,  V::Number},
    {"t1",  "put",  {F::U8},                          5,  V::Number},
    {"t2",  "put",  {F::U16, F::U16, F::U16, F::U16}, 12, V::Numbers},
    {"t4",  "put",  {F::I16, F::I16},                 8,  V::Numbers},
    {"v0",  "put",  {F::U8},                          5,  V::Number},
    {"v1",  "put",  {F::U32},                         8,  V::Number},
    {"v2",  "put",  {F::U32},                         8,  V::Number},
    {"w4",  "put",  {F::U8},                          5,  V::Number},
    {"w7",  "put",  {F::U8},                          5,  V::Number},
    {"w8",  "put",  {F::U8},                          5,  V::Number},
    {"g1",  "put",  {F::U8},                          5,  V::Number},
    {"g4",  "put",  {F::U8},                          5,  V::Number},
}};
// clang-format on

// Every row's byte count is the product id plus its fixed fields.
constexpr bool tableIsConsistent() {
    for (const auto& row : kTable) {
        std::size_t n = PRODUCT_ID_BYTES;
        for (Field f : row.fields) n += fieldSize(f);
        if (n != row.bytes) return false;
    }
    return true;
}
static_assert(tableIsConsistent(), "a handler row's byte count does not match its fields");

std::string handlerName(const ParameterHandler& row) {
    return std::string(row.method) + "_" + std::string(row.uri);
}

std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) s += ',';
        s += parts[i];
    }
    return s;
}

Value parameterValue(const ParameterHandler& row, const Bytes& payload) {
    std::size_t at = PRODUCT_ID_BYTES;
    std::vector<long long> whole;
    std::vector<double> reals;
    for (Field f : row.fields) {
        switch (f) {
            case F::U8: whole.push_back(payload[at]); break;
            case F::U16: whole.push_back(frame::u16At(payload, at)); break;
            case F::U32: whole.push_back(frame::u32At(payload, at)); break;
            case F::I16: whole.push_back(frame::i16At(payload, at)); break;
            case F::F32: reals.push_back(static_cast<double>(frame::f32At(payload, at))); break;
            case F::Text:
            case F::Raw27:
            case F::None: break;
        }
        at += fieldSize(f);
    }

    switch (row.form) {
        case V::Number:
            return Value(whole.at(0));
        case V::Numbers: {
            std::vector<std::string> parts;
            for (long long n : whole) parts.push_back(intText(n));
            return Value(join(parts));
        }
        case V::Widened:
            return Value(reals.at(0));
        case V::Rounded: {
            std::vector<std::string> parts;
            for (double d : reals) parts.push_back(numberText(roundTo(d, row.places)));
            return Value(join(parts));
        }
        case V::TextBeforeComma: {
            std::string text = frame::decodeUtf8Dropping(payload, PRODUCT_ID_BYTES);
            const auto comma = text.find(',');
            if (comma != std::string::npos) text.resize(comma);
            return Value(std::move(text));
        }
        case V::RawBytes:
            return Value(Bytes(payload.begin() + PRODUCT_ID_BYTES,
                               payload.begin() + PRODUCT_ID_BYTES + fieldSize(F::Raw27)));
    }
    throw std::logic_error("unknown value form");
}

constexpr std::int16_t MISSING = -32768;
constexpr std::size_t REALTIME_PAYLOAD_BYTES = 44;

}  // namespace

std::span<const ParameterHandler> parameterHandlers() { return kTable; }

const ParameterHandler* findParameterHandler(std::string_view name) {
    const auto underscore = name.find('_');
    if (underscore == std::string_view::npos) return nullptr;
    const auto method = name.substr(0, underscore);
    const auto uri = name.substr(underscore + 1);
    for (const auto& row : kTable)
        if (row.method == method && row.uri == uri) return &row;
    return nullptr;
}

std::string productIdText(std::uint32_t id) { return "20" + std::to_string(id); }

ResourceHandlers::ResourceHandlers(DataQueue& dataQueue, ErrorLog& errorLog, GetDownConfig getDownConfig)
    : dataQueue_(dataQueue), errorLog_(errorLog), getDownConfig_(std::move(getDownConfig)) {}

bool ResourceHandlers::has(std::string_view name) const {
    return name == "post_o2" || findParameterHandler(name) != nullptr;
}

std::optional<HandlerResult> ResourceHandlers::call(std::string_view name, const Bytes& payload) {
    if (name == "post_o2") return post_o2(payload);
    if (const ParameterHandler* row = findParameterHandler(name)) return parameter(*row, payload);
    return std::nullopt;
}

HandlerResult ResourceHandlers::parameter(const ParameterHandler& row, const Bytes& payload) {
    if (payload.size() < row.bytes) {
        errorLog_.errorLog(handlerName(row) + ": the payload has " + std::to_string(payload.size()) +
                           " bytes, " + std::to_string(row.bytes) + " needed");
        return false;
    }
    try {
        const settings::UriEntry* entry = settings::findUri(row.uri);
        if (!entry) throw std::logic_error("no URI-table row for " + std::string(row.uri));
        Record record{
            {"uri", row.uri},
            {"col_name", entry->column},
            {"col_type", entry->type},
            {"product_id", productIdText(frame::u32At(payload, 0))},
            {"val", parameterValue(row, payload)},
        };
        dataQueue_.put(std::move(record));
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
    return true;
}

Record ResourceHandlers::realtimeRecord(const Bytes& p) const {
    Record r;
    r.set("uri", "o2");
    r.set("product_id", productIdText(frame::u32At(p, 0)));

    const int sensorType = p[5];
    r.set("l_sensor_type", sensorType);
    const std::int16_t sensor = frame::i16At(p, 6);
    if (sensor == MISSING)
        r.set("l_sensor_val", static_cast<double>(MISSING));
    else if (sensorType == 0 || sensorType == 1)
        r.set("l_sensor_val", sensor * 0.1);
    else if (sensorType == 2 || sensorType == 3)
        r.set("l_sensor_val", static_cast<double>(sensor * 10));

    auto reading = [&](std::size_t at, double divisor, int places) {
        const std::int16_t raw = frame::i16At(p, at);
        return raw == MISSING ? static_cast<double>(MISSING) : roundTo(raw / divisor, places);
    };
    r.set("percent", reading(8, 10.0, 1));
    r.set("pressure", reading(10, 1000.0, 2));
    r.set("temperature", reading(12, 10.0, 1));

    const auto accel = [&](std::size_t at) { return intText(static_cast<std::int8_t>(p[at])); };
    r.set("acceleration_xyz", accel(14) + "," + accel(15) + "," + accel(16));
    r.set("cnt", frame::u16At(p, 17));
    r.set("lng", numberText(frame::f64At(p, 19)));
    r.set("lat", numberText(frame::f64At(p, 27)));
    r.set("speed", static_cast<double>(frame::f32At(p, 35)));
    r.set("signal", static_cast<int>(p[39]));
    r.set("time", static_cast<long long>(frame::u32At(p, 40)));
    return r;
}

HandlerResult ResourceHandlers::post_o2(const Bytes& payload) {
    if (payload.size() != REALTIME_PAYLOAD_BYTES) {
        errorLog_.boundedNote("the O2 length is not right ...");
        return false;
    }
    try {
        Record record = realtimeRecord(payload);
        const std::string productId = record.get("product_id").asText();
        dataQueue_.put(std::move(record));
        if (!getDownConfig_) throw std::runtime_error("no configuration source for post_o2");
        std::optional<Bytes> config = getDownConfig_(productId);
        if (config && !config->empty()) return std::move(*config);
        return true;
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
        return false;
    }
}

}  // namespace tankgate

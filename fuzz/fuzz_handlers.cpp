// Every resource handler and post_o2 on any payload, checked against what the processing worker
// relies on (the record layout in link/handlers.h).
//   byte 0    the handler: 0-44 a row of the table, 45 post_o2, other values a name read from the
//             bytes up to the next NUL
//   byte 1    what the configuration source answers post_o2: none, a failure, empty bytes, or
//             the next byte's count of bytes
//   the rest  the payload
#include <cmath>

#include "core/blocking_queue.h"
#include "core/error_log.h"
#include "core/number_text.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "link/frame.h"
#include "link/handlers.h"

using namespace tankgate;

namespace {

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const auto comma = text.find(',', at);
        parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return parts;
        at = comma + 1;
    }
}

std::vector<std::string> keysOf(const Record& r) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : r) keys.push_back(key);
    return keys;
}

std::size_t fieldCount(const ParameterHandler& row) {
    std::size_t n = 0;
    for (Field f : row.fields)
        if (f != Field::None) ++n;
    return n;
}

void checkParameterRecord(const ParameterHandler& row, const Bytes& payload, const Record& r) {
    const std::vector<std::string> keys{"uri", "col_name", "col_type", "product_id", "val"};
    FUZZ_CHECK(keysOf(r) == keys, r.repr());
    FUZZ_CHECK(r.get("uri").asText() == row.uri, r.repr());
    FUZZ_CHECK(r.get("product_id").asText() == productIdText(frame::u32At(payload, 0)), r.repr());
    const std::string& type = r.get("col_type").asText();
    FUZZ_CHECK(type == "int" || type == "varchar" || type == "float", r.repr());
    const Value& val = r.get("val");
    switch (row.form) {
        case ValForm::Number: {
            FUZZ_CHECK(val.isInt(), r.repr());
            const long long v = val.asInt();
            const long long top = row.fields[0] == Field::U8 ? 0xFF : row.fields[0] == Field::U16 ? 0xFFFF : 0xFFFFFFFFLL;
            FUZZ_CHECK(v >= 0 && v <= top, r.repr());
            break;
        }
        case ValForm::Numbers: {
            FUZZ_CHECK(val.isText(), r.repr());
            const auto parts = split(val.asText());
            FUZZ_CHECK(parts.size() == fieldCount(row), r.repr());
            for (const auto& p : parts) {
                const auto n = parseInt(p);
                FUZZ_CHECK(n && intText(*n) == p, r.repr());
            }
            break;
        }
        case ValForm::Widened: {
            FUZZ_CHECK(val.isDouble(), r.repr());
            const double expected = static_cast<double>(frame::f32At(payload, 4));
            FUZZ_CHECK(val.asDouble() == expected || (std::isnan(expected) && std::isnan(val.asDouble())), r.repr());
            break;
        }
        case ValForm::Rounded: {
            FUZZ_CHECK(val.isText(), r.repr());
            const auto parts = split(val.asText());
            FUZZ_CHECK(parts.size() == fieldCount(row), r.repr());
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const auto v = parseDouble(parts[i]);
                FUZZ_CHECK(v.has_value(), r.repr());
                const double raw = static_cast<double>(frame::f32At(payload, 4 + 4 * i));
                if (std::isfinite(raw))
                    FUZZ_CHECK(std::fabs(*v - raw) <= 0.5 * std::pow(10.0, -row.places) * (1 + 1e-9) + std::fabs(raw) * 1e-15,
                               r.repr());
            }
            break;
        }
        case ValForm::TextBeforeComma:
            FUZZ_CHECK(val.isText() && isValidUtf8(val.asText()) && val.asText().find(',') == std::string::npos,
                       r.repr());
            break;
        case ValForm::RawBytes:
            FUZZ_CHECK(val.isBytes() && val.asBytes() == Bytes(payload.begin() + 4, payload.begin() + 31), r.repr());
            break;
    }
}

void checkRealtimeRecord(const Bytes& p, const Record& r) {
    std::vector<std::string> keys{"uri", "product_id", "l_sensor_type", "l_sensor_val", "percent", "pressure",
                                  "temperature", "acceleration_xyz", "cnt", "lng", "lat", "speed", "signal", "time"};
    const bool missing = frame::i16At(p, 6) == -32768;
    if (p[5] > 3 && !missing) keys.erase(keys.begin() + 3);
    FUZZ_CHECK(keysOf(r) == keys, r.repr());
    FUZZ_CHECK(r.get("product_id").asText() == productIdText(frame::u32At(p, 0)), r.repr());
    for (const char* k : {"percent", "pressure", "temperature"}) {
        const Value& v = r.get(k);
        FUZZ_CHECK(v.isDouble() && std::isfinite(v.asDouble()), r.repr());
    }
    if (r.has("l_sensor_val")) FUZZ_CHECK(r.get("l_sensor_val").isDouble(), r.repr());
    const auto accel = split(r.get("acceleration_xyz").asText());
    FUZZ_CHECK(accel.size() == 3, r.repr());
    for (const auto& a : accel) FUZZ_CHECK(parseInt(a).has_value(), r.repr());
    for (const char* k : {"lng", "lat"}) FUZZ_CHECK(parseDouble(r.get(k).asText()).has_value(), r.repr());
    FUZZ_CHECK(r.get("time").asInt() == frame::u32At(p, 40), r.repr());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ErrorLog log(fuzz::base().errorLogPath());
    static DataQueue queue;
    while (queue.tryTake()) {
    }
    fuzz::Input in(data, size);
    const auto table = parameterHandlers();
    const std::uint8_t which = in.u8();
    const std::uint8_t configMode = in.u8() % 4;
    const Bytes config = configMode == 3 ? in.bytes(in.u8()) : Bytes{};

    ResourceHandlers handlers(queue, log, [&](const std::string&) -> std::optional<Bytes> {
        if (configMode == 0) return std::nullopt;
        if (configMode == 1) throw std::runtime_error("device_config_log cannot be read");
        return config;
    });

    if (which < table.size()) {
        const ParameterHandler& row = table[which];
        const Bytes payload = in.rest();
        const auto result = handlers.call(std::string(row.method) + "_" + std::string(row.uri), payload);
        FUZZ_CHECK(result && std::holds_alternative<bool>(*result), std::string(row.uri));
        const bool accepted = std::get<bool>(*result);
        FUZZ_CHECK(accepted == (payload.size() >= row.bytes), std::string(row.uri) + " with " +
                                                                 std::to_string(payload.size()) + " bytes");
        auto record = queue.tryTake();
        FUZZ_CHECK(accepted == record.has_value(), std::string(row.uri));
        if (record) checkParameterRecord(row, payload, *record);
    } else if (which == table.size()) {
        const Bytes payload = in.rest();
        const auto result = handlers.call("post_o2", payload);
        FUZZ_CHECK(result.has_value(), "post_o2 missing");
        auto record = queue.tryTake();
        if (payload.size() != 44) {
            FUZZ_CHECK(std::holds_alternative<bool>(*result) && !std::get<bool>(*result), "took a short report");
            FUZZ_CHECK(!record, "a short report made a record");
        } else {
            FUZZ_CHECK(record.has_value(), "a report without its record");
            checkRealtimeRecord(payload, *record);
            if (configMode == 1) FUZZ_CHECK(std::holds_alternative<bool>(*result) && !std::get<bool>(*result), "");
            else if (configMode == 3 && !config.empty())
                FUZZ_CHECK(std::holds_alternative<Bytes>(*result) && std::get<Bytes>(*result) == config, "");
            else FUZZ_CHECK(std::holds_alternative<bool>(*result) && std::get<bool>(*result), "");
        }
    } else {
        const std::string name = in.part();
        const Bytes payload = in.rest();
        const auto result = handlers.call(name, payload);
        FUZZ_CHECK(result.has_value() == handlers.has(name), fuzz::shown(name));
        if (!result) FUZZ_CHECK(!queue.tryTake(), "a record from a name without a handler");
        queue.tryTake();  // a table row's record, checked above
    }
    FUZZ_CHECK(!queue.tryTake(), "more than one record");
    return 0;
}

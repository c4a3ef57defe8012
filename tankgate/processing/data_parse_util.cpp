#include "processing/data_parse_util.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processing/value_read.h"

namespace tankgate {

namespace {

constexpr double kMissing = -32768;

bool isMissing(const Value& v) { return v.isNumber() && v.asDouble() == kMissing; }

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// An alarm setting "low,high": none when it is unusable (absent, no comma, not two parts, low not
// below high); a part that is not a number throws.
std::optional<std::pair<double, double>> usableAlarm(const Value& setting,
                                                     SourceLocation where = SourceLocation::current()) {
    if (!setting.isText()) return std::nullopt;
    const std::string& text = setting.asText();
    if (text.find(',') == std::string::npos) return std::nullopt;
    auto parts = splitCommas(text);
    if (parts.size() != 2) return std::nullopt;
    double low = requireNumber(Value(parts[0]), where);
    double high = requireNumber(Value(parts[1]), where);
    if (!(low < high)) return std::nullopt;
    return std::make_pair(low, high);
}

template <typename Rule>
int guarded(ErrorLog& log, Rule rule) {
    try {
        return rule();
    } catch (const NotANumber& e) {
        log.failureLines(e.what(), e.where());
    } catch (const std::exception& e) {
        log.failureLines(e.what(), SourceLocation::current());
    }
    return 0;
}

}  // namespace

int dataParseUtil::getPressuerStatusByVal(const Value& val, const Value& fullScale, const Value& alarm,
                                          const Value& sensorType, ErrorLog& log) {
    return guarded(log, [&] {
        Value full = fullScale;
        if (!sensorType.isNull()) {
            if (auto type = wholeOf(sensorType)) {
                if (*type == 0) full = Value(1.7);
                else if (*type == 1) full = Value(35.0);
                else if (*type == 2) full = Value(3.5);
            } else {
                // Only cloud data can bring such a type; the stored full scale applies.
                log.failureLines("pressure sensor type is not a whole number: " + sensorType.repr(),
                                SourceLocation::current());
            }
        }
        if (val.isNull() || (val.isText() && val.asText() == "NULL") || isMissing(val)) return 120;
        if (isBlank(full)) return 0;
        double v = requireNumber(val);
        if (v < -0.2) return 121;
        double fs = requireNumber(full);
        if (v > fs * 2) return 120;
        if (v > fs + 2) return 122;
        if (auto a = usableAlarm(alarm)) {
            if (v <= a->first && a->first > 0) return 1;
            if (v >= a->second) return 2;
        }
        return 0;
    });
}

int dataParseUtil::getTemperatureStatusByval(const Value& val, const Value& alarm, ErrorLog& log) {
    return guarded(log, [&] {
        double v = requireNumber(val);
        if (v > 100) return 130;
        if (v < -205) return 131;
        if (auto a = usableAlarm(alarm)) {
            if (v <= a->first) return 1;
            if (v >= a->second) return 2;
        }
        return 0;
    });
}

int dataParseUtil::getDiffLiquidStatus(const Value& val, const Value& fullScale, ErrorLog& log) {
    return guarded(log, [&] {
        if (isMissing(val)) return 115;
        double v = requireNumber(val);
        if (v < -0.5) return 113;
        if (fullScale.isNull()) return 0;
        if (v > requireNumber(fullScale) * 2) return 114;
        return 0;
    });
}

int dataParseUtil::getCapacitanceLiquidStatus(const Value& val, const Value& calibration, ErrorLog& log) {
    return guarded(log, [&] {
        if (isMissing(val)) return 103;
        if (calibration.isNull()) return 0;
        if (!calibration.isText()) throw NotANumber("calibration is not a text: " + calibration.repr(),
                                                    SourceLocation::current());
        auto parts = splitCommas(calibration.asText());
        if (parts.size() != 3)
            throw NotANumber("calibration needs three numbers: " + calibration.repr(), SourceLocation::current());
        double first = requireNumber(Value(parts[0]));
        requireNumber(Value(parts[1]));
        double third = requireNumber(Value(parts[2]));
        double v = requireNumber(val);
        if (v < first - 10) return 22;
        if (v > third + 10) return 21;
        return 0;
    });
}

int dataParseUtil::getDryReedPipeLiquidStatus(const Value& val, std::optional<int> sensorType, ErrorLog& log) {
    return guarded(log, [&] {
        double v = requireNumber(val);
        double top = sensorType == 3 ? 1800 : 36000;
        if (v > top || v < 0) return 116;
        return 0;
    });
}

}  // namespace tankgate

#include "console/look/display_rules.h"

#include <cmath>
#include <optional>

#include "core/number_text.h"

namespace tankgate::console {

std::optional<long long> statusNumber(const Value& status) {
    if (status.isInt()) return status.asInt();
    if (status.isDouble()) {
        double d = status.asDouble();
        if (std::isfinite(d) && d == std::floor(d)) return static_cast<long long>(d);
        return std::nullopt;
    }
    if (status.isText()) return parseInt(status.asText());
    return std::nullopt;
}

namespace {

QString showRule(const Value& value, const Value& status) {
    if (value.isNull() || is_error_code(status)) return QStringLiteral("-");
    return valueText(value);
}

}  // namespace

bool is_error_code(const Value& status) {
    auto s = statusNumber(status);
    if (!s) return false;
    switch (*s) {
    case 5: case 9: case 23:     // E1
    case 3: case 8: case 24:     // E2
    case 21:                     // EH
    case 22:                     // EL
    case 103:                    // E3
        return true;
    default:
        return (*s >= 110 && *s <= 116) || (*s >= 120 && *s <= 122) || (*s >= 130 && *s <= 132);
    }
}

bool is_normal_code(const Value& status) {
    auto s = statusNumber(status);
    return s && (*s == 0 || *s == 4 || *s == 132);
}

QString percent_show(const Value& value, const Value& status) { return showRule(value, status); }
QString pressure_show(const Value& value, const Value& status) { return showRule(value, status); }
QString temperature_show(const Value& value, const Value& status) { return showRule(value, status); }

QString valueText(const Value& value) {
    if (value.isNull()) return QString();
    if (value.isInt()) return QString::number(static_cast<qlonglong>(value.asInt()));
    if (value.isDouble()) return QString::fromStdString(numberText(value.asDouble()));
    if (value.isText()) return QString::fromStdString(value.asText());
    return QString::fromStdString(value.toText());
}

}  // namespace tankgate::console

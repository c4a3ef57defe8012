#include "processing/value_read.h"

#include <cmath>

#include "core/number_text.h"

namespace tankgate {

std::optional<double> numberOf(const Value& v) {
    if (v.isNumber()) return v.asDouble();
    if (v.isText()) return parseDouble(v.asText());
    return std::nullopt;
}

std::optional<long long> wholeOf(const Value& v) {
    if (v.isInt()) return v.asInt();
    if (v.isDouble()) {
        double d = v.asDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
        return std::nullopt;
    }
    if (v.isText()) return parseInt(v.asText());
    return std::nullopt;
}

bool isBlank(const Value& v) {
    if (v.isNull()) return true;
    if (!v.isText()) return false;
    return v.asText().find_first_not_of(" \t\r\n") == std::string::npos;
}

double requireNumber(const Value& v, SourceLocation where) {
    if (auto n = numberOf(v)) return *n;
    throw NotANumber("could not convert to float: " + v.repr(), where);
}

long long requireWhole(const Value& v, SourceLocation where) {
    if (auto n = wholeOf(v)) return *n;
    throw NotANumber("invalid literal for int(): " + v.repr(), where);
}


}  // namespace tankgate

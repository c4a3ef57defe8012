// The number texts and the strict number readers.
//   bytes 0-7   a double (big-endian bits): numberText reads back to the same double; roundTo
//               keeps the rounded value stable and at most half a unit of the last place away
//   byte 8      the places for roundTo (0 to 20)
//   bytes 9-16  a whole number: intText reads back to it
//   the rest    a text for parseInt and parseDouble: accepted only as an optional sign and
//               digits (a decimal number for parseDouble), with surrounding blanks
#include <cmath>
#include <cstring>

#include "core/number_text.h"
#include "fuzz_support.h"

using namespace tankgate;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmedText(std::string_view t) {
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// [+-]?digits
bool wholeNumberForm(std::string_view t) {
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    if (t.empty()) return false;
    for (char c : t)
        if (!digit(c)) return false;
    return true;
}

// [+-]? then digits with an optional point and fraction, an optional exponent; or inf, infinity,
// nan in any case (nan with an optional "(chars)")
bool decimalNumberForm(std::string_view t) {
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    std::string lower;
    for (char c : t) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
    if (lower.rfind("nan(", 0) == 0 && lower.back() == ')') return true;
    std::size_t i = 0, digits = 0;
    while (i < t.size() && digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < t.size() && digit(t[i])) ++i;
        if (i == start) return false;
    }
    return i == t.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint64_t bits = static_cast<std::uint64_t>(in.u32()) << 32 | in.u32();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    const int places = in.u8() % 21;
    const auto whole = static_cast<long long>(static_cast<std::uint64_t>(in.u32()) << 32 | in.u32());
    const std::string text = [&] {
        const auto b = in.rest();
        return std::string(b.begin(), b.end());
    }();

    const std::string dt = numberText(d);
    const auto back = parseDouble(dt);
    FUZZ_CHECK(back.has_value(), "numberText gave an unreadable text " + dt);
    if (std::isnan(d)) {
        FUZZ_CHECK(std::isnan(*back), dt);
    } else {
        FUZZ_CHECK(std::memcmp(&*back, &d, sizeof d) == 0, dt + " does not read back to the same double");
        if (std::isfinite(d)) FUZZ_CHECK(dt.find_first_of(".e") != std::string::npos, dt);
    }

    const double r = roundTo(d, places);
    if (std::isfinite(d)) {
        FUZZ_CHECK(std::isfinite(r), numberText(d) + " rounded to " + numberText(r));
        FUZZ_CHECK(roundTo(r, places) == r, numberText(d) + ": rounding " + numberText(r) + " again changes it");
        FUZZ_CHECK(std::fabs(r - d) <= 0.5 * std::pow(10.0, -places) * (1 + 1e-9) + std::fabs(d) * 1e-15,
                   numberText(d) + " rounded to " + std::to_string(places) + " places is " + numberText(r));
    } else if (std::isnan(d)) {
        FUZZ_CHECK(std::isnan(r), "nan rounded to " + numberText(r));
    } else {
        FUZZ_CHECK(r == d, numberText(d));
    }

    const std::string wt = intText(whole);
    FUZZ_CHECK(parseInt(wt) == whole, wt);
    FUZZ_CHECK(parseDouble(wt).has_value(), wt);

    const std::string_view t = trimmedText(text);
    if (const auto n = parseInt(text)) {
        FUZZ_CHECK(wholeNumberForm(t), "parseInt accepted " + fuzz::shown(text));
        // The same number without sign noise and leading zeros.
        const auto again = parseInt(intText(*n));
        FUZZ_CHECK(again == n, fuzz::shown(text));
    } else if (wholeNumberForm(t) && t.size() <= 18) {
        FUZZ_CHECK(false, "parseInt refused " + fuzz::shown(text));
    }
    if (const auto v = parseDouble(text)) {
        FUZZ_CHECK(decimalNumberForm(t), "parseDouble accepted " + fuzz::shown(text));
    } else if (wholeNumberForm(t) && t.size() <= 18) {
        FUZZ_CHECK(false, "parseDouble refused " + fuzz::shown(text));
    }
    return 0;
}

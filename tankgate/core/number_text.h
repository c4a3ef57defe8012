// Number helpers shared by the handlers, the worker and the cloud link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tankgate {

// The shortest decimal text that reads back to the same double, with at least one digit after the
// point (12.0, 0.1); magnitudes below 0.0001 or from 1e16 up in exponent form with a sign and at
// least two exponent digits (1e-05, 1e+16). Infinity and NaN give "inf", "-inf", "nan".
std::string numberText(double v);

// `v` rounded to `places` decimal places on the exact binary value, ties to even; again a double.
double roundTo(double v, int places);

// The decimal text of a whole number.
std::string intText(long long v);

// Strict readers of a whole text (surrounding blanks allowed): none when it is not a number.
std::optional<long long> parseInt(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

}  // namespace tankgate

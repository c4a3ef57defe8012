// Reading numbers out of record and row values: readings, stored settings and cloud data arrive
// as whole numbers, doubles or texts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

// The value as a number: a whole number or double as it is, a text that reads as a number;
// none otherwise (null, bytes, other texts).
std::optional<double> numberOf(const Value& v);
// The value as a whole number: a whole number, a double without fraction, a text that reads as
// a whole number; none otherwise.
std::optional<long long> wholeOf(const Value& v);
// True for null and for a text that is empty or blank.
bool isBlank(const Value& v);

// A value that should be a number and is not; carries where it was read.
class NotANumber : public Error<> {
public:
    NotANumber(const std::string& what, SourceLocation where) : Error(what, where) {}
};

// numberOf, throwing NotANumber for a value that is none.
double requireNumber(const Value& v, SourceLocation where = SourceLocation::current());
// wholeOf, throwing NotANumber for a value that is none.
long long requireWhole(const Value& v, SourceLocation where = SourceLocation::current());

}  // namespace tankgate

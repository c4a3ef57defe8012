// The display rules every console page uses to show a reading, and the two status sets.
#pragma once

#include <QString>
#include <optional>

#include "core/record.h"

namespace tankgate::console {

// A status as a whole number; none for null, texts that are no number and fractions.
std::optional<long long> statusNumber(const Value& status);

// Fault statuses: the reading is not shown.
bool is_error_code(const Value& status);
// Normal statuses (0, 4, 132): no alarm.
bool is_normal_code(const Value& status);

// "-" for a missing value or a fault status, else the value's text (whole numbers as digits,
// fractions as the shortest decimal text with at least one digit after the point).
QString percent_show(const Value& value, const Value& status);
QString pressure_show(const Value& value, const Value& status);
QString temperature_show(const Value& value, const Value& status);

// The text of a stored value as a page shows it: "" for null, numbers as above, texts as they are.
QString valueText(const Value& value);

}  // namespace tankgate::console

// The operator's confirmation of a waiting alarm in realtime_data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/sql_conn.h"

namespace tankgate {

// The three measurements an alarm can be confirmed for; each has its own confirmation column.
enum class ConfirmedMeasure { Percent, Pressure, Temperature };

// The measure of a field name as the alarm list names it ("percent", "pressure", "temperature");
// none for any other text.
std::optional<ConfirmedMeasure> confirmedMeasure(std::string_view field);
// The confirmation column of a measure: percent_confirm, pressure_confirm or temperature_confirm.
std::string_view confirmColumn(ConfirmedMeasure measure);

// Sets the gauge's confirmation state of the measure to 2 (confirmed). The column comes from the
// fixed list above, the product id is bound. False on failure (logged by SQLConn).
bool confirmAlarm(const SQLConn& db, ConfirmedMeasure measure, const std::string& productId);

}  // namespace tankgate

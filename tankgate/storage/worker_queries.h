// The processing worker's reads of realtime_data.
#pragma once

#include <optional>

#include "core/record.h"
#include "storage/db_util.h"

namespace tankgate {

// The device settings row of a gauge (none or one row): the stored settings, the old statuses
// (pressure_status, temperature_status and percent_status as oldp_status, oldt_status and
// oldl_status) and confirmation states, and boat_positio_no from device_position (NULL without a
// position). None on failure (logged by DBUtil).
QueryResult deviceSettings(const DBUtil& db, const Value& productId);

}  // namespace tankgate

// What a stowage-plan import clears in realtime_data: each gauge's latest reading, its statuses and
// its confirmation states. The row itself stays with the gauge's settings (alarm thresholds,
// intervals, sensor ranges, vessel data from the cloud) and its link to the plan (device_name,
// vessol_no), so the first report after an import is evaluated against the same limits as before.
#pragma once

namespace tankgate::position_import {

inline constexpr const char* CLEAR_READINGS_SQL =
    "UPDATE realtime_data SET percent = NULL, pressure = NULL, temperature = NULL, signal = NULL,"
    " quality = NULL, quality_status = NULL, percent_status = NULL, pressure_status = NULL,"
    " temperature_status = NULL, percent_confirm = NULL, pressure_confirm = NULL, temperature_confirm = NULL,"
    " update_time = NULL, l_sensor_type = NULL, l_sensor_val = NULL, acceleration_xyz = NULL, cnt = NULL,"
    " lng = NULL, lat = NULL, speed = NULL, time = NULL";

}  // namespace tankgate::position_import

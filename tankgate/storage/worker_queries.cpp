#include "storage/worker_queries.h"

namespace tankgate {

QueryResult deviceSettings(const DBUtil& db, const Value& productId) {
    static constexpr std::string_view sql =
        "SELECT r.pressure_stand, r.pressure_stand_full, r.pressure_stand_middle, r.pressure_alarm,"
        " r.pressure_confirm, r.pressure_status AS oldp_status, r.vessol_no, r.temperature,"
        " r.temperature_alarm, r.temperature_confirm, r.temperature_status AS oldt_status, r.media,"
        " r.vessel_type, r.vessel_diameter, r.nominal_volume, r.psensor_type, r.diffpressure_stand,"
        " r.capacitance_stand, r.liquid_alarm, r.percent_confirm, r.percent_status AS oldl_status,"
        " r.user_density, r.last_fill_time, r.device_name, p.boat_positio_no"
        " FROM realtime_data r LEFT JOIN device_position p ON r.device_name = p.device_name"
        " WHERE r.product_id = ?";
    return db.executeQuery(sql, {productId});
}

}  // namespace tankgate

#include "storage/alarm_confirm.h"

#include <array>
#include <utility>

namespace tankgate {

namespace {

struct Measure {
    ConfirmedMeasure measure;
    std::string_view field;
    std::string_view column;
};

constexpr std::array<Measure, 3> kMeasures{{
    {ConfirmedMeasure::Percent, "percent", "percent_confirm"},
    {ConfirmedMeasure::Pressure, "pressure", "pressure_confirm"},
    {ConfirmedMeasure::Temperature, "temperature", "temperature_confirm"},
}};

}  // namespace

std::optional<ConfirmedMeasure> confirmedMeasure(std::string_view field) {
    for (const Measure& m : kMeasures)
        if (m.field == field) return m.measure;
    return std::nullopt;
}

std::string_view confirmColumn(ConfirmedMeasure measure) {
    for (const Measure& m : kMeasures)
        if (m.measure == measure) return m.column;
    return {};
}

bool confirmAlarm(const SQLConn& db, ConfirmedMeasure measure, const std::string& productId) {
    const std::string_view column = confirmColumn(measure);
    if (column.empty()) return false;  // not one of the three: nothing is written
    return db.insertOrUpdateOne("UPDATE realtime_data SET " + std::string(column) + " = 2 WHERE product_id = ?",
                                {Value(productId)});
}

}  // namespace tankgate

// The status rules: a reading and the device's stored settings give one status code per quantity.
#pragma once

#include <optional>

#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

class dataParseUtil {
public:
    // Readings are numbers (-32768 when missing); settings are values as stored (texts or
    // numbers, null when absent). A reading or setting that is not a number stops the rule: the
    // failure goes to the error log as three lines and 0 comes back.

    // Pressure in MPa. A sensor type (0, 1, 2) replaces the stored full scale; a type that is not
    // a whole number counts as no type.
    static int getPressuerStatusByVal(const Value& val, const Value& fullScale, const Value& alarm,
                                      const Value& sensorType, ErrorLog& log);
    // Temperature in degrees Celsius.
    static int getTemperatureStatusByval(const Value& val, const Value& alarm, ErrorLog& log);
    // Differential-pressure level sensor, with the sensor's full scale.
    static int getDiffLiquidStatus(const Value& val, const Value& fullScale, ErrorLog& log);
    // Capacitance level sensor, with the calibration text "first,second,third".
    static int getCapacitanceLiquidStatus(const Value& val, const Value& calibration, ErrorLog& log);
    // Reed-switch tube; sensor type 3 is the short tube, no type the long one (type 2).
    static int getDryReedPipeLiquidStatus(const Value& val, std::optional<int> sensorType, ErrorLog& log);
};

}  // namespace tankgate

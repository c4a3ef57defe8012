// The tank calculation of one real-time report: the contents' mass from the fill percentage, and
// the level alarm status from the device's level alarm setting.
#pragma once

#include <optional>
#include <string>

#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

class CalcTank {
public:
    struct Weight {
        std::string quality;  // mass in kg, one decimal place
        int status = 0;
    };

    // Settings as stored for the device (null when absent). Only the volume, medium, user
    // density, level alarm setting and percentage enter the results.
    CalcTank(std::string productId, long long time, Value vesselType, Value vesselDiameter, Value nominalVolume,
             Value media, Value userDensity, Value liquidAlarm, Value percent, ErrorLog& log);

    // kg per litre: the device's user density for medium 6, the medium table otherwise; none
    // (logged) for a medium without a density.
    std::optional<double> getMediumDensity() const;
    // nominal volume x density x percentage / 100; none (logged) without a density or numbers.
    std::optional<Weight> getWeightByPercent() const;
    // 1 at or below the low limit (not 0), 2 at or above the high limit, else 0; 0 for a setting
    // that is not "low,high"; none (logged) when a limit is not a whole number.
    std::optional<int> getPercentStatus() const;

    const std::string& productId() const { return productId_; }
    long long time() const { return time_; }

private:
    std::string productId_;
    long long time_;
    Value vesselType_, vesselDiameter_, nominalVolume_, media_, userDensity_, liquidAlarm_, percent_;
    ErrorLog& log_;
};

}  // namespace tankgate

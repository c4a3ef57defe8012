#include "processing/calc_tank.h"

#include <cstdio>
#include <utility>

#include "core/settings.h"
#include "processing/value_read.h"

namespace tankgate {

CalcTank::CalcTank(std::string productId, long long time, Value vesselType, Value vesselDiameter,
                   Value nominalVolume, Value media, Value userDensity, Value liquidAlarm, Value percent,
                   ErrorLog& log)
    : productId_(std::move(productId)),
      time_(time),
      vesselType_(std::move(vesselType)),
      vesselDiameter_(std::move(vesselDiameter)),
      nominalVolume_(std::move(nominalVolume)),
      media_(std::move(media)),
      userDensity_(std::move(userDensity)),
      liquidAlarm_(std::move(liquidAlarm)),
      percent_(std::move(percent)),
      log_(log) {}

std::optional<double> CalcTank::getMediumDensity() const {
    auto code = wholeOf(media_);
    if (!code) {
        log_.errorLog("medium code is not a whole number: " + media_.repr() + " (" + productId_ + ")");
        return std::nullopt;
    }
    if (*code == 6) {
        if (auto d = numberOf(userDensity_)) return d;
        log_.errorLog("medium 6 without a user density: " + userDensity_.repr() + " (" + productId_ + ")");
        return std::nullopt;
    }
    if (auto d = settings::MEDIA_DENSITY(*code)) return d;
    log_.errorLog("no density for medium code " + std::to_string(*code) + " (" + productId_ + ")");
    return std::nullopt;
}

std::optional<CalcTank::Weight> CalcTank::getWeightByPercent() const {
    auto density = getMediumDensity();
    if (!density) return std::nullopt;
    auto volume = numberOf(nominalVolume_);
    auto percent = numberOf(percent_);
    if (!volume || !percent) {
        log_.errorLog("cannot compute the mass from volume " + nominalVolume_.repr() + " and percentage " +
                      percent_.repr() + " (" + productId_ + ")");
        return std::nullopt;
    }
    double mass = *volume * *density * *percent / 100;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", mass);
    return Weight{buf, 0};
}

std::optional<int> CalcTank::getPercentStatus() const {
    if (!liquidAlarm_.isText()) return 0;
    const std::string& text = liquidAlarm_.asText();
    auto comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return 0;
    auto low = wholeOf(Value(text.substr(0, comma)));
    auto high = wholeOf(Value(text.substr(comma + 1)));
    auto percent = numberOf(percent_);
    if (!low || !high || !percent) {
        log_.errorLog("level alarm " + liquidAlarm_.repr() + " or percentage " + percent_.repr() +
                      " is not usable (" + productId_ + ")");
        return std::nullopt;
    }
    if (*low < *high && *percent <= *low && *low != 0) return 1;
    if (*low < *high && *percent >= *high) return 2;
    return 0;
}

}  // namespace tankgate

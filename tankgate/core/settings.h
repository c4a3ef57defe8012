// The constants table: fixed values built into the program. Deployment addresses are settings of
// section [CLOUD] in config.ini, not constants. Also the ranges of the numeric site settings that
// are checked at start.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_store.h"

namespace tankgate::settings {

// A numeric site setting of config.ini with its range: the start ends with one line naming the
// key, its value and the range when the value is outside it, so that nothing later reads a value
// it cannot use.
struct RangedSetting {
    std::string_view section;
    std::string_view key;
    double least;
    double most;
    double fallback;  // when the key is missing
    bool whole;       // a whole number (no fraction, no exponent)
    std::string_view unit;
};

inline constexpr RangedSetting popup_repeat_s{"DEFAULT", "popup_repeat_s", 0, 86400, 60, true, "seconds"};
inline constexpr RangedSetting holding_window_hours{"DEFAULT", "holding_window_hours", 1, 8760, 72, false, "hours"};
inline constexpr RangedSetting holding_min_readings{"DEFAULT", "holding_min_readings", 3, 100000, 24, true,
                                                    "readings"};
inline constexpr RangedSetting holding_warn_days{"DEFAULT", "holding_warn_days", 0, 3650, 7, false, "days"};
inline constexpr RangedSetting holding_warn_light{"DEFAULT", "holding_warn_light", 0, 1, 0, true, ""};

// Every setting checked by checkRangedSettings.
inline constexpr std::array<const RangedSetting*, 5> rangedSettings{
    &popup_repeat_s, &holding_window_hours, &holding_min_readings, &holding_warn_days, &holding_warn_light};

// A site setting that takes one of a few words, checked at start like the numeric ones.
struct ChoiceSetting {
    std::string_view section;
    std::string_view key;
    std::array<std::string_view, 2> choices;
    std::string_view fallback;  // when the key is missing
};

// The console's language: zh_CN (its own texts) or en (the English translation).
inline constexpr ChoiceSetting language{"DEFAULT", "language", {"zh_CN", "en"}, "zh_CN"};

// The setting's value: its fallback when the key is missing; none when the value is not one of
// its choices (never throws).
std::optional<std::string> choiceValue(const ConfigStore& config, const ChoiceSetting& setting);
// The value, or the fallback when the value is unusable.
std::string choiceValueOr(const ConfigStore& config, const ChoiceSetting& setting);
// The line that refuses the setting's value `text`.
std::string choiceError(const ChoiceSetting& setting, const std::string& text);

// The setting's value: its fallback when the key is missing; none when the value is not a number
// in its range (never throws).
std::optional<double> rangedValue(const ConfigStore& config, const RangedSetting& setting);
// The value, or the fallback when the value is unusable (what start lets through never is).
double rangedValueOr(const ConfigStore& config, const RangedSetting& setting);
// The line that refuses the setting's value `text`.
std::string rangeError(const RangedSetting& setting, const std::string& text);
// Throws ConfigError (rangeError's or choiceError's line) for the first setting of rangedSettings,
// then of the choice settings (language), whose value is unusable.
void checkRangedSettings(const ConfigStore& config);

// Appended to the base folder.
inline constexpr std::string_view db_file_path = "/bin/data.db";
inline constexpr std::string_view config_file_path = "/conf/config.ini";
inline constexpr std::string_view data_log_path = "/log/data.log";
inline constexpr std::string_view error_log_path = "/log/error.log";
inline constexpr std::string_view rs485on_path = "/KTR-5530/lib/x64/rs485on";

// Shipped value of [CLOUD] coap_port.
inline constexpr int COAP_PORT = 5683;
// [CLOUD] max_in_flight: frames the cloud link keeps in flight at most (the bound of its window)
// when the key is missing, and the largest value taken.
inline constexpr int CLOUD_IN_FLIGHT = 64;
inline constexpr int CLOUD_IN_FLIGHT_MAX = 256;
// Paths of the cloud HTTPS services under [CLOUD] https_base.
inline constexpr std::string_view getDeviceInfo_path = "/repeaterapp/getinfobyid";
inline constexpr std::string_view getLastFillTime_path = "/repeaterapp/getlastfilltime";
inline constexpr std::string_view geitVersionFile_path = "/repeaterapp/getupfileurl";

// Decimal places kept for the five values of "d3".
inline constexpr int FIX_NUMBER = 3;
// Decimal places kept for the single-precision parameter values.
inline constexpr int CONFIG_NUMBER = 6;

// Medium code to density, kg per litre. Code 6 uses the device's own user density.
std::optional<double> MEDIA_DENSITY(long long mediumCode);

// Which request carries a resource; None: no handler, reports are refused.
enum class Handler { None, Put, Post };

struct UriEntry {
    std::string_view uri;
    std::string_view column;  // column of realtime_data
    std::string_view type;    // "int", "varchar" or "float"
    Handler handler;
};

extern const std::array<UriEntry, 50> uriTocolnameDict;

// The URI table row of `uri`, or null.
const UriEntry* findUri(std::string_view uri);

// [DEFAULT] holding_min_hours: the least span of readings, in hours, that a predicted holding time
// rests on (0 to 720; 24 without the key). Any other value throws ConfigError naming the key.
inline constexpr double HOLDING_MIN_HOURS = 24;
double holdingMinHours(const ConfigStore& config);

}  // namespace tankgate::settings

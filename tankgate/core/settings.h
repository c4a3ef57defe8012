// The constants table: fixed values built into the program. Deployment addresses are settings of
// section [CLOUD] in config.ini, not constants.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_store.h"

namespace tankgate::settings {

// Appended to the base folder.
inline constexpr std::string_view db_file_path = "/bin/data.db";
inline constexpr std::string_view config_file_path = "/conf/config.ini";
inline constexpr std::string_view data_log_path = "/log/data.log";
inline constexpr std::string_view error_log_path = "/log/error.log";
inline constexpr std::string_view rs485on_path = "/KTR-5530/lib/x64/rs485on";

// Shipped value of [CLOUD] coap_port.
inline constexpr int COAP_PORT = 5683;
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

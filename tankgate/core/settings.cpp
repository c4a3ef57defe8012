#include "core/settings.h"

#include <cmath>

#include "core/number_text.h"

namespace tankgate::settings {

std::optional<double> MEDIA_DENSITY(long long mediumCode) {
    switch (mediumCode) {
        case 0: return 0.422;
        case 1: return 0.8060844;
        case 2: return 1.3953961;
        case 3: return 1.1411722;
        case 4: return 1.1784626;
        case 5: return 1.231;
        case 6: return 1.0;  // never used: medium 6 takes the device's user density
        default: return std::nullopt;
    }
}

using H = Handler;

const std::array<UriEntry, 50> uriTocolnameDict = {{
    {"a0", "motion_switch", "int", H::Put},
    {"a1", "motion_alarm", "int", H::Put},
    {"c1", "capacitance_stand", "varchar", H::Put},
    {"c2", "instrument_capacitance", "float", H::None},
    {"d2", "diffpressure_stand", "int", H::Put},
    {"d3", "diffpressure_d3", "varchar", H::Put},
    {"i0", "userips", "varchar", H::Post},
    {"i1", "myips", "varchar", H::Put},
    {"k0", "alarm_interval", "int", H::Put},
    {"k1", "config_kestrel", "varchar", H::Put},
    {"l2", "mshow_unit", "int", H::Put},
    {"l3", "liquid_low_alarm", "int", H::None},
    {"l5", "liquid_filter", "int", H::Put},
    {"l6", "liquid_alarm", "varchar", H::Put},
    {"l7", "liquid_senor_character", "int", H::Put},
    {"l8", "senor_sampling_period", "int", H::Put},
    {"m0", "media", "int", H::Put},
    {"m1", "user_density", "float", H::Put},
    {"m2", "relative_permittivity", "float", H::Put},
    {"p2", "pressure_stand", "varchar", H::Put},
    {"p3", "pressure_stand_full", "float", H::Put},
    {"p4", "pressure_alarm", "varchar", H::Put},
    {"p5", "sampling_period", "int", H::Put},
    {"p6", "pressure_stand_middle", "float", H::Put},
    {"p8", "pressure_mode", "int", H::Put},
    {"p10", "out_pressure_stand", "varchar", H::Put},
    {"p11", "out_pressure_stand_full", "float", H::Put},
    {"p12", "out_pressure_stand_middle", "float", H::Put},
    {"p13", "out_pressure_alarm", "varchar", H::Put},
    {"s0", "dataup_interval", "int", H::Put},
    {"s1", "report_punctually", "int", H::Put},
    {"s4", "version", "varchar", H::Put},
    {"s5", "usermenu_pwd", "int", H::Put},
    {"s6", "makermenu_pwd", "int", H::Put},
    {"s8", "sys_switch", "int", H::Put},
    {"s9", "psensor_type", "int", H::Put},
    {"t1", "temperature_sensor", "int", H::Put},
    {"t2", "temperature_stand", "varchar", H::Put},
    {"t4", "temperature_alarm", "varchar", H::Put},
    {"v0", "vessel_type", "int", H::Put},
    {"v1", "nominal_volume", "int", H::Put},
    {"v2", "vessel_diameter", "int", H::Put},
    {"w0", "imei", "varchar", H::None},
    {"w1", "comm_firmware_version", "varchar", H::None},
    {"w2", "ccid", "varchar", H::None},
    {"w4", "work_mode", "int", H::Put},
    {"w7", "gps_switch", "int", H::Put},
    {"w8", "myip_switch", "int", H::Put},
    {"g1", "gps_interval", "int", H::Put},
    {"g4", "sim_type", "int", H::Put},
}};

double holdingMinHours(const ConfigStore& config) {
    if (!config.has("DEFAULT", "holding_min_hours")) return HOLDING_MIN_HOURS;
    const std::string text = config.get("DEFAULT", "holding_min_hours");
    const auto hours = parseDouble(text);
    if (!hours || !std::isfinite(*hours) || *hours < 0 || *hours > 720)
        throw ConfigError("[DEFAULT] holding_min_hours must be a number of hours from 0 to 720, not '" + text + "'");
    return *hours;
}

const UriEntry* findUri(std::string_view uri) {
    for (const auto& e : uriTocolnameDict)
        if (e.uri == uri) return &e;
    return nullptr;
}

std::optional<double> rangedValue(const ConfigStore& config, const RangedSetting& setting) {
    if (!config.has(setting.section, setting.key)) return setting.fallback;
    const std::string text = config.get(setting.section, setting.key);
    std::optional<double> v;
    if (setting.whole) {
        if (const auto n = parseInt(text)) v = static_cast<double>(*n);
    } else {
        v = parseDouble(text);
    }
    // NaN fails both comparisons.
    if (!v || !(*v >= setting.least && *v <= setting.most)) return std::nullopt;
    return *v;
}

double rangedValueOr(const ConfigStore& config, const RangedSetting& setting) {
    return rangedValue(config, setting).value_or(setting.fallback);
}

std::string rangeError(const RangedSetting& setting, const std::string& text) {
    const auto bound = [](double v) {
        return v == std::floor(v) ? intText(static_cast<long long>(v)) : numberText(v);
    };
    return "[" + std::string(setting.section) + "] " + std::string(setting.key) + " must be " +
           (setting.whole ? "a whole number" : "a number") +
           (setting.unit.empty() ? std::string() : " of " + std::string(setting.unit)) + " from " +
           bound(setting.least) + " to " + bound(setting.most) + ": '" + text + "'";
}

std::optional<std::string> choiceValue(const ConfigStore& config, const ChoiceSetting& setting) {
    if (!config.has(setting.section, setting.key)) return std::string(setting.fallback);
    const std::string text = config.get(setting.section, setting.key);
    for (std::string_view c : setting.choices)
        if (text == c) return text;
    return std::nullopt;
}

std::string choiceValueOr(const ConfigStore& config, const ChoiceSetting& setting) {
    return choiceValue(config, setting).value_or(std::string(setting.fallback));
}

std::string choiceError(const ChoiceSetting& setting, const std::string& text) {
    std::string choices;
    for (std::string_view c : setting.choices) choices += (choices.empty() ? "" : " or ") + std::string(c);
    return "[" + std::string(setting.section) + "] " + std::string(setting.key) + " must be " + choices + ": '" +
           text + "'";
}

void checkRangedSettings(const ConfigStore& config) {
    for (const RangedSetting* s : rangedSettings)
        if (!rangedValue(config, *s)) throw ConfigError(rangeError(*s, config.get(s->section, s->key)));
    if (!choiceValue(config, language)) throw ConfigError(choiceError(language, config.get(language.section, language.key)));
}

}  // namespace tankgate::settings

#include "processing/voyage_summary.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace tankgate {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Envelope envelope(const TrendSeries& s, const std::vector<double>& values, long long from, long long to, int slots) {
    Envelope e{std::vector<double>(slots, kNaN), std::vector<double>(slots, kNaN)};
    const double span = std::max<double>(static_cast<double>(to - from), 1);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.t[i] < from || s.t[i] > to || !std::isfinite(values[i])) continue;
        const int k = std::min(slots - 1, static_cast<int>((s.t[i] - from) / span * slots));
        if (!(e.min[k] <= values[i])) e.min[k] = values[i];
        if (!(e.max[k] >= values[i])) e.max[k] = values[i];
    }
    return e;
}

void findAlarms(const std::string& quantity, const TrendSeries& s, const std::vector<double>& values,
                const std::vector<int>& codes, long long from, long long to, std::vector<VoyageAlarm>& out) {
    std::optional<VoyageAlarm> open;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.t[i] < from || s.t[i] > to || codes[i] < 0) continue;
        const bool alarm = alarmStatus(quantity, codes[i]);
        if (alarm && !open) {
            open = VoyageAlarm{quantity, static_cast<long long>(s.t[i]), std::nullopt, codes[i], values[i], std::nullopt};
        } else if (!alarm && open) {
            open->end = static_cast<long long>(s.t[i]);
            out.push_back(*open);
            open.reset();
        }
    }
    if (open) out.push_back(*open);
}

}  // namespace

long long holdingDaysLeft(std::optional<long long> lastFill, long long now) {
    if (!lastFill) return kFilledHoldingDays;
    return kFilledHoldingDays - static_cast<long long>(std::ceil((static_cast<double>(now) - *lastFill) / 86400.0));
}

bool alarmStatus(const std::string& quantity, int code) {
    if (code < 0 || code == 0 || code == 4) return false;
    return !(quantity == "temperature" && code == 132);
}

std::vector<long long> dayEnds(long long from, long long to) {
    std::vector<long long> out;
    std::time_t t = static_cast<std::time_t>(from);
    std::tm day{};
    localtime_r(&t, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    for (;;) {
        ++day.tm_mday;
        std::tm next = day;
        const long long end = static_cast<long long>(std::mktime(&next));
        if (end <= from) continue;
        if (end >= to) break;
        out.push_back(end);
    }
    out.push_back(to);
    return out;
}

VoyageTankReport summariseTank(const VoyageTank& tank, const TrendSeries& s, const std::vector<TrailEntry>& trail,
                               long long from, long long to, const VoyageOptions& o) {
    VoyageTankReport r;
    r.tank = tank;
    r.from = from;
    r.to = to;
    r.holdingDaysLeft = holdingDaysLeft(tank.last_fill_time, to);

    std::vector<PressureReading> pressures;
    pressures.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.t[i] > to) break;
        pressures.push_back({s.t[i], std::isnan(s.pressure[i]) ? -32768.0 : s.pressure[i], s.pressure_status[i]});
        if (s.t[i] >= from) ++r.readings;
    }
    const std::optional<double> high = highThreshold(tank.pressure_alarm);
    auto byTime = [](const PressureReading& p, double t) { return p.t < t; };
    for (long long end : dayEnds(from, to)) {
        // Only the readings the prediction may look at: up to twice its window before the day's end.
        const auto first = std::lower_bound(pressures.begin(), pressures.end(), end - 2 * o.holding.window, byTime);
        const auto last = std::lower_bound(first, pressures.end(), static_cast<double>(end) + 0.5, byTime);
        const std::span<const PressureReading> window(pressures.data() + (first - pressures.begin()),
                                                      static_cast<std::size_t>(last - first));
        r.daily.push_back({end, predictHolding(window, static_cast<double>(end), high, o.holding)});
    }
    if (!r.daily.empty()) r.atEnd = r.daily.back().prediction;

    const auto inPeriod = std::lower_bound(pressures.begin(), pressures.end(), static_cast<double>(from), byTime);
    const std::span<const PressureReading> period(pressures.data() + (inPeriod - pressures.begin()),
                                                  static_cast<std::size_t>(pressures.end() - inPeriod));
    for (double t : ventingTimes(period, o.holding))
        r.ventings.push_back(static_cast<long long>(t));

    findAlarms("percent", s, s.percent, s.percent_status, from, to, r.alarms);
    findAlarms("pressure", s, s.pressure, s.pressure_status, from, to, r.alarms);
    findAlarms("temperature", s, s.temperature, s.temperature_status, from, to, r.alarms);
    std::sort(r.alarms.begin(), r.alarms.end(), [](const VoyageAlarm& a, const VoyageAlarm& b) {
        return a.start != b.start ? a.start < b.start : a.quantity < b.quantity;
    });
    // Each confirmation answers the earliest alarm of its quantity that started before it.
    std::vector<char> used(trail.size(), 0);
    for (VoyageAlarm& a : r.alarms) {
        for (std::size_t k = 0; k < trail.size(); ++k) {
            const TrailEntry& e = trail[k];
            if (used[k] || e.action != "confirm" || e.quantity != a.quantity || e.time < a.start) continue;
            a.confirmation = e;
            used[k] = 1;
            break;
        }
    }
    for (const TrailEntry& e : trail) {
        if (e.action == "shelve" || e.action == "unshelve" || e.action == "shelf_end") r.shelves.push_back(e);
    }

    const int slots = std::max(o.chartSlots, 1);
    r.pressure = envelope(s, s.pressure, from, to, slots);
    r.temperature = envelope(s, s.temperature, from, to, slots);
    r.level = envelope(s, s.percent, from, to, slots);
    return r;
}

}  // namespace tankgate

#include "console/trend/chart_ticks.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace tankgate::console {

QString ValueScale::label(double v) const {
    QString s = QString::number(v, 'f', decimals);
    // No "-0.0" for a tick that is zero.
    if (s.startsWith('-') && s.count('0') == s.size() - 1 - s.count('.')) s.remove(0, 1);
    return s;
}

ValueScale niceScale(double lo, double hi, int maxTicks) {
    ValueScale s;
    maxTicks = std::max(2, maxTicks);
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
    if (hi < lo) std::swap(lo, hi);
    if (hi - lo < 1e-9) lo -= 0.5, hi += 0.5;
    const double rough = (hi - lo) / (maxTicks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        const double first = std::floor(lo / step + 1e-9), last = std::ceil(hi / step - 1e-9);
        if (last - first + 1 <= maxTicks) break;
    }
    const long long first = static_cast<long long>(std::floor(lo / step + 1e-9));
    const long long last = static_cast<long long>(std::ceil(hi / step - 1e-9));
    s.step = step;
    s.low = static_cast<double>(first) * step;
    s.high = static_cast<double>(last) * step;
    s.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    for (long long k = first; k <= last; ++k) s.ticks.push_back(static_cast<double>(k) * step);
    return s;
}

TimeTicks timeTicks(double t0, double t1, int maxTicks) {
    TimeTicks out;
    if (!(t1 > t0)) return out;
    maxTicks = std::max(1, maxTicks);
    constexpr double kMin = 60, kHour = 3600, kDay = 86400;
    const double fixed[] = {kMin, 5 * kMin, 10 * kMin, 30 * kMin, kHour, 2 * kHour, 3 * kHour, 6 * kHour, 12 * kHour,
                            kDay, 2 * kDay, 7 * kDay, 14 * kDay};
    const double span = t1 - t0;
    for (double step : fixed) {
        if (span / step > maxTicks) continue;
        // Local wall-clock boundaries: the offset of the range's start (a change of summer time
        // inside it shifts the later ticks by that hour).
        const double offset = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t0)).offsetFromUtc();
        for (double t = std::ceil((t0 + offset) / step) * step - offset; t <= t1; t += step) out.at.push_back(t);
        out.format = step < kDay ? QStringLiteral("MM-dd HH:mm") : span > 300 * kDay ? QStringLiteral("yyyy-MM-dd")
                                                                                : QStringLiteral("MM-dd");
        return out;
    }
    int months = 12;
    for (int m : {1, 2, 3, 6, 12}) {
        if (span / (30.44 * kDay * m) <= maxTicks) {
            months = m;
            break;
        }
    }
    if (span / (365.25 * kDay) > maxTicks) months = 12 * static_cast<int>(std::ceil(span / (365.25 * kDay) / maxTicks));
    const QDate start = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t0)).date();
    QDate d(start.year(), 1, 1);
    while (QDateTime(d.startOfDay()).toSecsSinceEpoch() < t0) d = d.addMonths(months);
    for (; QDateTime(d.startOfDay()).toSecsSinceEpoch() <= t1; d = d.addMonths(months))
        out.at.push_back(static_cast<double>(d.startOfDay().toSecsSinceEpoch()));
    out.format = QStringLiteral("yyyy-MM");
    return out;
}

}  // namespace tankgate::console

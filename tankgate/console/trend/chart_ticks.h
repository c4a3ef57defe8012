// The trend chart's axis divisions: value ticks at steps of 1, 2 or 5 times a power of ten with
// the axis bounds on ticks, and time ticks at whole local minutes, hours, days or months.
#pragma once

#include <QString>
#include <vector>

namespace tankgate::console {

struct ValueScale {
    double low = 0, high = 1, step = 1;
    int decimals = 0;
    std::vector<double> ticks;  // from low to high
    QString label(double v) const;
};

// The scale over [lo, hi] with at most `maxTicks` ticks (at least 2): bounds on ticks, enclosing
// lo and hi.
ValueScale niceScale(double lo, double hi, int maxTicks);

struct TimeTicks {
    std::vector<double> at;  // seconds since the epoch, ascending, within [t0, t1]
    QString format;          // QDateTime format of their labels
};

// Ticks over [t0, t1] at most `maxTicks` of them, at the first of the steps 1, 5, 10, 30 minutes,
// 1, 2, 3, 6, 12 hours, 1, 2, 7, 14 days, 1, 2, 3, 6, 12 months that gives no more, on local
// wall-clock boundaries.
TimeTicks timeTicks(double t0, double t1, int maxTicks);

}  // namespace tankgate::console

// Synthetic pressure traces of a tank container whose answers are known: a rise rate that may
// change, sensor noise on readings of two decimals, ventings, gaps and sensor faults.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "processing/holding_prediction.h"

namespace tankgate::test {

struct TraceShape {
    double start = 0.15;             // MPa at day 0
    double rate = 0.0125;            // MPa per day
    double noise = 0.003;            // MPa, standard deviation before rounding to two decimals
    double interval = 300;           // seconds between readings
    double days = 40;
    double ventDay = -1, ventDrop = 0;  // a venting: the pressure drops by ventDrop at ventDay
    double fasterDay = -1, fasterFactor = 1;  // the rate is multiplied from this day on
    std::vector<std::pair<double, double>> gaps;  // (from day, to day) without readings
    int faultEvery = 0;              // every n-th reading a sensor fault (status 120, -32768)
    unsigned seed = 1;
};

// The noise-free pressure and rise rate of a trace at day `d`.
inline double trueRate(const TraceShape& s, double d) {
    return s.fasterDay >= 0 && d >= s.fasterDay ? s.rate * s.fasterFactor : s.rate;
}
inline double truePressure(const TraceShape& s, double d) {
    double p = s.start + s.rate * d;
    if (s.fasterDay >= 0 && d > s.fasterDay) p += (s.fasterFactor - 1) * s.rate * (d - s.fasterDay);
    if (s.ventDay >= 0 && d >= s.ventDay) p -= s.ventDrop;
    return p;
}

inline std::vector<PressureReading> makeTrace(const TraceShape& s) {
    std::mt19937 gen(s.seed);
    std::normal_distribution<double> noise(0, s.noise);
    std::vector<PressureReading> out;
    const double end = s.days * 86400;
    int n = 0;
    for (double t = 0; t <= end; t += s.interval) {
        const double d = t / 86400;
        bool inGap = false;
        for (const auto& g : s.gaps) inGap = inGap || (d >= g.first && d < g.second);
        if (inGap) continue;
        ++n;
        if (s.faultEvery && n % s.faultEvery == 0) {
            out.push_back({t, -32768, 120});
            continue;
        }
        out.push_back({t, std::round((truePressure(s, d) + noise(gen)) * 100) / 100, 0});
    }
    return out;
}

}  // namespace tankgate::test

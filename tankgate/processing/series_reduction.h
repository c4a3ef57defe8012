// Reduction of a long time series to what a chart of a given width can show: per pixel column
// (bucket) the lowest and the highest reading, in their time order, so that every peak and every
// dip survives. Readings further apart than a gap break the line. Qt-free: the console's trend
// chart and its benchmark both use it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tankgate {

struct SeriesPoint {
    double t = 0;  // seconds since the epoch
    double v = 0;
    bool operator==(const SeriesPoint&) const = default;
};

// One unbroken run of reduced points.
using SeriesRun = std::vector<SeriesPoint>;

struct ReducedSeries {
    std::vector<SeriesRun> runs;  // in time order; a new run starts after every gap
    double low = 0, high = 0;     // the lowest and highest reduced value (0, 0 without points)
    std::size_t points() const;
};

// Reduces the readings (t[i], v[i]) that lie in [t0, t1] into `buckets` equal time columns.
// `t` must be ascending; readings whose value is not finite are missing and left out. Each column
// contributes its lowest and highest reading in time order (one point when they coincide), so the
// result has at most 2 * buckets points plus, at each end, the nearest reading outside the range
// (the line then runs to the chart's edge). Two consecutive kept readings more than `gap` seconds
// apart end a run (gap <= 0: never).
ReducedSeries reduceMinMax(std::span<const double> t, std::span<const double> v, double t0, double t1,
                           std::size_t buckets, double gap);

// A gap length fitting the readings' own spacing: `factor` times the median spacing of (up to)
// the first 2000 intervals; 0 with fewer than two readings.
double typicalGap(std::span<const double> t, double factor = 3.0);

}  // namespace tankgate

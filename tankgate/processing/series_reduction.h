// Reduction of a long time series to what a chart of a given width can show: per pixel column
// (bucket) the lowest and the highest reading, in their time order, so that every peak and every
// dip survives. Readings further apart than a gap break the line. Qt-free: the console's trend
// chart and its benchmark both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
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

// The same reduction for a series drawn again and again (a chart's zoom and pan): the readings
// with a min/max pyramid over them (the index of the lowest and the highest value of every
// aligned block of 2, 4, 8 ... readings), so that a column's extremes take a number of steps that
// grows with the logarithm of its readings, not with their number. Gives exactly what
// reduceMinMax gives for the same readings, gap and range.
class MinMaxPyramid {
public:
    MinMaxPyramid() = default;
    // `t` ascending; readings whose value is not finite are left out here.
    MinMaxPyramid(std::span<const double> t, std::span<const double> v, double gap);

    ReducedSeries reduce(double t0, double t1, std::size_t buckets) const;
    std::size_t size() const { return t_.size(); }
    const std::vector<double>& times() const { return t_; }
    const std::vector<double>& values() const { return v_; }

private:
    // The lowest and the highest reading of [a, b) (a < b), the earliest on a tie.
    std::pair<std::size_t, std::size_t> extremes(std::size_t a, std::size_t b) const;

    std::vector<double> t_, v_;
    double gap_ = 0;
    std::vector<std::vector<std::uint32_t>> lo_, hi_;  // level k: blocks of 2^(k+1) readings
    std::vector<std::uint32_t> gaps_;                  // gaps_[i]: gaps before reading i and earlier ones
};

// A gap length fitting the readings' own spacing: `factor` times the median spacing of (up to)
// the first 2000 intervals; 0 with fewer than two readings.
double typicalGap(std::span<const double> t, double factor = 3.0);

}  // namespace tankgate

// The chart's reduction: what a column of pixels must keep, and where the line must break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "processing/series_reduction.h"

namespace tankgate::test {
namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<SeriesPoint> flatten(const ReducedSeries& r) {
    std::vector<SeriesPoint> out;
    for (const auto& run : r.runs) out.insert(out.end(), run.begin(), run.end());
    return out;
}

TEST(SeriesReduction, EveryColumnKeepsItsLowestAndHighestReadingInTimeOrder) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> t, v;
    for (int i = 0; i < 100000; ++i) {
        t.push_back(i * 300.0);
        v.push_back(std::sin(i / 500.0) + u(gen) * 0.2 + (i == 54321 ? 5 : 0));  // one spike
    }
    const std::size_t buckets = 640;
    const double t0 = t[1000], t1 = t[90000];
    const auto r = reduceMinMax(t, v, t0, t1, buckets, 0);
    ASSERT_EQ(r.runs.size(), 1u);
    const auto pts = flatten(r);
    EXPECT_LE(pts.size(), 2 * buckets + 2);
    EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end(), [](auto& a, auto& b) { return a.t < b.t; }));
    // The line runs from the reading before the range to the one after it.
    EXPECT_EQ(pts.front().t, t[999]);
    EXPECT_EQ(pts.back().t, t[90001]);
    // Each column's extremes are among the points.
    const double w = (t1 - t0) / buckets;
    for (std::size_t b = 0; b < buckets; ++b) {
        double lo = INFINITY, hi = -INFINITY;
        for (std::size_t i = 1000; i <= 90000; ++i) {
            const auto col = std::min<std::size_t>(static_cast<std::size_t>((t[i] - t0) / w), buckets - 1);
            if (col != b) continue;
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
        auto has = [&](double x) {
            return std::any_of(pts.begin(), pts.end(), [&](const SeriesPoint& p) { return p.v == x; });
        };
        ASSERT_TRUE(has(lo) && has(hi)) << "column " << b;
    }
    EXPECT_EQ(r.high, v[54321]);
}

TEST(SeriesReduction, GapsAndMissingReadingsBreakTheLine) {
    struct Case {
        const char* name;
        std::vector<double> t, v;
        double gap;
        std::size_t buckets;
        std::vector<std::size_t> runSizes;
    };
    const Case cases[] = {
        // Ten readings a second apart, then ten more after 50 s: two runs when the gap counts.
        {"gap between readings", {0, 1, 2, 3, 4, 54, 55, 56, 57, 58}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, 100,
         {5, 5}},
        {"no gap length: one line", {0, 1, 2, 3, 4, 54, 55, 56, 57, 58}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 100,
         {10}},
        // Missing values leave a hole as long as they last.
        {"missing readings", {0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, NaN, NaN, NaN, NaN, 1, 1}, 3, 100, {2, 2}},
        {"one missing reading is no gap", {0, 1, 2, 3}, {1, NaN, 1, 1}, 3, 100, {3}},
        // A gap inside one wide column still breaks the line.
        {"gap inside a column", {0, 1, 2, 50, 51}, {1, 5, 2, 3, 4}, 10, 1, {2, 2}},
        {"nothing but missing", {0, 1, 2}, {NaN, NaN, NaN}, 3, 10, {}},
        // Columns wider than the gap: the reduced points lie further apart than the gap, the
        // readings do not, and the line stays whole.
        {"wide columns, no gap", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 1.5, 2, {4}},
        {"wide columns, one gap", {0, 1, 2, 3, 4, 9, 10, 11, 12, 13}, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 1.5, 2,
         {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = reduceMinMax(c.t, c.v, c.t.front(), c.t.back(), c.buckets, c.gap);
        std::vector<std::size_t> sizes;
        for (const auto& run : r.runs) sizes.push_back(run.size());
        EXPECT_EQ(sizes, c.runSizes);
        for (const auto& run : r.runs)
            for (const auto& p : run) EXPECT_TRUE(std::isfinite(p.v));
    }
}

TEST(SeriesReduction, EmptyInputsAndRanges) {
    const std::vector<double> t = {10, 20, 30}, v = {1, 2, 3};
    EXPECT_TRUE(reduceMinMax({}, {}, 0, 10, 10, 0).runs.empty());
    EXPECT_TRUE(reduceMinMax(t, v, 0, 10, 0, 0).runs.empty());
    EXPECT_TRUE(reduceMinMax(t, v, 30, 10, 10, 0).runs.empty());
    // A range between two readings draws the line across it from both neighbours.
    const auto between = flatten(reduceMinMax(t, v, 12, 18, 10, 0));
    EXPECT_EQ(between, (std::vector<SeriesPoint>{{10, 1}, {20, 2}}));
}

// The pyramid gives the plain reduction's runs, point for point, on series with gaps, missing
// readings, ties and flat stretches, over ranges from all of it down to a few readings, with
// column counts that put many, one or no readings in a column.
TEST(SeriesReduction, PyramidGivesThePlainReduction) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 6; ++trial) {
        std::vector<double> t, v;
        double now = 1000;
        const int n = trial == 0 ? 1 : trial == 1 ? 7 : 20000 + 3000 * trial;
        for (int i = 0; i < n; ++i) {
            now += u(gen) < 0.002 ? 5000 + 20000 * u(gen) : 300;  // now and then a gap
            t.push_back(now);
            const double x = std::round(std::sin(i / (50.0 + 40 * trial)) * 20 + u(gen) * 4);  // ties
            v.push_back(u(gen) < 0.01 ? NaN : (i / 700) % 5 == 0 ? 3.0 : x);                   // flat parts
        }
        const double gap = 900;
        const MinMaxPyramid pyramid(t, v, gap);
        for (int k = 0; k < 40; ++k) {
            const double span = (t.back() - t.front() + 2000) * std::pow(0.7, k % 20) + 100 * (k % 3);
            const double t0 = t.front() - 1000 + u(gen) * (t.back() - t.front() - span / 2);
            const std::size_t buckets = k % 4 == 0 ? 3 : k % 4 == 1 ? 1076 : k % 4 == 2 ? 517 : 20000;
            const ReducedSeries plain = reduceMinMax(t, v, t0, t0 + span, buckets, gap);
            const ReducedSeries fast = pyramid.reduce(t0, t0 + span, buckets);
            ASSERT_EQ(fast.runs, plain.runs) << "trial " << trial << " range " << k;
            EXPECT_EQ(fast.low, plain.low);
            EXPECT_EQ(fast.high, plain.high);
        }
    }
    EXPECT_TRUE(MinMaxPyramid({}, {}, 0).reduce(0, 10, 10).runs.empty());
}

TEST(SeriesReduction, TypicalGapFollowsTheMedianSpacing) {
    std::vector<double> t;
    for (int i = 0; i < 100; ++i) t.push_back(i * 300.0 + (i > 50 ? 86400 : 0));
    EXPECT_EQ(typicalGap(t), 900);
    EXPECT_EQ(typicalGap(std::vector<double>{5}), 0);
}

}  // namespace
}  // namespace tankgate::test

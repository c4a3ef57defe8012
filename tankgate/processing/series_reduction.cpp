#include "processing/series_reduction.h"

#include <algorithm>
#include <cmath>

namespace tankgate {

std::size_t ReducedSeries::points() const {
    std::size_t n = 0;
    for (const auto& r : runs) n += r.size();
    return n;
}

namespace {

class RunBuilder {
public:
    explicit RunBuilder(ReducedSeries& out) : out_(out) {}
    // The next point starts a new run.
    void breakRun() { broken_ = true; }
    void add(double t, double v) {
        if (out_.runs.empty() || broken_) out_.runs.emplace_back();
        broken_ = false;
        out_.runs.back().push_back({t, v});
        if (!any_) {
            out_.low = out_.high = v;
            any_ = true;
        } else {
            out_.low = std::min(out_.low, v);
            out_.high = std::max(out_.high, v);
        }
    }

private:
    ReducedSeries& out_;
    bool broken_ = false;
    bool any_ = false;
};

}  // namespace

ReducedSeries reduceMinMax(std::span<const double> t, std::span<const double> v, double t0, double t1,
                           std::size_t buckets, double gap) {
    ReducedSeries out;
    const std::size_t n = std::min(t.size(), v.size());
    if (n == 0 || buckets == 0 || !(t1 >= t0)) return out;
    const auto tb = t.begin();
    const std::size_t first = static_cast<std::size_t>(std::lower_bound(tb, tb + n, t0) - tb);
    const std::size_t last = static_cast<std::size_t>(std::upper_bound(tb, tb + n, t1) - tb);  // one past
    RunBuilder runs(out);
    // Gaps are judged between consecutive kept readings of the input, whatever the columns'
    // width: a column may be wider than a gap without the line breaking.
    bool havePrev = false;
    double prevT = 0;
    auto gapBefore = [&](std::size_t i) {
        const bool g = havePrev && gap > 0 && t[i] - prevT > gap;
        prevT = t[i];
        havePrev = true;
        return g;
    };

    // The nearest kept reading before the range, so the line enters from the left edge.
    for (std::size_t i = first; i-- > 0;) {
        if (std::isfinite(v[i])) {
            gapBefore(i);
            runs.add(t[i], v[i]);
            break;
        }
    }
    const double width = (t1 - t0) / static_cast<double>(buckets);
    auto columnOf = [&](double x) {
        if (!(width > 0)) return std::size_t{0};
        const double c = std::floor((x - t0) / width);
        return c <= 0 ? std::size_t{0} : std::min(buckets - 1, static_cast<std::size_t>(c));
    };
    std::size_t i = first;
    while (i < last) {
        // The column of reading i, and the readings that share it (at least reading i itself).
        const std::size_t col = columnOf(t[i]);
        std::size_t lo = n, hi = n;
        auto flush = [&] {
            if (lo == n) return;
            if (lo == hi) {
                runs.add(t[lo], v[lo]);
            } else {
                const std::size_t a = std::min(lo, hi), b = std::max(lo, hi);
                runs.add(t[a], v[a]);
                runs.add(t[b], v[b]);
            }
            lo = hi = n;
        };
        for (; i < last && columnOf(t[i]) == col; ++i) {
            if (!std::isfinite(v[i])) continue;
            if (gapBefore(i)) {
                // The points before the gap are written out; the next run starts after it.
                flush();
                runs.breakRun();
            }
            if (lo == n || v[i] < v[lo]) lo = i;
            if (hi == n || v[i] > v[hi]) hi = i;
        }
        flush();
    }
    // And the nearest kept reading after it, to the right edge.
    for (std::size_t k = last; k < n; ++k) {
        if (std::isfinite(v[k])) {
            if (gapBefore(k)) runs.breakRun();
            runs.add(t[k], v[k]);
            break;
        }
    }
    return out;
}

MinMaxPyramid::MinMaxPyramid(std::span<const double> t, std::span<const double> v, double gap) : gap_(gap) {
    const std::size_t n = std::min(t.size(), v.size());
    t_.reserve(n);
    v_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) continue;
        t_.push_back(t[i]);
        v_.push_back(v[i]);
    }
    gaps_.resize(t_.size());
    for (std::size_t i = 1; i < t_.size(); ++i)
        gaps_[i] = gaps_[i - 1] + (gap_ > 0 && t_[i] - t_[i - 1] > gap_ ? 1 : 0);
    // Level 0 pairs the readings; each further level pairs the blocks of the one below.
    std::size_t blocks = t_.size() / 2;
    for (std::size_t level = 0; blocks > 0; ++level, blocks /= 2) {
        std::vector<std::uint32_t> lo(blocks), hi(blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint32_t la, lb, ha, hb;
            if (level == 0) {
                la = ha = static_cast<std::uint32_t>(2 * b);
                lb = hb = static_cast<std::uint32_t>(2 * b + 1);
            } else {
                la = lo_[level - 1][2 * b];
                lb = lo_[level - 1][2 * b + 1];
                ha = hi_[level - 1][2 * b];
                hb = hi_[level - 1][2 * b + 1];
            }
            lo[b] = v_[lb] < v_[la] ? lb : la;
            hi[b] = v_[hb] > v_[ha] ? hb : ha;
        }
        lo_.push_back(std::move(lo));
        hi_.push_back(std::move(hi));
    }
}

std::pair<std::size_t, std::size_t> MinMaxPyramid::extremes(std::size_t a, std::size_t b) const {
    std::size_t lo = a, hi = a;
    auto take = [&](std::size_t l, std::size_t h) {
        // Blocks come left to right: a later one wins only when strictly beyond.
        if (v_[l] < v_[lo]) lo = l;
        if (v_[h] > v_[hi]) hi = h;
    };
    std::size_t i = a + 1;
    while (i < b) {
        // The largest aligned block that starts at i and ends by b.
        std::size_t level = 0;
        while (level < lo_.size() && i % (std::size_t{2} << level) == 0 && i + (std::size_t{2} << level) <= b) ++level;
        if (level == 0) {
            take(i, i);
            ++i;
        } else {
            const std::size_t block = i >> level;
            take(lo_[level - 1][block], hi_[level - 1][block]);
            i += std::size_t{1} << level;
        }
    }
    return {lo, hi};
}

ReducedSeries MinMaxPyramid::reduce(double t0, double t1, std::size_t buckets) const {
    ReducedSeries out;
    const std::size_t n = t_.size();
    if (n == 0 || buckets == 0 || !(t1 >= t0)) return out;
    const auto tb = t_.begin();
    const std::size_t first = static_cast<std::size_t>(std::lower_bound(tb, tb + n, t0) - tb);
    const std::size_t last = static_cast<std::size_t>(std::upper_bound(tb, tb + n, t1) - tb);
    RunBuilder runs(out);
    // A gap before reading i (from reading i - 1), as reduceMinMax judges it.
    auto gapAt = [&](std::size_t i) { return i > 0 && gaps_[i] != gaps_[i - 1]; };
    if (first > 0) runs.add(t_[first - 1], v_[first - 1]);
    const double width = (t1 - t0) / static_cast<double>(buckets);
    auto columnOf = [&](double x) {
        if (!(width > 0)) return std::size_t{0};
        const double c = std::floor((x - t0) / width);
        return c <= 0 ? std::size_t{0} : std::min(buckets - 1, static_cast<std::size_t>(c));
    };
    auto addExtremes = [&](std::size_t a, std::size_t b) {
        const auto [lo, hi] = extremes(a, b);
        if (lo == hi) {
            runs.add(t_[lo], v_[lo]);
        } else {
            const std::size_t x = std::min(lo, hi), y = std::max(lo, hi);
            runs.add(t_[x], v_[x]);
            runs.add(t_[y], v_[y]);
        }
    };
    std::size_t i = first;
    while (i < last) {
        const std::size_t col = columnOf(t_[i]);
        const std::size_t end = static_cast<std::size_t>(
            std::partition_point(tb + static_cast<std::ptrdiff_t>(i), tb + static_cast<std::ptrdiff_t>(last),
                                 [&](double x) { return columnOf(x) == col; }) - tb);
        // The column in pieces between the gaps inside it; a gap before its first reading (from
        // a reading that was drawn) breaks the run first.
        std::size_t a = i;
        while (a < end) {
            if (gapAt(a) && (a > first || first > 0)) runs.breakRun();
            // The next gap after a, within the column.
            std::size_t b = end;
            if (gaps_[end - 1] != gaps_[a]) {
                b = static_cast<std::size_t>(std::upper_bound(gaps_.begin() + static_cast<std::ptrdiff_t>(a),
                                                              gaps_.begin() + static_cast<std::ptrdiff_t>(end),
                                                              gaps_[a]) - gaps_.begin());
            }
            addExtremes(a, b);
            a = b;
        }
        i = end;
    }
    if (last < n) {
        if (gapAt(last) && (last > first || first > 0)) runs.breakRun();
        runs.add(t_[last], v_[last]);
    }
    return out;
}

double typicalGap(std::span<const double> t, double factor) {
    if (t.size() < 2) return 0;
    std::vector<double> d;
    const std::size_t m = std::min<std::size_t>(t.size() - 1, 2000);
    d.reserve(m);
    for (std::size_t i = 0; i < m; ++i) d.push_back(t[i + 1] - t[i]);
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    return factor * d[d.size() / 2];
}

}  // namespace tankgate

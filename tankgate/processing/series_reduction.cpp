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

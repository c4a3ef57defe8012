#include "processing/holding_prediction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/number_text.h"

namespace tankgate {

namespace {

constexpr double kDay = 86400.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxDays = 999;

struct Pt {
    double t;  // days, relative to `now`
    double v;
    int seg;
};

double median(std::vector<double> x) {
    if (x.empty()) return 0;
    const auto mid = x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2);
    std::nth_element(x.begin(), mid, x.end());
    return *mid;
}

// Least squares with one common slope and a level per segment.
struct Fit {
    double slope = 0;
    double slopeSe = kInf;
    double sigma = 0;
    double lastMeanT = 0, lastMeanV = 0;  // the last segment's centre
    int lastN = 0;
    int n = 0;
    bool ok = false;
    double at(double t) const { return lastMeanV + slope * (t - lastMeanT); }
};

Fit fitSegments(const std::vector<Pt>& pts, const std::vector<char>& keep) {
    Fit f;
    int segs = 0;
    for (const Pt& p : pts) segs = std::max(segs, p.seg + 1);
    std::vector<double> st(segs, 0), sv(segs, 0);
    std::vector<int> sn(segs, 0);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!keep[i]) continue;
        st[pts[i].seg] += pts[i].t;
        sv[pts[i].seg] += pts[i].v;
        ++sn[pts[i].seg];
    }
    for (int s = 0; s < segs; ++s) {
        if (sn[s]) {
            st[s] /= sn[s];
            sv[s] /= sn[s];
        }
    }
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!keep[i]) continue;
        const double dx = pts[i].t - st[pts[i].seg];
        sxx += dx * dx;
        sxy += dx * (pts[i].v - sv[pts[i].seg]);
        ++f.n;
    }
    int usedSegs = 0;
    for (int s = 0; s < segs; ++s) usedSegs += sn[s] ? 1 : 0;
    int last = segs - 1;
    while (last >= 0 && sn[last] == 0) --last;
    if (last < 0 || sxx <= 0 || f.n - usedSegs - 1 <= 0) return f;
    f.slope = sxy / sxx;
    double sse = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!keep[i]) continue;
        const double r = pts[i].v - (sv[pts[i].seg] + f.slope * (pts[i].t - st[pts[i].seg]));
        sse += r * r;
    }
    f.sigma = std::sqrt(sse / (f.n - usedSegs - 1));
    f.slopeSe = f.sigma / std::sqrt(sxx);
    f.lastMeanT = st[last];
    f.lastMeanV = sv[last];
    f.lastN = sn[last];
    f.ok = true;
    return f;
}

// Fit, drop readings far off it (by the residuals' median absolute deviation), fit again.
Fit robustFit(const std::vector<Pt>& pts, std::vector<char> keep) {
    Fit f = fitSegments(pts, keep);
    if (!f.ok) return f;
    // Residuals against each segment's own level.
    std::vector<double> res(pts.size(), 0), absRes;
    {
        int segs = 0;
        for (const Pt& p : pts) segs = std::max(segs, p.seg + 1);
        std::vector<double> off(segs, 0);
        std::vector<int> cnt(segs, 0);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (!keep[i]) continue;
            off[pts[i].seg] += pts[i].v - f.slope * pts[i].t;
            ++cnt[pts[i].seg];
        }
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (!keep[i]) continue;
            res[i] = pts[i].v - f.slope * pts[i].t - off[pts[i].seg] / cnt[pts[i].seg];
            absRes.push_back(std::fabs(res[i]));
        }
    }
    // Readings have two decimals: the spread is never taken below half a step.
    const double robustSigma = std::max(1.4826 * median(absRes), 0.005);
    bool dropped = false;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (keep[i] && std::fabs(res[i]) > 3.5 * robustSigma) {
            keep[i] = 0;
            dropped = true;
        }
    }
    return dropped ? fitSegments(pts, keep) : f;
}

}  // namespace

bool usablePressure(const PressureReading& r) {
    if (!std::isfinite(r.value) || r.value == -32768) return false;
    return r.status == 0 || r.status == 4 || r.status == 1 || r.status == 2;
}

std::optional<double> highThreshold(const std::string& s) {
    const auto comma = s.find(',');
    if (comma == std::string::npos || s.find(',', comma + 1) != std::string::npos) return std::nullopt;
    const auto low = parseDouble(s.substr(0, comma));
    const auto high = parseDouble(s.substr(comma + 1));
    if (!low || !high || !(*low < *high)) return std::nullopt;
    return *high;
}

namespace {

// The usable readings since `from`, time in days before `now` (negative).
std::vector<Pt> collect(std::span<const PressureReading> readings, double now, double from) {
    std::vector<Pt> pts;
    for (const PressureReading& r : readings) {
        if (r.t < from || r.t > now || !usablePressure(r)) continue;
        pts.push_back({(r.t - now) / kDay, r.value, 0});
    }
    return pts;
}

// The usable readings of the window. A window that readings cover for less than half of its
// length (the gateway was off, the gauge out of reach) reaches back up to twice as far.
std::vector<Pt> windowReadings(std::span<const PressureReading> readings, double now, double window) {
    std::vector<Pt> pts = collect(readings, now, now - window);
    if (pts.size() >= 2) {
        std::vector<double> d;
        for (std::size_t i = 1; i < pts.size(); ++i) d.push_back(pts[i].t - pts[i - 1].t);
        const double spacing = median(d);
        double covered = 0;
        for (double x : d) covered += std::min(x, 3 * spacing);
        if (covered * kDay < window / 2) pts = collect(readings, now, now - 2 * window);
    }
    return pts;
}

// Ventings: the median of the next three readings lies well below that of the three before.
// Each venting starts a new segment.
void markVentings(std::vector<Pt>& pts, const HoldingOptions& o) {
    std::vector<double> diffs;
    for (std::size_t i = 1; i < pts.size(); ++i) diffs.push_back(std::fabs(pts[i].v - pts[i - 1].v));
    const double noise = 1.4826 * median(diffs) / std::sqrt(2.0);
    const double step = std::max(o.minStep, o.stepSigmas * noise);
    auto med3 = [&](std::size_t a) {
        double x[3] = {pts[a].v, pts[a + 1].v, pts[a + 2].v};
        std::sort(x, x + 3);
        return x[1];
    };
    int seg = 0;
    std::size_t i = 3;
    while (i < pts.size()) {
        if (i + 2 < pts.size() && med3(i) - med3(i - 3) < -step) {
            // The drop may take a reading or two: the segment starts at the first reading
            // close to the new level.
            const double after = med3(i);
            std::size_t start = i - 2;
            while (start < i + 2 && pts[start].v - after > step / 2) ++start;
            ++seg;
            for (std::size_t k = start; k < pts.size(); ++k) pts[k].seg = seg;
            i = start + 3;
        } else {
            ++i;
        }
    }
    // The last two readings well below the three before them: a venting under way.
    const std::size_t n = pts.size();
    if (n >= 5 && pts[n - 1].seg == seg && pts[n - 2].seg == seg &&
        std::max(pts[n - 1].v, pts[n - 2].v) - med3(n - 5) < -step) {
        pts[n - 2].seg = pts[n - 1].seg = seg + 1;
    }
}

// Faster recent rise: the recent readings against the earlier trend carried forward. When the
// recent part runs clearly above it and rises faster, `fit` becomes the recent part's fit and
// `faster` is set.
void checkFasterRise(const std::vector<Pt>& pts, const HoldingOptions& o, Fit& fit, bool& faster) {
    const double recent = -o.recentWindow / kDay;
    std::vector<char> older(pts.size()), newer(pts.size());
    int nOld = 0, nNew = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        older[i] = pts[i].t < recent;
        newer[i] = !older[i];
        nOld += older[i];
        nNew += newer[i];
    }
    if (nOld < o.minReadings || nNew < o.minReadings) return;
    const Fit before = robustFit(pts, older);
    // The recent part on its own: the readings of its last segment.
    std::vector<Pt> tail;
    const int lastSeg = pts.back().seg;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (newer[i] && pts[i].seg == lastSeg) tail.push_back({pts[i].t, pts[i].v, 0});
    }
    if (!before.ok || static_cast<int>(tail.size()) < o.minReadings) return;
    const Fit after = robustFit(tail, std::vector<char>(tail.size(), 1));
    // Mean residual of the recent readings against the earlier trend.
    double sum = 0;
    int cnt = 0;
    for (const Pt& p : tail) {
        sum += p.v - before.at(p.t);
        ++cnt;
    }
    const double mean = cnt ? sum / cnt : 0;
    const double extrapSe = before.slopeSe * (recent / 2 - before.lastMeanT);
    const double se = std::hypot(std::max(before.sigma, 0.003) / std::sqrt(std::max(cnt, 1)), extrapSe);
    // Only without a venting in between: the earlier trend's level is then the recent one's.
    int olderSeg = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (older[i]) olderSeg = pts[i].seg;
    if (olderSeg == lastSeg && after.ok && before.slope > 0 && mean > 4 * se &&
        after.slope > 1.5 * before.slope) {
        faster = true;
        fit = after;
    }
}

// The days until `high` from the fitted trend, with their band.
void predictDays(const Fit& fit, double high, HoldingPrediction& out) {
    out.kind = HoldingPrediction::Kind::Ok;
    const double left = high - out.level;
    if (left <= 0) {
        out.days = out.daysLow = out.daysHigh = 0;
        return;
    }
    out.days = std::min(left / fit.slope, kMaxDays);
    // The band: about two standard errors of the rate and of the level now.
    const double levelSe = std::hypot(fit.sigma / std::sqrt(std::max(fit.lastN, 1)), fit.slopeSe * fit.lastMeanT);
    const double near = std::max(left - 2 * levelSe, 0.0), far = left + 2 * levelSe;
    const double fast = fit.slope + 2 * fit.slopeSe, slow = fit.slope - 2 * fit.slopeSe;
    out.daysLow = std::min(near / fast, kMaxDays);
    out.daysHigh = slow > 0 ? std::min(far / slow, kMaxDays) : kInf;
}

}  // namespace

HoldingPrediction predictHolding(std::span<const PressureReading> readings, double now, std::optional<double> high,
                                 const HoldingOptions& o) {
    HoldingPrediction out;
    if (!high) {
        out.kind = HoldingPrediction::Kind::NoThreshold;
        return out;
    }
    std::vector<Pt> pts = windowReadings(readings, now, o.window);
    out.used = static_cast<int>(pts.size());
    if (static_cast<int>(pts.size()) < o.minReadings) {
        out.kind = HoldingPrediction::Kind::TooFew;
        return out;
    }
    markVentings(pts, o);
    std::vector<char> all(pts.size(), 1);
    Fit fit = robustFit(pts, all);
    if (!fit.ok) {
        out.kind = HoldingPrediction::Kind::TooFew;
        return out;
    }
    checkFasterRise(pts, o, fit, out.faster);

    out.ratePerDay = fit.slope;
    out.level = fit.at(0);
    out.used = fit.n;
    // A flat or falling trend, or a rise the noise could make: no prediction.
    if (!(fit.slope > 0) || fit.slope < 2 * fit.slopeSe) {
        out.kind = HoldingPrediction::Kind::NotRising;
        return out;
    }
    predictDays(fit, *high, out);
    return out;
}

std::vector<double> ventingTimes(std::span<const PressureReading> readings, const HoldingOptions& o) {
    std::vector<Pt> pts;
    for (const PressureReading& r : readings) {
        if (usablePressure(r)) pts.push_back({r.t, r.value, 0});
    }
    std::vector<double> out;
    if (pts.size() < 6) return out;
    markVentings(pts, o);
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (pts[i].seg != pts[i - 1].seg) out.push_back(pts[i].t);
    }
    return out;
}

std::string holdingText(const HoldingPrediction& p) {
    if (!p.ok()) return "-";
    char buf[96];
    if (p.days >= kMaxDays) {
        std::snprintf(buf, sizeof buf, "\xE2\x89\xA5 %g", kMaxDays);
    } else if (std::isinf(p.daysHigh) || p.daysHigh >= kMaxDays) {
        std::snprintf(buf, sizeof buf, "%.1f (%.1f\xE2\x80\x93)", p.days, p.daysLow);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f (%.1f\xE2\x80\x93%.1f)", p.days, p.daysLow, p.daysHigh);
    }
    std::string s = buf;
    if (p.faster) s += " \xE2\x86\x91";
    return s;
}

}  // namespace tankgate

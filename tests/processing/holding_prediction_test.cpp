// The predicted holding time against synthetic pressure traces whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "pressure_traces.h"
#include "processing/holding_prediction.h"

namespace tankgate::test {
namespace {

constexpr double kDay = 86400;
constexpr double kHigh = 0.65;

// The readings up to `now`, as the console would have them then.
std::span<const PressureReading> upTo(const std::vector<PressureReading>& all, double now) {
    const auto end = std::upper_bound(all.begin(), all.end(), now,
                                      [](double t, const PressureReading& r) { return t < r.t; });
    return {all.data(), static_cast<std::size_t>(end - all.begin())};
}

TEST(HoldingPrediction, ExactLinearRiseGivesTheCrossingAndANarrowBand) {
    // 0.2 MPa rising 0.01 MPa a day, no noise: at day 5 the pressure is 0.25, 40 days from 0.65.
    std::vector<PressureReading> r;
    for (double t = 0; t <= 5 * kDay; t += 300) r.push_back({t, 0.2 + 0.01 * t / kDay, 0});
    const auto p = predictHolding(r, 5 * kDay, kHigh);
    ASSERT_TRUE(p.ok());
    EXPECT_NEAR(p.days, 40.0, 1e-6);
    EXPECT_NEAR(p.ratePerDay, 0.01, 1e-9);
    EXPECT_NEAR(p.level, 0.25, 1e-9);
    EXPECT_LE(p.daysLow, p.days);
    EXPECT_GE(p.daysHigh, p.days);
    EXPECT_LT(p.daysHigh - p.daysLow, 0.01);
    EXPECT_FALSE(p.faster);
    EXPECT_EQ(holdingText(p), "40.0 (40.0\xE2\x80\x93" "40.0)");
}

// Two days of hourly readings: a rise of `perDay` MPa a day plus a fixed noise pattern; the
// ordinary least-squares figures of the noise, worked out here on their own: the rate's standard
// error does not depend on the rise.
struct NoisyRise {
    static constexpr int n = 48;
    double now = 2 * kDay;
    std::vector<PressureReading> readings;
    double slopeSe = 0, sigma = 0, meanT = 0;  // t in days before now
    double noiseSlope = 0;                      // the noise's own fitted rate, added to the rise
    explicit NoisyRise(double perDay) {
        std::vector<double> t, e;
        unsigned seed = 12345;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            t.push_back((i + 1 - n) / 24.0);
            e.push_back(((seed >> 16) % 1001) / 1000.0 * 0.008 - 0.004);
        }
        for (int i = 0; i < n; ++i) readings.push_back({now + t[i] * kDay, 0.30 + perDay * t[i] + e[i], 0});
        double st = 0, se = 0;
        for (int i = 0; i < n; ++i) st += t[i], se += e[i];
        meanT = st / n;
        const double meanE = se / n;
        double sxx = 0, sxe = 0;
        for (int i = 0; i < n; ++i) sxx += (t[i] - meanT) * (t[i] - meanT), sxe += (t[i] - meanT) * (e[i] - meanE);
        const double b = sxe / sxx;
        noiseSlope = b;
        double sse = 0;
        for (int i = 0; i < n; ++i) {
            const double r = e[i] - meanE - b * (t[i] - meanT);
            sse += r * r;
        }
        sigma = std::sqrt(sse / (n - 2));
        slopeSe = sigma / std::sqrt(sxx);
    }
};

// A rise counts once the rate is two standard errors above nothing: 2.3 of them is a rise, 1.7 is
// not; and the band's ends are two standard errors of the rate and of the level now.
TEST(HoldingPrediction, RisingAndTheBandAreTwoStandardErrors) {
    const NoisyRise noise(0);
    const double se = noise.slopeSe, fitted = noise.noiseSlope;
    ASSERT_GT(se, 0);
    // Rises that the fit sees as 2.3 and 1.7 standard errors.
    const auto above = predictHolding(NoisyRise(2.3 * se - fitted).readings, 2 * kDay, kHigh);
    const auto below = predictHolding(NoisyRise(1.7 * se - fitted).readings, 2 * kDay, kHigh);
    EXPECT_TRUE(above.ok());
    EXPECT_NEAR(above.ratePerDay, 2.3 * se, 1e-9);
    EXPECT_EQ(below.kind, HoldingPrediction::Kind::NotRising);

    const NoisyRise rise(6 * se - fitted);
    const auto p = predictHolding(rise.readings, rise.now, kHigh);
    ASSERT_TRUE(p.ok());
    ASSERT_NEAR(p.ratePerDay, 6 * se, 1e-9);
    const double rate = p.ratePerDay, left = kHigh - p.level;
    const double levelSe = std::hypot(rise.sigma / std::sqrt(double(NoisyRise::n)), rise.slopeSe * rise.meanT);
    EXPECT_NEAR(p.daysLow, (left - 2 * levelSe) / (rate + 2 * rise.slopeSe), 1e-6 * p.daysLow);
    EXPECT_NEAR(p.daysHigh, (left + 2 * levelSe) / (rate - 2 * rise.slopeSe), 1e-6 * p.daysHigh);
}

TEST(HoldingPrediction, NoPredictionWithoutARiseEnoughReadingsOrAThreshold) {
    struct Case {
        const char* name;
        TraceShape shape;
        double now;
        std::optional<double> high;
        HoldingPrediction::Kind kind;
    };
    TraceShape falling;
    falling.start = 0.5;
    falling.rate = -0.01;
    TraceShape flat;
    flat.rate = 0;
    TraceShape sparse;  // a reading every 4 hours: 18 in the 72 h window
    sparse.interval = 4 * 3600;
    TraceShape faulty;  // every other reading a sensor fault: 18 usable in 3 hours
    faulty.faultEvery = 2;
    const Case cases[] = {
        {"falling", falling, 10 * kDay, kHigh, HoldingPrediction::Kind::NotRising},
        {"flat with noise", flat, 10 * kDay, kHigh, HoldingPrediction::Kind::NotRising},
        {"sparse", sparse, 10 * kDay, kHigh, HoldingPrediction::Kind::TooFew},
        {"faults left out", faulty, 3 * 3600.0, kHigh, HoldingPrediction::Kind::TooFew},
        {"no threshold", TraceShape{}, 10 * kDay, std::nullopt, HoldingPrediction::Kind::NoThreshold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto all = makeTrace(c.shape);
        const auto p = predictHolding(upTo(all, c.now), c.now, c.high);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(holdingText(p), "-");
    }
}

TEST(HoldingPrediction, PressureAboveTheThresholdGivesZeroDays) {
    TraceShape s;
    s.start = 0.6;
    s.rate = 0.02;
    const auto all = makeTrace(s);
    const auto p = predictHolding(upTo(all, 6 * kDay), 6 * kDay, kHigh);  // at 0.72 MPa, status 2 kept
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.days, 0);
}

// Replayed 40-day traces, a prediction every hour from day 3 on: the predicted crossing lies
// within 2 days of the crossing the tank's true trend gives at that moment, and no trace with an
// unchanged rate is flagged as rising faster.
TEST(HoldingPrediction, ReplayedTracesStayWithinTwoDaysOfTheTrueCrossing) {
    struct Case {
        const char* name;
        TraceShape shape;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change) {
        TraceShape s;
        change(s);
        cases.push_back({name, s});
    };
    add("steady rise", [](TraceShape&) {});
    add("fast rise, more noise", [](TraceShape& s) {
        s.rate = 0.02;
        s.noise = 0.006;
        s.seed = 2;
    });
    add("slow rise", [](TraceShape& s) {
        s.rate = 0.008;
        s.start = 0.3;
        s.seed = 3;
    });
    add("venting on day 15", [](TraceShape& s) {
        s.rate = 0.02;
        s.ventDay = 15;
        s.ventDrop = 0.2;
        s.seed = 4;
    });
    add("gaps of 6 h and 2 days, sensor faults", [](TraceShape& s) {
        s.gaps = {{10, 10.25}, {24, 26}};
        s.faultEvery = 37;
        s.seed = 5;
    });
    add("venting after a gap", [](TraceShape& s) {
        s.rate = 0.015;
        s.gaps = {{18, 19}};
        s.ventDay = 18.5;
        s.ventDrop = 0.25;
        s.seed = 6;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto all = makeTrace(c.shape);
        int predicted = 0, worst = 0;
        double worstError = 0;
        for (double now = 3 * kDay; now <= c.shape.days * kDay; now += 3600) {
            const double d = now / kDay;
            // Inside a gap the console has nothing new; a venting shows from its second reading.
            bool blind = c.shape.ventDay >= 0 && d >= c.shape.ventDay && d < c.shape.ventDay + 600 / kDay;
            for (const auto& g : c.shape.gaps) blind = blind || (d >= g.first && d < g.second + 600 / kDay);
            if (blind) continue;
            const double truth = std::max(0.0, (kHigh - truePressure(c.shape, d)) / trueRate(c.shape, d));
            const auto p = predictHolding(upTo(all, now), now, kHigh);
            EXPECT_FALSE(p.faster) << "day " << d;
            if (!p.ok()) continue;  // just after a gap or a venting, too few readings
            ++predicted;
            const double error = std::fabs(p.days - truth);
            if (error > worstError) worstError = error;
            if (error > 2) ++worst;
        }
        EXPECT_EQ(worst, 0) << "largest error " << worstError << " days";
        EXPECT_GT(predicted, 37 * 24 * 9 / 10);  // nearly every hour has a prediction
    }
}

TEST(HoldingPrediction, DoubledRiseRateIsFlaggedWithinADay) {
    TraceShape s;
    s.rate = 0.01;
    s.fasterDay = 20;
    s.fasterFactor = 2;
    s.seed = 7;
    const auto all = makeTrace(s);
    double flaggedAt = -1;
    for (double now = 3 * kDay; now <= 24 * kDay; now += 1800) {
        const auto p = predictHolding(upTo(all, now), now, kHigh);
        if (now < 20 * kDay) {
            EXPECT_FALSE(p.faster) << "day " << now / kDay;
        } else if (p.faster && flaggedAt < 0) {
            flaggedAt = now / kDay;
            // The prediction then follows the new rate.
            EXPECT_GT(p.ratePerDay, 0.015);
            EXPECT_NE(holdingText(p).find("\xE2\x86\x91"), std::string::npos);
        }
    }
    ASSERT_GE(flaggedAt, 20);
    EXPECT_LE(flaggedAt, 21);
}

TEST(HoldingPrediction, HighThresholdOfAnAlarmSetting) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0.2,0.65", 0.65}, {"0,1.6", 1.6}, {"1.6,0.2", std::nullopt}, {"0.2;1.6", std::nullopt},
        {"", std::nullopt}, {"a,b", std::nullopt}, {"0.1,0.2,0.3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(highThreshold(text), expected) << text;
}

}  // namespace
}  // namespace tankgate::test

// The trend chart's and the holding prediction's reads of his_data, on the delivered file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "storage/trend_query.h"
#include "processing/holding_prediction.h"
#include "processing/series_reduction.h"
#include "storage/his_summary.h"
#include "storage/schema_steps.h"
#include "storage/sqlite_handles.h"
#include "storage_fixture.h"

namespace tankgate::test {
namespace {

class TrendQueryTest : public StorageTest {
protected:
    TrendQuery trend{base.dbPath(), log};
    void exec(const std::string& sql) { ASSERT_TRUE(db.insertOrUpdateOne(sql)) << sql; }
};

TEST_F(TrendQueryTest, ReadingsInTimeOrderWithMissingValuesAndStatuses) {
    exec("INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
         " temperature_status, time) VALUES"
         " ('201', 50.5, 0, 0.45, 0, -150.5, 0, 300),"
         " ('201', -32768, 103, NULL, NULL, -150.0, 132, 100),"
         " ('201', 51.0, 0, 0.46, 2, -149.5, 0, 200),"
         " ('202', 10, 0, 0.1, 0, -100, 0, 150),"
         " ('201', 52.0, 0, 0.47, 0, -149.0, 0, 900)");
    const auto s = trend.readings("201", 100, 300);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->t, (std::vector<double>{100, 200, 300}));
    EXPECT_TRUE(std::isnan(s->percent[0]));  // -32768: not delivered
    EXPECT_TRUE(std::isnan(s->pressure[0]));  // null
    EXPECT_EQ(s->percent_status, (std::vector<int>{103, 0, 0}));
    EXPECT_EQ(s->pressure_status, (std::vector<int>{-1, 2, 0}));
    EXPECT_EQ(s->temperature, (std::vector<double>{-150.0, -149.5, -150.5}));

    const auto p = trend.pressures("201", 150);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 3u);
    EXPECT_EQ((*p)[0].value, 0.46);
    EXPECT_EQ((*p)[0].status, 2);
    EXPECT_EQ((*p)[2].t, 900);
    EXPECT_FALSE(usablePressure({100, -32768, -1}));
}

TEST_F(TrendQueryTest, GaugesByPositionAndName) {
    exec("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer) VALUES"
         " ('TANKA', '0010101', '40', '001', '01', '01'), ('TANKB', '0010102', '40', '001', '01', '02')");
    exec("INSERT INTO realtime_data (product_id, device_name, pressure_alarm) VALUES ('201', 'TANKA', '0.1,0.65')");
    const auto a = trend.gaugeAt("0010101");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->product_id, "201");
    EXPECT_EQ(a->pressure_alarm, "0.1,0.65");
    EXPECT_EQ(trend.gaugeNamed("TANKA")->boat_positio_no, "0010101");
    // A position without a gauge has no product id; an unknown one is no gauge at all.
    EXPECT_EQ(trend.gaugeAt("0010102")->product_id, "");
    EXPECT_FALSE(trend.gaugeAt("9999999"));
    EXPECT_FALSE(trend.gaugeAt(""));
    const auto all = trend.positionedGauges();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().device_name, "TANKA");
}

// Ten days of one gauge every 5 minutes with noise, a day's gap, sensor faults, alarms, missing
// values and ties, and readings stored out of order; a second gauge beside it.
void tenDays(DBUtil& db) {
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> u(0, 999);
    std::vector<Value> params;
    std::string sql;
    for (int i = 0; i < 2880; ++i) {
        if (i >= 1200 && i < 1488) continue;  // the gap
        const int k = i < 2000 ? i : 2000 + (2879 - i);  // the last ones stored newest first
        const long long t = 1'700'000'000 + 300LL * k;
        const int r = u(gen);
        Value pressure;  // null for r < 10
        if (r >= 10) pressure = r < 20 ? -32768.0 : std::round(400 + 100 * std::sin(k / 90.0) + r % 7) / 1000;
        const int pressureStatus = r < 10 ? 0 : r < 30 ? 120 : r > 990 ? 2 : 0;
        const double temperature = -150 + (k % 37) / 3;  // ties within an hour
        const int temperatureStatus = r % 50 == 0 ? 132 : r % 77 == 0 ? 1 : 0;
        for (const char* gauge : {"201", "202"}) {
            sql = "INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
                  " temperature_status, time) VALUES (?, ?, 0, ?, ?, ?, ?, ?)";
            params = {Value(gauge), Value(50 + (k % 500) / 10.0), pressure, Value(pressureStatus),
                      Value(temperature + (gauge[2] == '2' ? 5 : 0)), Value(temperatureStatus), Value(t)};
            ASSERT_TRUE(db.insertOrUpdateOne(sql, params));
        }
    }
}

// What the chart shows of a quantity: per column of `width` seconds from t0 the lowest and the
// highest value drawn.
std::vector<std::pair<double, double>> envelope(const ReducedSeries& r, double t0, double width, std::size_t columns) {
    std::vector<std::pair<double, double>> out(columns, {NAN, NAN});
    for (const auto& run : r.runs)
        for (const SeriesPoint& p : run) {
            const double c = std::floor((p.t - t0) / width);
            if (c < 0 || c >= static_cast<double>(columns)) continue;
            auto& e = out[static_cast<std::size_t>(c)];
            e.first = std::isnan(e.first) ? p.v : std::min(e.first, p.v);
            e.second = std::isnan(e.second) ? p.v : std::max(e.second, p.v);
        }
    return out;
}

// A wide view drawn from the hourly summary shows the envelope the full read shows: for a table
// of ranges with columns of whole hours, every column's lowest and highest value, per quantity,
// and the same abnormal hours.
TEST_F(TrendQueryTest, SummaryGivesTheEnvelopeOfTheFullRead) {
    tenDays(db);
    const auto full = trend.readings("201", -INFINITY, INFINITY);
    const auto sum = trend.summary("201", -INFINITY, INFINITY);
    ASSERT_TRUE(full && sum);
    EXPECT_EQ(sum->complete_from, 0);
    EXPECT_LT(sum->pressure.t.size(), full->size() / 5);
    struct Range {
        double t0;
        double hours;  // column width
        std::size_t columns;
    };
    const double start = 1'700'000'000 / 3600 * 3600;
    for (const Range& range : {Range{start, 1, 240}, Range{start, 3, 80}, Range{start + 86400, 6, 20},
                               Range{start + 5 * 86400, 1, 30}, Range{start - 86400, 24, 12}}) {
        const double width = range.hours * 3600;
        const double t1 = range.t0 + width * static_cast<double>(range.columns);
        const std::vector<double>* fullValues[] = {&full->percent, &full->pressure, &full->temperature};
        const TrendExtremes* sumValues[] = {&sum->percent, &sum->pressure, &sum->temperature};
        for (int q = 0; q < 3; ++q) {
            // A fault's value is not drawn.
            std::vector<double> v = *fullValues[q];
            const std::vector<int>& st = q == 0 ? full->percent_status : q == 1 ? full->pressure_status : full->temperature_status;
            for (std::size_t i = 0; i < v.size(); ++i)
                if (st[i] == 120 || st[i] == 132) v[i] = NAN;
            const auto a = envelope(reduceMinMax(full->t, v, range.t0, t1, range.columns, 900), range.t0, width, range.columns);
            const auto b = envelope(MinMaxPyramid(sumValues[q]->t, sumValues[q]->v, 0).reduce(range.t0, t1, range.columns),
                                    range.t0, width, range.columns);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t c = 0; c < a.size(); ++c) {
                const bool same = (std::isnan(a[c].first) && std::isnan(b[c].first)) || a[c] == b[c];
                EXPECT_TRUE(same) << "quantity " << q << " hours " << range.hours << " column " << c << ": " << a[c].first
                                  << "-" << a[c].second << " against " << b[c].first << "-" << b[c].second;
            }
        }
    }
    // The abnormal hours: one first abnormal reading per hour that has one.
    std::vector<double> badHours;
    for (std::size_t i = 0; i < full->size(); ++i)
        if (full->pressure_status[i] == 120 || full->pressure_status[i] == 2) {
            const double h = std::floor(full->t[i] / 3600);
            if (std::find(badHours.begin(), badHours.end(), h) == badHours.end()) badHours.push_back(h);
        }
    std::vector<double> summaryHours;
    for (double t : sum->pressure.bad_t) summaryHours.push_back(std::floor(t / 3600));
    std::sort(badHours.begin(), badHours.end());
    EXPECT_EQ(summaryHours, badHours);
}

// A file from before the summary gets the table at its first start and its history fed into it:
// not at all within no time (the hours before the newest reading count as not summarised), then
// completely, giving exactly what the insert trigger gives, also for an hour that got a row in
// between from a reading stored with an older time. A later start changes nothing.
TEST_F(TrendQueryTest, AnOlderFileGetsTheSummaryAndItsBackfill) {
    tenDays(db);
    const auto built = trend.summary("201", -INFINITY, INFINITY);
    ASSERT_GT(query("SELECT count(*) AS n FROM his_summary")[0].get("n").asInt(), 400);  // 2 gauges, 9 days of hours
    for (const char* drop : {"DROP TRIGGER his_summary_add", "DROP VIEW his_summary_feed", "DROP TABLE his_summary",
                             "DROP TABLE his_summary_from"})
        exec(drop);
    // The first start with no time for the backfill: the table, nothing older than the newest hour.
    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log, std::chrono::milliseconds(0)));
    const auto partial = trend.summary("201", -INFINITY, INFINITY);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->pressure.t.empty());
    EXPECT_EQ(partial->complete_from, 3600.0 * (std::floor((1'700'000'000 + 300.0 * 2879) / 3600) + 1));
    // A late reading in an old hour, stored before the backfill gets there.
    exec("INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
         " temperature_status, time) VALUES ('201', 55.5, 0, 0.001, 0, -151, 0, 1700001507)");

    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log));
    const auto filled = trend.summary("201", -INFINITY, INFINITY);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->complete_from, 0);
    const Rows backfilled = query("SELECT * FROM his_summary ORDER BY product_id, hour");
    EXPECT_EQ(query("SELECT pressure_lo, pressure_lo_t FROM his_summary WHERE product_id = '201' AND hour = 472222"),
              (Rows{{{"pressure_lo", 0.001}, {"pressure_lo_t", 1700001507}}}));
    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log));
    EXPECT_EQ(query("SELECT * FROM his_summary ORDER BY product_id, hour"), backfilled);
    // The same history fed through the trigger's merge alone.
    exec("DELETE FROM his_summary");
    exec("INSERT INTO his_summary_feed (product_id, time, percent, percent_status, pressure, pressure_status,"
         " temperature, temperature_status) SELECT product_id, time, percent, percent_status, pressure,"
         " pressure_status, temperature, temperature_status FROM his_data");
    EXPECT_EQ(query("SELECT * FROM his_summary ORDER BY product_id, hour"), backfilled);
    // The later hours as the trigger built them before the tables were dropped.
    auto later = [](const std::vector<double>& t) {
        return std::vector<double>(std::upper_bound(t.begin(), t.end(), 472223 * 3600.0 - 1), t.end());
    };
    EXPECT_EQ(later(filled->percent.t), later(built->percent.t));
    EXPECT_EQ(later(filled->percent.t).size() + 2, filled->percent.t.size());
}

TEST_F(TrendQueryTest, AFailedReadIsLoggedAndGivesNoValue) {
    TrendQuery missing(base.dbPath() + ".none", log);
    EXPECT_FALSE(missing.readings("201", 0, 1));
    EXPECT_FALSE(missing.pressures("201", 0));
    EXPECT_FALSE(missing.positionedGauges());
    EXPECT_FALSE(missing.summary("201", 0, 1));
    EXPECT_FALSE(logMessages().empty());
}

}  // namespace
}  // namespace tankgate::test

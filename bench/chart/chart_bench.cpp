// The trend chart at 10 M his_data rows: opening the chart of a gauge with 210,000 readings (two
// years at 5 minutes) — query, reduction and first paint on the GUI thread — and each zoom or pan
// redraw, beside a plain Qt Charts line series fed every reading, in the same run. Also the cost
// of one holding prediction.
//
//   chart_bench [--rows=N] [--runs=N]      (offscreen platform; default 10,000,000 rows, 15 runs)
//
// The database: the chart's gauge "20100000" reports every 5 minutes for two years up to
// 2025-01-01; 999 more gauges report every 5 minutes in the last days, so that the table holds
// N rows in time order, the chart's gauge interleaved with the others as on a ship.
#include <sqlite3.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/trend/trend_chart.h"
#include "core/error_log.h"
#include "processing/holding_prediction.h"
#include "processing/series_reduction.h"
#include "storage/schema_steps.h"
#include "storage/trend_query.h"

using namespace tankgate;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr long long T_END = 1735689600;  // 2025-01-01 00:00:00 UTC
constexpr long long SLOTS = 210000;      // two years at 5 minutes
const std::string GAUGE = "20100000";

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(m + " in " + sql.substr(0, 80));
    }
}

std::string prepareDb(long long rows) {
    fs::create_directories(CHART_BENCH_CACHE);
    const std::string path = std::string(CHART_BENCH_CACHE) + "/chart-" + std::to_string(rows) + ".db";
    if (fs::exists(path)) return path;
    const std::string tmp = path + ".part";
    fs::copy_file(TANKGATE_DB, tmp, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(tmp.c_str(), &db);
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-400000");
    // The other gauges report in the last `recent` slots; together with the chart's gauge `rows` rows.
    const long long recent = std::max(0LL, (rows - SLOTS) / 999);
    std::printf("generating %lld rows (chart gauge %lld, 999 gauges x %lld) ...\n", rows, SLOTS, recent);
    std::fflush(stdout);
    exec(db, "BEGIN");
    exec(db,
         "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < " + std::to_string(SLOTS) +
             "), g(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM g WHERE k + 1 < 1000)"
             " INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
             " temperature_status, quality, quality_status, acceleration_xyz, cnt, lng, lat, speed, signal, time,"
             " create_time)"
             " SELECT CAST(20100000 + k AS TEXT), 50 + (i % 500) / 10.0, 0,"
             " round(0.2 + (i % 8640) * 0.00005 + ((i * 7919 + k) % 11) * 0.001, 2),"
             " CASE WHEN (i * 31 + k) % 997 = 0 THEN 2 ELSE 0 END,"
             " -150 + ((i + k) % 50) / 10.0, 0, 1000.0, 0, '0,0,0', i % 65536, '121.5', '31.2', 0, 200,"
             " " + std::to_string(T_END) + " - (" + std::to_string(SLOTS - 1) + " - i) * 300, " +
             std::to_string(T_END) +
             " FROM s CROSS JOIN g WHERE k = 0 OR i >= " + std::to_string(SLOTS - recent) + " ORDER BY i, k");
    exec(db, "COMMIT");
    sqlite3_close(db);
    fs::rename(tmp, path);
    return path;
}

double ms(Steady::time_point a, Steady::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double pct(double p) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
    }
    void print(const char* what) {
        std::printf("%-58s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (n=%zu)\n", what, pct(0.5), pct(0.99), pct(1.0),
                    v.size());
    }
};

void paint(const std::vector<QWidget*>& views) {
    QCoreApplication::sendPostedEvents();
    for (auto* v : views) v->repaint();
}

// The plain way: three chart views, each with one line series holding every reading.
struct PlainChart {
    QWidget window;
    std::vector<QWidget*> views;
    std::vector<QtCharts::QLineSeries*> series;
    std::vector<QtCharts::QDateTimeAxis*> x;
    std::vector<QtCharts::QValueAxis*> y;
    PlainChart() {
        auto* col = new QVBoxLayout(&window);
        for (int p = 0; p < 3; ++p) {
            auto* chart = new QtCharts::QChart;
            chart->legend()->hide();
            auto* s = new QtCharts::QLineSeries;
            auto* ax = new QtCharts::QDateTimeAxis;
            auto* ay = new QtCharts::QValueAxis;
            chart->addSeries(s);
            chart->addAxis(ax, Qt::AlignBottom);
            chart->addAxis(ay, Qt::AlignLeft);
            s->attachAxis(ax);
            s->attachAxis(ay);
            auto* v = new QtCharts::QChartView(chart);
            col->addWidget(v);
            views.push_back(v);
            series.push_back(s);
            x.push_back(ax);
            y.push_back(ay);
        }
        window.resize(1200, 760);
        window.show();
    }
    void load(const TrendSeries& t) {
        const std::vector<double>* vals[3] = {&t.percent, &t.pressure, &t.temperature};
        for (int p = 0; p < 3; ++p) {
            QVector<QPointF> pts;
            pts.reserve(static_cast<int>(t.size()));
            double lo = 1e300, hi = -1e300;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const double v = (*vals[p])[i];
                if (!std::isfinite(v)) continue;
                pts.append(QPointF(t.t[i] * 1000, v));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            series[p]->replace(pts);
            y[p]->setRange(lo, hi);
        }
    }
    void range(double t0, double t1) {
        for (auto* a : x)
            a->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t0 * 1000)),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t1 * 1000)));
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    long long rows = 10'000'000;
    int runs = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rows=", 0) == 0) rows = std::stoll(a.substr(7));
        if (a.rfind("--runs=", 0) == 0) runs = std::stoi(a.substr(7));
    }
    QApplication app(argc, argv);
    const std::string db = prepareDb(rows);
    const fs::path logDir = fs::path(CHART_BENCH_CACHE) / "log";
    fs::create_directories(logDir);
    ErrorLog log((logDir / "error.log").string());
    {
        // A file made before the hourly summary gets it here once, all of it (the gateway's start
        // spends at most 5 s on it and goes on at the next start).
        const auto a = Steady::now();
        if (!bringSchemaUpToDate(db, log, std::chrono::hours(1))) throw std::runtime_error("schema additions failed");
        std::printf("schema steps and summary backfill: %.0f ms\n", ms(a, Steady::now()));
    }
    const TrendQuery query(db, log);
    TrendGauge gauge{GAUGE, "BENCH0001", "0010101", "0.1,0.65", "-200,-100", "10,90"};
    const double inf = std::numeric_limits<double>::infinity();

    // Warm the page cache once, as a console that has run a while would be.
    const auto warm = query.readings(GAUGE, -inf, inf);
    if (!warm) throw std::runtime_error("query failed");
    std::printf("rows %lld, chart gauge readings %zu\n", rows, warm->size());

    QWidget window;
    auto* col = new QVBoxLayout(&window);
    auto* chart = new console::TrendChart(&window);
    col->addWidget(chart);
    window.resize(1200, 760);
    window.show();
    QCoreApplication::processEvents();
    std::vector<QWidget*> views;
    for (int p = 0; p < 3; ++p) views.push_back(chart->view(p));

    PlainChart plain;
    QCoreApplication::processEvents();

    Stats qOnly, open, fullLoad, openAll, plainOpen, redraw, plainRedraw, redrawNoPaint, reduceOnly, sumOnly, openWide, loadStep;
    const TrendSeries none;
    for (int r = 0; r < runs; ++r) {
        auto a = Steady::now();
        auto s = query.readings(GAUGE, -inf, inf);
        auto b = Steady::now();
        qOnly.add(ms(a, b));
        // Opening as the dialog does: the query of the shown period (24 h), its reduction and the
        // first paint; then, right after, the whole history read and drawn with the range kept.
        chart->setPeriod(console::TrendChart::Period::Day);
        a = Steady::now();
        s = query.readings(GAUGE, T_END - 86400, inf);
        chart->setData(std::move(*s), gauge, T_END);
        paint(views);
        b = Steady::now();
        open.add(ms(a, b));
        a = Steady::now();
        s = query.readings(GAUGE, -inf, inf);
        chart->setData(std::move(*s), gauge, T_END, true);
        paint(views);
        b = Steady::now();
        fullLoad.add(ms(a, b));
        // The dialog's way instead: the older readings in windows of about 20,000, newest first,
        // each step reading its window, extending the series, rebuilding the chart and painting.
        {
            TrendSeries acc = *query.readings(GAUGE, T_END - 86400, inf);
            double loadedFrom = T_END - 86400, window = 7 * 86400.0;
            const double first = *query.firstTime(GAUGE);
            while (loadedFrom > first) {
                a = Steady::now();
                const double from = std::max(loadedFrom - window, first);
                auto older = query.readingsBefore(GAUGE, from, loadedFrom);
                window = std::clamp(window * 20000 / std::max<double>(1, static_cast<double>(older->size())), 3600.0,
                                    400 * 86400.0);
                const auto prepend = [](auto& to, auto& head) { to.insert(to.begin(), head.begin(), head.end()); };
                prepend(acc.t, older->t);
                prepend(acc.percent, older->percent);
                prepend(acc.pressure, older->pressure);
                prepend(acc.temperature, older->temperature);
                prepend(acc.percent_status, older->percent_status);
                prepend(acc.pressure_status, older->pressure_status);
                prepend(acc.temperature_status, older->temperature_status);
                loadedFrom = from;
                chart->setData(acc, gauge, T_END, true, loadedFrom);
                paint(views);
                b = Steady::now();
                loadStep.add(ms(a, b));
            }
        }
        // The whole two years on screen at once from the hourly extremes: their query, the
        // pyramid, the reduction and the first paint, on a chart that had nothing.
        chart->setData(none, gauge, T_END, false, inf);
        a = Steady::now();
        auto sum = query.summary(GAUGE, -inf, inf);
        b = Steady::now();
        sumOnly.add(ms(a, b));
        chart->setSummary(std::move(*sum));
        chart->setPeriod(console::TrendChart::Period::All);
        paint(views);
        b = Steady::now();
        openWide.add(ms(a, b));
        if (!chart->fromSummary(1)) throw std::runtime_error("two years not drawn from the summary");
        // The same from every reading read first.
        chart->setPeriod(console::TrendChart::Period::All);
        a = Steady::now();
        s = query.readings(GAUGE, -inf, inf);
        chart->setData(std::move(*s), gauge, T_END);
        paint(views);
        b = Steady::now();
        openAll.add(ms(a, b));
        chart->setPeriod(console::TrendChart::Period::Day);

        a = Steady::now();
        s = query.readings(GAUGE, -inf, inf);
        plain.load(*s);
        plain.range(s->t.front(), s->t.back());
        paint(plain.views);
        b = Steady::now();
        plainOpen.add(ms(a, b));
    }
    // Zoom and pan over the whole history as the dialog has it (every reading and the hourly
    // extremes): in from two years to a day and out again, panning on the way, a paint each step.
    chart->setSummary(*query.summary(GAUGE, -inf, inf));
    chart->setPeriod(console::TrendChart::Period::All);
    paint(views);
    const double first = warm->t.front(), last = warm->t.back();
    for (int r = 0; r < std::max(1, runs / 5); ++r) {
        double t0 = first, t1 = last;
        for (int k = 0; k < 60; ++k) {
            const bool in = k < 30;
            const double c = (t0 + t1) / 2 + (k % 3 == 0 ? (t1 - t0) * 0.1 : 0);
            auto a = Steady::now();
            if (k % 3 == 0) chart->pan((t1 - t0) * 0.1);
            else chart->zoom(in ? 0.75 : 1 / 0.75, (t0 + t1) / 2);
            paint(views);
            auto b = Steady::now();
            redraw.add(ms(a, b));
            a = Steady::now();
            chart->setRange(chart->range().first, chart->range().second);
            QCoreApplication::sendPostedEvents();
            b = Steady::now();
            redrawNoPaint.add(ms(a, b));
            a = Steady::now();
            for (const auto* v : {&warm->percent, &warm->pressure, &warm->temperature})
                (void)reduceMinMax(warm->t, *v, chart->range().first, chart->range().second, 1076, 900);
            b = Steady::now();
            reduceOnly.add(ms(a, b));
            std::tie(t0, t1) = chart->range();
            a = Steady::now();
            plain.range(t0, t1);
            paint(plain.views);
            b = Steady::now();
            plainRedraw.add(ms(a, b));
            (void)c;
        }
        chart->setPeriod(console::TrendChart::Period::All);
    }

    // The prediction: the 72 h of one gauge read and fitted, and the fit alone.
    Stats predictAll, predictFit;
    std::vector<PressureReading> readings;
    for (int r = 0; r < 200; ++r) {
        auto a = Steady::now();
        auto p = query.pressures(GAUGE, T_END - 72 * 3600);
        auto b = Steady::now();
        const auto h = predictHolding(*p, T_END, 0.65);
        auto c = Steady::now();
        predictAll.add(ms(a, c));
        predictFit.add(ms(b, c));
        (void)h;
        readings = *p;
    }

    std::printf("chart: %d panes, plot width %d px, drawn points (24 h / pane) %d\n", 3,
                static_cast<int>(chart->plotArea(1).width()), chart->drawnPoints(1));
    qOnly.print("query alone (210,000 readings, all columns)");
    open.print("open: 24 h query + reduction + first paint");
    sumOnly.print("hourly extremes query alone (two years)");
    openWide.print("2 years shown from the hourly extremes: query + paint");
    fullLoad.print("then: whole history read and drawn, range kept");
    loadStep.print("or in steps of ~20,000 readings: each step");
    openAll.print("2 years shown: full query + reduction + paint");
    plainOpen.print("plain line series fed every reading: open");
    redraw.print("zoom/pan redraw (reduction + paint)");
    plainRedraw.print("plain line series: zoom/pan redraw");
    redrawNoPaint.print("redraw without the paint (reduction, series, axes)");
    reduceOnly.print("reduction alone, three quantities");
    predictAll.print("holding prediction: read 72 h + fit");
    predictFit.print("holding prediction: fit alone");
    std::printf("prediction readings %zu\n", readings.size());
    return 0;
}

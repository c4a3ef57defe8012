// The trend chart, the predicted holding time in the console and its notice, on real SQLite files
// and real widgets.
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>
#include <string>
#include <vector>

#include "console/pages/device_list.h"
#include "console/pages/history_list.h"
#include "console/alerts/holding_watch.h"
#include "console/dashboard/index.h"
#include "console/trend/trend_dialog.h"
#include "dashboard_fixture.h"
#include "page_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// `n` readings of `productId`, one every 300 s, the last at `end`: pressure from `p0` rising
// `perDay` MPa a day; level 50.5 and temperature -150.5 throughout.
void rising(ConsoleBase& base, const std::string& productId, long long end, int n, double p0, double perDay) {
    base.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " + std::to_string(n) +
              ") INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
              " temperature_status, quality_status, cnt, time, create_time)"
              " SELECT '" + productId + "', 50.5, 0, round(" + std::to_string(p0) + " + " + std::to_string(perDay) +
              " * i * 300 / 86400.0, 2), 0, -150.5, 0, 0, i, " + std::to_string(end) + " - (" + std::to_string(n - 1) +
              " - i) * 300, 0 FROM k");
}

// A gauge at position 0100282 with a month of readings (a venting, a day's gap, temperature
// alarms, sensor faults) and all three alarm settings.
void month(test::PageFixture& f) {
    f.position("TANK0001", "0100282");
    f.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.65"}, {"liquid_alarm", "10,90"},
                                {"temperature_alarm", "-200,-140"}});
    const long long now = f.now;
    rising(f.base, "201", now - 16 * 86400, 14 * 288, 0.25, 0.02);  // days 30 to 16 before now
    rising(f.base, "201", now, 15 * 288, 0.28, 0.02);               // after a venting and a day's gap
    f.base.exec("UPDATE his_data SET percent = 50 + (time % 86400) / 8640.0,"
                " temperature = -160 + (time % 43200) / 2400.0");
    f.base.exec("UPDATE his_data SET temperature_status = 2, temperature = -139.5 WHERE time % 86400 < 1800");
    f.base.exec("UPDATE his_data SET pressure = -32768, pressure_status = 120 WHERE time % 200000 < 3000");
}

// Opens nothing modally: the dialogs' openers are replaced for the test.
struct OpenSpy {
    std::vector<std::string> positions;
    decltype(TrendDialog::open) saved = TrendDialog::open;
    OpenSpy() {
        TrendDialog::open = [this](ConsoleHost&, const std::string& p, QWidget*) { positions.push_back(p); };
    }
    ~OpenSpy() { TrendDialog::open = saved; }
};

}  // namespace

class TrendTest : public QObject {
    Q_OBJECT
private slots:
    // A day of readings with a 3-hour gap, a sensor fault and a high alarm: the chart draws two
    // runs per pane, marks both abnormal readings, the thresholds as lines, and the pointer reads
    // them back.
    void chartOfStoredReadings() {
        test::PageFixture f;
        f.position("TANK0001", "0100282");
        f.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.6"}, {"liquid_alarm", "10,90"},
                                    {"temperature_alarm", "-200,-100"}});
        const long long now = f.now;
        rising(f.base, "201", now - 12 * 3600, 144, 0.40, 0.0);  // 12 h, then a 3 h gap
        rising(f.base, "201", now, 108, 0.40, 0.0);             // the last 9 h
        const long long fault = now - 3600, high = now - 7200;
        f.base.exec("UPDATE his_data SET pressure = -32768, pressure_status = 120 WHERE time = " +
                    std::to_string(fault));
        f.base.exec("UPDATE his_data SET pressure = 0.62, pressure_status = 2 WHERE time = " + std::to_string(high));

        ManualClock clock(static_cast<double>(now));
        TrendDialog dialog(f.host, "010:02:82", clock);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.loaded());
        QTRY_VERIFY(dialog.complete());
        TrendChart& c = *dialog.chart;
        QCOMPARE(c.range(), std::make_pair(double(now - 86400), double(now)));
        for (int p = 0; p < TrendChart::kPanes; ++p) QCOMPARE(c.runCount(p), 2);
        QCOMPARE(c.markCount(TrendChart::Pressure), 2);
        QCOMPARE(c.markCount(TrendChart::Level), 0);
        QCOMPARE(c.thresholdLine(TrendChart::Pressure, true), std::optional<double>(0.6));
        QCOMPARE(c.thresholdLine(TrendChart::Temperature, false), std::optional<double>(-200));
        QVERIFY(c.valueRange(TrendChart::Pressure).second > 0.62);
        QVERIFY(c.valueRange(TrendChart::Pressure).first < 0.1);
        const QString at = QDateTime::fromSecsSinceEpoch(high).toString("yyyy-MM-dd HH:mm:ss");
        QCOMPARE(c.hoverText(TrendChart::Pressure, high + 20), at + QStringLiteral("  0.62 MPa  异常(2)"));
        QVERIFY(c.hoverText(TrendChart::Pressure, fault).contains(QStringLiteral("  -  异常(120)")));
        QVERIFY(c.hoverText(TrendChart::Level, high).endsWith(QStringLiteral("50.5 %")));
        QCOMPARE(c.hoverText(TrendChart::Level, now - 10.5 * 3600), QString());  // inside the gap
        QVERIFY(dialog.holding_label->text().startsWith(holdingCaption()));
    }

    // On a panel screen of 1024 × 600 the dialog fits, its close button, the prediction and the
    // time axis with every label whole on screen; it opens within the screen it is on and can be
    // made smaller and larger.
    void dialogFitsTheScreen() {
        test::PageFixture f;
        month(f);
        ManualClock clock(static_cast<double>(f.now));
        TrendDialog opened(f.host, "0100282", clock);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(screen.contains(opened.geometry()), qPrintable(QStringLiteral("%1x%2").arg(opened.width()).arg(opened.height())));

        TrendDialog dialog(f.host, "0100282", clock);
        const QRect small(0, 0, 1024, 600);
        dialog.fitTo(small);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(small.contains(dialog.geometry()));
        auto onScreen = [&](QWidget* w, const QRect& r) { return small.contains(QRect(w->mapTo(&dialog, r.topLeft()), r.size()).translated(dialog.pos())); };
        QVERIFY(dialog.close_button->isVisible() && onScreen(dialog.close_button, dialog.close_button->rect()));
        QVERIFY(!dialog.holding_label->text().isEmpty() && onScreen(dialog.holding_label, dialog.holding_label->rect()));
        QWidget* bottom = dialog.chart->view(TrendChart::Temperature);
        const auto labels = dialog.chart->timeLabels();
        QVERIFY(labels.size() >= 3);
        for (const auto& [text, rect] : labels) {
            QVERIFY2(bottom->rect().contains(rect) && onScreen(bottom, rect), qPrintable(text));
            QCOMPARE(QFontMetrics(bottom->font()).elidedText(text, Qt::ElideRight, 1000), text);
        }
        // Resizable: smaller and back.
        QVERIFY(dialog.minimumWidth() < 1024 && dialog.minimumHeight() < 600 && dialog.size_grip);
        dialog.resize(800, 500);
        QCOMPARE(dialog.size(), QSize(800, 500));
        dialog.resize(1024, 600);
        QCOMPARE(dialog.size(), QSize(1024, 600));
    }

    // Each pane's plot background lies exactly under its axes: the painted plot colour (and the
    // grid over it) fills the plot area and nothing else, the low threshold's dashed line lies
    // inside it, and the value ticks are round numbers (steps of 1, 2 or 5 times a power of ten,
    // bounds on ticks). The readings end at the wall clock's time, so where the time ticks fall
    // differs from run to run.
    void plotAreaUnderTheAxesWithRoundTicks() {
        test::PageFixture f;
        month(f);
        ManualClock clock(static_cast<double>(f.now));
        TrendDialog dialog(f.host, "0100282", clock);
        dialog.fitTo(QRect(0, 0, 1024, 600));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.complete());
        for (int period : {0, 2, 3}) {
            QTest::mouseClick(dialog.chart->period_buttons[period], Qt::LeftButton);
            for (int p = 0; p < TrendChart::kPanes; ++p) {
                QWidget* v = dialog.chart->view(p);
                const QImage image = v->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QRect area = dialog.chart->plotArea(p).toRect();
                QRect plot, low;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x) {
                        const QRgb c = image.pixel(x, y);
                        // The plot colour, and the grid drawn over it: a time tick one pixel
                        // inside the axis covers that whole column.
                        if (c == qRgb(0x21, 0x2a, 0x3b) || c == qRgb(0x2c, 0x3a, 0x52)) plot |= QRect(x, y, 1, 1);
                        if (qRed(c) > 0xc0 && qGreen(c) > 0x90 && qGreen(c) < 0xc8 && qBlue(c) < 0x60) low |= QRect(x, y, 1, 1);
                    }
                QVERIFY2(std::abs(plot.left() - area.left()) <= 1 && std::abs(plot.top() - area.top()) <= 1 &&
                             std::abs(plot.right() - area.right()) <= 1 && std::abs(plot.bottom() - area.bottom()) <= 1,
                         qPrintable(QStringLiteral("pane %1: plot colour %2,%3 %4x%5, axes %6,%7 %8x%9").arg(p)
                                        .arg(plot.x()).arg(plot.y()).arg(plot.width()).arg(plot.height())
                                        .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())));
                QVERIFY2(!low.isEmpty() && area.contains(low), qPrintable(QString::number(p)));

                const ValueScale& s = dialog.chart->valueScale(p);
                const double mantissa = s.step / std::pow(10.0, std::floor(std::log10(s.step) + 1e-9));
                QVERIFY2(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9,
                         qPrintable(QString::number(s.step)));
                QCOMPARE(s.ticks.front(), s.low);
                QCOMPARE(s.ticks.back(), s.high);
                QVERIFY(s.low <= *dialog.chart->thresholdLine(p, false) && *dialog.chart->thresholdLine(p, true) <= s.high);
            }
        }
    }

    // Tick values as a table: lower and upper value, ticks wanted at most, the labels.
    void niceTicks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("most");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("pressure") << 0.094 << 0.676 << 5 << QStringList{"0.0", "0.2", "0.4", "0.6", "0.8"};
        QTest::newRow("level") << -0.4 << 100.4 << 5 << QStringList{"-50", "0", "50", "100", "150"};
        QTest::newRow("level, more ticks") << 0.0 << 100.0 << 6 << QStringList{"0", "20", "40", "60", "80", "100"};
        QTest::newRow("narrow") << 0.31 << 0.69 << 5 << QStringList{"0.3", "0.4", "0.5", "0.6", "0.7"};
        QTest::newRow("temperature") << -204.0 << -96.0 << 5 << QStringList{"-250", "-200", "-150", "-100", "-50"};
        QTest::newRow("zero crossing") << -0.01 << 0.01 << 3 << QStringList{"-0.01", "0.00", "0.01"};
        QTest::newRow("flat") << 5.0 << 5.0 << 5 << QStringList{"4.5", "5.0", "5.5"};
    }
    void niceTicks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, most);
        QFETCH(QStringList, labels);
        const ValueScale s = niceScale(lo, hi, most);
        QStringList got;
        for (double t : s.ticks) got << s.label(t);
        QCOMPARE(got, labels);
        QVERIFY(static_cast<int>(s.ticks.size()) <= most);
    }

    // The pointer marks the nearest reading on the line and shows its read-out beside it, inside
    // the plot area; leaving the pane takes both away.
    void hoverMarksTheNearestReading() {
        test::PageFixture f;
        month(f);
        ManualClock clock(static_cast<double>(f.now));
        TrendDialog dialog(f.host, "0100282", clock);
        dialog.fitTo(QRect(0, 0, 1024, 600));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.complete());
        TrendChart& c = *dialog.chart;
        const QRectF area = c.plotArea(TrendChart::Pressure);
        const QPointF pointer(area.left() + area.width() * 0.6, area.top() + 5);
        QMouseEvent move(QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(c.view(TrendChart::Pressure), &move);
        const auto marker = c.hoverMarker(TrendChart::Pressure);
        QVERIFY(marker);
        // The reading named in the read-out, where the line draws it.
        const double t = c.range().first + (pointer.x() - area.left()) / area.width() * (c.range().second - c.range().first);
        const QString text = c.hoverText(TrendChart::Pressure, t);
        const QDateTime when = QDateTime::fromString(text.left(19), "yyyy-MM-dd HH:mm:ss");
        const double value = text.section(' ', 3, 3).toDouble();
        const QPointF expected = c.position(TrendChart::Pressure, static_cast<double>(when.toSecsSinceEpoch()), value);
        QVERIFY(std::abs(marker->x() - expected.x()) < 1.5);
        QVERIFY(std::abs(marker->y() - expected.y()) < area.height() * 0.01 + 1);  // the value as shown, 2 decimals
        const QRect box = c.hoverBox(TrendChart::Pressure);
        QVERIFY(area.contains(box));
        const double distance = std::hypot(box.center().x() - marker->x(), box.center().y() - marker->y());
        QVERIFY2(distance < box.width() / 2.0 + 30, qPrintable(QString::number(distance)));
        QVERIFY(!c.hoverMarker(TrendChart::Level));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(c.view(TrendChart::Pressure), &leave);
        QVERIFY(!c.hoverMarker(TrendChart::Pressure));
    }

    // A view whose pixel columns span an hour or more draws the hourly extremes, with the value
    // axis and marks the readings give; a narrower one draws the readings. A gauge whose older
    // history is not yet summarised draws its wide views from the readings.
    void wideViewsDrawTheHourlyExtremes() {
        for (const bool summarised : {true, false}) {
            test::PageFixture f;
            f.position("TANK0001", "0100282");
            f.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.9"}});
            // 120 days every 5 minutes, one reading in 5,000 abnormal (stored so: the summary is kept
            // as readings are inserted).
            f.base.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < 34560)"
                        " INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
                        " temperature_status, cnt, time, create_time) SELECT '201', 50 + i % 13, 0,"
                        " CASE WHEN i % 5000 = 17 THEN 0.95 ELSE round(0.2 + i * 0.00002, 3) END,"
                        " CASE WHEN i % 5000 = 17 THEN 2 ELSE 0 END, -150 + i % 7, 0, i, " +
                        std::to_string(f.now) + " - (34559 - i) * 300, 0 FROM k");
            if (!summarised) f.base.exec("UPDATE his_summary_from SET hour = 9e9, gauge = NULL");
            ManualClock clock(static_cast<double>(f.now));
            TrendDialog dialog(f.host, "0100282", clock);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTRY_VERIFY(dialog.complete());
            TrendChart& c = *dialog.chart;
            QTest::mouseClick(c.period_buttons[3], Qt::LeftButton);
            for (int p = 0; p < TrendChart::kPanes; ++p) QCOMPARE(c.fromSummary(p), summarised);
            const auto wide = c.valueRange(TrendChart::Pressure);
            const int wideMarks = c.markCount(TrendChart::Pressure);
            QCOMPARE(wideMarks, 7);  // 34,560 readings, one abnormal in 5,000
            QVERIFY(!c.hoverText(TrendChart::Pressure, f.now - 50 * 86400).isEmpty());
            // The same range from the readings alone gives the same value axis.
            TrendChart plain;
            plain.resize(c.size());
            plain.show();
            const TrendQuery q(f.base.dbPath(), *f.base.errorLog);
            const double inf = std::numeric_limits<double>::infinity();
            plain.setData(*q.readings("201", -inf, inf), *q.gaugeAt("0100282"), static_cast<double>(f.now));
            plain.setRange(c.range().first, c.range().second);
            QVERIFY(!plain.fromSummary(TrendChart::Pressure));
            QCOMPARE(plain.valueRange(TrendChart::Pressure), wide);
            QCOMPARE(c.period_buttons[0]->isChecked(), false);
            QTest::mouseClick(c.period_buttons[0], Qt::LeftButton);
            QVERIFY(!c.fromSummary(TrendChart::Pressure));
        }
    }

    // The wheel zooms around the pointer, dragging pans, a double click returns to the period;
    // the periods set their ranges; what is drawn stays near two points per pixel column.
    void zoomPanAndPeriods() {
        test::PageFixture f;
        f.position("TANK0001", "0100282");
        f.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.6"}});
        const long long now = f.now;
        rising(f.base, "201", now, 40 * 288, 0.2, 0.01);  // 40 days
        ManualClock clock(static_cast<double>(now));
        TrendDialog dialog(f.host, "0100282", clock);
        QCOMPARE(dialog.chart->range(), std::make_pair(double(now - 86400), double(now)));  // opens on 24 h
        QVERIFY(!dialog.complete());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.complete());  // then the whole history, the range kept
        QCOMPARE(dialog.chart->range(), std::make_pair(double(now - 86400), double(now)));
        TrendChart& c = *dialog.chart;

        struct Period {
            int button;
            double span;
        };
        for (const Period& p : {Period{1, 7 * 86400.0}, Period{2, 30 * 86400.0}, Period{3, 40 * 86400.0 - 300}}) {
            QTest::mouseClick(c.period_buttons[p.button], Qt::LeftButton);
            QCOMPARE(c.range().second - c.range().first, p.span);
            const int width = static_cast<int>(c.plotArea(TrendChart::Pressure).width());
            QVERIFY(c.drawnPoints(TrendChart::Pressure) <= 2 * width + 2);
            QVERIFY(c.drawnPoints(TrendChart::Pressure) > width / 2);
        }
        QTest::mouseClick(c.period_buttons[1], Qt::LeftButton);
        const auto week = c.range();

        QWidget* v = c.view(TrendChart::Pressure);
        const QRectF area = c.plotArea(TrendChart::Pressure);
        const QPoint mid(static_cast<int>(area.center().x()), static_cast<int>(area.center().y()));
        QWheelEvent in(QPointF(mid), v->mapToGlobal(mid), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &in);
        const auto zoomed = c.range();
        QVERIFY(zoomed.second - zoomed.first < 0.9 * (week.second - week.first));
        QVERIFY(std::abs((zoomed.first + zoomed.second) / 2 - (week.first + week.second) / 2) < 3600);

        QTest::mousePress(v, Qt::LeftButton, {}, mid);
        QMouseEvent move(QEvent::MouseMove, QPointF(mid + QPoint(100, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v, &move);
        QTest::mouseRelease(v, Qt::LeftButton, {}, mid + QPoint(100, 0));
        const auto panned = c.range();
        QVERIFY(panned.first < zoomed.first);  // dragged right: earlier readings come into view
        QCOMPARE(panned.second - panned.first, zoomed.second - zoomed.first);

        QTest::mouseDClick(v, Qt::LeftButton, {}, mid);
        QCOMPARE(c.range(), week);
    }

    // The new controls carry accessible names, and the trend chart opens from the history dialog
    // and from the dashboard's detail panel for the position shown.
    void reachableAndNamed() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82", "40");
        base.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.65"}});
        OpenSpy spy;
        test::Dashboard d(base);
        QVERIFY(d.index.trend_btn && d.index.holding_label);
        QVERIFY(!d.index.trend_btn->accessibleName().isEmpty());
        QVERIFY(!d.index.holding_label->accessibleName().isEmpty());
        QCOMPARE(d.index.holding_label->text(), holdingCaption() + "-");  // no readings yet
        QTest::mouseClick(d.index.trend_btn, Qt::LeftButton);

        test::TestHost host(base);
        HistoryList history(host, Record{{"device", "010:02:82"}});
        QVERIFY(!history.trend_button->accessibleName().isEmpty());
        QTest::mouseClick(history.trend_button, Qt::LeftButton);
        QCOMPARE(spy.positions, (std::vector<std::string>{"010:02:82", "0100282"}));

        ManualClock clock(ConsoleBase::NOW);
        TrendDialog dialog(host, "0100282", clock);
        std::vector<QWidget*> controls = {dialog.close_button, dialog.holding_label};
        for (QPushButton* b : dialog.chart->period_buttons) controls.push_back(b);
        for (int p = 0; p < TrendChart::kPanes; ++p) controls.push_back(dialog.chart->view(p));
        for (QWidget* w : controls) QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
    }

    // A tank 4 days from its high threshold: the panel and the device list show the prediction,
    // and the watch raises one notice with its own code, one pop-up, no light and no change to the
    // gauge's own alarm state.
    void holdingPredictionAndNotice() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82", "40");
        base.position("TANK0002", "010", "04", "82", "40");
        base.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.65"}});
        base.gauge("202", "TANK0002", {{"pressure_alarm", "0.1,0.65"}});
        const long long now = ConsoleBase::NOW;
        rising(base, "201", now, 864, 0.30, 0.05);  // 0.45 MPa now, 0.2 MPa below at 0.05 a day
        rising(base, "202", now, 864, 0.30, 0.01);  // 30 days left

        test::Dashboard d(base);
        d.index.select_device = "010:02:82";
        d.index.right_down_value();
        QVERIFY2(d.index.holding_label->text().startsWith(holdingCaption() + "4.0 ("),
                 qPrintable(d.index.holding_label->text()));
        QCOMPARE(d.index.days_label->text(), QString::fromUtf8("罐箱剩余维持时间(天)：90"));

        std::vector<std::vector<HoldingNotice>> popups;
        const auto savedPopup = HoldingWatch::popup;
        HoldingWatch::popup = [&](QWidget*, const std::vector<HoldingNotice>& fresh) { popups.push_back(fresh); };
        ManualClock clock(static_cast<double>(now));
        test::TestHost host(base);
        HoldingWatch watch(host, clock);
        HoldingNoticeStrip strip;
        watch.strip = &strip;
        watch.runRound();
        watch.runRound();  // the same gauges again: no second pop-up
        HoldingWatch::popup = savedPopup;

        QCOMPARE(popups.size(), std::size_t(1));
        QCOMPARE(popups[0].size(), std::size_t(1));
        QCOMPARE(popups[0][0].gauge.product_id, std::string("201"));
        QVERIFY(HoldingWatch::popupText(popups[0]).contains(QString::number(HOLDING_NOTICE_CODE)));
        QCOMPARE(strip.lines.size(), std::size_t(1));
        QVERIFY(strip.lines[0]->text().startsWith(QStringLiteral("[900] 箱位号 0100282")));
        QVERIFY(!strip.isHidden());
        QVERIFY(watch.prediction("202") && watch.prediction("202")->days > 25);
        QVERIFY(!host.que().tryTake());  // the light is left to the gauges' alarms
        SQLConn conn(base.dbPath(), *base.errorLog);
        QCOMPARE(conn.is_alarm(), std::optional<long long>(0));

        QTest::mouseClick(strip.ack_buttons[0], Qt::LeftButton);  // not wired: the main window does it
        watch.acknowledge("201");
        QVERIFY(strip.lines.empty());
        QVERIFY(strip.isHidden());
    }

    // With holding_warn_light = 1 the notice orders the light on, and its acknowledgement orders
    // it off again when no gauge alarm waits.
    void holdingNoticeLightWhenAsked() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82", "40");
        base.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.65"}});
        base.config.setAndWrite("DEFAULT", "holding_warn_light", 1);
        rising(base, "201", ConsoleBase::NOW, 864, 0.30, 0.05);
        const auto savedPopup = HoldingWatch::popup;
        HoldingWatch::popup = nullptr;
        ManualClock clock(ConsoleBase::NOW);
        test::TestHost host(base);
        HoldingWatch watch(host, clock);
        watch.runRound();
        HoldingWatch::popup = savedPopup;
        QCOMPARE(host.que().tryTake(), std::optional<Record>(Record{{"alarm", 1}}));
        watch.acknowledge("201");
        QCOMPARE(host.que().tryTake(), std::optional<Record>(Record{{"alarm", 0}}));
    }

    // The device list's last column: the prediction of each listed position.
    void deviceListColumn() {
        test::PageFixture f;
        f.position("TANK0001", "0100282");
        f.gauge("201", "TANK0001", {{"pressure_alarm", "0.1,0.65"}});
        rising(f.base, "201", f.now, 864, 0.30, 0.05);
        DeviceList page(f.host, &f.container);
        page.initUI();
        QCOMPARE(page.table->horizontalHeaderItem(7)->text(), QStringLiteral("预计维持时间(天)"));
        QVERIFY2(page.table->item(0, 7)->text().startsWith("4.0 ("), qPrintable(page.table->item(0, 7)->text()));
    }

    // For the console's end-to-end test under Xvfb: the dialog at 1024 × 600 with the chart of a
    // month of readings (a venting, a gap, alarms and a sensor fault) and the pointer on the
    // pressure pane, saved as trend-dialog-1024x600.png into $TANKGATE_ARTIFACTS. Skipped without
    // that folder.
    void saveScreenshot() {
        const QString dir = qEnvironmentVariable("TANKGATE_ARTIFACTS");
        if (dir.isEmpty()) QSKIP("TANKGATE_ARTIFACTS not set");
        test::PageFixture f;
        month(f);
        ManualClock clock(static_cast<double>(f.now));
        TrendDialog dialog(f.host, "0100282", clock);
        dialog.fitTo(QRect(0, 0, 1024, 600));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.complete());
        QTest::mouseClick(dialog.chart->period_buttons[2], Qt::LeftButton);
        QWidget* v = dialog.chart->view(TrendChart::Pressure);
        const QRectF area = dialog.chart->plotArea(TrendChart::Pressure);
        const QPoint at(static_cast<int>(area.left() + area.width() * 0.7), static_cast<int>(area.center().y()));
        QMouseEvent move(QEvent::MouseMove, QPointF(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(v, &move);
        QDir().mkpath(dir);
        QVERIFY(dialog.grab().save(dir + "/trend-dialog-1024x600.png"));
    }
};

QTEST_MAIN(TrendTest)
#include "trend_test.moc"

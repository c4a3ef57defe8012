// The trend chart, the predicted holding time in the console and its notice, on real SQLite files
// and real widgets.
#include <QLabel>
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
            const int width = static_cast<int>(c.view(TrendChart::Pressure)->chart()->plotArea().width());
            QVERIFY(c.drawnPoints(TrendChart::Pressure) <= 2 * width + 2);
            QVERIFY(c.drawnPoints(TrendChart::Pressure) > width / 2);
        }
        QTest::mouseClick(c.period_buttons[1], Qt::LeftButton);
        const auto week = c.range();

        QtCharts::QChartView* v = c.view(TrendChart::Pressure);
        const QRectF area = v->chart()->plotArea();
        const QPoint mid(static_cast<int>(area.center().x()), static_cast<int>(area.center().y()));
        QWheelEvent in(QPointF(mid), v->mapToGlobal(mid), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(v->viewport(), &in);
        const auto zoomed = c.range();
        QVERIFY(zoomed.second - zoomed.first < 0.9 * (week.second - week.first));
        QVERIFY(std::abs((zoomed.first + zoomed.second) / 2 - (week.first + week.second) / 2) < 3600);

        QTest::mousePress(v->viewport(), Qt::LeftButton, {}, mid);
        QMouseEvent move(QEvent::MouseMove, QPointF(mid + QPoint(100, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &move);
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, mid + QPoint(100, 0));
        const auto panned = c.range();
        QVERIFY(panned.first < zoomed.first);  // dragged right: earlier readings come into view
        QCOMPARE(panned.second - panned.first, zoomed.second - zoomed.first);

        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, mid);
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

    // For the console's end-to-end test under Xvfb: the chart of a month of readings (a venting,
    // a gap, alarms and a sensor fault) with the pointer on the pressure pane, saved as
    // trend-chart.png into $TANKGATE_ARTIFACTS. Skipped without that folder.
    void saveScreenshot() {
        const QString dir = qEnvironmentVariable("TANKGATE_ARTIFACTS");
        if (dir.isEmpty()) QSKIP("TANKGATE_ARTIFACTS not set");
        test::PageFixture f;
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
        ManualClock clock(static_cast<double>(now));
        TrendDialog dialog(f.host, "0100282", clock);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.complete());
        QTest::mouseClick(dialog.chart->period_buttons[2], Qt::LeftButton);
        QtCharts::QChartView* v = dialog.chart->view(TrendChart::Pressure);
        const QRectF area = v->chart()->plotArea();
        const QPoint at(static_cast<int>(area.left() + area.width() * 0.7), static_cast<int>(area.center().y()));
        QMouseEvent move(QEvent::MouseMove, QPointF(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &move);
        QTest::qWait(300);
        QDir().mkpath(dir);
        QVERIFY(dialog.grab().save(dir + "/trend-chart.png"));
    }
};

QTEST_MAIN(TrendTest)
#include "trend_test.moc"

// A full ship on the dashboard: 25 bays of 40 positions (1,000 gauges) in the main window at
// 1024 × 600 and 1920 × 1080. Every bay is reachable in the bay list, every position of a bay in
// its grid, and the detail panel keeps its texts whole.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QtTest>

#include "console/dashboard/index.h"
#include "console/main/main_window.h"
#include "console_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// 25 bays 001, 003 ... 049, each of rows 01 to 10 and tiers 82 to 88, one gauge at each.
void fullShip(ConsoleBase& base) {
    base.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)"
        " INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
        " SELECT printf('VRNU%07d', i), printf('%03d%02d%02d', (i / 40) * 2 + 1, i % 10 + 1, ((i % 40) / 10) * 2 + 82),"
        " '40', printf('%03d', (i / 40) * 2 + 1), printf('%02d', i % 10 + 1), printf('%02d', ((i % 40) / 10) * 2 + 82)"
        " FROM n");
    base.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)"
        " INSERT INTO realtime_data (product_id, device_name, vessol_no, percent, pressure, temperature, signal,"
        " percent_status, pressure_status, temperature_status, percent_confirm, pressure_confirm, temperature_confirm,"
        " update_time, dataup_interval, pressure_alarm, temperature_alarm, liquid_alarm)"
        " SELECT '20' || (100000 + i), printf('VRNU%07d', i), printf('T%05d', i), 50.5, 0.45, -150.5, 21,"
        " 0, CASE WHEN i % 37 = 0 THEN 2 ELSE 0 END, 0, 0, CASE WHEN i % 37 = 0 THEN 1 ELSE 0 END, 0, " +
        std::to_string(ConsoleBase::NOW - 60) + ", 300, '0.10,0.65', '-196.5,-120.5', '5.5,95.5' FROM n");
}

bool wholeOnScreen(QWidget* w) { return w->isVisible() && w->visibleRegion().boundingRect() == w->rect(); }

}  // namespace

class FullShipTest : public QObject {
    Q_OBJECT
private slots:
    void everyBayAndPositionReachable_data() {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1024x600") << QSize(1024, 600);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void everyBayAndPositionReachable() {
        QFETCH(QSize, screen);
        ConsoleBase base;
        fullShip(base);
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        w.setWindowState(Qt::WindowNoState);
        w.resize(screen);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
        Index& i = *w.index_ui;
        QCOMPARE(w.size(), screen);  // nothing asks for more than the screen
        QCOMPARE(i.button_list.size(), std::size_t(25));
        QVERIFY(i.bay_scroll);

        // Every bay button can be brought into view and chosen.
        for (const auto& [name, button] : i.button_list) {
            i.bay_scroll->ensureWidgetVisible(button, 0, 0);
            QApplication::processEvents();
            QVERIFY2(wholeOnScreen(button), name.c_str());
        }
        i.button_list.at("049")->click();
        QApplication::processEvents();
        QCOMPARE(i.select_row, std::string("049"));
        QCOMPARE(i.item_row_list.size(), std::size_t(40));

        // Every position of the bay can be brought into view in its table.
        for (QTableWidget* t : {i.left_table, i.right_table}) {
            for (int r = 0; r < t->rowCount(); ++r) {
                for (int c = 0; c < t->columnCount(); ++c) {
                    QWidget* holder = t->cellWidget(r, c);
                    if (!holder) continue;
                    t->scrollTo(t->model()->index(r, c));
                    QApplication::processEvents();
                    auto* cell = holder->findChild<QPushButton*>();
                    QVERIFY2(wholeOnScreen(cell), qPrintable(cell->accessibleName()));
                }
            }
        }

        // The detail panel of a position keeps every text whole, not cut to its captions.
        i.item_row_list.begin()->second.button->click();
        QApplication::processEvents();
        QVERIFY(!i.panel->isHidden());
        for (QLabel* l : i.panel->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(&w) || l->text().isEmpty()) continue;
            QVERIFY2(wholeOnScreen(l), qPrintable(l->text()));
            QVERIFY2(l->contentsRect().height() >= l->fontMetrics().height(), qPrintable(l->text()));
        }
        if (const QString dir = qEnvironmentVariable("TANKGATE_ARTIFACTS"); !dir.isEmpty()) {
            w.grab().save(dir + QStringLiteral("/full-ship-%1x%2.png").arg(screen.width()).arg(screen.height()));
        }
    }
};

QTEST_MAIN(FullShipTest)
#include "full_ship_test.moc"

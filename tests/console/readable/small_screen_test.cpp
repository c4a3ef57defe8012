// The main window on a small panel screen (1024 × 600) and a large one, offscreen with the
// delivered style sheets: the texts an operator reads first (header, summary, bay list, grid
// headers, detail panel with its reading times and thresholds) must fit the room they are given.
#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

#include "console/look/accessibility.h"
#include "console/dashboard/index.h"
#include "console/main/main_window.h"
#include "console/dialogs/message_box.h"
#include "clipping.h"
#include "console_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::Clipped;
using test::ConsoleBase;
using test::clippedTexts;
using test::describe;

class SmallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void keyTextsFit_data() {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1024x600") << QSize(1024, 600);
        QTest::newRow("1366x768") << QSize(1366, 768);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void keyTextsFit() {
        QFETCH(QSize, screen);
        ConsoleBase base;
        // A bay of eight rows (four a side) and four tiers, every position with a gauge.
        int id = 2001;
        for (const char* row : {"01", "02", "03", "04", "05", "06", "07", "08"}) {
            for (const char* tier : {"82", "84", "86", "88"}) {
                const std::string name = "TANK" + std::to_string(id);
                base.position(name, "010", row, tier, "40");
                base.gauge(std::to_string(id), name,
                           {{"pressure_alarm", "0.10,0.65"}, {"temperature_alarm", "-196.5,-120.5"},
                            {"liquid_alarm", "5.5,95.5"}, {"last_fill_time", ConsoleBase::NOW - 86400}});
                ++id;
            }
        }
        base.position("TANK9999", "012", "01", "82");
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        w.setWindowState(Qt::WindowNoState);
        w.resize(screen);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
        if (const QByteArray dump = qgetenv("TANKGATE_CONTRAST_DUMP"); !dump.isEmpty()) {
            w.grab().save(QString::fromLocal8Bit(dump) + QStringLiteral("/main-%1x%2.png").arg(screen.width()).arg(screen.height()));
        }
        QCOMPARE(w.size(), screen);  // the window fits the screen: nothing asks for more
        Index& i = *w.index_ui;
        QVERIFY(!i.panel->isHidden());
        // The key texts are among those checked.
        QCOMPARE(i.percent_time->text(),
                 QDateTime::fromSecsSinceEpoch(ConsoleBase::NOW - 60).toString("yyyy-MM-dd HH:mm:ss"));
        const QList<Clipped> clipped = clippedTexts(&w);
        QVERIFY2(clipped.isEmpty(), qPrintable(describe(clipped)));
    }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"

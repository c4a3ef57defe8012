// The dashboard's detail panel of the selected position.
#include <QtTest>

#include "dashboard_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;
using test::Dashboard;

class DetailPanelTest : public QObject {
    Q_OBJECT
private slots:
    void remainingHoldingDays() {
        const long long now = ConsoleBase::NOW;
        struct Case {
            Value filled;
            long long days;
        };
        const Case cases[] = {
            {nullptr, 90}, {"", 90}, {now, 90}, {now - 1800, 89}, {now - 86400, 89},
            {now - 86401, 88}, {now - 100 * 86400, -10},
        };
        for (const Case& c : cases) QCOMPARE(Index::remainingDays(c.filled, now), c.days);
    }

    void filledPanel() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82", "40");
        base.gauge("201", "TANK0001",
                   {{"last_fill_time", ConsoleBase::NOW - 1800},
                    {"media", 1},
                    {"pressure_alarm", "0.1,0.65"},
                    {"temperature_alarm", nullptr},
                    {"liquid_alarm", "5,95"},
                    {"pressure", 1.0},
                    {"pressure_status", 4}});
        Dashboard d(base);
        const Index& i = d.index;
        QVERIFY(!i.panel->isHidden());
        QCOMPARE(i.name_label->text(), QString("TANK0001"));
        QCOMPARE(i.days_label->text(), QString::fromUtf8("罐箱剩余维持时间(天)：89"));
        QCOMPARE(i.signal_btn->text(), QString("21"));
        QCOMPARE(i.position_value->text(), QString("0100282"));
        QCOMPARE(i.percent_value->text(), QString("50.5"));
        QCOMPARE(i.pressure_value->text(), QString("1.0"));
        QCOMPARE(i.temperature_value->text(), QString("-150.5"));
        QCOMPARE(i.percent_time->text(),
                 QDateTime::fromSecsSinceEpoch(ConsoleBase::NOW - 60).toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(i.model_value->text(), QString("40"));
        QCOMPARE(i.media_value->text(), QString("N2"));
        const char* thresholds[6] = {"压力低报警 MPa：0.1", "压力高报警 MPa：0.65", "温度低报警 ℃：",
                                     "温度高报警 ℃：",       "液位低报警 %：5",       "液位高报警 %：95"};
        for (int k = 0; k < 6; ++k) QCOMPARE(i.threshold[k]->text(), QString::fromUtf8(thresholds[k]));

        QTest::mouseClick(i.history_btn, Qt::LeftButton);
        QCOMPARE(d.host.opened.size(), std::size_t(1));
        QCOMPARE(d.host.opened[0].first, std::string("history"));
        QCOMPARE(d.host.opened[0].second.get("device"), Value("010:02:82"));
    }

    void statusColoursAndMissingTimes() {
        // Level status 132: drawn white in the panel (a normal code), shown "-" (a fault code),
        // while the grid counts the position as an alarm.
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        base.gauge("201", "TANK0001", {{"percent_status", 132}, {"pressure_status", 2}, {"update_time", nullptr},
                                       {"media", 12}, {"dataup_interval", 300}});
        Dashboard d(base);
        const Index& i = d.index;
        QVERIFY(i.percent_value->styleSheet().contains("color:white;"));
        QCOMPARE(i.percent_value->text(), QString("-"));
        QVERIFY(i.pressure_value->styleSheet().contains("color:red;"));
        QVERIFY(i.temperature_value->styleSheet().contains("color:white;"));
        QCOMPARE(i.percent_time->text(), QString());
        QCOMPARE(i.media_value->text(), QString("-"));

        ConsoleBase current;
        current.position("TANK0001", "010", "02", "82");
        current.gauge("201", "TANK0001", {{"percent_status", 132}});
        Dashboard grid(current);
        QCOMPARE(grid.button("0282")->styleSheet(), QString("background:red;border:2px solid white;"));
        QVERIFY(grid.index.percent_value->styleSheet().contains("color:white;"));
    }

    void positionWithoutAGaugeHidesThePanel() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        base.position("NOGAUGE", "010", "04", "82");
        base.gauge("201", "TANK0001");
        Dashboard d(base);
        QCOMPARE(d.index.select_device, std::string("010:04:82"));
        QVERIFY(d.index.panel->isHidden());
        QTest::mouseClick(d.button("0282"), Qt::LeftButton);
        QVERIFY(!d.index.panel->isHidden());
        QTest::mouseClick(d.button("0482"), Qt::LeftButton);
        QVERIFY(d.index.panel->isHidden());
    }
};

QTEST_MAIN(DetailPanelTest)
#include "detail_panel_test.moc"

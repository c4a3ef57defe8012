// The alarm pop-up and the list of open pop-ups in DATA alarm_alert_number.
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "console/alerts/alert_dialog.h"
#include "console_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

class AlertDialogTest : public QObject {
    Q_OBJECT

    static Record alarm(const std::string& pid) {
        return {{"pid", pid},
                {"boat_position_no", "0100282"},
                {"vessol_no", "TANK0001"},
                {"alarm_message", "压力高 报警"},
                {"time", 1700000000}};
    }
    static std::string open(ConsoleBase& base) {
        // What the next start would read: the file, not only the store in memory.
        ConfigStore reread;
        reread.load(base.configPath());
        return reread.get("DATA", "alarm_alert_number");
    }

private slots:
    void firstAlertIsTheBareProductId() {
        ConsoleBase base;
        AlertDialog d(alarm("2012345678"), base.config, base.alarmQueue, *base.errorLog);
        QCOMPARE(open(base), std::string("2012345678"));
        QCOMPARE(d.windowTitle(), QString::fromUtf8("报警提示"));
        QCOMPARE(d.alarm_label->text(), QString::fromUtf8("箱位号  0100282    压力高 报警"));
        QCOMPARE(d.vessol_label->text(), QString::fromUtf8("设备名称  TANK0001"));
        QCOMPARE(d.time_label->text(),
                 QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(d.size(), QSize(300, 200));
        QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
    }

    void confirmingTakesEachIdOutInAnyOrder() {
        ConsoleBase base;
        std::unique_ptr<AlertDialog> d[3];
        const char* ids[3] = {"201", "202", "203"};
        for (int i = 0; i < 3; ++i) {
            d[i] = std::make_unique<AlertDialog>(alarm(ids[i]), base.config, base.alarmQueue, *base.errorLog);
            d[i]->show();
        }
        QCOMPARE(open(base), std::string("201,202,203"));
        struct Step {
            int confirm;
            const char* left;
        };
        for (const Step& s : {Step{1, "201,203"}, Step{0, "203"}, Step{2, ""}}) {
            QTest::mouseClick(d[s.confirm]->confirm_btn, Qt::LeftButton);
            QCOMPARE(open(base), std::string(s.left));
            QVERIFY(!d[s.confirm]->isVisible());
        }
    }

    void escapeAndCloseDismissAsConfirmDoes() {
        ConsoleBase base;
        AlertDialog escaped(alarm("201"), base.config, base.alarmQueue, *base.errorLog);
        AlertDialog closed(alarm("202"), base.config, base.alarmQueue, *base.errorLog);
        escaped.show();
        closed.show();
        QTest::keyClick(&escaped, Qt::Key_Escape);
        QVERIFY(!escaped.isVisible());
        QCOMPARE(open(base), std::string("202"));
        closed.close();
        QVERIFY(!closed.isVisible());
        QCOMPARE(open(base), std::string());
    }

    void anIdNoLongerListedStillClosesAndIsLogged() {
        ConsoleBase base;
        AlertDialog d(alarm("201"), base.config, base.alarmQueue, *base.errorLog);
        d.show();
        base.config.setAndWrite("DATA", "alarm_alert_number", "202");
        const auto before = base.errorLines().size();
        d.close_alert("201");
        QVERIFY(!d.isVisible());
        QCOMPARE(open(base), std::string("202"));
        QCOMPARE(base.errorLines().size(), before + 1);
    }
};

QTEST_MAIN(AlertDialogTest)
#include "alert_dialog_test.moc"

// The console's smaller details: a shelved alarm drawn apart on the dashboard, whole times in the
// device list on a small screen, readable texts of our own colours (the bay list's header, the
// alarm list's "全部确认", the grid's cells), and no style sheet the style parser refuses.
#include <QFileDialog>
#include <QHeaderView>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "../dashboard/dashboard_fixture.h"
#include "console/dashboard/index.h"
#include "console/dialogs/about_dialog.h"
#include "console/dialogs/setting_dialog.h"
#include "console/main/main_window.h"
#include "console/pages/alarm_list.h"
#include "console/pages/device_list.h"
#include "console/pages/history_list.h"
#include "console_fixture.h"
#include "contrast.h"
#include "storage/alarm_trail.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// Bay 010: four positions, one in alarm on a shelved quantity, one in alarm, two normal.
void bay(ConsoleBase& base) {
    const struct {
        const char* row;
        int pressureStatus;
    } cells[] = {{"02", 2}, {"04", 2}, {"01", 0}, {"03", 0}};
    int id = 201;
    for (const auto& c : cells) {
        const std::string name = "TANK" + std::to_string(id);
        base.position(name, "010", c.row, "82", "40");
        base.gauge(std::to_string(id), name, {{"pressure_status", c.pressureStatus}, {"pressure_confirm", c.pressureStatus ? 1 : 0}});
        ++id;
    }
    AlarmTrail trail(base.dbPath(), *base.errorLog);
    QVERIFY(trail.shelve("201", "pressure", 8, {"op", ""}, ConsoleBase::NOW));
}

QStringList messages;
void keep(QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; }

}  // namespace

class DetailsTest : public QObject {
    Q_OBJECT
private slots:
    // A shelved alarm is drawn amber, not the plain red of an alarm that waits, and a reader
    // hears it shelved.
    void aShelvedAlarmLooksApart() {
        ConsoleBase base;
        bay(base);
        test::Dashboard d(base);
        d.index.updateViewData();
        QPushButton* shelved = d.button("0282");
        QPushButton* alarm = d.button("0482");
        QVERIFY(shelved && alarm);
        QVERIFY2(shelved->styleSheet().contains("#e0a030"), qPrintable(shelved->styleSheet()));
        QVERIFY(alarm->styleSheet().contains("background:red"));
        QVERIFY(shelved->accessibleDescription().startsWith(QStringLiteral("报警(已搁置)")));
        QVERIFY(alarm->accessibleDescription().startsWith(QStringLiteral("报警")));
        QVERIFY(!alarm->accessibleDescription().contains(QStringLiteral("搁置")));
    }

    // At 1024 × 600 the device list shows its times whole; the bay list's header, the grid's
    // cells and "全部确认" stand at 4.5:1 at least.
    void smallScreenTimesAndOurColours() {
        ConsoleBase base;
        bay(base);
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        w.setWindowState(Qt::WindowNoState);
        w.resize(1024, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();

        auto below = [&](const QStringList& texts) {
            QStringList bad;
            for (const QString& line : test::unreadable(&w, 4.5))
                for (const QString& t : texts)
                    if (line.contains("\"" + t + "\"")) bad << line;
            return bad;
        };
        QStringList bad = below({QStringLiteral("舱号(Bay No.)"), QStringLiteral("82")});
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));

        w.display(2);
        QApplication::processEvents();
        bad = below({QStringLiteral("全部确认")});
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));

        w.display(1);
        QApplication::processEvents();
        QTableWidget* t = w.device_ui->table;
        int time = -1;
        for (int c = 0; c < t->columnCount(); ++c)
            if (t->horizontalHeaderItem(c)->text() == QStringLiteral("时间")) time = c;
        QVERIFY(time >= 0 && t->rowCount() > 0);
        const QString text = t->item(0, time)->text();
        QVERIFY(!text.isEmpty());
        QVERIFY2(t->fontMetrics().horizontalAdvance(text) + 6 <= t->columnWidth(time),
                 qPrintable(QString("%1 in %2 px").arg(text).arg(t->columnWidth(time))));
    }

    // The file chooser of the position upload: its buttons read Chinese, not Qt's English.
    void theChooserSpeaksChinese() {
        const auto chooser = SettingDialog::makeChooser(nullptr, QStringLiteral("选择一个xlsx文件"), QStringLiteral("./"),
                                                        QStringLiteral("Csv(*.csv)"));
        chooser->show();
        QApplication::processEvents();
        QStringList texts;
        for (QPushButton* b : chooser->findChildren<QPushButton*>())
            if (b->isVisible() && !b->text().isEmpty()) texts << b->text();
        QVERIFY(texts.contains(QStringLiteral("打开")) && texts.contains(QStringLiteral("取消")));
        for (const QString& t : texts) QVERIFY2(!t.contains(QRegularExpression("[A-Za-z]")), qPrintable(t));
    }

    // The window, its pages and its dialogs carry no style the style parser refuses (such as
    // "cursor", which Qt style sheets do not know): nothing of that kind reaches stderr.
    void noRefusedStyleProperties() {
        ConsoleBase base;
        bay(base);
        ManualClock clock(ConsoleBase::NOW);
        messages.clear();
        const QtMessageHandler before = qInstallMessageHandler(keep);
        {
            Main w(*base.errorLog, base.config, base.alarmQueue, clock);
            w.show();
            for (int page = 0; page < 5; ++page) w.display(page);
            AboutDialog about(w, &w);
            about.show();
            HistoryList history(w, Record{{"device", "010:02:82"}}, &w);
            history.show();
            SettingDialog setting(w, &w);
            setting.show();
            QApplication::processEvents();
        }
        qInstallMessageHandler(before);
        QStringList refused;
        for (const QString& m : messages)
            if (m.contains("Unknown property")) refused << m;
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join('\n')));
    }
};

QTEST_MAIN(DetailsTest)
#include "details_test.moc"

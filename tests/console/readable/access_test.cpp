// The console without the eyes, through Qt's accessibility interfaces (offscreen): labels report
// what they show, the position grid's buttons are reachable and pressable, links open by Enter
// and by the press action; data that looks like markup is shown as typed; a selected position
// that an import removed is let go instead of being asked for on every refresh.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QtTest>

#include "../dashboard/dashboard_fixture.h"
#include "../pages/page_fixture.h"
#include "console/pages/alarm_list.h"
#include "console/dialogs/about_dialog.h"
#include "console/look/accessibility.h"
#include "console/alerts/alert_dialog.h"
#include "console/dialogs/message_box.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;
using test::Dashboard;

namespace {

QAccessibleInterface* iface(QObject* o) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
    if (!i) qFatal("no accessible interface");
    return i;
}
QString described(QObject* o) { return iface(o)->text(QAccessible::Description); }

bool press(QAccessibleInterface* i) {
    QAccessibleActionInterface* a = i->actionInterface();
    if (!a || !a->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
    a->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The texts a reader is given for a label: its name and its description.
bool readsAs(QLabel* label, const QString& shown) {
    QAccessibleInterface* i = iface(label);
    return i->text(QAccessible::Name) == shown || i->text(QAccessible::Description) == shown;
}

}  // namespace

class AccessTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        AboutDialog::setTimer(nullptr);
        AboutDialog::setUrlOpener({});
        MessageBox::setViewer({});
    }

    // Counts and panel values change under fixed names: their descriptions follow them.
    void changingLabelsReadAsShown() {
        ConsoleBase base;
        base.position("TANK0001", "001", "02", "82");
        base.position("TANK0002", "001", "04", "82");
        base.gauge("2001", "TANK0001");
        base.gauge("2002", "TANK0002", {{"pressure", 0.75}, {"pressure_status", 2}});
        Dashboard d(base);
        Index& i = d.index;
        i.click_table_td("0282");
        QCOMPARE(iface(i.alarm_label)->text(QAccessible::Name), QString("报警数量（台）"));
        struct Case {
            QLabel* label;
            QString shown;
        };
        const QList<Case> before = {{i.total_label, "2"},       {i.alarm_label, "1"},      {i.normal_label, "1"},
                                    {i.offline_label, "0"},     {i.percent_value, "50.5"}, {i.pressure_value, "0.45"},
                                    {i.position_value, "0010282"}, {i.name_label, "TANK0001"}};
        for (const Case& c : before) QVERIFY2(readsAs(c.label, c.shown), qPrintable(c.shown + " / " + described(c.label)));

        base.exec("UPDATE realtime_data SET pressure = 0.8, pressure_status = 2 WHERE product_id = '2001'");
        i.updateViewData();
        const QList<Case> after = {{i.alarm_label, "2"}, {i.normal_label, "0"}, {i.pressure_value, "0.8"}};
        for (const Case& c : after) QVERIFY2(readsAs(c.label, c.shown), qPrintable(c.shown + " / " + described(c.label)));
    }

    void aboutResultsReadAsShown() {
        ConsoleBase base;
        test::TestHost host(base);
        test::HeldTimer timer;
        AboutDialog::setTimer(&timer);
        base.config.setAndWrite({{"DATA", "mode", "0"}});
        AboutDialog dialog(host);
        dialog.check_system();
        base.config.setAndWrite({{"DATA", "lora_check_result", "3"}});
        dialog.work_system(1);
        timer.runAll();  // the mode is not confirmed: the first read finds it unchanged
        base.config.setAndWrite({{"DATA", "mode", "1"}});
        timer.runAll();
        QStringList descriptions;
        for (QLabel* l : dialog.findChildren<QLabel*>()) descriptions << described(l);
        QVERIFY2(descriptions.contains("GPS和LoRa故障"), qPrintable(descriptions.join('|')));
        QVERIFY2(descriptions.contains("测试模式已打开"), qPrintable(descriptions.join('|')));
    }

    // The grid's buttons are children of their table, named by position, described by state,
    // and pressing one selects it as a click does.
    void gridButtonsAreReachableAndPressable() {
        ConsoleBase base;
        base.position("TANK0001", "001", "02", "82");
        base.position("TANK0002", "001", "04", "82");
        base.position("TANK0003", "001", "01", "82");
        base.gauge("2001", "TANK0001");
        base.gauge("2002", "TANK0002", {{"pressure", 0.75}, {"pressure_status", 2}});
        Dashboard d(base);
        QAccessibleInterface* even = iface(d.index.left_table);
        QMap<QString, QAccessibleInterface*> byName;
        QStringList cells;
        for (int k = 0; k < even->childCount(); ++k) {
            QAccessibleInterface* c = even->child(k);
            QVERIFY(c && c->isValid());
            QCOMPARE(even->indexOfChild(c), k);
            if (c->role() == QAccessible::Button) byName[c->text(QAccessible::Name)] = c;
            else cells << c->text(QAccessible::Name);
        }
        QCOMPARE(cells, QStringList({"列号(Row No.)", "04", "02", "层号(Tier No.)"}));
        int oddButtons = 0;
        QAccessibleInterface* odd = iface(d.index.right_table);
        for (int k = 0; k < odd->childCount(); ++k) oddButtons += odd->child(k)->role() == QAccessible::Button;
        QCOMPARE(oddButtons, 1);
        QCOMPARE(byName.keys(), QStringList({"0010282", "0010482"}));
        QVERIFY(byName["0010482"]->text(QAccessible::Description).startsWith("报警"));
        QVERIFY(byName["0010282"]->text(QAccessible::Description).startsWith("正常"));
        QCOMPARE(d.index.select_device, std::string("001:04:82"));  // the first position
        QVERIFY(press(byName["0010282"]));  // a press clicks the button (animated: shortly after)
        QTRY_COMPARE(d.index.select_device, std::string("001:02:82"));
        QCOMPARE(byName["0010282"]->text(QAccessible::Description), QString("正常，已选中"));
        QCOMPARE(byName["0010482"]->text(QAccessible::Description), QString("报警"));
    }

    // The count links open their lists by Enter (with the focus) and by the press action.
    void countLinksOpenByKeyboardAndAction() {
        ConsoleBase base;
        base.position("TANK0001", "001", "02", "82");
        base.gauge("2001", "TANK0001");
        Dashboard d(base);
        d.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d.page));
        struct Case {
            QLabel* link;
            int page;
        };
        for (const Case& c : {Case{d.index.alarm_label, 2}, Case{d.index.offline_label, 3}}) {
            QCOMPARE(iface(c.link)->role(), QAccessible::Link);
            d.host.displayed.clear();
            QVERIFY(press(iface(c.link)));
            QCOMPARE(d.host.displayed, std::vector<int>{c.page});
            d.host.displayed.clear();
            QVERIFY(c.link->focusPolicy() & Qt::TabFocus);
            c.link->setFocus();
            QTest::keyClick(c.link, Qt::Key_Return);
            QTest::keyClick(c.link, Qt::Key_Enter);
            QCOMPARE(d.host.displayed, std::vector<int>({c.page, c.page}));
        }
        // A plain count is no link and has nothing to press.
        QCOMPARE(iface(d.index.total_label)->role(), QAccessible::StaticText);
        QVERIFY(!press(iface(d.index.total_label)));
    }

    void vendorLinkOpensByKeyboardAndAction() {
        ConsoleBase base;
        base.config.setAndWrite({{"URL", "vendor_url", "https://vendor.example/a?b=1&c=2"}});
        test::TestHost host(base);
        QList<QUrl> opened;
        AboutDialog::setUrlOpener([&](const QUrl& u) {
            opened << u;
            return true;
        });
        AboutDialog dialog(host);
        auto* link = dialog.findChild<QLabel*>("vendorLink");
        QVERIFY(link);
        QVERIFY(press(iface(link)));
        link->setFocus();
        QTest::keyClick(link, Qt::Key_Return);
        const QUrl vendor("https://vendor.example/a?b=1&c=2");  // as typed: no "&amp;" left
        QCOMPARE(opened, QList<QUrl>({vendor, vendor}));
    }

    // Data that looks like markup shows as the characters it is made of.
    void markupInDataShownAsTyped() {
        ConsoleBase base;
        base.config.setAndWrite({{"DEFAULT", "version", "<b>1.0"}});
        base.position("<b>1234", "<b>", "12", "34", "<i>40");
        base.gauge("2001", "<b>1234");
        Dashboard d(base);
        QVERIFY(!d.index.panel->isHidden());
        struct Case {
            QLabel* label;
            QString text;
        };
        const Record alarm{{"pid", "202001"}, {"boat_position_no", "<b>1234"}, {"vessol_no", "<i>T1</i>"},
                           {"alarm_message", "压力高 报警"}, {"time", ConsoleBase::NOW}};
        AlertDialog alert(alarm, base.config, base.alarmQueue, *base.errorLog);
        test::TestHost host(base);
        AboutDialog about(host);
        QList<Case> cases = {{d.index.name_label, "<b>1234"}, {d.index.position_value, "<b>1234"},
                             {d.index.model_value, "<i>40"}, {alert.vessol_label, "设备名称  <i>T1</i>"},
                             {about.findChild<QLabel*>("version"), "<b>1.0"}};
        for (const Case& c : cases) {
            QVERIFY(c.label);
            QCOMPARE(c.label->text(), c.text);
            // What is drawn: the reader's value is the shown text with any markup taken as such.
            QCOMPARE(iface(c.label)->text(QAccessible::Value), c.text);
        }
        QVERIFY(alert.alarm_label->text().startsWith("箱位号  <b>1234"));
        QCOMPARE(iface(alert.alarm_label)->text(QAccessible::Value), alert.alarm_label->text());

        QString boxText;
        MessageBox::setViewer([&](QMessageBox& box) {
            for (QLabel* l : box.findChildren<QLabel*>()) {
                if (l->text() == box.text()) boxText = shownText(*l);
            }
        });
        MessageBox::warning(nullptr, "消息", "<b>文件</b>");
        QCOMPARE(boxText, QString("<b>文件</b>"));
    }

    // An import that keeps the selected position's bay but not the position: the selection
    // moves to the bay's first position, and refreshes stop asking for the vanished one.
    void selectionLetGoWhenItsPositionIsGone() {
        ConsoleBase base;
        base.position("TANK0001", "001", "02", "82");
        base.position("TANK0002", "001", "04", "82");
        base.gauge("2001", "TANK0001");
        base.gauge("2002", "TANK0002");
        Dashboard d(base);
        d.index.click_table_td("0482");
        QCOMPARE(d.index.select_device, std::string("001:04:82"));
        const auto linesBefore = base.errorLines().size();

        base.exec("DELETE FROM device_position WHERE boat_positio_no = '0010482'");
        d.index.reload_ui();
        for (int k = 0; k < 100; ++k) d.index.updateViewData();

        QCOMPARE(d.index.select_device, std::string("001:02:82"));
        QCOMPARE(d.index.name_label->text(), QString("TANK0001"));
        QCOMPARE(base.errorLines().size(), linesBefore);
    }

    // The alarm list's confirmation buttons are children of its table beside the text cells;
    // pressing a waiting one confirms it as a click does.
    void confirmationButtonsReachable() {
        test::PageFixture f;
        f.position("罐A", "0010101");
        f.gauge("2011", "罐A", {{"percent_status", 1}, {"percent_confirm", 1}});
        AlarmList page(f.host, &f.container);
        page.initUI();
        QAccessibleInterface* table = iface(page.table);
        QAccessibleInterface* waiting = nullptr;
        QStringList cells;
        for (int k = 0; k < table->childCount(); ++k) {
            QAccessibleInterface* c = table->child(k);
            // Each button names its tank: the state, the quantity, the tank container and position.
            if (c->role() == QAccessible::Button && c->text(QAccessible::Name) == "待确认 液位 罐A 0010101") waiting = c;
            if (c->role() == QAccessible::Button && c->text(QAccessible::Name).startsWith("搁置报警"))
                QCOMPARE(c->text(QAccessible::Name), QStringLiteral("搁置报警 罐A 0010101"));
            if (c->role() == QAccessible::Cell) cells << c->text(QAccessible::Description) + "=" + c->text(QAccessible::Name);
        }
        QVERIFY2(cells.contains("罐箱号=罐A"), qPrintable(cells.join('|')));
        QVERIFY(waiting);
        QVERIFY(press(waiting));
        auto stored = [&] {
            auto rows = f.conn.executeQuery("SELECT percent_confirm FROM realtime_data WHERE product_id = '2011'", {});
            return rows && !rows->empty() ? (*rows)[0].get("percent_confirm") : Value();
        };
        QTRY_COMPARE(stored(), Value(2));
    }

    // Boxes are kept for reading only when a test asks: a normal run keeps none.
    void boxesRecordedOnlyWhenAsked() {
        MessageBox::clear();
        MessageBox::setViewer([](QMessageBox&) {});
        for (int k = 0; k < 5; ++k) MessageBox::information(nullptr, "消息", "一");
        QCOMPARE(MessageBox::shown().size(), 0);
        MessageBox::setRecording(true);
        MessageBox::information(nullptr, "消息", "二");
        QCOMPARE(MessageBox::shown().size(), 1);
        MessageBox::clear();
        MessageBox::information(nullptr, "消息", "三");
        QCOMPARE(MessageBox::shown().size(), 0);
    }
};

QTEST_MAIN(AccessTest)
#include "access_test.moc"

// The main window: first page, page switching, the alarm pop-up decision and the two window
// messages through the real window-message layer.
#include <QDateTimeEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QLabel>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <thread>

#include "console/pages/alarm_history_list.h"
#include "console/alerts/alert_dialog.h"
#include "console/dashboard/index.h"
#include "console/main/main_window.h"
#include "console/dialogs/message_box.h"
#include "console_fixture.h"
#include "platform/window_messages.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// Confirms every pop-up as soon as its modal loop runs, keeping its texts.
struct PopUps {
    QStringList texts;
    QStringList vessels;
    void watch(Main& w) {
        QObject::connect(&w, &Main::alertOpened, [this](AlertDialog* d) {
            texts << d->alarm_label->text();
            vessels << d->vessol_label->text();
            QTimer::singleShot(0, d, [d] { d->confirm_btn->click(); });
        });
    }
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Message boxes (the device list's notice at a start without positions) are answered at once.
    void init() {
        MessageBox::clear();
        for (int i = 0; i < 100; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
    }
    void cleanup() { MessageBox::clear(); }

    void emptyPlanStartsOnTheDeviceList() {
        ConsoleBase base;
        ManualClock clock(ConsoleBase::NOW);
        MessageBox::clear();
        MessageBox::setNextAnswer(QMessageBox::Ok);  // the device list's notice
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown()[0].text, QString("未搜索到箱位号，请上传箱位号"));
        MessageBox::clear();
        QCOMPARE(w.windowTitle(), QString("Varno-Cloud"));
        QCOMPARE(w.stack->currentIndex(), 1);
        QVERIFY(!w.home_btn->isHidden());
        QVERIFY(!w.alarm_history_btn->isHidden());
        QVERIFY(w.device_list_btn->isHidden());
        QCOMPARE(w.top_lable->text(), QString::fromUtf8("Varno-Cloud 船载LNG罐柜监测系统"));
        for (QPushButton* b : {w.home_btn, w.alarm_history_btn, w.device_list_btn, w.about_btn})
            QVERIFY(!b->accessibleName().isEmpty());
    }

    void planStartsOnTheDashboardAndDisplaySetsTheButtons() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        QCOMPARE(w.stack->currentIndex(), 0);
        QVERIFY(w.home_btn->isHidden());
        struct Row {
            int page;
            bool home, deviceList, alarmHistory;
        };
        for (const Row& r : {Row{4, true, true, false}, Row{2, true, false, false}, Row{3, true, false, false},
                             Row{1, true, false, true}, Row{0, false, true, true}}) {
            w.display(r.page);
            QCOMPARE(w.stack->currentIndex(), r.page);
            QCOMPARE(!w.home_btn->isHidden(), r.home);
            QCOMPARE(!w.device_list_btn->isHidden(), r.deviceList);
            QCOMPARE(!w.alarm_history_btn->isHidden(), r.alarmHistory);
            QVERIFY(!w.about_btn->isHidden());
        }
        w.display(7);  // no such page: logged, the page stays
        QCOMPARE(w.stack->currentIndex(), 0);
    }

    void historyPeriodIsOneCalendarMonth() {
        struct Case {
            QDateTime now, start;
        };
        const QTime t(14, 5, 9);
        const Case cases[] = {
            {QDateTime(QDate(2027, 3, 31), t), QDateTime(QDate(2027, 2, 28), t)},
            {QDateTime(QDate(2028, 3, 31), t), QDateTime(QDate(2028, 2, 29), t)},
            {QDateTime(QDate(2027, 1, 15), t), QDateTime(QDate(2026, 12, 15), t)},
        };
        for (const Case& c : cases) {
            const auto [start, end] = Main::historyPeriod(c.now);
            QCOMPARE(start, c.start);
            QCOMPARE(end, c.now);
        }
    }

    void missingDataFilesLeaveTheDefaultLook() {
        // A missing style sheet: one error-log line; a missing picture: an empty icon, no line.
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        std::filesystem::remove(base.path() / "static/qss/head.qss");
        std::filesystem::remove(base.path() / "static/image/alarm.png");
        std::filesystem::remove(base.path() / "static/image/logo-blue.svg");
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        QVERIFY(w.styleSheet().isEmpty());
        QVERIFY(w.alarm_history_btn->icon().isNull());
        QVERIFY(!w.home_btn->icon().isNull());
        QVERIFY(w.logo_label->pixmap(Qt::ReturnByValue).isNull());
        const auto lines = base.errorLines();
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY(lines[0].find("head.qss") != std::string::npos);
    }

    void aMissingAboutPictureKeyLeavesTheHeaderRowEmpty() {
        // The header build stops at the missing key: nothing is placed in the header row, and no
        // button made before the key was read is drawn loose in the header, also not when a page
        // switch would show it.
        ConsoleBase base;
        std::string text;
        {
            std::ifstream in(base.configPath());
            for (std::string line; std::getline(in, line);)
                if (line.rfind("about_file", 0) != 0) text += line + "\n";
        }
        std::ofstream(base.configPath()) << text;
        base.config.load(base.configPath());
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        w.show();
        QCOMPARE(w.top_widget->layout()->count(), 0);
        const auto lines = base.errorLines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("about_file") != std::string::npos; }));
        for (int page : {1, 4, 0}) {
            w.display(page);
            QCOMPARE(w.stack->currentIndex(), page);
            for (QWidget* child : w.top_widget->findChildren<QWidget*>())
                QVERIFY2(!child->isVisible(), qPrintable(child->accessibleName()));
        }
    }

    void alarmHistoryOpensOnTheLastMonth() {
        ConsoleBase base;
        const QDateTime now(QDate(2027, 3, 31), QTime(14, 5, 9));
        ManualClock clock(static_cast<double>(now.toSecsSinceEpoch()));
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        w.display(4);
        QCOMPARE(w.stack->currentIndex(), 4);
        QCOMPARE(w.alarm_history_ui->start_date->dateTime(), QDateTime(QDate(2027, 2, 28), QTime(14, 5, 9)));
        QCOMPARE(w.alarm_history_ui->end_date->dateTime(), now);
    }

    void alarmTexts() {
        struct Case {
            Value pressure, percent, temperature;
            const char* text;
        };
        const Case cases[] = {
            {2, 0, 0, "压力高 报警"},
            {1, 2, 132, "压力低 液位高 报警"},
            {0, 4, 7, "温度 报警"},
            {0, 0, 0, "报警"},
            {nullptr, 1, 2, "压力 液位低 温度高 报警"},
            {4, 132, 132, "液位 报警"},
            {1.5, 2.0, 0, "压力 液位高 报警"},
        };
        for (const Case& c : cases)
            QCOMPARE(Main::alarmText(c.pressure, c.percent, c.temperature), QString::fromUtf8(c.text));
    }

    void alarmNoticeOpensAPopUpWithDashesForMissingTexts() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        base.gauge("20123", "TANK0001", {{"pressure_status", 2}});
        base.gauge("20456", "TANK9999", {{"vessol_no", nullptr}, {"percent_status", 1}});
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        PopUps popUps;
        popUps.watch(w);
        w.nativeMessage(Main::WM_ALARMNOTICE, 123, 0);
        w.nativeMessage(Main::WM_ALARMNOTICE, 456, 0);
        QCOMPARE(popUps.texts, QStringList({QString::fromUtf8("箱位号  0100282    压力高 报警"),
                                            QString::fromUtf8("箱位号  -    液位低 报警")}));
        QCOMPARE(popUps.vessels.last(), QString::fromUtf8("设备名称  -"));
        QCOMPARE(QString::fromStdString(base.config.get("DATA", "alarm_alert_number")), QString());
    }

    void openPopUpsAndTheLimitOfThreeOpenNothing() {
        struct Case {
            const char* open;
            unsigned device;
        };
        for (const Case& c : {Case{"20123", 123}, Case{"20777,20123", 123}, Case{"201,202,203", 123}}) {
            ConsoleBase base;
            base.gauge("20123", "TANK0001", {{"pressure_status", 2}});
            base.config.setAndWrite("DATA", "alarm_alert_number", c.open);
            ManualClock clock(ConsoleBase::NOW);
            Main w(*base.errorLog, base.config, base.alarmQueue, clock);
            PopUps popUps;
            popUps.watch(w);
            w.nativeMessage(Main::WM_ALARMNOTICE, c.device, 0);
            QVERIFY2(popUps.texts.isEmpty(), c.open);
            QCOMPARE(base.config.get("DATA", "alarm_alert_number"), std::string(c.open));
        }
    }

    void alarmNoticeWithoutARealtimeRowIsLogged() {
        ConsoleBase base;
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        PopUps popUps;
        popUps.watch(w);
        const auto before = base.errorLines().size();
        QCOMPARE(w.nativeMessage(Main::WM_ALARMNOTICE, 999, 0), platform::MessageResult{0});
        QVERIFY(popUps.texts.isEmpty());
        const auto lines = base.errorLines();
        QCOMPARE(lines.size(), before + 1);
        QVERIFY(lines.back().find("20999") != std::string::npos);
    }

    void refreshNoticeFromAnotherThreadRefreshesTheDashboard() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        base.gauge("20123", "TANK0001");
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        QVERIFY(w.index_ui->alarm_label->text().contains(">0<"));
        w.display(2);
        base.exec("UPDATE realtime_data SET pressure_status = 2");

        const platform::WindowHandle window = platform::findWindow("Varno-Cloud");
        QCOMPARE(window, w.windowHandle());
        std::atomic<bool> returned{false};
        std::thread sender([&] {
            platform::sendMessage(window, Main::WM_MODIFYDATA, 0, 0);
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned, 30000);
        sender.join();
        QVERIFY(w.index_ui->alarm_label->text().contains(">1<"));
        QCOMPARE(w.stack->currentIndex(), 2);
    }

    void alarmNoticeBlocksItsSenderUntilConfirmedAndPopUpsStack() {
        ConsoleBase base;
        base.gauge("201", "TANK0001", {{"pressure_status", 2}});
        base.gauge("202", "TANK0002", {{"percent_status", 1}});
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        const platform::WindowHandle window = platform::findWindow("Varno-Cloud");

        std::atomic<bool> firstReturned{false}, secondReturned{false};
        bool firstBlocked = false, secondBlocked = false;
        std::string bothOpen;
        std::thread second;
        auto sendFrom = [window](unsigned device, std::atomic<bool>& returned) {
            return std::thread([window, device, &returned] {
                platform::sendMessage(window, Main::WM_ALARMNOTICE, device, 0);
                returned = true;
            });
        };
        AlertDialog* first = nullptr;
        connect(&w, &Main::alertOpened, this, [&](AlertDialog* d) {
            if (!first) {
                // The first pop-up's modal loop takes the second notice.
                first = d;
                second = sendFrom(2, secondReturned);
                return;
            }
            QTimer::singleShot(200, d, [&, d] {
                bothOpen = base.config.get("DATA", "alarm_alert_number");
                secondBlocked = !secondReturned;
                d->confirm_btn->click();
                QTimer::singleShot(200, first, [&] {
                    firstBlocked = !firstReturned;
                    first->confirm_btn->click();
                });
            });
        });
        std::thread sender = sendFrom(1, firstReturned);
        QTRY_VERIFY_WITH_TIMEOUT(firstReturned && secondReturned, 60000);
        sender.join();
        second.join();
        QVERIFY(firstBlocked);
        QVERIFY(secondBlocked);
        QCOMPARE(bothOpen, std::string("201,202"));
        QCOMPARE(base.config.get("DATA", "alarm_alert_number"), std::string());
    }

    void twoNoticesForOneProductOpenOnePopUp() {
        // Whichever notice comes second, queued behind the first or arriving while its pop-up
        // is open, finds the product's pop-up registered and opens nothing.
        ConsoleBase base;
        base.gauge("201", "TANK0001", {{"pressure_status", 2}});
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        const platform::WindowHandle window = w.windowHandle();
        std::atomic<int> returned{0};
        int opened = 0;
        connect(&w, &Main::alertOpened, this, [&](AlertDialog* d) {
            ++opened;
            auto* poll = new QTimer(d);
            QElapsedTimer waited;
            waited.start();
            connect(poll, &QTimer::timeout, d, [d, &returned, waited] {
                if (returned >= 1 || waited.elapsed() > 20000) d->confirm_btn->click();
            });
            poll->start(20);
        });
        std::thread a([&] { platform::sendMessage(window, Main::WM_ALARMNOTICE, 1, 0); ++returned; });
        std::thread b([&] { platform::sendMessage(window, Main::WM_ALARMNOTICE, 1, 0); ++returned; });
        QTRY_VERIFY_WITH_TIMEOUT(returned == 2, 60000);
        a.join();
        b.join();
        QCOMPARE(opened, 1);
        QCOMPARE(base.config.get("DATA", "alarm_alert_number"), std::string());
    }

    void aSenderWaitingWhenTheWindowGoesIsAnswered() {
        ConsoleBase base;
        auto* w = new Main(*base.errorLog, base.config, base.alarmQueue);
        const platform::WindowHandle window = w->windowHandle();
        std::atomic<bool> returned{false};
        std::thread sender([&] {
            platform::sendMessage(window, Main::WM_MODIFYDATA, 0, 0);
            returned = true;
        });
        // The GUI thread takes no event meanwhile: the notice waits, posted, until the window goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        delete w;
        QTRY_VERIFY_WITH_TIMEOUT(returned, 30000);
        sender.join();
    }

    void aClosedWindowAnswersSendersAndIsNoLongerFound() {
        ConsoleBase base;
        platform::WindowHandle window;
        {
            Main w(*base.errorLog, base.config, base.alarmQueue);
            window = w.windowHandle();
            QVERIFY(platform::isWindow(window));
        }
        QVERIFY(!platform::isWindow(window));
        QCOMPARE(platform::findWindow("Varno-Cloud"), platform::noWindow);
        QCOMPARE(platform::sendMessage(window, Main::WM_MODIFYDATA, 0, 0), platform::MessageResult{0});
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

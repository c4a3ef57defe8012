// Alarm pop-ups through the main window's notice, on a real database file and configuration:
// a configuration file that cannot be written, pop-ups side by side, the hold-back of a dismissed
// product, and a flood that collapses into one summary window.
#include <QLabel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>
#include <filesystem>
#include <set>

#include "console/alerts/alert_dialog.h"
#include "console/main/main_window.h"
#include "console/dialogs/message_box.h"
#include "storage/alarm_trail.h"
#include "console_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;
namespace fs = std::filesystem;

namespace {

// `n` positioned gauges 20100 ... in pressure alarm, waiting for the operator.
void alarmingGauges(ConsoleBase& base, int n) {
    for (int i = 0; i < n; ++i) {
        const std::string name = "TANK" + std::to_string(1000 + i);
        char row[3];
        std::snprintf(row, sizeof row, "%02d", i % 100);
        base.position(name, std::to_string(100 + i / 100).substr(0, 3), row, "82");
        base.gauge(std::to_string(20100 + i), name, {{"pressure_status", 2}, {"pressure_confirm", 1}});
    }
}

void setReadOnly(const std::string& path, bool readOnly) {
    fs::permissions(path, readOnly ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                                   : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace

class PopUpsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleBase> base;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Main> w;
    QStringList opened;  // the pid of every pop-up opened

    void build() {
        clock = std::make_unique<ManualClock>(ConsoleBase::NOW);
        w = std::make_unique<Main>(*base->errorLog, base->config, base->alarmQueue, *clock);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(w.get(), &Main::alertOpened, this, [this](AlertDialog* d) { opened << QString::fromStdString(d->pid()); });
    }
    // Each pop-up is answered with "确定" as soon as its modal loop runs.
    void confirmEach() {
        connect(w.get(), &Main::alertOpened, this,
                [](AlertDialog* d) { QTimer::singleShot(0, d, [d] { d->confirm_btn->click(); }); });
    }
    void notice(unsigned device) { w->nativeMessage(Main::WM_ALARMNOTICE, device, 0); }

private slots:
    void init() {
        base = std::make_unique<ConsoleBase>();
        MessageBox::clear();
        opened.clear();
    }
    void cleanup() {
        if (base) setReadOnly(base->configPath(), false);
        w.reset();
        clock.reset();
        base.reset();
    }

    // Pop-ups opened while config.ini cannot be written leave no id behind: a fourth product gets
    // its pop-up, and once the file is writable again the list is written and emptied as before.
    void aReadOnlyConfigurationStopsNoPopUp() {
        alarmingGauges(*base, 5);
        build();
        confirmEach();
        setReadOnly(base->configPath(), true);
        for (unsigned d : {100u, 101u, 102u, 103u}) notice(d);
        QCOMPARE(opened, QStringList({"20100", "20101", "20102", "20103"}));
        QCOMPARE(base->config.get("DATA", "alarm_alert_number"), std::string());
        const auto errors = base->errorLines();
        QVERIFY(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& l) { return l.find("not registered in alarm_alert_number") != std::string::npos; }));

        setReadOnly(base->configPath(), false);
        std::string whileOpen;
        connect(w.get(), &Main::alertOpened, this, [&](AlertDialog*) {
            ConfigStore reread;
            reread.load(base->configPath());
            whileOpen = reread.get("DATA", "alarm_alert_number");
        });
        notice(104);
        QCOMPARE(whileOpen, std::string("20104"));
        QCOMPARE(base->config.get("DATA", "alarm_alert_number"), std::string());
    }

    // Three products in alarm while none is answered: three pop-ups, each placed apart from the
    // others, each telling how many more wait; "报警列表" opens the alarm list.
    void popUpsCascadeAndLeadToTheAlarmList() {
        alarmingGauges(*base, 3);
        build();
        std::vector<QRect> places;
        std::vector<QString> waiting;
        std::vector<bool> waitingShown;
        connect(w.get(), &Main::alertOpened, this, [&](AlertDialog* d) {
            QTimer::singleShot(0, d, [&, d] {
                places.push_back(d->frameGeometry());
                waiting.push_back(d->waiting_label->text());
                waitingShown.push_back(d->waiting_label->isVisibleTo(d));
                if (places.size() < 3) notice(100 + static_cast<unsigned>(places.size()));  // opens over this one
                else d->list_btn->click();  // the top one leads to the alarm list
            });
        });
        // The ones below are answered once the top one has gone.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (places.size() >= 3 && !w->popups().empty()) w->popups().back()->confirm_btn->click();
        });
        closer.start(10);
        notice(100);
        QCOMPARE(places.size(), size_t(3));
        for (int a = 0; a < 3; ++a) {
            for (int b = a + 1; b < 3; ++b) {
                const QPoint apart = places[b].topLeft() - places[a].topLeft();
                QVERIFY2(apart.manhattanLength() >= Main::POPUP_STEP, "pop-ups stacked at one place");
            }
            QCOMPARE(waiting[a], QString("还有 2 个报警待确认"));
            QVERIFY(waitingShown[a]);
        }
        QCOMPARE(w->stack->currentIndex(), 2);
        QVERIFY(w->popups().empty());
    }

    // A dismissed product's pop-up stays away for popup_repeat_s seconds while its alarm is the
    // same; a changed alarm or the end of the wait brings it back; 0 shows it at every notice.
    void aDismissedPopUpIsHeldBack() {
        struct Step {
            double advance;
            const char* change;  // a status update before the notice, or none
            bool opens;
        };
        struct Case {
            const char* name;
            const char* repeat;
            std::vector<Step> steps;
        };
        const Case cases[] = {
            {"default hold-back", "60", {{0, nullptr, true}, {1, nullptr, false}, {58, nullptr, false}, {2, nullptr, true}}},
            {"a new alarm code shows at once", "60",
             {{0, nullptr, true}, {5, "UPDATE realtime_data SET percent_status = 1, percent_confirm = 1 WHERE product_id = '20100'", true},
              {5, nullptr, false}}},
            {"0: every notice", "0", {{0, nullptr, true}, {1, nullptr, true}, {1, nullptr, true}}},
            // Refused at start; a file changed since is read as the default, and never throws.
            {"a text value: the default", "abc",
             {{0, nullptr, true}, {1, nullptr, false}, {58, nullptr, false}, {2, nullptr, true}}},
        };
        for (const Case& c : cases) {
            init();
            alarmingGauges(*base, 1);
            base->config.setAndWrite("DEFAULT", "popup_repeat_s", std::string(c.repeat));
            build();
            confirmEach();
            int expected = 0;
            for (const Step& s : c.steps) {
                clock->advance(s.advance);
                if (s.change) base->exec(s.change);
                notice(100);
                expected += s.opens;
                QVERIFY2(opened.size() == expected, c.name);
            }
            cleanup();
        }
    }

    // 100 new alarms within 10 seconds: once more than ten came, the pop-ups fold into one summary
    // window that lists every product; the summary is the only alarm window left, and no further
    // window opens for the rest of the flood.
    void aFloodCollapsesIntoOneSummary() {
        alarmingGauges(*base, 100);
        build();
        int summaries = 0;
        connect(w.get(), &Main::summaryOpened, this, [&](AlarmSummaryDialog*) { ++summaries; });
        // The chain of notices holds no reference to this frame: a step still queued when the
        // test ends finds its chain gone and does nothing.
        auto mostOpen = std::make_shared<std::size_t>(0);
        auto sent = std::make_shared<int>(0);
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, mostOpen, sent, chain = std::weak_ptr<std::function<void()>>(next)] {
            if (*sent == 100) return;
            clock->advance(0.1);
            const unsigned device = 100 + static_cast<unsigned>((*sent)++);
            // The next notice is due whether or not this one opens a modal pop-up.
            QTimer::singleShot(0, this, [chain] {
                if (auto n = chain.lock()) (*n)();
            });
            *mostOpen = std::max(*mostOpen, w->popups().size() + (w->summary() ? 1 : 0));
            notice(device);
            *mostOpen = std::max(*mostOpen, w->popups().size() + (w->summary() ? 1 : 0));
        };
        QTimer::singleShot(0, this, [next] { (*next)(); });
        QTRY_COMPARE_WITH_TIMEOUT(*sent, 100, 30000);
        QTRY_VERIFY(w->popups().empty());
        QCOMPARE(summaries, 1);
        QVERIFY(w->summary());
        QVERIFY(w->summary()->isVisible());
        QVERIFY(*mostOpen <= Main::MAX_POPUPS);
        QCOMPARE(w->summary()->table->rowCount(), 100);
        QCOMPARE(w->summary()->count_label->text(), QString("100 个报警待确认"));
        std::set<std::string> listed;
        for (const auto& [pid, text] : w->summary()->listed()) listed.insert(pid);
        QCOMPARE(listed.size(), size_t(100));
        QVERIFY(opened.size() <= int(Main::MAX_POPUPS));
        const int openedBefore = opened.size();
        // The flood stays one window: the summary renews its lines, nothing else opens.
        notice(150);
        QCOMPARE(summaries, 1);
        QCOMPARE(w->summary()->table->rowCount(), 100);
        // "报警列表" closes it and opens the list; the listed products are held back.
        w->summary()->list_btn->click();
        QTRY_VERIFY(!w->summary());
        QCOMPARE(w->stack->currentIndex(), 2);
        notice(120);
        QCOMPARE(opened.size(), openedBefore);
        QVERIFY(!w->summary());
    }

    // The summary lists what waits now: confirmed alarms leave it at once; closed, it opens again
    // only for a new alarm; it closes by itself when nothing waits. Its time column is in view.
    void theSummaryShowsWhatWaitsNow() {
        alarmingGauges(*base, 13);
        base->exec("UPDATE realtime_data SET pressure_status = 0, pressure_confirm = 0 WHERE product_id = '20112'");
        build();
        confirmEach();
        for (unsigned d = 100; d < 112; ++d) {
            clock->advance(0.1);
            notice(d);
        }
        QVERIFY(w->summary());
        QCOMPARE(w->summary()->table->rowCount(), 12);
        w->summary()->show();
        QVERIFY(QTest::qWaitForWindowExposed(w->summary()));
        QTableWidget* t = w->summary()->table;
        QVERIFY(!t->horizontalScrollBar()->isVisible());
        QVERIFY2(t->columnViewportPosition(3) + t->columnWidth(3) <= t->viewport()->width(), "time column cut off");
        QVERIFY(t->columnWidth(3) >= t->fontMetrics().horizontalAdvance(t->item(0, 3)->text()));
        // Two confirmed in the alarm list: the summary follows at the next look.
        base->exec("UPDATE realtime_data SET pressure_confirm = 2 WHERE product_id IN ('20100', '20101')");
        w->followWaiting();
        QCOMPARE(w->summary()->table->rowCount(), 10);
        QCOMPARE(w->summary()->count_label->text(), QString("10 个报警待确认"));
        // Closed, the alarms it listed open nothing while they wait.
        const int before = opened.size();
        w->summary()->close_btn->click();
        QTRY_VERIFY(!w->summary());
        for (int round = 0; round < 3; ++round) {
            clock->advance(10);
            for (unsigned d = 102; d < 112; ++d) notice(d);
        }
        QCOMPARE(opened.size(), before);
        QVERIFY(!w->summary());
        // A new alarm in the flood brings it back, with everything that waits.
        base->exec("UPDATE realtime_data SET pressure_status = 2, pressure_confirm = 1 WHERE product_id = '20112'");
        notice(112);
        QVERIFY(w->summary());
        QCOMPARE(w->summary()->table->rowCount(), 11);
        // Everything confirmed: it closes by itself.
        base->exec("UPDATE realtime_data SET pressure_confirm = 2");
        w->followWaiting();
        QTRY_VERIFY(!w->summary());
    }

    // A box never hides under the summary: the summary is an ordinary window (a box opened after
    // it comes above it), and a summary that opens or renews while a box is up leaves the box on
    // top and in charge of the input.
    void aBoxStaysAboveTheSummary() {
        alarmingGauges(*base, 13);
        base->exec("UPDATE realtime_data SET pressure_confirm = 0 WHERE product_id = '20112'");
        build();
        confirmEach();
        w->show();
        QWidget* modalDuring = nullptr;
        bool summaryShownWithoutFocus = false;
        MessageBox::setViewer([&](QMessageBox& box) {
            for (unsigned d = 100; d < 111; ++d) notice(d);  // a flood while the import box is up
            QVERIFY(w->summary());
            summaryShownWithoutFocus = w->summary()->testAttribute(Qt::WA_ShowWithoutActivating);
            base->exec("UPDATE realtime_data SET pressure_confirm = 1 WHERE product_id = '20112'");
            notice(112);  // and a new alarm renews it
            modalDuring = QApplication::activeModalWidget();
            QVERIFY(box.isVisible());
        });
        MessageBox::information(w.get(), "消息", "导入完成");
        MessageBox::setViewer({});
        QVERIFY(modalDuring != nullptr);
        QVERIFY(modalDuring != w->summary());
        QVERIFY(summaryShownWithoutFocus);
        QVERIFY(!(w->summary()->windowFlags() & Qt::WindowStaysOnTopHint));
        QCOMPARE(w->summary()->table->rowCount(), 13);
    }

    // A gauge with a shelved and an unshelved alarm: its pop-up names only the unshelved one,
    // and counts as waiting only the alarms that are not shelved.
    void aPopUpNamesNoShelvedQuantity() {
        alarmingGauges(*base, 2);
        base->exec("UPDATE realtime_data SET percent_status = 1, percent_confirm = 1");
        AlarmTrail trail(base->dbPath(), *base->errorLog);
        QVERIFY(trail.shelve("20100", "percent", 8, {"op", ""}, ConsoleBase::NOW));
        QVERIFY(trail.shelve("20101", "percent", 8, {"op", ""}, ConsoleBase::NOW));
        QVERIFY(trail.shelve("20101", "pressure", 8, {"op", ""}, ConsoleBase::NOW));
        build();
        QString text;
        bool waitingShown = true;
        connect(w.get(), &Main::alertOpened, this, [&](AlertDialog* d) {
            text = d->alarm_label->text();
            waitingShown = d->waiting_label->isVisibleTo(d);
            QTimer::singleShot(0, d, [d] { d->confirm_btn->click(); });
        });
        notice(100);
        notice(101);  // everything of it is shelved: no pop-up
        QCOMPARE(opened, QStringList({"20100"}));
        QVERIFY2(text.endsWith(QString::fromUtf8("压力高 报警")), qPrintable(text));
        QVERIFY(!text.contains(QString::fromUtf8("液位")));
        QVERIFY(!waitingShown);
    }
};

QTEST_MAIN(PopUpsTest)
#include "popups_test.moc"

// The list pages inside the real main window: each refresh that display() runs, the device
// history dialog of open_page, and the device list's search after an import.
#include <QDialog>
#include <QStackedWidget>
#include <QtTest>
#include <ctime>

#include "console/pages/alarm_history_list.h"
#include "console/pages/alarm_list.h"
#include "console/pages/device_list.h"
#include "console/pages/history_list.h"
#include "console/main/main_window.h"
#include "console/pages/offline_list.h"
#include "page_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::ConsoleBase;

class MainWiringTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        MessageBox::clear();
        for (int i = 0; i < 100; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
    }
    void cleanup() { MessageBox::clear(); }

    void displayRefreshesEachListPage() {
        ConsoleBase base;
        ManualClock clock(ConsoleBase::NOW);
        base.position("AAA1", "001", "02", "03");
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        QVERIFY(w.device_ui && w.alarm_ui && w.offline_ui && w.alarm_history_ui);
        QCOMPARE(w.alarm_ui->table->rowCount(), 0);

        // Rows that appear after the start show once the page is shown again.
        // The list pages' online rule runs on the real clock.
        base.gauge("20123", "AAA1",
                   {{"percent_status", 1},
                    {"percent_confirm", 1},
                    {"update_time", static_cast<long long>(std::time(nullptr)) - 60}});
        base.position("BBB1", "001", "02", "04");
        w.display(2);
        QCOMPARE(w.alarm_ui->table->rowCount(), 1);
        w.display(3);
        QCOMPARE(tankgate::test::PageFixture::column(w.offline_ui->table, 0), QStringList{"BBB1"});
        w.device_ui->search_input->setText("BBB");
        w.display(1);
        QCOMPARE(w.device_ui->table->rowCount(), 1);
        w.device_ui->search_input->clear();
        w.refresh_device_list();
        QCOMPARE(w.device_ui->table->rowCount(), 2);

        // The alarm history: the period becomes the month before the console's now, the text in
        // the search field is kept and searched with.
        base.insert("his_data", {{"product_id", "20123"},
                                 {"percent", 50.5},
                                 {"percent_status", 1},
                                 {"pressure", 0.45},
                                 {"pressure_status", 0},
                                 {"temperature", -150.5},
                                 {"temperature_status", 0},
                                 {"cnt", 1},
                                 {"time", ConsoleBase::NOW - 3600}});
        base.insert("his_data", {{"product_id", "20123"},
                                 {"percent", 50.5},
                                 {"percent_status", 1},
                                 {"pressure", 0.45},
                                 {"pressure_status", 0},
                                 {"temperature", -150.5},
                                 {"temperature_status", 0},
                                 {"cnt", 2},
                                 {"time", ConsoleBase::NOW - 40 * 86400}});
        w.alarm_history_ui->search_input->setText("AAA");
        w.display(4);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(ConsoleBase::NOW);
        QCOMPARE(w.alarm_history_ui->end_date->dateTime(), now);
        QCOMPARE(w.alarm_history_ui->start_date->dateTime(), now.addMonths(-1));
        QCOMPARE(w.alarm_history_ui->search_input->text(), QString("AAA"));
        QCOMPARE(w.alarm_history_ui->table->rowCount(), 1);
        QCOMPARE(w.stack->currentIndex(), 4);
    }

    void historyOpensAsAModalDialog() {
        ConsoleBase base;
        ManualClock clock(ConsoleBase::NOW);
        base.position("AAA1", "001", "02", "03");
        base.gauge("20123", "AAA1");
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        std::string position;
        int rows = -1;
        connect(&w, &Main::dialogOpened, this, [&](QDialog* d) {
            auto* history = qobject_cast<HistoryList*>(d);
            QVERIFY(history);
            position = history->position();
            rows = history->table->rowCount();
            QTimer::singleShot(0, d, [history] { history->close_button->click(); });
        });
        w.open_page("history", Record{{"device", "001:02:03"}});
        QCOMPARE(position, std::string("0010203"));
        QCOMPARE(rows, 0);
    }
};

QTEST_MAIN(MainWiringTest)
#include "main_wiring_test.moc"

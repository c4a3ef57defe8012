// The alarm list, the dashboard and the export against a real database file that other
// connections lock, write and checkpoint while the console works.
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>
#include <sqlite3.h>

#include "console/pages/alarm_history_list.h"
#include "console/pages/alarm_list.h"
#include "console/dashboard/index.h"
#include "console/main/main_window.h"
#include "console/pages/spreadsheet_export.h"
#include "core/link_status.h"
#include "page_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::PageFixture;

namespace {

// A second connection of its own on the same file, as another process would hold it.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) qFatal("cannot open %s", path.c_str());
    }
    ~OtherConnection() { sqlite3_close(db_); }
    int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // The busy column of a checkpoint that resets the log: 0 when no reader held it back.
    int checkpointTruncate() {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr);
        int busy = -1;
        if (sqlite3_step(st) == SQLITE_ROW) busy = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return busy;
    }

private:
    sqlite3* db_ = nullptr;
};

// The share of clearly red pixels in a widget as drawn.
double redShare(QWidget* w) {
    const QImage img = w->grab().toImage();
    long red = 0, all = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            ++all;
            red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
    }
    return all ? double(red) / all : 0;
}

}  // namespace

class PagesCurrentTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PageFixture> f;

    Value stored(const std::string& pid, const std::string& column) {
        auto rows = f->conn.executeQuery("SELECT " + column + " FROM realtime_data WHERE product_id = ?", {pid});
        return rows && !rows->empty() ? (*rows)[0].get(column) : Value();
    }

private slots:
    void init() {
        f = std::make_unique<PageFixture>();
        LinkStatus::global().reset();
    }
    void cleanup() {
        f.reset();
        setExportProgressObserver({});
        MessageBox::clear();
    }

    // With the file locked by another connection the confirmation is not stored: the button keeps
    // "待确认" and a box says so; once the lock is gone the same button confirms.
    void aConfirmationShowsOnlyOnceStored() {
        f->position("A", "0010101");
        f->gauge("201", "A", {{"pressure_status", 2}, {"pressure_confirm", 1}});
        AlarmList page(f->host, &f->container);
        page.initUI();
        QPushButton* button = page.pressure_btns.at("201");
        QCOMPARE(button->text(), QString("待确认"));

        OtherConnection other(f->base.dbPath());
        QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        MessageBox::clear();
        MessageBox::setNextAnswer(QMessageBox::Ok);
        button->click();
        QCOMPARE(button->text(), QString("待确认"));
        QCOMPARE(f->boxTexts(), QStringList{"确认失败, 请稍后重试"});
        QCOMPARE(other.exec("COMMIT"), SQLITE_OK);
        QCOMPARE(stored("201", "pressure_confirm"), Value(1));
        QVERIFY(f->base.alarmQueue.empty());

        button->click();
        QCOMPARE(button->text(), QString("已确认"));
        QCOMPARE(stored("201", "pressure_confirm"), Value(2));
        QCOMPARE(f->base.alarmQueue.tryTake()->get("alarm"), Value(0));
    }

    // A waiting confirmation is drawn in the alarm colour; the settled states are not.
    void aWaitingConfirmationStandsOut() {
        f->position("A", "0010101");
        f->gauge("201", "A", {{"pressure_status", 2}, {"pressure_confirm", 1}, {"percent_status", 1},
                              {"percent_confirm", 2}, {"temperature_confirm", 0}});
        AlarmList page(f->host, &f->container);
        page.initUI();
        f->container.resize(1400, 600);
        f->container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f->container));
        QVERIFY2(redShare(page.pressure_btns.at("201")) > 0.5, "待确认");
        QVERIFY2(redShare(page.percent_btns.at("201")) < 0.05, "已确认");
        QVERIFY2(redShare(page.temperature_btns.at("201")) < 0.05, "正常");
    }

    // The alarm list on screen follows the worker's notices: an alarm that ended leaves it, a new
    // one appears, on the page the operator is on.
    void theAlarmListFollowsTheNoticesWhileShown() {
        for (int i = 0; i < 20; ++i) {
            const std::string name = "T" + std::to_string(i);
            f->position(name, "00101" + QString::number(10 + i).toStdString());
            f->gauge("20" + std::to_string(100 + i), name,
                     {{"pressure_status", 2}, {"pressure_confirm", 1}, {"update_time", f->now - 100 - i}});
        }
        for (int i = 0; i < 100; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
        ManualClock clock(double(f->now));
        Main w(*f->base.errorLog, f->base.config, f->base.alarmQueue, clock);
        w.display(2);
        w.alarm_ui->pager->nextButton->click();
        QCOMPARE(w.alarm_ui->pager->curPage->text(), QString("2"));
        QCOMPARE(w.alarm_ui->table->rowCount(), 5);
        // Two alarms of page 2 end.
        QVERIFY(f->conn.insertOrUpdateOne("UPDATE realtime_data SET pressure_status = 0, pressure_confirm = 0"
                                          " WHERE product_id IN ('20118', '20119')"));
        w.nativeMessage(Main::WM_MODIFYDATA, 118, 0);
        QCOMPARE(w.alarm_ui->pager->curPage->text(), QString("2"));
        QCOMPARE(w.alarm_ui->table->rowCount(), 3);
        // All of page 2 ends: the last page with rows is shown.
        QVERIFY(f->conn.insertOrUpdateOne("UPDATE realtime_data SET pressure_status = 0, pressure_confirm = 0"
                                          " WHERE product_id IN ('20115', '20116', '20117')"));
        w.nativeMessage(Main::WM_MODIFYDATA, 115, 0);
        QCOMPARE(w.alarm_ui->pager->curPage->text(), QString("1"));
        QCOMPARE(w.alarm_ui->table->rowCount(), 15);
        QCOMPARE(w.alarm_ui->pager->totalPage->text(), QString("共1页"));
    }

    // Nobody reports and every gauge passes its deadline: the dashboard's counts turn to offline
    // on the refresh timer alone; the header tells the concentrator and the cloud are down.
    void theDashboardGoesOfflineWithoutAReport() {
        for (int i = 0; i < 4; ++i) {
            const std::string name = "T" + std::to_string(i);
            f->position(name, "00101" + QString::number(10 + i).toStdString());
            f->gauge("20" + std::to_string(100 + i), name,
                     {{"dataup_interval", 15}, {"update_time", f->now}, {"percent_status", i == 0 ? 1 : 0}});
        }
        LinkStatus::global().setPortOpen(true);
        LinkStatus::global().frameRead(double(f->now));
        LinkStatus::global().cloudAcknowledged(double(f->now));
        for (int i = 0; i < 100; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
        ManualClock clock(double(f->now));
        Main w(*f->base.errorLog, f->base.config, f->base.alarmQueue, clock);
        w.refresh_timer->setInterval(20);
        QCOMPARE(w.index_ui->offline_label->text().contains(">0</a>"), true);
        QCOMPARE(w.index_ui->alarm_label->text().contains(">1</a>"), true);
        QCOMPARE(w.port_status_label->property("down").toBool(), false);
        QCOMPARE(w.cloud_status_label->property("down").toBool(), false);

        clock.advance(46);  // past three report intervals
        QTRY_VERIFY(w.index_ui->offline_label->text().contains(">4</a>"));

        // The port goes; frames wait for a cloud that has not answered for long.
        LinkStatus::global().setPortOpen(false);
        QVERIFY(f->conn.insertOrUpdateOne("INSERT INTO rowdata_send (content, is_send) VALUES ('40', '0')"));
        clock.advance(400);
        QTRY_VERIFY(w.port_status_label->property("down").toBool());
        QTRY_VERIFY(w.cloud_status_label->property("down").toBool());
        QVERIFY(w.cloud_status_label->text().contains("待发 1"));
        QVERIFY(!w.problem_label->isVisibleTo(&w));
        LinkStatus::global().setProblem(LinkStatus::Problem::Database, true, "disk full");
        QTRY_VERIFY(w.problem_label->isVisibleTo(&w));
        QVERIFY(w.problem_label->text().contains("数据库故障: disk full"));
    }

    // The concentrator's status turns amber once no frame came for three report intervals of the
    // quickest positioned gauge (a minute at least), and says "全部离线" when every positioned
    // tank is offline while frames still come; its text is large enough to read.
    void theLinkStatusFollowsTheReportInterval() {
        struct Case {
            long long interval;      // of the quicker gauge; the other reports every 600 s
            double green, amber;     // seconds since the last frame
        };
        for (const Case& c : {Case{10, 59, 61}, Case{100, 299, 301}}) {
            init();
            f->position("A", "0010110");
            f->position("B", "0010112");
            f->gauge("20100", "A", {{"dataup_interval", c.interval}, {"update_time", f->now}});
            f->gauge("20101", "B", {{"dataup_interval", 600}, {"update_time", f->now}});
            LinkStatus::global().setPortOpen(true);
            LinkStatus::global().frameRead(double(f->now));
            ManualClock clock(double(f->now));
            Main w(*f->base.errorLog, f->base.config, f->base.alarmQueue, clock);
            QVERIFY(!w.port_status_label->property("down").toBool());
            w.port_status_label->ensurePolished();
            QVERIFY(QFontInfo(w.port_status_label->font()).pixelSize() >= 13);
            clock.advance(c.green);
            // The gauges stay online: their readings are renewed as the frames would renew them.
            f->conn.insertOrUpdateOne("UPDATE realtime_data SET update_time = ?", {static_cast<long long>(clock.now())});
            w.updateLinkStatus();
            QVERIFY2(!w.port_status_label->property("down").toBool(), qPrintable(w.port_status_label->text()));
            clock.advance(c.amber - c.green);
            w.updateLinkStatus();
            QVERIFY2(w.port_status_label->property("down").toBool(), qPrintable(w.port_status_label->text()));
            cleanup();
        }
        // Frames come, but every positioned tank is offline (its gauge has not reported for three
        // of its intervals).
        init();
        f->position("A", "0010110");
        f->gauge("20100", "A", {{"dataup_interval", 10}, {"update_time", f->now - 100}});
        LinkStatus::global().setPortOpen(true);
        LinkStatus::global().frameRead(double(f->now));
        ManualClock clock(double(f->now));
        Main w(*f->base.errorLog, f->base.config, f->base.alarmQueue, clock);
        QVERIFY(w.port_status_label->property("down").toBool());
        QVERIFY(w.port_status_label->text().contains("全部离线"));
    }

    // The header's quiet time is real time: a step of the wall clock ahead does not show a live
    // link as down, a step back does not hide a quiet one.
    void theLinkStatusIgnoresStepsOfTheWallClock() {
        LinkStatus::global().setPortOpen(true);
        LinkStatus::global().frameRead(double(f->now));
        ManualClock clock(double(f->now));
        Main w(*f->base.errorLog, f->base.config, f->base.alarmQueue, clock);
        QCOMPARE(w.port_status_label->property("down").toBool(), false);
        clock.advance(10);
        clock.jump(3600);
        w.updateLinkStatus();
        QCOMPARE(w.port_status_label->property("down").toBool(), false);
        clock.jump(-7200);
        clock.advance(Main::LINK_QUIET_S - 10);
        w.updateLinkStatus();
        QCOMPARE(w.port_status_label->property("down").toBool(), false);
        clock.advance(1);
        w.updateLinkStatus();
        QCOMPARE(w.port_status_label->property("down").toBool(), true);
    }

    // The export's blocks hand over exactly the list's rows in its order: readings sharing a time
    // across a block's end, a container standing at two positions (two rows per reading), and a
    // reading without a time at the end of the list.
    void theExportBlocksGiveTheListsRowsOnce() {
        f->position("罐箱甲", "0010101");
        f->position("罐箱甲", "0010103");
        f->position("罐箱乙", "0010102");
        f->gauge("2077", "罐箱甲");
        f->gauge("2078", "罐箱乙");
        QVERIFY(f->conn.insertOrUpdateOne(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4499)"
            " INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
            " temperature_status, cnt, time) SELECT CASE WHEN i % 3 = 0 THEN '2077' ELSE '2078' END, 50.5, 1, 0.45,"
            " 0, -150.5, 0, i, ? - i / 7 FROM n",
            {f->now}));
        f->history("2078", 0, {{"time", Value()}, {"percent_status", 1}});
        const auto all = f->conn.alarm_history_list(ListPage::all());
        QVERIFY(all);
        QVERIFY(all->list.size() > size_t(2 * SQLConn::EXPORT_BLOCK));
        Rows each;
        QVERIFY(f->conn.alarm_history_each("", "", "", {{}, [&](const Record& r) {
                                                            each.push_back(r);
                                                            return true;
                                                        }}));
        QCOMPARE(each.size(), all->list.size());
        QVERIFY(each == all->list);
        // The same through a search (the other form of the statement).
        const auto found = f->conn.alarm_history_list(ListPage::all(), "罐箱甲");
        Rows searched;
        QVERIFY(f->conn.alarm_history_each("罐箱甲", "", "", {{}, [&](const Record& r) {
                                                                 searched.push_back(r);
                                                                 return true;
                                                             }}));
        QCOMPARE(searched.size(), found->list.size());
        QVERIFY(searched == found->list);
    }

    // While the export's progress dialog runs the GUI's events, no read of the export stays open:
    // another connection's checkpoint resets the log, and its writes go through.
    void theExportHoldsNoReadWhileEventsRun() {
        OtherConnection other(f->base.dbPath());
        QCOMPARE(other.exec("PRAGMA journal_mode=WAL"), SQLITE_OK);
        f->position("罐箱甲", "0010101");
        f->gauge("2077", "罐箱甲");
        QVERIFY(f->conn.insertOrUpdateOne(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)"
            " INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
            " temperature_status, cnt, time) SELECT '2077', 50.5, 1, 0.45, 0, -150.5, 0, i, ? - i FROM n",
            {f->now}));
        int looks = 0, busy = 0, refused = 0;
        setExportProgressObserver([&](QProgressDialog&, long long) {
            ++looks;
            // The worker goes on storing readings meanwhile; they do not join this export.
            refused += other.exec("INSERT INTO his_data (product_id, percent_status, time)"
                                  " VALUES ('2077', 1, 1)") != SQLITE_OK;
            busy += other.checkpointTruncate() != 0;
        });
        setExportClock([] { return QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)); });
        QWidget container;
        AlarmHistoryList page(f->host, &container);
        page.initUI();
        MessageBox::setNextAnswer(QMessageBox::Ok);
        page.export_data("", "", "");
        QCOMPARE(looks, 5000 / 512);
        QCOMPARE(refused, 0);
        QCOMPARE(busy, 0);
        const auto sheets = test::readXls(f->desktop.str() + "/20260506070809.xls");
        QCOMPARE(sheets.size(), size_t(1));
        QCOMPARE(sheets[0].rows.size(), size_t(5001));  // every row once, none of those added
    }
};

QTEST_MAIN(PagesCurrentTest)
#include "pages_current_test.moc"

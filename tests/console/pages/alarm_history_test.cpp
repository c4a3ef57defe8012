// The alarm history on a real database: the stored filter, the period, this page's colours and
// the export of every matching row.
#include <QtTest>

#include "console/pages/alarm_history_list.h"
#include "console/main/main_window.h"
#include "console/pages/spreadsheet_export.h"
#include "page_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::PageFixture;
using tankgate::test::readXls;
using tankgate::test::textRow;

class AlarmHistoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PageFixture> f;
    std::unique_ptr<AlarmHistoryList> page;

    void build() {
        page = std::make_unique<AlarmHistoryList>(f->host, &f->container);
        page->initUI();
    }
    // Container `name` at `pos` with gauge `pid` and `n` level alarms, one a minute back from
    // `ago` seconds before now.
    void readings(const std::string& name, const std::string& pos, const std::string& pid, int n, long long ago = 60) {
        f->position(name, pos);
        f->gauge(pid, name);
        for (int i = 0; i < n; ++i) f->history(pid, f->now - ago - 60 * i, {{"percent_status", 1}});
    }

private slots:
    void init() { f = std::make_unique<PageFixture>(); }
    void cleanup() {
        page.reset();
        f.reset();
        setExportClock({});
    }

    void searchBarAndFirstFill() {
        readings("AAA1", "0010101", "201", 3);
        build();
        QCOMPARE(page->start_date->objectName(), QString("select_date"));
        QCOMPARE(page->start_date->displayFormat(), QString("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(page->end_date->calendarPopup());
        QCOMPARE(page->search_input->placeholderText(), QString("支持箱位号、罐箱号搜索"));
        QCOMPARE(page->table->rowCount(), 3);
        QCOMPARE(page->pager->totalPage->text(), QString("共1页"));
        QVERIFY(!page->pager->exportButton);
        QCOMPARE(page->export_button->text(), QString("导出数据"));
    }

    void startLaterThanEndGivesNothing() {
        readings("AAA1", "0010101", "201", 3);
        build();
        const QDateTime now = QDateTime::currentDateTime();
        page->start_date->setDateTime(now);
        page->end_date->setDateTime(now.addDays(-2));
        page->search_button->click();
        QCOMPARE(page->table->rowCount(), 0);
        QCOMPARE(page->pager->totalPage->text(), QString("共0页"));
    }

    // Showing the page again: the period goes back to the last month, the text in the search
    // field (never searched) is kept and searched with.
    void showingAgainResetsThePeriodAndKeepsTheText() {
        readings("AAA1", "0010101", "201", 2);
        readings("BBB1", "0010102", "202", 2);
        readings("AAA2", "0010103", "203", 1, 40 * 86400);  // older than a month
        build();
        QCOMPARE(page->table->rowCount(), 4);
        page->search_input->setText("AAA");
        page->start_date->setDateTime(QDateTime::currentDateTime().addYears(-1));
        // What the main window does when it shows the page.
        const auto [start, end] = Main::historyPeriod(QDateTime::currentDateTime());
        page->start_date->setDateTime(start);
        page->end_date->setDateTime(end);
        page->search_sub_btn();
        QCOMPARE(page->search_input->text(), QString("AAA"));
        QCOMPARE(f->column(page->table, 0), QStringList({"AAA1", "AAA1"}));
        QVERIFY(page->start_date->dateTime().secsTo(QDateTime::currentDateTime()) > 27 * 86400);
    }

    // Level and pressure red unless 0 or 4; temperature red above 0, so also for 4 and 132.
    void coloursOfThisPage() {
        f->position("AAA1", "0010101");
        f->gauge("201", "AAA1");
        struct Case {
            int percent, pressure, temperature;
            bool redPercent, redPressure, redTemperature;
        };
        const Case cases[] = {
            {1, 4, 4, true, false, true},
            {0, 132, 132, false, true, true},
            {4, 2, 0, false, true, false},
        };
        int i = 0;
        for (const Case& c : cases) {
            f->history("201", f->now - 60 * ++i,
                       {{"percent_status", c.percent},
                        {"pressure_status", c.pressure},
                        {"temperature_status", c.temperature}});
        }
        build();
        QCOMPARE(page->table->rowCount(), 3);
        const QColor red(255, 0, 0);
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(page->table->item(r, 2)->foreground().color() == red, cases[r].redPercent);
            QCOMPARE(page->table->item(r, 3)->foreground().color() == red, cases[r].redPressure);
            QCOMPARE(page->table->item(r, 4)->foreground().color() == red, cases[r].redTemperature);
        }
        QCOMPARE(f->row(page->table, 0),
                 QStringList({"AAA1", "0010101", "50.5", "0.45", "-150.5", "20",
                              f->conn.alarm_history_list(1)->list[0].get("send_time").toText().c_str(), "-"}));
    }

    // Paging after editing the search field without pressing "搜索" pages the previous search;
    // the export takes the stored filter too, every matching row of it.
    void pagingAndExportUseTheStoredFilter() {
        readings("AAA1", "0010101", "201", 20);
        readings("BBB1", "0010102", "202", 20);
        build();
        page->search_input->setText("AAA");
        page->search_button->click();
        QCOMPARE(page->pager->totalPage->text(), QString("共2页"));
        page->search_input->setText("BBB");
        page->pager->nextButton->click();
        QCOMPARE(page->pager->curPage->text(), QString("2"));
        QCOMPARE(f->column(page->table, 0), QStringList(QVector<QString>(5, "AAA1").toList()));

        setExportClock([] { return QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)); });
        page->export_button->click();
        QCOMPARE(f->desktopFiles(), QStringList{"20270102030405.xls"});
        QCOMPARE(f->boxTexts(), QStringList{"已保存到桌面, 名称为:20270102030405.xls"});
        const auto sheets = readXls(f->desktop.str() + "/20270102030405.xls");
        QCOMPARE(sheets[0].rows.size(), size_t(21));
        const auto all = f->conn.alarm_history_list(ListPage::all(), "AAA");
        for (int r = 0; r < 20; ++r) {
            // The last column, "确认时间", is empty: nothing was confirmed.
            auto expected = textRow({"AAA1", "0010101", "50.5", "0.45", "-150.5", "20",
                                     all->list[r].get("send_time").toText()});
            expected.emplace_back(std::nullopt);
            QVERIFY(sheets[0].rows[r + 1] == expected);
        }
    }
};

QTEST_MAIN(AlarmHistoryTest)
#include "alarm_history_test.moc"

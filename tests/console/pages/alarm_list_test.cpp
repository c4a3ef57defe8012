// The alarm list on a real database: confirmation per quantity, the light-off command, colours
// and the export of every alarm row.
#include <QtTest>

#include "console/pages/alarm_list.h"
#include "console/pages/spreadsheet_export.h"
#include "page_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::PageFixture;
using tankgate::test::readXls;
using tankgate::test::textRow;

namespace {
const QDateTime STAMP(QDate(2026, 12, 24), QTime(13, 5, 9));
const QStringList EXPORT_HEADER = {"罐箱号", "箱位号", "液位 %", "压力 MPa", "温度 ℃", "型号 ft", "时间"};
}  // namespace

class AlarmListTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PageFixture> f;
    std::unique_ptr<AlarmList> page;

    void build() {
        page = std::make_unique<AlarmList>(f->host, &f->container);
        page->initUI();
    }
    Value stored(const std::string& pid, const std::string& column) {
        auto rows = f->conn.executeQuery("SELECT " + column + " FROM realtime_data WHERE product_id = ?", {pid});
        return rows && !rows->empty() ? (*rows)[0].get(column) : Value();
    }
    // Alarm rows in position order (and newest first): container i stands at position 00100ii.
    void alarms(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string name = "罐" + std::to_string(i);
            char pos[16];
            std::snprintf(pos, sizeof pos, "0010%03d", i % 1000);
            f->position(name, pos, i % 2 ? "40" : "20");
            f->gauge("20" + std::to_string(1000 + i), name,
                     {{"percent_status", 1}, {"percent_confirm", 1}, {"update_time", f->now - 100 - i}});
        }
    }

private slots:
    void init() {
        f = std::make_unique<PageFixture>();
        setExportClock([] { return STAMP; });
    }
    void cleanup() {
        page.reset();
        f.reset();
        setExportClock({});
    }

    void layoutAndHeaders() {
        build();
        QCOMPARE(page->table->objectName(), QString("body_table_block"));
        QStringList headers;
        for (int c = 0; c < page->table->columnCount(); ++c) headers << page->table->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, QStringList({"罐箱号", "箱位号", "液位 % ", "液位处理", "压力 MPa", "压力处理", "温度 ℃",
                                       "温度处理", "型号 ft", "时间", "搁置"}));
        QCOMPARE(page->table->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(page->table->rowCount(), 0);
        QCOMPARE(page->pager->totalPage->text(), QString("共0页"));
        QVERIFY(page->pager->exportButton);
        QVERIFY(page->container->findChild<QWidget*>("head_body_widget"));
        QCOMPARE(page->container->findChild<QLabel*>("body_title_label")->text(), QString("报警列表"));
    }

    // Two quantities of one row, then the last pending alarm of another row whose other buttons
    // read "正常" and "已确认": the light goes off only after the very last one. The odd product
    // id shows that it reaches the statement bound, not spliced.
    void confirmationsOrderTheLightOffAfterTheLast() {
        const std::string a = "20'1 OR 1=1", b = "202";
        f->position("A", "0010101");
        f->position("B", "0010102");
        f->gauge(a, "A",
                 {{"percent_status", 1}, {"percent_confirm", 1}, {"pressure_status", 2}, {"pressure_confirm", 1}});
        f->gauge(b, "B",
                 {{"temperature_status", 7},
                  {"temperature_confirm", 1},
                  {"pressure_confirm", 2},
                  {"update_time", f->now - 120}});
        build();
        const QString qa = QString::fromStdString(a), qb = QString::fromStdString(b);
        QCOMPARE(f->row(page->table, 0).mid(2, 6), QStringList({"50.5", "待确认", "0.45", "待确认", "-150.5", "正常"}));
        QCOMPARE(f->row(page->table, 1).mid(3, 5), QStringList({"正常", "0.45", "已确认", "-150.5", "待确认"}));
        QCOMPARE(page->percent_btns.at(qa)->objectName(), QString("confirm_btn"));

        page->percent_btns.at(qb)->click();   // "正常": nothing happens
        page->pressure_btns.at(qb)->click();  // "已确认": nothing happens
        QCOMPARE(stored(b, "percent_confirm"), Value(0));

        page->percent_btns.at(qa)->click();
        QCOMPARE(page->percent_btns.at(qa)->text(), QString("已确认"));
        // "已确认" looks unlike "正常": an alarm answered is not a quantity without alarm.
        QVERIFY(page->percent_btns.at(qa)->styleSheet() != page->percent_btns.at(qb)->styleSheet());
        QCOMPARE(page->percent_btns.at(qa)->styleSheet(), page->pressure_btns.at(qb)->styleSheet());
        QCOMPARE(stored(a, "percent_confirm"), Value(2));
        QCOMPARE(stored(a, "pressure_confirm"), Value(1));
        QVERIFY(f->base.alarmQueue.empty());

        page->pressure_btns.at(qa)->click();
        QCOMPARE(stored(a, "pressure_confirm"), Value(2));
        QVERIFY(f->base.alarmQueue.empty());  // B still waits

        page->temperature_btns.at(qb)->click();
        QCOMPARE(stored(b, "temperature_confirm"), Value(2));
        auto cmd = f->base.alarmQueue.tryTake();
        QVERIFY(cmd);
        QCOMPARE(*cmd, Record({{"alarm", 0}}));
        QVERIFY(f->base.alarmQueue.empty());
        QVERIFY(f->errors().empty());
    }

    // Rows keep their place while new readings come: a refresh after a newer reading of the lower
    // row leaves the order as it was, and a click on a row's button confirms the tank that row shows.
    void rowsKeepTheirPlaceAndAClickActsOnItsRow() {
        f->position("A", "0010101");
        f->position("B", "0010102");
        f->gauge("201", "A", {{"pressure_status", 2}, {"pressure_confirm", 1}, {"update_time", f->now - 200}});
        f->gauge("202", "B", {{"pressure_status", 2}, {"pressure_confirm", 1}, {"update_time", f->now - 100}});
        build();
        const QStringList before{f->row(page->table, 0)[0], f->row(page->table, 1)[0]};
        f->conn.insertOrUpdateOne("UPDATE realtime_data SET update_time = ? WHERE product_id = '201'", {f->now});
        page->refresh();
        QCOMPARE(QStringList({f->row(page->table, 0)[0], f->row(page->table, 1)[0]}), before);
        const QString shown = f->row(page->table, 0)[0];
        auto* button = qobject_cast<QPushButton*>(page->table->cellWidget(0, 5));
        if (!button) button = page->table->cellWidget(0, 5)->findChild<QPushButton*>();
        QVERIFY(button);
        button->click();
        const std::string confirmedPid = shown == "A" ? "201" : "202", otherPid = shown == "A" ? "202" : "201";
        QCOMPARE(stored(confirmedPid, "pressure_confirm"), Value(2));
        QCOMPARE(stored(otherPid, "pressure_confirm"), Value(1));
    }

    // 0, 4 and 132 are normal on every quantity; anything else is red.
    void normalCodesInTheNormalColour() {
        struct Case {
            int percent, pressure, temperature;
        };
        const Case cases[] = {{0, 4, 7}, {132, 132, 132}, {4, 1, 132}, {2, 0, 0}};
        int i = 0;
        for (const Case& c : cases) {
            const std::string name = "C" + std::to_string(i);
            f->position(name, "00101" + std::to_string(10 + i));
            f->gauge("20" + std::to_string(i), name,
                     {{"percent_status", c.percent},
                      {"pressure_status", c.pressure},
                      {"temperature_status", c.temperature},
                      {"update_time", f->now - 100 - i}});
            ++i;
        }
        build();
        QCOMPARE(page->table->rowCount(), 4);
        for (int r = 0; r < 4; ++r) {
            const int statuses[] = {cases[r].percent, cases[r].pressure, cases[r].temperature};
            const int columns[] = {2, 4, 6};
            for (int q = 0; q < 3; ++q) {
                const bool normal = statuses[q] == 0 || statuses[q] == 4 || statuses[q] == 132;
                const QColor shown = page->table->item(r, columns[q])->foreground().color();
                QVERIFY2((shown == QColor(255, 0, 0)) == !normal,
                         qPrintable(QString("row %1 status %2").arg(r).arg(statuses[q])));
            }
        }
        QCOMPARE(f->row(page->table, 1)[2], QString("-"));  // 132 is also a fault status
    }

    // On page 3 the export writes every alarm row, in the list's order, not the page on screen;
    // two exports in the same second write one file, the second replacing the first.
    void exportWritesEveryAlarmRowAndOverwritesWithinASecond() {
        alarms(40);
        build();
        QCOMPARE(page->pager->totalPage->text(), QString("共3页"));
        page->pager->finalButton->click();
        QCOMPARE(page->pager->curPage->text(), QString("3"));
        QCOMPARE(page->table->rowCount(), 10);
        page->pager->exportButton->click();

        const QString name = "alarm20261224130509.xls";
        QCOMPARE(f->desktopFiles(), QStringList{name});
        QCOMPARE(f->boxTexts(), QStringList{"已保存到桌面, 名称为:alarm20261224130509.xls"});
        QCOMPARE(tankgate::console::MessageBox::shown()[0].title, QString("消息"));
        QVERIFY(tankgate::console::MessageBox::shown()[0].picture.endsWith("/static/image/success.png"));
        const std::string path = f->desktop.str() + "/" + name.toStdString();
        auto sheets = readXls(path);
        QCOMPARE(sheets.size(), size_t(1));
        QCOMPARE(QString::fromStdString(sheets[0].name), QString("Sheet1"));
        QCOMPARE(sheets[0].rows.size(), size_t(41));
        std::vector<std::string> header;
        for (const auto& h : EXPORT_HEADER) header.push_back(h.toStdString());
        QVERIFY(sheets[0].rows[0] == textRow(header));
        auto all = f->conn.alarm_list(ListPage::all());
        QCOMPARE(all->alarm_list.size(), size_t(40));
        for (int r = 0; r < 40; ++r) {
            const Record& row = all->alarm_list[r];
            QVERIFY(sheets[0].rows[r + 1] ==
                    textRow({row.get("device_name").toText(), row.get("boat_positio_no").toText(), "50.5", "0.45",
                             "-150.5", row.get("boat_model").toText(), row.get("update_time").toText()}));
        }
        QCOMPARE(sheets[0].rows[1][0], std::optional<std::string>("罐0"));

        // Same second, other rows: the file is replaced.
        QVERIFY(f->conn.insertOrUpdateOne("DELETE FROM realtime_data WHERE product_id <> ?", {"201000"}));
        page->export_data();
        QCOMPARE(f->desktopFiles(), QStringList{name});
        QCOMPARE(readXls(path)[0].rows.size(), size_t(2));
    }

    void noAlarmsExportsTheHeaderOnly() {
        build();
        page->pager->exportButton->click();
        auto sheets = readXls(f->desktop.str() + "/alarm20261224130509.xls");
        QCOMPARE(sheets[0].rows.size(), size_t(1));
    }
};

QTEST_MAIN(AlarmListTest)
#include "alarm_list_test.moc"

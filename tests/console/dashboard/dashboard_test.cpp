// The dashboard: summary bar, bay list, the two tables of the bay plan, cell colours and selection.
#include <QtTest>

#include "dashboard_fixture.h"
#include "storage/sql_conn.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;
using test::Dashboard;

namespace {
const QString selectedNormal = "background:#1bb8ce;border:2px solid white;";
const QString otherNormal = "background:#1bb8ce;border:2px solid #212a3b;";
}  // namespace

class DashboardTest : public QObject {
    Q_OBJECT
private slots:
    void emptyPlan() {
        ConsoleBase base;
        Dashboard d(base);
        QVERIFY(d.index.button_list.empty());
        QCOMPARE(d.index.left_layout->count(), 2);  // the header and the filler
        QCOMPARE(d.index.left_table->columnCount(), 0);
        QCOMPARE(d.index.right_table->columnCount(), 0);
        QCOMPARE(d.index.total_label->text(), QString("0"));
        QCOMPARE(d.index.normal_label->text(), QString("0"));
        QVERIFY(d.index.alarm_label->text().contains(">0</a>"));
        QVERIFY(d.index.offline_label->text().contains(">0</a>"));
        QCOMPARE(d.index.state_label->property("state").toString(), QString("out"));
        QVERIFY(d.index.panel->isHidden());
    }

    void bayPlanTables() {
        struct Case {
            const char* name;
            std::vector<const char*> rows;  // of bay 010, tier 82 (and tier 84 for "02")
            QStringList leftLabels, rightLabels;
            std::vector<std::pair<int, int>> leftCells, rightCells;  // (line, column) holding a button
        };
        const Case cases[] = {
            {"odd rows only", {"01", "03"}, {"列号(Row No.)", "04", "02"}, {"01", "03"}, {}, {{1, 0}, {1, 1}}},
            {"3 even and 5 odd rows",
             {"01", "02", "03", "04", "05", "06", "07", "09"},
             {"列号(Row No.)", "10", "08", "06", "04", "02"},
             {"01", "03", "05", "07", "09"},
             {{1, 3}, {1, 4}, {1, 5}, {2, 5}},
             {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
            // A plan with a gap: the columns reach the highest row, so every row has its place.
            {"rows 02 and 06", {"02", "06"}, {"列号(Row No.)", "06", "04", "02"}, {"01", "03", "05"}, {{1, 1}, {1, 3}}, {}},
        };
        for (const Case& c : cases) {
            ConsoleBase base;
            for (const char* row : c.rows) base.position(std::string("T") + row, "010", row, "82");
            if (std::string(c.name) == "3 even and 5 odd rows") base.position("T0284", "010", "02", "80");
            Dashboard d(base);
            QTableWidget* left = d.index.left_table;
            QTableWidget* right = d.index.right_table;
            QCOMPARE(left->columnCount(), int(c.leftLabels.size()));
            QCOMPARE(right->columnCount(), int(c.rightLabels.size()));
            for (int col = 0; col < left->columnCount(); ++col) QCOMPARE(Dashboard::label(left, 0, col), c.leftLabels[col]);
            for (int col = 0; col < right->columnCount(); ++col) QCOMPARE(Dashboard::label(right, 0, col), c.rightLabels[col]);
            QCOMPARE(Dashboard::label(left, 1, 0), QString::fromUtf8("层号(Tier No.)"));
            for (auto [table, cells] : {std::pair{left, c.leftCells}, std::pair{right, c.rightCells}}) {
                int buttons = 0;
                for (int line = 0; line < table->rowCount(); ++line)
                    for (int col = 0; col < table->columnCount(); ++col) {
                        const bool expected = std::find(cells.begin(), cells.end(), std::pair{line, col}) != cells.end();
                        QVERIFY2(bool(Dashboard::cell(table, line, col)) == expected,
                                 qPrintable(QString("%1: line %2 column %3").arg(c.name).arg(line).arg(col)));
                        buttons += expected;
                    }
                QCOMPARE(buttons, int(cells.size()));
            }
        }
    }

    void cellColours() {
        // Status: 0 normal, 1 alarm, 2 outdated or no gauge; an outdated alarm is grey.
        struct Case {
            const char* name;
            Record gauge;
            bool hasGauge;
            const char* colour;
        };
        const Case cases[] = {
            {"normal", {}, true, "#1bb8ce"},
            {"alarm", {{"pressure_status", 2}}, true, "red"},
            {"outdated alarm", {{"pressure_status", 2}, {"update_time", ConsoleBase::NOW - 901}}, true, "#909090"},
            {"no gauge", {}, false, "#909090"},
        };
        for (const Case& c : cases) {
            ConsoleBase base;
            base.position("TANK0001", "010", "02", "82");
            if (c.hasGauge) base.gauge("201", "TANK0001", c.gauge);
            Dashboard d(base);
            QCOMPARE(d.button("0282")->styleSheet(), QString("background:%1;border:2px solid white;").arg(c.colour));
        }
    }

    void summaryCountsAndLinks() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        base.position("TANK0002", "010", "04", "82");
        base.position("TANK0003", "020", "02", "82");
        base.gauge("201", "TANK0001");
        base.gauge("202", "TANK0002", {{"percent_status", 1}});
        Dashboard d(base);
        QCOMPARE(d.index.total_label->text(), QString("3"));
        QCOMPARE(d.index.normal_label->text(), QString("1"));
        // Alarms waiting: the count in the alarm colour.
        QCOMPARE(d.index.alarm_label->text(),
                 QString("<a href=\"#\" style=\"color:#ff3b30;font-weight:bold;text-decoration: none;\">1</a>"));
        QVERIFY(d.index.offline_label->text().contains(">1</a>"));
        QCOMPARE(d.index.state_label->property("state").toString(), QString("alarm"));
        emit d.index.alarm_label->linkActivated("#");
        emit d.index.offline_label->linkActivated("#");
        QCOMPARE(d.host.displayed, std::vector<int>({2, 3}));
        QCOMPARE(d.index.select_row, std::string("010"));
        QCOMPARE(d.index.button_list.at("010")->styleSheet(), QString("color:white;background-color:#1bb8ce;"));
    }

    void refreshKeepsTheHighlightedPosition() {
        ConsoleBase base;
        base.position("TANK0001", "010", "02", "82");
        base.position("TANK0002", "010", "04", "82");
        base.gauge("201", "TANK0001");
        base.gauge("202", "TANK0002");
        Dashboard d(base);
        QCOMPARE(d.index.select_device, std::string("010:04:82"));  // the first cell in reading order
        QTest::mouseClick(d.button("0282"), Qt::LeftButton);
        QCOMPARE(d.index.select_device, std::string("010:02:82"));
        base.exec("UPDATE realtime_data SET pressure_status = 2 WHERE product_id = '201'");
        d.index.updateViewData();
        QCOMPARE(d.index.select_device, std::string("010:02:82"));
        QCOMPARE(d.button("0282")->styleSheet(), QString("background:red;border:2px solid white;"));
        QCOMPARE(d.button("0482")->styleSheet(), otherNormal);
    }

    void bayClickSelectsTheFirstOccupiedCell() {
        ConsoleBase base;
        base.position("A", "010", "02", "82");
        base.position("B", "010", "04", "84");
        base.position("C", "020", "02", "82");
        base.position("D", "020", "04", "84");
        Dashboard d(base);
        QTest::mouseClick(d.button("0282"), Qt::LeftButton);
        QTest::mouseClick(d.index.button_list.at("020"), Qt::LeftButton);
        QCOMPARE(d.index.select_row, std::string("020"));
        QCOMPARE(d.index.select_device, std::string("020:04:84"));
        QCOMPARE(d.index.button_list.at("020")->styleSheet(), QString("color:white;background-color:#1bb8ce"));
        QCOMPARE(d.index.button_list.at("010")->styleSheet(), QString("color:white;background-color:#232e42"));
    }

    void importThatRemovedTheSelectedBayShowsTheFirstBay() {
        ConsoleBase base;
        for (const char* bay : {"010", "020", "030"}) base.position(std::string("T") + bay, bay, "02", "82");
        Dashboard d(base);
        d.index.list_click("030");
        SQLConn sql(base.dbPath(), *base.errorLog);
        auto plan = [](const char* name, const char* bay, const char* row) {
            return Record{{"device_name", name}, {"boat_positio_no", "x"}, {"boat_model", "20"},
                          {"row", bay},          {"col", row},            {"layer", "86"}};
        };
        QVERIFY(sql.add_device_position({plan("N1", "010", "03"), plan("N2", "020", "02")}));
        d.index.reload_ui();
        QCOMPARE(d.index.select_row, std::string("010"));
        QCOMPARE(QString::fromStdString(d.index.select_device), QString("010:03:86"));
        QCOMPARE(d.index.button_list.size(), std::size_t(2));
        QCOMPARE(d.index.button_list.at("010")->styleSheet(), QString("color:white;background-color:#1bb8ce;"));
        QCOMPARE(d.button("0386")->styleSheet(), QString("background:#909090;border:2px solid white;"));
    }

    void positionsWithoutANumberAreLeftOutAndLogged() {
        ConsoleBase base;
        base.position("A", "010", "02", "82");
        base.position("B", "010", "x4", "82");
        base.position("C", "010", "03", "t2");
        Dashboard d(base);
        QVERIFY(d.button("0282"));
        QCOMPARE(d.index.item_row_list.size(), std::size_t(1));
        const auto lines = base.errorLines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("x4") != std::string::npos; }));
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("t2") != std::string::npos; }));
    }
};

QTEST_MAIN(DashboardTest)
#include "dashboard_test.moc"

// The spreadsheet export when it cannot finish: a folder that takes no files, and a cancel in the
// progress dialog. Neither leaves a file; the first tells the reason in a box.
#include <QProgressDialog>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "console/pages/alarm_history_list.h"
#include "console/pages/offline_list.h"
#include "console/pages/spreadsheet_export.h"
#include "page_fixture.h"
#include "platform/desktop_folder.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::PageFixture;
namespace fs = std::filesystem;

class ExportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PageFixture> f;

    // Files anywhere under `dir`.
    static int filesUnder(const fs::path& dir) {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }

private slots:
    void init() { f = std::make_unique<PageFixture>(); }
    void cleanup() {
        f.reset();
        setExportProgressObserver({});
        setExportClock({});
    }

    // The tests run as root, for whom permission bits stop no write: a desktop "folder" below a
    // regular file is one that refuses every file, as is a desktop that does not exist.
    void folderThatTakesNoFileShowsTheReason() {
        f->position("罐箱甲", "0010101");
        test::writeFile(f->desktop.path() / "plain", "x");
        const std::string targets[] = {f->desktop.str() + "/plain/Desktop", f->desktop.str() + "/missing"};
        QWidget container;
        OfflineList page(f->host, &container);
        page.initUI();
        for (const std::string& target : targets) {
            platform::setDesktopFolder(target);
            MessageBox::clear();
            for (int i = 0; i < 3; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
            page.pager->exportButton->click();
            QCOMPARE(f->boxTexts().size(), 1);
            QVERIFY2(f->boxTexts()[0].startsWith("导出失败: cannot create " + QString::fromStdString(target)),
                     qPrintable(f->boxTexts()[0]));
            QVERIFY(MessageBox::shown()[0].picture.endsWith("/static/image/error.png"));
        }
        QCOMPARE(filesUnder(f->desktop.path()), 1);  // "plain" only
        const auto errors = f->errors();
        QCOMPARE(std::count_if(errors.begin(), errors.end(),
                               [](const std::string& e) { return e.find("cannot create") != std::string::npos; }),
                 2L);
    }

    // 70,000 matching rows: a sheet holds 65,536 rows, so the export goes on in "Sheet2" under
    // its own header, and no row is lost.
    void seventyThousandRowsOverTwoSheets() {
        f->position("罐箱甲", "0010101");
        f->gauge("2077", "罐箱甲");
        QVERIFY(f->conn.insertOrUpdateOne(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 69999)"
            " INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
            " temperature_status, cnt, time) SELECT '2077', 50.5, 1, 0.45, 0, -150.5, 0, i, ? - i FROM n",
            {f->now}));
        setExportClock([] { return QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)); });
        QWidget container;
        AlarmHistoryList page(f->host, &container);
        page.initUI();
        page.export_data("", "", "");
        const auto sheets = test::readXls(f->desktop.str() + "/20260506070809.xls");
        QCOMPARE(sheets.size(), size_t(2));
        QCOMPARE(QString::fromStdString(sheets[1].name), QString("Sheet2"));
        QCOMPARE(sheets[0].rows.size(), size_t(65536));
        QCOMPARE(sheets[1].rows.size(), size_t(70000 - 65535 + 1));
        QCOMPARE(sheets[1].rows[0], sheets[0].rows[0]);
        QCOMPARE(sheets[0].rows[0][2], std::optional<std::string>("液位 %"));
        QCOMPARE(sheets[1].rows.back()[0], std::optional<std::string>("罐箱甲"));
        QCOMPARE(f->boxTexts(), QStringList{"已保存到桌面, 名称为:20260506070809.xls"});
    }

    // Each reading is shown by its own status: a sensor fault (status 5) in one quantity turns
    // that column alone into "-".
    void eachColumnIsShownByItsOwnStatus() {
        f->position("罐箱甲", "0010101");
        f->gauge("2077", "罐箱甲");
        const struct {
            int percentStatus, pressureStatus, temperatureStatus;
            const char *percent, *pressure, *temperature;
        } cases[] = {{5, 0, 0, "-", "0.45", "-150.5"}, {0, 5, 0, "50.5", "-", "-150.5"}, {0, 0, 5, "50.5", "0.45", "-"}};
        int second = 0;
        for (const auto& c : cases) {
            QVERIFY(f->conn.insertOrUpdateOne("DELETE FROM his_data"));
            QVERIFY(f->conn.insertOrUpdateOne(
                "INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
                " temperature_status, cnt, time) VALUES ('2077', 50.5, ?, 0.45, ?, -150.5, ?, 1, ?)",
                {c.percentStatus, c.pressureStatus, c.temperatureStatus, f->now}));
            ++second;
            setExportClock([second] { return QDateTime(QDate(2026, 5, 6), QTime(7, 8, second)); });
            QWidget container;
            AlarmHistoryList page(f->host, &container);
            page.initUI();
            page.export_data("", "", "");
            const auto sheets =
                test::readXls(f->desktop.str() + "/2026050607080" + std::to_string(second) + ".xls");
            QCOMPARE(sheets[0].rows.size(), size_t(2));
            const auto& row = sheets[0].rows[1];
            QCOMPARE(row[2], std::optional<std::string>(c.percent));
            QCOMPARE(row[3], std::optional<std::string>(c.pressure));
            QCOMPARE(row[4], std::optional<std::string>(c.temperature));
        }
    }

    // A cancel in the modal progress dialog stops the export and leaves no file and no box.
    void cancelLeavesNoFile() {
        QVERIFY(f->conn.insertOrUpdateOne(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)"
            " INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
            " SELECT 'C' || i, printf('%07d', i), '20', '001', '01', '02' FROM n"));
        long long seen = -1;
        setExportProgressObserver([&](QProgressDialog& progress, long long written) {
            QCOMPARE(progress.windowModality(), Qt::ApplicationModal);
            QCOMPARE(progress.maximum(), 3000);
            seen = written;
            progress.cancel();
        });
        QWidget container;
        OfflineList page(f->host, &container);
        page.initUI();
        page.export_data();
        QVERIFY(seen > 0 && seen < 3000);
        QVERIFY(f->boxTexts().isEmpty());
        QCOMPARE(filesUnder(f->desktop.path()), 0);
    }
};

QTEST_MAIN(ExportTest)
#include "export_test.moc"

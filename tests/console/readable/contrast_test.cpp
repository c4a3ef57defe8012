// Every dialog, box and chooser the console opens, rendered offscreen over the real main window
// with the delivered style sheets: each text must stand out from its background by at least 3:1
// (texts in colours the console's own look prescribes and that fall short are named below), and
// the boxes and the chooser, whose colours are the console's own choice, by 4.5:1.
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "console/dialogs/about_dialog.h"
#include "console/alerts/alert_dialog.h"
#include "console/pages/history_list.h"
#include "console/pages/list_page.h"
#include "console/main/main_window.h"
#include "console/dialogs/message_box.h"
#include "console/pages/page_obj.h"
#include "console/dialogs/setting_dialog.h"
#include "console/dialogs/shelve_dialog.h"
#include "console/report/voyage_report_dialog.h"
#include "console/trend/trend_dialog.h"
#include "console_fixture.h"
#include "contrast.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// Texts drawn in the colours the console's look prescribes for them, below 3:1 on white: the
// cyan buttons and links and the grey hint of the path field.
const QStringList PRESCRIBED = {
    "检测", "正在检测", "重新检测",                   // About: white on #1bb8ce
    "https://www.example.com",                        // About: the vendor link, #1bb8ce on white
    "浏览", "上传", "模板下载", "选择文件",           // upload dialog: #1daac8, white on #1daac8, #ccc
    "确定",                                           // alarm pop-up: white on #1daac8; history pager
    "首页", "<上一页", "下一页>", "尾页", "1", "共1页", "跳到", "页",  // history pager: #1daac8 on white
};

void show(QWidget& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
}

}  // namespace

class ContrastTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleBase> base;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Main> main;

    // Each box the seam is asked for, checked as it is shown; returns the failures.
    QStringList boxFailures;
    int boxesSeen = 0;

private slots:
    void init() {
        base = std::make_unique<ConsoleBase>();
        base->config.setAndWrite({{"URL", "vendor_url", "https://www.example.com"}});
        base->position("TANK0001", "001", "02", "82");
        base->gauge("2001", "TANK0001");
        for (int i = 0; i < 3; ++i) {
            base->insert("his_data", {{"product_id", "2001"}, {"percent", 50.5}, {"percent_status", 0},
                                      {"pressure", 0.45}, {"pressure_status", 0}, {"temperature", -150.5},
                                      {"temperature_status", 0}, {"cnt", 7 + i},
                                      {"time", ConsoleBase::NOW - 60 * i}, {"create_time", ConsoleBase::NOW}});
        }
        clock = std::make_unique<ManualClock>(ConsoleBase::NOW);
        main = std::make_unique<Main>(*base->errorLog, base->config, base->alarmQueue, *clock);
        main->resize(1366, 768);
        show(*main);
        MessageBox::clear();
        boxFailures.clear();
        boxesSeen = 0;
        MessageBox::setViewer([this](QMessageBox& box) {
            ++boxesSeen;
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            const QStringList bad = test::unreadable(&box, 4.5);
            for (const QString& b : bad) boxFailures << box.text() + ": " + b;
            // The box's own text and button are among what was measured.
            QStringList texts;
            for (const auto& t : test::shownTexts(&box)) texts << t.text;
            QVERIFY2(texts.contains(box.text()), qPrintable(texts.join('|')));
        });
    }
    void cleanup() {
        MessageBox::setViewer({});
        AboutDialog::setTimer(nullptr);
        main.reset();
    }

    void aboutDialogWithBothResults() {
        test::HeldTimer timer;
        AboutDialog::setTimer(&timer);
        base->config.setAndWrite({{"DATA", "mode", "0"}});
        AboutDialog dialog(*main, main.get());
        show(dialog);
        dialog.check_system();
        base->config.setAndWrite({{"DATA", "lora_check_result", "0"}});
        dialog.work_system(1);
        base->config.setAndWrite({{"DATA", "mode", "1"}});
        timer.runAll();
        QStringList texts;
        for (const auto& t : test::shownTexts(&dialog)) texts << t.text;
        for (const char* expected : {"版本信息", "网关自检", "模式", "关于我们", "无故障", "测试模式已打开"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        }
        QVERIFY(texts.contains(QString::fromStdString(base->config.get("DEFAULT", "version"))));
        const QStringList bad = test::unreadable(&dialog, 3.0, PRESCRIBED);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
    }

    void historyDialogWithReadings() {
        HistoryList dialog(*main, Record{{"device", "001:02:82"}}, main.get());
        show(dialog);
        QCOMPARE(dialog.table->rowCount(), 3);
        const QStringList bad = test::unreadable(&dialog, 3.0, PRESCRIBED);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
        int cells = 0;
        for (const auto& t : test::shownTexts(&dialog)) cells += t.text == "-150.5";
        QCOMPARE(cells, 3);  // the cells were measured, not only the frame
    }

    // The console's own dialogs beside the prescribed ones: their texts are ours, so 4.5:1.
    void shelveSummaryAndTrendDialogs() {
        ShelveDialog shelve(QStringLiteral("0010282 TANK0001"),
                            {{"pressure", false}, {"temperature", true}}, main.get());
        show(shelve);
        QStringList bad = test::unreadable(&shelve, 4.5);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));

        AlarmSummaryDialog summary(main.get());
        summary.setEntries({{"2001", "0010282", "V0000001", "压力高 报警", "2023-11-14 22:13:20"}});
        show(summary);
        bad = test::unreadable(&summary, 4.5);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));

        TrendDialog trend(*main, "0010282", *clock, main.get());
        show(trend);
        bad = test::unreadable(&trend, 4.5);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));

        // Its form's labels stand on the dialog's white, not on the pages' dark label background.
        VoyageReportDialog voyage(*main, main.get());
        show(voyage);
        bad = test::unreadable(&voyage, 4.5);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
    }

    void uploadDialogAndAlarmPopUp() {
        SettingDialog upload(*main, main.get());
        show(upload);
        QStringList bad = test::unreadable(&upload, 3.0, PRESCRIBED);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));

        const Record alarm{{"pid", "202001"}, {"boat_position_no", "0010282"}, {"vessol_no", "T2001"},
                           {"alarm_message", "压力高 报警"}, {"time", ConsoleBase::NOW}};
        AlertDialog alert(alarm, base->config, base->alarmQueue, *base->errorLog, main.get());
        show(alert);
        bad = test::unreadable(&alert, 3.0, PRESCRIBED);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
    }

    // Every kind of box, over the white dialogs and over the dark pages.
    void everyBoxKind() {
        SettingDialog upload(*main, main.get());
        show(upload);
        upload.open_message(QStringLiteral("数据上传成功"), true);
        upload.open_message(QStringLiteral("数据格式不正确,有一行不是6列请确认"), false);
        upload.open_success();
        MessageBox::warning(&upload, QStringLiteral("消息"), QStringLiteral("数据上传失败"));
        MessageBox::information(main.get(), QStringLiteral("消息"), QStringLiteral("未搜索到箱位号，请上传箱位号"));
        showNotice(main->device, base->str(), QStringLiteral("跳转页码超出范围"));
        openSuccess(main->alarm, base->str(), QStringLiteral("已保存到桌面, 名称为:20260101000000.xls"));
        HistoryList history(*main, Record{{"device", "001:02:82"}}, main.get());
        show(history);
        showNotice(&history, base->str(), QStringLiteral("已经是最后一页了"));
        QCOMPARE(boxesSeen, 8);
        QVERIFY2(boxFailures.isEmpty(), qPrintable(boxFailures.join('\n')));
    }

    void fileChooser() {
        const std::string folder = base->str() + "/plans";
        std::filesystem::create_directories(folder);
        for (const char* name : {"plan-a.csv", "plan-b.csv"}) std::ofstream(folder + "/" + name) << "Unit ID,,,,,\n";
        SettingDialog upload(*main, main.get());
        show(upload);
        const auto chooser = SettingDialog::makeChooser(&upload, QStringLiteral("选择一个xlsx文件"),
                                                        QString::fromStdString(folder), QStringLiteral("Csv(*.csv)"));
        chooser->resize(700, 450);
        show(*chooser);
        // The folder is read in the background: wait until both files are listed.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int files = 0;
                for (const auto& t : test::shownTexts(chooser.get())) files += t.text.startsWith("plan-");
                return files >= 2;
            }(),
            10000);
        const QStringList bad = test::unreadable(chooser.get(), 4.5);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
    }

    // The measure itself: white on white reads 1:1, black on white 21:1.
    void measure() {
        QCOMPARE(test::contrastRatio(qRgb(255, 255, 255), qRgb(255, 255, 255)), 1.0);
        QVERIFY(std::abs(test::contrastRatio(qRgb(0, 0, 0), qRgb(255, 255, 255)) - 21.0) < 1e-9);
        QLabel blank(QStringLiteral("版本信息"));
        blank.setStyleSheet(QStringLiteral("background:white;color:white;"));
        blank.resize(120, 30);
        show(blank);
        QCOMPARE(test::unreadable(&blank, 3.0).size(), 1);
        blank.setStyleSheet(QStringLiteral("background:white;color:#1f2937;"));
        QVERIFY(test::unreadable(&blank, 4.5).isEmpty());
    }
};

QTEST_MAIN(ContrastTest)
#include "contrast_test.moc"

// The console in English ([DEFAULT] language = en), offscreen with the delivered style sheets: the
// list pages and the dialogs that carry the translation show no Chinese character apart from stored
// data, nothing they show is clipped on a 1024 × 600 screen, and every text keeps its contrast.
// zh_CN brings the console's own texts back.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QProgressDialog>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "clipping.h"
#include "console/dialogs/about_dialog.h"
#include "console/dialogs/message_box.h"
#include "console/dialogs/position_file.h"
#include "console/dialogs/setting_dialog.h"
#include "console/dialogs/shelve_dialog.h"
#include "console/main/language.h"
#include "console/main/main_window.h"
#include "console/pages/alarm_history_list.h"
#include "console/pages/history_list.h"
#include "console/pages/offline_list.h"
#include "console/pages/page_obj.h"
#include "console/pages/spreadsheet_export.h"
#include "console/report/voyage_report_dialog.h"
#include "console_fixture.h"
#include "platform/desktop_folder.h"
#include "contrast.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// The cyan and grey texts the console's look prescribes (below 3:1 on white), as in the Chinese
// console's contrast test, in English.
const QStringList PRESCRIBED = {
    "Check", "Checking", "Check again",                 // About: white on #1bb8ce
    "https://www.example.com",                          // About: the vendor link
    "Browse", "Upload", "Get template", "Choose a file",  // upload dialog
    "First", "< Prev", "Next >", "Last", "1", "Total 1", "Go to", "page", "Go",  // history pager
    "Search", "Export",  // the list pages' buttons: white on #1daac8
};

bool chinese(QChar c) {
    const ushort u = c.unicode();
    return c.script() == QChar::Script_Han || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
}
bool hasChinese(const QString& text) { return std::any_of(text.begin(), text.end(), chinese); }

// Every text of `top` and its descendants an operator can see or hear: what is shown, window
// titles, accessible names and descriptions, tool tips and placeholders; lines naming those with a
// Chinese character.
QStringList chineseTexts(QWidget* top) {
    QStringList out;
    auto look = [&](const QString& where, const QString& text) {
        if (hasChinese(text)) out << where + ": " + text;
    };
    for (const test::ShownText& t : test::shownTexts(top)) look(t.where, t.text);
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(top) && w != top) continue;
        const QString where = QString::fromLatin1(w->metaObject()->className()) + "#" + w->objectName();
        look(where + " title", w->windowTitle());
        look(where + " name", w->accessibleName());
        look(where + " description", w->accessibleDescription());
        look(where + " tool tip", w->toolTip());
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) look(where + " item", c->itemText(i));
    }
    return out;
}

void show(QWidget& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
}

// The three checks on one window (or a part of the main window): no Chinese, nothing clipped,
// every text at least `contrast`.
void checkWindow(QWidget* top, double contrast, QWidget* part = nullptr) {
    QWidget* walked = part ? part : top;
    const QStringList han = chineseTexts(walked);
    QVERIFY2(han.isEmpty(), qPrintable(han.join('\n')));
    const auto clipped = test::clippedTexts(top, part);
    QVERIFY2(clipped.isEmpty(), qPrintable(test::describe(clipped)));
    const QStringList bad = test::unreadable(top, contrast, PRESCRIBED);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
}

}  // namespace

class EnglishTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleBase> base;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Main> main;
    QStringList boxFailures;
    QStringList boxTexts;

private slots:
    void initTestCase() { QVERIFY(setConsoleLanguage(*qApp, "en")); }
    void cleanupTestCase() { setConsoleLanguage(*qApp, "zh_CN"); }

    void init() {
        base = std::make_unique<ConsoleBase>();
        base->config.setAndWrite({{"URL", "vendor_url", "https://www.example.com"}});
        base->position("TANK0001", "001", "02", "82");
        base->gauge("2001", "TANK0001");
        base->position("TANK0002", "001", "04", "82");
        base->gauge("2002", "TANK0002", {{"update_time", ConsoleBase::NOW - 3 * 86400}});
        // Alarm readings of the last hours (the alarm history's period ends today) and readings of
        // the history dialog.
        const long long now = ConsoleBase::NOW;
        for (int i = 0; i < 3; ++i) {
            base->insert("his_data", {{"product_id", "2001"}, {"percent", 50.5}, {"percent_status", 1},
                                      {"pressure", 0.45}, {"pressure_status", 2}, {"temperature", -150.5},
                                      {"temperature_status", 0}, {"cnt", 7 + i}, {"time", now - 3600 * (i + 1)},
                                      {"create_time", now}});
        }
        clock = std::make_unique<ManualClock>(ConsoleBase::NOW);
        main = std::make_unique<Main>(*base->errorLog, base->config, base->alarmQueue, *clock);
        main->setWindowState(Qt::WindowNoState);
        main->resize(1024, 600);
        show(*main);
        MessageBox::clear();
        boxFailures.clear();
        boxTexts.clear();
        MessageBox::setViewer([this](QMessageBox& box) {
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            boxTexts << box.text();
            for (const QString& h : chineseTexts(&box)) boxFailures << h;
            for (const QString& b : test::unreadable(&box, 4.5)) boxFailures << box.text() + ": " + b;
        });
    }
    void cleanup() {
        MessageBox::setViewer({});
        AboutDialog::setTimer(nullptr);
        SettingDialog::setFileChooser({});
        setExportProgressObserver({});
        platform::setDesktopFolder("");
        main.reset();
    }

    // The translation is the one built in, and zh_CN gives the console's own texts back.
    void languageSwitch() {
        QCOMPARE(Page_Obj::tr("首页"), QStringLiteral("First"));
        QVERIFY(setConsoleLanguage(*qApp, "zh_CN"));
        QCOMPARE(Page_Obj::tr("首页"), QStringLiteral("首页"));
        QVERIFY(setConsoleLanguage(*qApp, "fr"));  // anything but en: the console's own texts
        QCOMPARE(Page_Obj::tr("首页"), QStringLiteral("首页"));
        QVERIFY(setConsoleLanguage(*qApp, "en"));
        QCOMPARE(Page_Obj::tr("首页"), QStringLiteral("First"));
    }

    void pages_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("offline list") << 3;
        QTest::newRow("alarm history") << 4;
    }
    // The list pages inside the main window on the small screen, with their pager and its notices.
    void pages() {
        QFETCH(int, page);
        main->display(page);
        QApplication::processEvents();
        QWidget* container = page == 3 ? main->offline : main->alarm_history;
        ListPageBase* list = page == 3 ? static_cast<ListPageBase*>(main->offline_ui.get())
                                       : static_cast<ListPageBase*>(main->alarm_history_ui.get());
        QVERIFY(list->table->rowCount() > 0);
        checkWindow(main.get(), 3.0, container);
        QVERIFY(list->pager);
        list->pager->preButton->click();    // on page 1: "This is the first page"
        list->pager->nextButton->click();   // the only page: "This is the last page"
        list->pager->skipPage->setText(QStringLiteral("9"));
        list->pager->confirmButton->click();  // out of range
        list->pager->skipPage->setText(QStringLiteral("x"));
        list->pager->confirmButton->click();  // no page number
        QCOMPARE(boxTexts, (QStringList{"This is the first page", "This is the last page",
                                        "Page number out of range", "Please enter a valid page number"}));
        QCOMPARE(list->pager->showTotalPage(), 1LL);  // read back from "Total 1"
        QVERIFY2(boxFailures.isEmpty(), qPrintable(boxFailures.join('\n')));
    }

    // The export's progress dialog and its success box (the file name is data).
    void exportOfTheAlarmHistory() {
        const std::string desktop = base->str() + "/Desktop";
        std::filesystem::create_directories(desktop);
        platform::setDesktopFolder(desktop);
        QStringList progressHan;
        setExportProgressObserver([&](QProgressDialog& p, long long) {
            progressHan << chineseTexts(&p);
            progressHan << (hasChinese(p.labelText()) ? p.labelText() : QString());
            progressHan.removeAll(QString());
        });
        main->display(4);
        main->alarm_history_ui->export_data_btn();
        QVERIFY2(progressHan.isEmpty(), qPrintable(progressHan.join('\n')));
        QCOMPARE(boxTexts.size(), 1);
        QVERIFY2(boxTexts.front().startsWith("Saved to the desktop as: "), qPrintable(boxTexts.front()));
        QVERIFY2(boxFailures.isEmpty(), qPrintable(boxFailures.join('\n')));
    }

    void aboutDialog() {
        test::HeldTimer timer;
        AboutDialog::setTimer(&timer);
        base->config.setAndWrite({{"DATA", "mode", "0"}});
        AboutDialog dialog(*main, main.get());
        show(dialog);
        checkWindow(&dialog, 3.0);
        dialog.check_system();
        dialog.work_system(1);
        checkWindow(&dialog, 3.0);  // "Checking", "Switching"
        base->config.setAndWrite({{"DATA", "lora_check_result", "3"}});
        base->config.setAndWrite({{"DATA", "mode", "1"}});
        timer.runAll();
        QStringList texts;
        for (const auto& t : test::shownTexts(&dialog)) texts << t.text;
        for (const char* expected : {"Version", "Self-check", "Mode", "About us", "GPS+LoRa fault", "Test mode on",
                                     "Check again"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), qPrintable(texts.join('|')));
        }
        checkWindow(&dialog, 3.0);
        // A check and a switch that time out.
        dialog.check_system();
        dialog.work_system(0);
        for (int i = 0; i < AboutDialog::kCheckReads; ++i) timer.runAll();
        texts.clear();
        for (const auto& t : test::shownTexts(&dialog)) texts << t.text;
        QVERIFY2(texts.contains("Timed out") && texts.contains("Timed out, retry"), qPrintable(texts.join('|')));
        checkWindow(&dialog, 3.0);
    }

    void historyDialog() {
        HistoryList dialog(*main, Record{{"device", "001:02:82"}}, main.get());
        show(dialog);
        QCOMPARE(dialog.table->rowCount(), 3);
        checkWindow(&dialog, 3.0);
    }

    // The upload dialog with each of its boxes.
    void uploadDialog() {
        SettingDialog upload(*main, main.get());
        show(upload);
        checkWindow(&upload, 3.0);
        upload.upload();  // no file chosen
        const std::string plan = base->str() + "/plan.csv";
        std::ofstream(plan) << "Unit ID,a,b,c,location,d\nTANK1,,,20,001,x\n";
        SettingDialog::setFileChooser([&](QWidget*, const QString& caption, const QString&, const QString&) {
            boxFailures << (hasChinese(caption) ? caption : QString());
            boxFailures.removeAll(QString());
            return QString::fromStdString(plan);
        });
        upload.changePath();
        upload.upload();  // a bad location
        std::ofstream(plan) << "TANK1,,,20\n";
        upload.upload();  // not 6 columns
        std::ofstream(plan) << "Unit ID,a,b,c,location,d\nTANK1,,,20,0010282,x\n";
        upload.upload();  // taken
        QCOMPARE(boxTexts, (QStringList{"Choose the file to upload first", "The location 001 is wrong, please check!",
                                        "Wrong data format: a row does not have 6 columns, please check",
                                        "Upload succeeded"}));
        QVERIFY2(boxFailures.isEmpty(), qPrintable(boxFailures.join('\n')));
    }

    void shelveDialog() {
        ShelveDialog shelve(QStringLiteral("0010282 TANK0001"),
                            {{"percent", false}, {"pressure", false}, {"temperature", true}}, main.get());
        show(shelve);
        checkWindow(&shelve, 4.5);
        QCOMPARE(shelve.quantity_box->itemText(2), QStringLiteral("Temperature (shelved)"));
        QCOMPARE(shelve.period_box->itemText(0), QStringLiteral("1 h"));
    }

    void voyageReportDialog() {
        VoyageReportDialog dialog(*main, main.get());
        show(dialog);
        checkWindow(&dialog, 4.5);
        // A report that cannot be written: its refusal box.
        dialog.file_edit->setText(QString::fromStdString(base->str() + "/no/such/folder/report.pdf"));
        const VoyageReportOutcome o = dialog.make();
        QVERIFY(!o.ok);
        QCOMPARE(boxTexts.size(), 1);
        QVERIFY2(boxTexts.front().startsWith("Report not made: "), qPrintable(boxTexts.front()));
    }
};

QTEST_MAIN(EnglishTest)
#include "english_test.moc"

// The console in English ([DEFAULT] language = en), offscreen with the delivered style sheets: a
// walk of every page, dialog and box finds no Chinese character apart from stored data, nothing
// clipped on a 1024 × 600 screen, and every text with its contrast. zh_CN brings the console's own
// texts back. Each screen of the walk is saved as a picture in build/artifacts/english/.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "clipping.h"
#include "console/alerts/alert_dialog.h"
#include "console/alerts/holding_watch.h"
#include "console/dashboard/index.h"
#include "console/dialogs/about_dialog.h"
#include "console/dialogs/message_box.h"
#include "console/dialogs/position_file.h"
#include "console/dialogs/setting_dialog.h"
#include "console/dialogs/shelve_dialog.h"
#include "console/main/language.h"
#include "console/main/main_window.h"
#include "console/pages/alarm_history_list.h"
#include "console/pages/alarm_list.h"
#include "console/pages/device_list.h"
#include "console/pages/history_list.h"
#include "console/pages/offline_list.h"
#include "console/pages/page_obj.h"
#include "console/pages/spreadsheet_export.h"
#include "console/report/voyage_report_dialog.h"
#include "console/trend/trend_dialog.h"
#include "console_fixture.h"
#include "contrast.h"
#include "core/link_status.h"
#include "platform/desktop_folder.h"
#include "storage/alarm_trail.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// The cyan and grey texts the console's look prescribes (below 3:1 on white), as in the Chinese
// console's contrast test, in English.
const QStringList PRESCRIBED = {
    "Check", "Checking", "Check again",                                          // About: white on #1bb8ce
    "https://www.example.com",                                                   // About: the vendor link
    "Browse", "Upload", "Get template", "Choose a file",                         // upload dialog
    "First", "< Prev", "Next >", "Last", "1", "Total 1", "Go to", "page", "Go",  // history pager
    "Search", "Export", "Upload plan", "Voyage report",  // the list pages' buttons: white on #1daac8
    "OK", "Noted",  // the alarm pop-up's button, the holding notices': white on #1daac8
    "001",          // the bay shown: white on #1bb8ce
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

// Lets the widgets settle as the event loop would: the cell widgets a refill replaced are gone.
// Layouts follow changed texts (a layout request at each level of the widget tree).
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int level = 0; level < 4; ++level) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

void show(QWidget& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    settle();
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

class EnglishTest;

// What a screen of the walk shows: its window, the part of it that is the screen (none: the whole
// window), and the texts it paints without a widget (the trend chart's titles, axes and read-out).
struct View {
    QWidget* top = nullptr;
    QWidget* part = nullptr;
    QStringList drawn;
};

// One screen of the walk: its name, the contrast its texts need (3:1 where the console's look
// prescribes its colours, 4.5:1 in the windows whose colours are the console's own choice), and how
// it is brought up in the fixture.
struct Screen {
    const char* name;
    double contrast;
    View (*open)(EnglishTest& t);
};

class EnglishTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleBase> base;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Main> main;
    QStringList boxFailures;
    QStringList boxTexts;
    // The dialogs a screen of the walk opened, closed after it.
    std::vector<std::unique_ptr<QWidget>> held;
    test::HeldTimer timer;

    template <class W, class... A>
    W* hold(A&&... args) {
        auto w = std::make_unique<W>(std::forward<A>(args)...);
        W* raw = w.get();
        held.push_back(std::move(w));
        return raw;
    }
    // The main window with page `i` in front.
    View page(int i, QWidget* container) {
        main->display(i);
        settle();
        return {main.get(), container, {}};
    }
    // A notice of the holding watch for the first tank.
    static HoldingNotice notice() {
        HoldingPrediction p;
        p.kind = HoldingPrediction::Kind::Ok;
        p.days = 5.2;
        p.daysLow = 4.1;
        p.daysHigh = 6.3;
        return {TrendGauge{"2001", "TANK0001", "0010282", "0.10,0.65", "", ""}, p, false};
    }

    static const Screen SCREENS[];

private slots:
    void initTestCase() { QVERIFY(setConsoleLanguage(*qApp, "en")); }
    void cleanupTestCase() { setConsoleLanguage(*qApp, "zh_CN"); }

    void init() {
        base = std::make_unique<ConsoleBase>();
        base->config.setAndWrite({{"URL", "vendor_url", "https://www.example.com"}});
        // A tank in alarm (a pressure alarm waiting, a level alarm confirmed, a shelved
        // temperature alarm), with its thresholds, medium and filling; an offline one beside it.
        base->position("TANK0001", "001", "02", "82");
        base->gauge("2001", "TANK0001",
                    {{"pressure_status", 2}, {"pressure_confirm", 1}, {"percent_status", 1}, {"percent_confirm", 2},
                     {"temperature_status", 2}, {"temperature_confirm", 1}, {"pressure_alarm", "0.10,0.65"},
                     {"temperature_alarm", "-196.5,-120.5"}, {"liquid_alarm", "5.5,95.5"}, {"media", 0},
                     {"last_fill_time", ConsoleBase::NOW - 86400}});
        base->position("TANK0002", "001", "04", "82");
        base->gauge("2002", "TANK0002", {{"update_time", ConsoleBase::NOW - 3 * 86400}});
        QVERIFY(AlarmTrail(base->str() + "/bin/data.db", *base->errorLog)
                    .shelve("2001", "temperature", 8, {"op", ""}, ConsoleBase::NOW));
        // Alarm readings of the last hours (the alarm history's period ends today) and readings of
        // the history dialog and the trend chart.
        const long long now = ConsoleBase::NOW;
        for (int i = 0; i < 3; ++i) {
            base->insert("his_data", {{"product_id", "2001"}, {"percent", 50.5}, {"percent_status", 1},
                                      {"pressure", 0.45}, {"pressure_status", 2}, {"temperature", -150.5},
                                      {"temperature_status", 0}, {"cnt", 7 + i}, {"time", now - 3600 * (i + 1)},
                                      {"create_time", now}});
        }
        LinkStatus::global().reset();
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
            const auto clipped = test::clippedTexts(&box);
            if (!clipped.isEmpty()) boxFailures << box.text() + ": " + test::describe(clipped);
        });
    }
    void cleanup() {
        held.clear();
        MessageBox::setViewer({});
        AboutDialog::setTimer(nullptr);
        SettingDialog::setFileChooser({});
        VoyageReportDialog::progressViewer = {};
        setExportProgressObserver({});
        platform::setDesktopFolder("");
        main.reset();
        LinkStatus::global().reset();
    }

    void walk_data() {
        QTest::addColumn<int>("screen");
        for (int i = 0; SCREENS[i].name; ++i) QTest::newRow(SCREENS[i].name) << i;
    }
    // Every screen of the console: no Chinese character in what it shows or paints, nothing
    // clipped, every text readable; the boxes it opens are looked at as they are shown.
    void walk() {
        QFETCH(int, screen);
        const Screen& s = SCREENS[screen];
        const View v = s.open(*this);
        if (QTest::currentTestFailed()) return;
        QVERIFY(v.top);
        if (!v.top->isVisible()) show(*v.top);
        settle();
        QDir().mkpath(QStringLiteral(TANKGATE_ARTIFACTS "/english"));
        v.top->grab().save(QStringLiteral(TANKGATE_ARTIFACTS "/english/%1.png")
                               .arg(QString::fromUtf8(s.name).replace(QRegularExpression("[^a-z0-9]+"), "-")));
        if (v.top == main.get()) QCOMPARE(main->size(), QSize(1024, 600));  // nothing asks for more
        checkWindow(v.top, s.contrast, v.part);
        QStringList drawn;
        for (const QString& t : v.drawn)
            if (hasChinese(t)) drawn << t;
        QVERIFY2(drawn.isEmpty(), qPrintable(drawn.join('\n')));
        QVERIFY2(boxFailures.isEmpty(), qPrintable(boxFailures.join('\n')));
    }

    // A notice opens its pop-up in English; one whose alarm text
    // names no quantity, the word "alarm" alone, opens nothing, as in Chinese.
    void alarmNotices() {
        base->position("TANK0011", "001", "06", "82");
        base->gauge("2011", "TANK0011", {{"pressure_status", 2}, {"pressure_confirm", 1}, {"percent_status", 1}});
        base->position("TANK0013", "001", "08", "82");
        base->gauge("2013", "TANK0013", {{"pressure_confirm", 1}});  // waits, but no quantity in alarm
        QStringList opened;
        const auto watch = connect(main.get(), &Main::alertOpened, this, [&](AlertDialog* d) {
            opened << d->alarm_label->text();
            QTimer::singleShot(0, d, [d] { d->confirm_btn->click(); });
        });
        main->nativeMessage(Main::WM_ALARMNOTICE, 13, 0);
        main->nativeMessage(Main::WM_ALARMNOTICE, 11, 0);
        disconnect(watch);
        QCOMPARE(opened, QStringList{"Position  0010682    Pressure high Level low alarm"});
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

const Screen EnglishTest::SCREENS[] = {
    // The tank in alarm chosen: its detail panel with its thresholds.
    {"dashboard", 3.0,
     [](EnglishTest& t) {
         View v = t.page(0, nullptr);
         [&] { QVERIFY(t.main->index_ui->item_row_list.count("0282")); }();
         t.main->index_ui->click_table_td("0282");
         settle();
         return v;
     }},
    {"header, link offline, journal and database failing", 3.0,
     [](EnglishTest& t) {
         LinkStatus::global().setPortOpen(false);
         LinkStatus::global().setProblem(LinkStatus::Problem::Journal, true, "cannot be written (disk full)");
         LinkStatus::global().setProblem(LinkStatus::Problem::Database, true, "disk I/O error");
         t.main->updateLinkStatus();
         settle();
         return View{t.main.get(), t.main->top_widget, {}};
     }},
    {"header, link up", 3.0,
     [](EnglishTest& t) {
         LinkStatus::global().setPortOpen(true);
         LinkStatus::global().frameRead(double(ConsoleBase::NOW));
         LinkStatus::global().cloudAcknowledged(double(ConsoleBase::NOW));
         t.main->updateLinkStatus();
         settle();
         return View{t.main.get(), t.main->top_widget, {}};
     }},
    {"device list, no position found", 3.0,
     [](EnglishTest& t) {
         View v = t.page(1, t.main->device);
         t.main->device_ui->show_message();
         return v;
     }},
    {"alarm list with holding notices", 3.0,
     [](EnglishTest& t) {
         View v = t.page(2, t.main->alarm);
         t.main->holding_watch->strip->show_notices({notice()});
         return v;
     }},
    {"offline list", 3.0, [](EnglishTest& t) { return t.page(3, t.main->offline); }},
    {"alarm history", 3.0, [](EnglishTest& t) { return t.page(4, t.main->alarm_history); }},
    {"history dialog", 3.0,
     [](EnglishTest& t) {
         return View{t.hold<HistoryList>(*t.main, Record{{"device", "001:02:82"}}, t.main.get()), nullptr, {}};
     }},
    {"trend dialog", 4.5,
     [](EnglishTest& t) {
         auto* d = t.hold<TrendDialog>(*t.main, "0010282", *t.clock, t.main.get());
         show(*d);
         View v{d, nullptr, {}};
         for (int p = 0; p < TrendChart::kPanes; ++p) {
             v.drawn << TrendChart::paneTitle(p) << d->chart->hoverText(p, double(ConsoleBase::NOW - 3600));
         }
         for (const auto& [text, where] : d->chart->timeLabels()) v.drawn << text;
         return v;
     }},
    {"about", 3.0,
     [](EnglishTest& t) {
         AboutDialog::setTimer(&t.timer);
         return View{t.hold<AboutDialog>(*t.main, t.main.get()), nullptr, {}};
     }},
    {"upload", 3.0, [](EnglishTest& t) { return View{t.hold<SettingDialog>(*t.main, t.main.get()), nullptr, {}}; }},
    {"file chooser", 4.5,
     [](EnglishTest& t) {
         auto chooser = SettingDialog::makeChooser(t.main.get(), SettingDialog::tr("选择一个xlsx文件"),
                                                   QString::fromStdString(t.base->str()), QStringLiteral("Csv(*.csv)"));
         chooser->resize(700, 450);
         QWidget* top = chooser.get();
         t.held.push_back(std::move(chooser));
         return View{top, nullptr, {}};
     }},
    {"shelve", 4.5,
     [](EnglishTest& t) {
         auto* d = t.hold<ShelveDialog>(QStringLiteral("0010282 TANK0001"),
                                        std::vector<ShelveDialog::Option>{
                                            {"percent", false}, {"pressure", false}, {"temperature", true}},
                                        t.main.get());
         [&] {
             QCOMPARE(d->quantity_box->itemText(2), QStringLiteral("Temperature (shelved)"));
             QCOMPARE(d->period_box->itemText(0), QStringLiteral("1 h"));
         }();
         return View{d, nullptr, {}};
     }},
    {"voyage report", 4.5,
     [](EnglishTest& t) { return View{t.hold<VoyageReportDialog>(*t.main, t.main.get()), nullptr, {}}; }},
    // The report made: its progress dialog at the first step, then the box that says where it went.
    {"voyage report progress", 4.5,
     [](EnglishTest& t) {
         auto* d = t.hold<VoyageReportDialog>(*t.main, t.main.get());
         show(*d);
         d->file_edit->setText(QString::fromStdString(t.base->str() + "/report.pdf"));
         int seen = 0;
         VoyageReportDialog::progressViewer = [&](QProgressDialog& p) {
             ++seen;
             QApplication::processEvents();
             for (const QString& h : chineseTexts(&p)) t.boxFailures << h;
             if (hasChinese(p.labelText())) t.boxFailures << p.labelText();
             const auto clipped = test::clippedTexts(&p);
             if (!clipped.isEmpty()) t.boxFailures << test::describe(clipped);
             for (const QString& b : test::unreadable(&p, 4.5)) t.boxFailures << b;
         };
         const VoyageReportOutcome o = d->make();
         VoyageReportDialog::progressViewer = {};
         [&] {
             QVERIFY(o.ok);
             QCOMPARE(seen, 1);
             QCOMPARE(t.boxTexts.size(), 1);
             QVERIFY2(t.boxTexts.front().startsWith("Report saved: "), qPrintable(t.boxTexts.front()));
         }();
         return View{d, nullptr, {}};
     }},
    {"alarm pop-up", 3.0,
     [](EnglishTest& t) {
         const Record alarm{{"pid", "2001"}, {"boat_position_no", "0010282"}, {"vessol_no", "T2001"},
                            {"alarm_message", Main::alarmText(2, 1, 0).toStdString()},
                            {"time", ConsoleBase::NOW}, {"waiting", 2}};
         return View{t.hold<AlertDialog>(alarm, t.base->config, t.base->alarmQueue, *t.base->errorLog, t.main.get()),
                     nullptr, {}};
     }},
    {"alarm summary", 4.5,
     [](EnglishTest& t) {
         auto* d = t.hold<AlarmSummaryDialog>(t.main.get());
         d->setAttribute(Qt::WA_DeleteOnClose, false);
         d->setEntries({{"2001", "0010282", "TANK0001", Main::alarmText(2, 1, 0).toStdString(), "2023-11-14 22:13:20"},
                        {"2002", "0010482", "TANK0002", Main::alarmText(0, 0, 2).toStdString(), "2023-11-14 22:13:20"}});
         return View{d, nullptr, {}};
     }},
    {"holding warning box", 4.5,
     [](EnglishTest& t) {
         HoldingWatch::popup(t.main.get(), {notice()});
         QMessageBox* box = nullptr;
         for (QMessageBox* b : t.main->findChildren<QMessageBox*>())
             if (b->isVisible()) box = b;
         return View{box, nullptr, {}};
     }},
    // A box with every standard button the console names.
    {"standard buttons", 4.5,
     [](EnglishTest& t) {
         MessageBox::show(t.main.get(), QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Buttons"),
                          QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No |
                              QMessageBox::Close | QMessageBox::Retry);
         return t.page(0, t.main->top_widget);
     }},
    {nullptr, 0, nullptr},
};

QTEST_MAIN(EnglishTest)
#include "english_test.moc"

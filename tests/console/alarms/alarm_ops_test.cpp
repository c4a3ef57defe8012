// The operator's alarm tools on a real database: the tone while an alarm waits and its mute,
// timed shelving, the acknowledgement trail of the alarm list, the confirmation time in the alarm
// history and its export, and the pop-up held back for a shelved alarm.
#include <QAudioDeviceInfo>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QtTest>
#include <sqlite3.h>

#include "console/alerts/alarm_annunciator.h"
#include "console/pages/alarm_history_list.h"
#include "console/pages/alarm_list.h"
#include "console/alerts/alarm_sound.h"
#include "console/alerts/alert_dialog.h"
#include "console/main/main_window.h"
#include "console/dialogs/message_box.h"
#include "console/dialogs/shelve_dialog.h"
#include "console/pages/spreadsheet_export.h"
#include "page_fixture.h"
#include "platform/os_user.h"
#include "storage/alarm_trail.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::PageFixture;
using tankgate::test::ConsoleBase;
using tankgate::test::readXls;

namespace {

// The tone as a device would sound it.
struct Speaker {
    static inline bool on = false;
    static inline int starts = 0;
};
class SpeakerBackend : public SoundBackend {
public:
    bool start(const QString& file, QString&) override {
        if (!QFile::exists(file)) return false;
        Speaker::on = true;
        ++Speaker::starts;
        return true;
    }
    void stop() override { Speaker::on = false; }
};

const char* const PID = "20101";
const char* const OTHER = "20102";

}  // namespace

class AlarmOpsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PageFixture> f;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<AlarmList> page;
    std::unique_ptr<AlarmAnnunciator> annunciator;

    std::string db() const { return f->base.dbPath(); }
    QString tone() const { return QString::fromStdString(f->host.base_dir()) + "/static/sound/alarm.wav"; }
    void buildPage() {
        page = std::make_unique<AlarmList>(f->host, &f->container);
        page->setClock(*clock);
        page->initUI();
    }
    void buildAnnunciator() {
        annunciator = std::make_unique<AlarmAnnunciator>(db(), tone(), *f->base.errorLog, *clock);
        annunciator->check();
    }
    // Container C<pid> at `position`, with the columns given.
    void gauge(const std::string& pid, const std::string& position, Record extra) {
        f->position("C" + pid, position);
        f->gauge(pid, "C" + pid, std::move(extra));
    }
    Rows trail() { return AlarmTrail(db(), *f->base.errorLog).rows().value_or(Rows{}); }
    std::vector<long long> lightCommands() {
        std::vector<long long> out;
        while (auto c = f->base.alarmQueue.tryTake()) out.push_back(c->get("alarm").asInt());
        return out;
    }
    static QString waitingText() { return QStringLiteral("待确认"); }

private slots:
    void init() {
        f = std::make_unique<PageFixture>();
        clock = std::make_unique<ManualClock>(static_cast<double>(f->now));
        Speaker::on = false;
        Speaker::starts = 0;
        AlarmSound::setBackendFactory([] { return std::make_unique<SpeakerBackend>(); });
        MessageBox::clear();
    }
    void cleanup() {
        annunciator.reset();
        page.reset();
        f.reset();
        AlarmSound::setBackendFactory({});
        setExportClock({});
        MessageBox::clear();
    }

    // The tone sounds while alarms wait and stops within a second of the last confirmation, by
    // the annunciator's own look at the database (nothing tells it of the confirmation).
    void toneStopsWithinASecondOfTheLastConfirmation() {
        gauge(PID, "0010101", {{"pressure_status", 2}, {"pressure_confirm", 1}, {"percent_status", 1},
                                {"percent_confirm", 1}});
        buildPage();
        buildAnnunciator();
        QVERIFY(Speaker::on);
        QVERIFY(QFile::exists(tone()));

        page->pressure_btns.at(PID)->click();
        QTest::qWait(AlarmAnnunciator::CHECK_MS + 200);
        QVERIFY2(Speaker::on, "one alarm still waits");

        QElapsedTimer since;
        page->percent_btns.at(PID)->click();
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(!Speaker::on, 1000);
        QVERIFY(since.elapsed() <= 1000);
        QCOMPARE(Speaker::starts, 1);  // one start, looping; not a start per check
    }

    // A mute holds while the same alarms wait (also after one of them is confirmed) and ends at
    // the next new alarm; the header button follows.
    void muteHoldsUntilTheNextNewAlarm() {
        gauge(PID, "0010101", {{"pressure_status", 2}, {"pressure_confirm", 1}, {"percent_status", 1},
                                {"percent_confirm", 1}});
        buildAnnunciator();
        QSignalSpy muted(annunciator.get(), &AlarmAnnunciator::mutedChanged);
        QVERIFY(Speaker::on);
        annunciator->setMuted(true);
        QVERIFY(!Speaker::on);
        f->base.exec("UPDATE realtime_data SET percent_confirm = 2");
        annunciator->check();
        QVERIFY(!Speaker::on);
        QVERIFY(annunciator->muted());

        // The same quantity again after its confirmation counts as new, as does another gauge.
        f->base.exec("UPDATE realtime_data SET percent_confirm = 1");
        annunciator->check();
        QVERIFY(Speaker::on);
        QVERIFY(!annunciator->muted());
        QCOMPARE(muted.size(), 2);
        QCOMPARE(muted.at(1).at(0).toBool(), false);
    }

    // A shelved alarm makes no sound, shows as shelved, orders the light off when nothing else
    // waits, and its shelf ends by itself with a trail row; then the tone is back.
    void shelfSilencesThenEndsByItself() {
        gauge(PID, "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
        buildPage();
        buildAnnunciator();
        QVERIFY(Speaker::on);
        connect(page.get(), &AlarmList::alarmsChanged, annunciator.get(), &AlarmAnnunciator::check);
        QSignalSpy ended(annunciator.get(), &AlarmAnnunciator::shelvesEnded);

        page->shelve(PID, "pressure", 1, "pump check");
        QVERIFY(!Speaker::on);
        QCOMPARE(lightCommands(), std::vector<long long>{0});
        QCOMPARE(page->shelve_btns.at(PID)->text(), QStringLiteral("已搁置 压力"));
        QCOMPARE(page->shelve_btns.at(PID)->toolTip(),
                 QStringLiteral("压力 搁置至 ") +
                     QDateTime::fromSecsSinceEpoch(f->now + 3600).toString("yyyy-MM-dd HH:mm"));
        QCOMPARE(page->pressure_btns.at(PID)->text(), waitingText());  // still waits for its confirmation

        clock->advance(3599);
        annunciator->check();
        QVERIFY(!Speaker::on);
        clock->advance(1);
        annunciator->check();
        QVERIFY(Speaker::on);
        QCOMPARE(ended.size(), 1);
        page->update_date();
        QCOMPARE(page->shelve_btns.at(PID)->text(), QStringLiteral("搁置"));

        const Rows rows = trail();
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0].get("action").toText(), std::string("shelve"));
        QCOMPARE(rows[0].get("os_user").toText(), platform::osUserName());
        QCOMPARE(rows[0].get("comment").toText(), std::string("pump check"));
        QCOMPARE(rows[1].get("action").toText(), std::string("shelf_end"));
        QCOMPARE(rows[1].get("time").asInt(), f->now + 3600);
    }

    // The wall clock stepped back an hour while a shelf holds: the tone is back when the hour has
    // passed in real time, not an hour later.
    void shelfEndsOnTimeAfterTheClockStepsBack() {
        gauge(PID, "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
        buildPage();
        buildAnnunciator();
        page->shelve(PID, "pressure", 1, "");
        annunciator->check();
        QVERIFY(!Speaker::on);
        clock->advance(600);
        clock->jump(-3600);
        clock->advance(2999);
        annunciator->check();
        QVERIFY(!Speaker::on);
        clock->advance(1);
        annunciator->check();
        QVERIFY(Speaker::on);
        const Rows rows = trail();
        QCOMPARE(rows.back().get("action").toText(), std::string("shelf_end"));
        QCOMPARE(rows.back().get("time").asInt(), f->now);  // the wall time it ended at
    }

    // The row's button opens the dialog with the quantities in alarm; shelving for 24 hours and
    // unshelving through it write their trail rows. Every control has an accessible name.
    void shelveDialogOfTheRow() {
        gauge(PID, "0010101", {{"temperature", -50.0}, {"temperature_status", 2}, {"temperature_confirm", 1}});
        buildPage();
        struct Answer {
            int period = -1;  // index of the period, or -1 to unshelve
            QStringList quantities;
            QStringList unnamed;
        } answer;
        connect(page.get(), &AlarmList::shelveDialogOpened, this, [&](ShelveDialog* d) {
            answer.quantities.clear();
            for (int i = 0; i < d->quantity_box->count(); ++i) answer.quantities << d->quantity_box->itemText(i);
            for (QWidget* w : d->findChildren<QWidget*>()) {
                if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)) &&
                    w->accessibleName().isEmpty())
                    answer.unnamed << w->metaObject()->className();
            }
            d->comment_input->setText(" maintenance ");
            if (answer.period >= 0) {
                d->period_box->setCurrentIndex(answer.period);
                d->shelve_btn->click();
            } else {
                QVERIFY(d->unshelve_btn->isEnabled());
                d->unshelve_btn->click();
            }
        });
        answer.period = 2;
        page->shelve_btns.at(PID)->click();
        QCOMPARE(answer.quantities, QStringList{QStringLiteral("温度")});
        QCOMPARE(answer.unnamed, QStringList());
        const auto shelves = AlarmTrail(db(), *f->base.errorLog).shelves(f->now);
        QCOMPARE(shelves.size(), size_t(1));
        QCOMPARE(shelves[0].until, f->now + 24 * 3600);

        answer.period = -1;
        page->shelve_btns.at(PID)->click();
        QCOMPARE(answer.quantities, QStringList{QStringLiteral("温度 (已搁置)")});
        QVERIFY(AlarmTrail(db(), *f->base.errorLog).shelves(f->now).empty());
        const Rows rows = trail();
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[1].get("action").toText(), std::string("unshelve"));
        QCOMPARE(rows[1].get("comment").toText(), std::string("maintenance"));
    }

    // One trail row per confirmation through the row's button and through "全部确认", with the
    // console's OS user and the comment typed; "全部确认" also reaches rows on later pages.
    void confirmationsWriteTheTrail() {
        gauge(PID, "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1},
                                {"temperature", -50.0}, {"temperature_status", 2}, {"temperature_confirm", 1}});
        for (int i = 0; i < 16; ++i) {
            char pos[16];
            std::snprintf(pos, sizeof pos, "0020%03d", i);
            gauge("2030" + std::to_string(i), pos,
                  {{"percent_status", 1}, {"percent_confirm", 1}, {"update_time", f->now - 1000 - i}});
        }
        buildPage();
        QCOMPARE(page->confirm_all_btn->accessibleName(), QStringLiteral("全部确认"));
        QVERIFY(!page->comment_input->accessibleName().isEmpty());

        page->comment_input->setText("checked on deck");
        page->pressure_btns.at(PID)->click();
        QCOMPARE(page->comment_input->text(), QString());
        Rows rows = trail();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].get("quantity").toText(), std::string("pressure"));
        QCOMPARE(rows[0].get("alarm_code").asInt(), 2LL);
        QCOMPARE(rows[0].get("alarm_value").asDouble(), 2.5);
        QCOMPARE(rows[0].get("boat_positio_no").toText(), std::string("0010101"));
        QCOMPARE(rows[0].get("os_user").toText(), platform::osUserName());
        QCOMPARE(rows[0].get("comment").toText(), std::string("checked on deck"));
        QCOMPARE(rows[0].get("time").asInt(), f->now);
        QVERIFY(lightCommands().empty());

        page->comment_input->setText("round");
        page->confirm_all_btn->click();
        rows = trail();
        QCOMPARE(rows.size(), size_t(1 + 1 + 16));
        for (std::size_t i = 1; i < rows.size(); ++i) QCOMPARE(rows[i].get("comment").toText(), std::string("round"));
        QCOMPARE(lightCommands(), std::vector<long long>{0});
        QCOMPARE(page->temperature_btns.at(PID)->text(), QStringLiteral("已确认"));
        QCOMPARE(f->conn.is_alarm(), std::optional<long long>(0));
    }

    // A confirmation that cannot be stored leaves the alarm waiting, no trail row and the comment
    // typed, and tells the operator; the retry stores the confirmation with one row. Faults: the
    // write lock held by another program, and the state write refused after the row's.
    void failedConfirmationKeepsTheCommentAndLeavesNoTrailRow() {
        struct Fault {
            const char* name;
            const char* trigger;  // none: the write lock
        };
        for (const Fault& c : {Fault{"write lock held by another connection", nullptr},
                               Fault{"state write refused",
                                     "CREATE TRIGGER refuse BEFORE UPDATE OF pressure_confirm ON realtime_data"
                                     " BEGIN SELECT RAISE(ABORT, 'refused'); END"}}) {
            qInfo("%s", c.name);
            f->base.exec("DELETE FROM alarm_trail");
            f->base.exec("DELETE FROM realtime_data");
            f->base.exec("DELETE FROM device_position");
            gauge(PID, "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
            buildPage();
            page->comment_input->setText("valve closed");
            sqlite3* holder = nullptr;
            if (c.trigger) {
                f->base.exec(c.trigger);
            } else {
                QCOMPARE(sqlite3_open(db().c_str(), &holder), SQLITE_OK);
                QCOMPARE(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            }
            MessageBox::setNextAnswer(QMessageBox::Ok);
            page->pressure_btns.at(PID)->click();
            if (holder) {
                sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(holder);
            } else {
                f->base.exec("DROP TRIGGER refuse");
            }
            QCOMPARE(MessageBox::shown().size(), 1);
            QCOMPARE(page->comment_input->text(), QStringLiteral("valve closed"));
            QCOMPARE(page->pressure_btns.at(PID)->text(), waitingText());
            QCOMPARE(trail().size(), size_t(0));

            page->pressure_btns.at(PID)->click();
            QCOMPARE(page->comment_input->text(), QString());
            QCOMPARE(page->pressure_btns.at(PID)->text(), QStringLiteral("已确认"));
            const Rows rows = trail();
            QCOMPARE(rows.size(), size_t(1));
            QCOMPARE(rows[0].get("comment").toText(), std::string("valve closed"));
            MessageBox::clear();
        }
    }

    // "确认时间": the first confirmation at the reading's position of one of its quantities in
    // alarm, at or after the reading; in the table and as the export's last column.
    void confirmationTimeInHistoryAndExport() {
        const long long reading = f->now - 7200, later = f->now - 3600, confirmed = f->now - 1800;
        gauge(PID, "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
        f->history(PID, later, {{"percent_status", 1}});  // level alarm: never confirmed
        f->history(PID, reading, {{"pressure_status", 2}});
        QVERIFY(AlarmTrail(db(), *f->base.errorLog).confirm(PID, "pressure", {"op", ""}, confirmed));

        AlarmHistoryList history(f->host, &f->container);
        history.initUI();
        QCOMPARE(history.table->horizontalHeaderItem(7)->text(), QStringLiteral("确认时间"));
        const QString at = QDateTime::fromSecsSinceEpoch(confirmed).toString("yyyy-MM-dd HH:mm:ss");
        QCOMPARE(f->column(history.table, 7), (QStringList{"-", at}));

        setExportClock([] { return QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)); });
        MessageBox::setNextAnswer(QMessageBox::Ok);
        history.export_button->click();
        const auto sheets = readXls(f->desktop.str() + "/20270102030405.xls");
        QCOMPARE(sheets[0].rows.size(), size_t(3));
        QCOMPARE(sheets[0].rows[0].back(), std::optional<std::string>("确认时间"));
        QCOMPARE(sheets[0].rows[1].back(), std::optional<std::string>());
        QCOMPARE(sheets[0].rows[2].back(), std::optional<std::string>(at.toStdString()));
    }

    // The main window: no pop-up for a gauge whose waiting alarms are all shelved, the usual one
    // otherwise; the header's mute button mutes and is released by a new alarm.
    void mainWindowPopUpAndMuteButton() {
        f->base.position("C" + std::string(PID), "001", "01", "01");
        f->base.gauge(PID, "C" + std::string(PID), {{"pressure_status", 2}, {"pressure_confirm", 1}});
        f->base.position("C" + std::string(OTHER), "001", "01", "02");
        f->base.gauge(OTHER, "C" + std::string(OTHER), {{"pressure_status", 2}, {"pressure_confirm", 1}});
        ManualClock mainClock(ConsoleBase::NOW);
        Main w(*f->base.errorLog, f->base.config, f->base.alarmQueue, mainClock);
        QVERIFY(w.mute_btn);
        QVERIFY(!w.mute_btn->accessibleName().isEmpty());
        QVERIFY(Speaker::on);
        QVERIFY(AlarmTrail(db(), *f->base.errorLog).shelve(PID, "pressure", 8, {"op", ""}, ConsoleBase::NOW));

        QStringList opened;
        connect(&w, &Main::alertOpened, this, [&](AlertDialog* d) {
            opened << QString::fromStdString(d->pid());
            QTimer::singleShot(0, d, [d] { d->confirm_btn->click(); });
        });
        w.nativeMessage(Main::WM_ALARMNOTICE, 101, 101);
        QCOMPARE(opened.size(), 0);
        w.nativeMessage(Main::WM_ALARMNOTICE, 102, 102);
        QCOMPARE(opened, QStringList{OTHER});

        w.mute_btn->click();
        QVERIFY(w.annunciator->muted());
        QVERIFY(!Speaker::on);
        f->base.exec("UPDATE realtime_data SET temperature_status = 2, temperature_confirm = 1 WHERE product_id = '"
                     + std::string(OTHER) + "'");
        w.annunciator->check();
        QVERIFY(Speaker::on);
        QVERIFY(!w.mute_btn->isChecked());

        // The shelf runs out while its alarm waits: the light is switched on again at once.
        while (f->base.alarmQueue.tryTake()) {
        }
        mainClock.advance(8 * 3600);
        w.annunciator->check();
        QCOMPARE(lightCommands(), std::vector<long long>{1});

        // F2 opens the alarm list.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_F2);
        QCOMPARE(w.stack->currentIndex(), 2);
    }

    // Without a sound device the tone is still "on" for the console, and the failure is logged once.
    void missingSoundDeviceIsLoggedOnce() {
        if (!QAudioDeviceInfo::defaultOutputDevice().isNull()) QSKIP("this machine has a sound device");
        AlarmSound::setBackendFactory({});
        AlarmSound sound(tone(), *f->base.errorLog);
        for (int i = 0; i < 3; ++i) {
            sound.setOn(true);
            QVERIFY(sound.isOn());
            sound.setOn(false);
        }
        int lines = 0;
        for (const auto& l : f->base.errorLines()) lines += l.find("alarm sound") != std::string::npos;
        QCOMPARE(lines, 1);
    }
};

QTEST_MAIN(AlarmOpsTest)
#include "alarm_ops_test.moc"

// The voyage report: content per tank (alarms with their confirmations, daily predictions,
// ventings), and the PDF as a real reader (pdftotext, pdftoppm) sees it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "console/dialogs/message_box.h"
#include "console/main/language.h"
#include "console/pages/device_list.h"
#include "console/report/voyage_report.h"
#include "console/report/voyage_report_dialog.h"
#include "console_fixture.h"
#include "contrast.h"
#include "processing/voyage_summary.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

constexpr long long kDay = 86400;

// n readings 10 minutes apart ending at `end`: pressure from p0 rising perDay MPa a day.
void readings(ConsoleBase& base, const std::string& productId, long long end, int n, double p0, double perDay) {
    base.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " + std::to_string(n) +
              ") INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
              " temperature_status, quality_status, cnt, time, create_time)"
              " SELECT '" + productId + "', 80.5 - i * 0.001, 0, round(" + std::to_string(p0) + " + " +
              std::to_string(perDay) + " * i * 600 / 86400.0, 3), 0, -150.5, 0, 0, i, " + std::to_string(end) +
              " - (" + std::to_string(n - 1) + " - i) * 600, 0 FROM k");
}

// The program's standard output; none when it could not run or failed.
std::optional<QString> run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Three tanks over six days: one rising towards its high threshold, one with a high-pressure
// alarm confirmed by an operator with a comment and a shelf, one vented in the middle.
struct Ship {
    ConsoleBase base;
    long long to = ConsoleBase::NOW;
    long long from = ConsoleBase::NOW - 6 * kDay;
    Ship() {
        base.position("RISE0001", "001", "02", "02");
        base.position("ALRM0002", "001", "04", "02");
        base.position("VENT0003", "003", "02", "04");
        base.gauge("2011", "RISE0001", {{"pressure_alarm", "0.1,0.8"}, {"media", 0}, {"last_fill_time", from - kDay}});
        base.gauge("2012", "ALRM0002", {{"pressure_alarm", "0.1,0.6"}, {"media", 9}});
        base.gauge("2013", "VENT0003", {{"pressure_alarm", "0.1,0.9"}, {"media", 1}});
        const int n = 7 * 144;
        readings(base, "2011", to, n, 0.30, 0.03);
        readings(base, "2012", to, n, 0.50, 0.0);
        readings(base, "2013", to, n, 0.40, 0.04);
        // An alarm on ALRM0002 two days back, lasting an hour, confirmed with a comment.
        const long long alarm = to - 2 * kDay;
        base.exec("UPDATE his_data SET pressure = 0.65, pressure_status = 2 WHERE product_id = '2012' AND time BETWEEN " +
                  std::to_string(alarm) + " AND " + std::to_string(alarm + 3600 - 1));
        base.insert("alarm_trail", {{"time", alarm + 1800}, {"product_id", "2012"}, {"boat_positio_no", "0010402"},
                                    {"quantity", "pressure"}, {"action", "confirm"}, {"alarm_code", 2},
                                    {"alarm_value", 0.65}, {"os_user", "mate.wang"}, {"comment", "valve checked"}});
        base.insert("alarm_trail", {{"time", alarm + 600}, {"product_id", "2012"}, {"boat_positio_no", "0010402"},
                                    {"quantity", "pressure"}, {"action", "shelve"}, {"os_user", "mate.wang"},
                                    {"shelved_until", alarm + 600 + 3600}, {"comment", ""}});
        // VENT0003 vents 0.2 MPa three days back.
        base.exec("UPDATE his_data SET pressure = round(pressure - 0.2, 3) WHERE product_id = '2013' AND time >= " +
                  std::to_string(to - 3 * kDay));
    }
    std::string db() const { return base.dbPath(); }
};

}  // namespace

class VoyageReportTest : public QObject {
    Q_OBJECT
private slots:
    void contentPerTank() {
        Ship ship;
        const VoyageQuery query(ship.db());
        const auto tanks = query.tanks();
        QCOMPARE(tanks.size(), std::size_t(3));
        QCOMPARE(defaultVoyageFrom(tanks, 0), ship.from - kDay);
        ErrorLog log(ship.base.errorLogPath());
        const TrendQuery trend(ship.db(), log);
        std::map<std::string, VoyageTankReport> by;
        const auto trail = query.trail(ship.from, ship.to);
        for (const auto& t : tanks) {
            std::vector<TrailEntry> mine;
            for (const auto& e : trail)
                if (e.product_id == t.product_id) mine.push_back(e);
            by[t.product_id] = summariseTank(t, *trend.readings(t.product_id, 0, ship.to), mine, ship.from, ship.to);
        }
        const auto& rise = by["2011"];
        QCOMPARE(rise.holdingDaysLeft, kFilledHoldingDays - 7);
        QVERIFY(rise.daily.size() >= 6 && rise.daily.size() <= 7);
        QCOMPARE(rise.daily.back().dayEnd, ship.to);
        QVERIFY(rise.atEnd.ok());
        // 0.3 + 0.03 * 7 = 0.51 MPa now, 0.8 the threshold: about 9.7 days.
        QVERIFY2(std::abs(rise.atEnd.days - 9.7) < 0.5, std::to_string(rise.atEnd.days).c_str());
        QVERIFY(rise.alarms.empty() && rise.ventings.empty());

        const auto& alarmed = by["2012"];
        QCOMPARE(alarmed.alarms.size(), std::size_t(1));
        const VoyageAlarm& a = alarmed.alarms.front();
        QCOMPARE(a.quantity, std::string("pressure"));
        QCOMPARE(a.start, ship.to - 2 * kDay);
        QCOMPARE(a.end, std::optional<long long>(ship.to - 2 * kDay + 3600));
        QVERIFY(a.confirmation);
        QCOMPARE(a.confirmation->os_user, std::string("mate.wang"));
        QCOMPARE(alarmed.shelves.size(), std::size_t(1));
        QVERIFY(!alarmed.atEnd.ok());  // steady: no prediction

        const auto& vented = by["2013"];
        QCOMPARE(vented.ventings.size(), std::size_t(1));
        QVERIFY(std::llabs(vented.ventings.front() - (ship.to - 3 * kDay)) <= 1200);
        QVERIFY(vented.atEnd.ok());  // the venting starts a new level, the rise goes on
    }

    // The PDF read back, in each language of the console: every tank, the predicted days, the alarm
    // row with operator and comment (no Chinese character in English); its first pages rendered
    // for a look.
    void pdfAsAReaderSeesIt_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("predicted");  // the report's words for the predicted holding time
        QTest::addColumn<QString>("tankHeading");
        QTest::newRow("zh_CN") << "zh_CN" << QStringLiteral("预计维持时间") << QStringLiteral("罐箱 Tank RISE0001");
        QTest::newRow("en") << "en" << QStringLiteral("Predicted holding time") << QStringLiteral("Tank RISE0001");
    }
    void pdfAsAReaderSeesIt() {
        QFETCH(QString, language);
        QFETCH(QString, predicted);
        QFETCH(QString, tankHeading);
        Ship ship;
        const QString pdf = QString::fromStdString(ship.base.str()) + "/voyage.pdf";
        std::string err;
        const QString from = QDateTime::fromSecsSinceEpoch(ship.from).toString("yyyy-MM-dd");
        const QString to = QDateTime::fromSecsSinceEpoch(ship.to).toString("yyyy-MM-dd");
        const int code = runVoyageReportCommand(ship.db(), from.toStdString(), to.toStdString(), pdf.toStdString(), err,
                                                language.toStdString());
        setConsoleLanguage(*qApp, "zh_CN");
        QCOMPARE(code, 0);
        QVERIFY2(err.empty(), err.c_str());
        const QString name = language == "en" ? "voyage-report-en" : "voyage-report";
        QDir().mkpath(TANKGATE_ARTIFACTS);
        QFile::remove(QString(TANKGATE_ARTIFACTS) + "/" + name + ".pdf");
        QFile::copy(pdf, QString(TANKGATE_ARTIFACTS) + "/" + name + ".pdf");
        const QString text = run("pdftotext", {"-layout", pdf, "-"}).value_or(QString());
        QVERIFY(!text.isEmpty());
        for (const char* id : {"RISE0001", "ALRM0002", "VENT0003", "2011", "2012", "2013", "0010202", "0030204"})
            QVERIFY2(text.contains(id), id);
        QVERIFY(text.contains("valve checked") && text.contains("mate.wang"));
        QVERIFY(text.contains(predicted));
        if (language == "en") {
            const auto han = std::find_if(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
            QVERIFY2(han == text.end(), qPrintable(text.mid(std::max<qsizetype>(0, han - text.begin() - 40), 80)));
        }
        // The summary lists the shortest prediction first: the rising tank before the vented one.
        const int summaryEnd = text.indexOf(tankHeading);
        QVERIFY(summaryEnd > 0);
        QVERIFY(text.indexOf("RISE0001") < text.indexOf("VENT0003"));
        QVERIFY(text.left(summaryEnd).indexOf("VENT0003") < text.left(summaryEnd).indexOf("ALRM0002"));

        QVERIFY(run("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "3", pdf, QString(TANKGATE_ARTIFACTS) + "/" + name}));
    }

    void refusalsAndCancel() {
        Ship ship;
        const QString dir = QString::fromStdString(ship.base.str());
        std::string err;
        QCOMPARE(runVoyageReportCommand(ship.db(), "2023-13-01", "2023-11-14", (dir + "/a.pdf").toStdString(), err), 1);
        QVERIFY(err.find("YYYY-MM-DD") != std::string::npos);
        QCOMPARE(runVoyageReportCommand(ship.db(), "2023-11-14", "2023-11-01", (dir + "/a.pdf").toStdString(), err), 1);
        QCOMPARE(runVoyageReportCommand(dir.toStdString() + "/missing.db", "2023-11-01", "2023-11-14",
                                        (dir + "/a.pdf").toStdString(), err),
                 1);
        QVERIFY(!QFile::exists(dir + "/a.pdf"));

        // A cancelled report leaves neither the file nor a partial one; an old report stays.
        QFile old(dir + "/b.pdf");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        VoyageReportRequest rq{ship.db(), ship.from, ship.to, {}, {}};
        int calls = 0;
        const auto o = writeVoyageReport(rq, dir + "/b.pdf", [&](int done, int total) {
            ++calls;
            return done < total - 1;
        });
        QVERIFY(o.cancelled && !o.ok);
        QCOMPARE(QDir(dir).entryList({"*.part", ".*.part"}, QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));

        // A chosen set: only that tank.
        rq.productIds = {"2012"};
        const auto one = writeVoyageReport(rq, dir + "/c.pdf");
        QVERIFY(one.ok);
        QCOMPARE(one.tanks, 1);
        const QString text = run("pdftotext", {dir + "/c.pdf", "-"}).value_or(QString());
        QVERIFY(text.contains("ALRM0002") && !text.contains("RISE0001"));
    }

    // The device list's button opens the dialog; the dialog's period starts at the earliest
    // filling and its report lands where the file field says, with the outcome in a box.
    void fromTheDeviceList() {
        Ship ship;
        test::TestHost host(ship.base);
        int opened = 0;
        const auto saved = VoyageReportDialog::open;
        VoyageReportDialog::open = [&](ConsoleHost&, QWidget*) { ++opened; };
        DeviceList list(host, &host);
        list.initUI();
        QVERIFY(list.report_button);
        QCOMPARE(list.report_button->text(), QStringLiteral("航次报告"));
        QTest::mouseClick(list.report_button, Qt::LeftButton);
        QCOMPARE(opened, 1);
        VoyageReportDialog::open = saved;

        VoyageReportDialog dialog(host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Its texts are ours: 4.5:1.
        const QStringList bad = test::unreadable(&dialog, 4.5);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
        QDir().mkpath(TANKGATE_ARTIFACTS);
        dialog.grab().save(QString(TANKGATE_ARTIFACTS) + "/voyage-report-dialog.png");
        QCOMPARE(dialog.from_edit->date(), QDateTime::fromSecsSinceEpoch(ship.from - kDay).date());
        const QString pdf = QString::fromStdString(ship.base.str()) + "/from-dialog.pdf";
        dialog.file_edit->setText(pdf);
        dialog.to_edit->setDate(QDateTime::fromSecsSinceEpoch(ship.to).date());
        MessageBox::setNextAnswer(QMessageBox::Ok);
        const auto o = dialog.make();
        QVERIFY(o.ok);
        QCOMPARE(o.tanks, 3);
        QVERIFY(QFile::exists(pdf));
        QVERIFY(!MessageBox::shown().isEmpty() && MessageBox::shown().back().text.contains(pdf));
    }
};

QTEST_MAIN(VoyageReportTest)
#include "voyage_report_test.moc"

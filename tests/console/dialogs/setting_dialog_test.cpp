// The stowage-plan import and the template download, on real widgets, a real SQLite file and
// real files, with the chooser and the message boxes answered through their seams.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCodec>
#include <filesystem>
#include <memory>
#include <random>

#include <sys/stat.h>

#include "console/dialogs/message_box.h"
#include "console/dialogs/setting_dialog.h"
#include "console_fixture.h"
#include "platform/desktop_folder.h"
#include "storage/sql_conn.h"

using tankgate::Record;
using tankgate::Rows;
using tankgate::SQLConn;
using tankgate::console::MessageBox;
using tankgate::console::SettingDialog;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(Rows)

namespace {

Record position(const std::string& name, const std::string& location, const std::string& model) {
    const QVector<uint> c = QString::fromStdString(location).toUcs4();
    auto part = [&c](int from, int n) { return QString::fromUcs4(c.constData() + from, n).toStdString(); };
    return Record{{"device_name", name}, {"boat_positio_no", location}, {"boat_model", model},
                  {"row", part(0, 3)},   {"col", part(3, 2)},           {"layer", part(5, 2)}};
}

const Rows kOldPlan = {position("OLD0000001", "0020182", "T11"), position("OLD0000002", "0020282", "T11")};
const std::string kHeader = "Unit ID,Type,Operator,Model,Location,Remark\r\n";

}  // namespace

class SettingDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<tankgate::test::ConsoleBase> base;
    std::unique_ptr<tankgate::test::TestHost> host;
    std::unique_ptr<SQLConn> conn;
    std::unique_ptr<SettingDialog> dialog;
    std::string desktop;
    QString chooserAnswer;

    std::string file(const std::string& name) const { return base->str() + "/" + name; }

    void choose(const std::string& path) {
        chooserAnswer = QString::fromStdString(path);
        dialog->changePath();
    }
    // Runs one of the dialog's slots with every box it opens answered; returns the boxes.
    QList<MessageBox::Shown> press(void (SettingDialog::*slot)()) {
        MessageBox::clear();
        for (int i = 0; i < 4; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
        (dialog.get()->*slot)();
        QList<MessageBox::Shown> shown = MessageBox::shown();
        MessageBox::clear();
        return shown;
    }
    // The one box an action showed, as "success:", "error:" or "warning:" and its text.
    QString onlyBox(const QList<MessageBox::Shown>& shown) {
        if (shown.size() != 1) return QStringLiteral("%1 boxes").arg(shown.size());
        const MessageBox::Shown& b = shown.front();
        if (b.title != QStringLiteral("消息")) return QStringLiteral("title ") + b.title;
        const QString kind = b.icon == QMessageBox::Warning      ? QStringLiteral("warning")
                             : b.picture.endsWith("/success.png") ? QStringLiteral("success")
                             : b.picture.endsWith("/error.png")   ? QStringLiteral("error")
                                                                  : QStringLiteral("?");
        return kind + ":" + b.text;
    }
    QString importFile(const std::string& bytes) {
        tankgate::test::writeFile(file("plan.csv"), bytes);
        choose(file("plan.csv"));
        return onlyBox(press(&SettingDialog::upload));
    }
    Rows plan() const {
        auto rows = conn->executeQuery(
            "SELECT device_name, boat_positio_no, boat_model, row, col, layer FROM device_position ORDER BY rowid");
        return rows ? *rows : Rows{};
    }
    long long readings() const {
        auto r = conn->executeQuery("SELECT (SELECT count(*) FROM realtime_data) + (SELECT count(*) FROM his_data) AS n");
        return r && !r->empty() ? r->front().get("n").asInt() : -1;
    }
    // The state a refused or failed import must leave: the old plan, the readings, the dialog open.
    void expectNothingChanged() {
        QCOMPARE(plan(), kOldPlan);
        QCOMPARE(readings(), 2LL);
        QCOMPARE(host->deviceListRefreshes + host->dashboardReloads, 0);
        QVERIFY(dialog->result() != QDialog::Accepted);
    }

private slots:
    void init() {
        base = std::make_unique<tankgate::test::ConsoleBase>();
        host = std::make_unique<tankgate::test::TestHost>(*base);
        conn = std::make_unique<SQLConn>(base->dbPath(), *base->errorLog);
        QVERIFY(conn->add_device_position(kOldPlan));
        QVERIFY(conn->insertOrUpdateOne("INSERT INTO realtime_data (product_id) VALUES ('2001')"));
        QVERIFY(conn->insertOrUpdateOne("INSERT INTO his_data (product_id) VALUES ('2001')"));
        desktop = base->str() + "/Desktop";
        fs::create_directories(desktop);
        tankgate::platform::setDesktopFolder(desktop);
        chooserAnswer.clear();
        SettingDialog::setFileChooser([this](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
            if (caption != QStringLiteral("选择一个xlsx文件") || dir != "./" || filter != "Csv(*.csv)") return QString();
            return chooserAnswer;
        });
        MessageBox::clear();
        dialog = std::make_unique<SettingDialog>(*host, host.get());
    }
    void cleanup() {
        dialog.reset();
        SettingDialog::setFileChooser({});
        tankgate::platform::setDesktopFolder("");
        MessageBox::clear();
    }

    void isBuiltAsTheOperatorSeesIt() {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("箱位号文件上传"));
        QCOMPARE(dialog->size(), QSize(700, 300));
        QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        auto* field = dialog->findChild<QLineEdit*>();
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("选择文件"));
        QStringList names;
        for (auto* b : dialog->findChildren<QPushButton*>()) names << b->accessibleName();
        names.sort();
        QCOMPARE(names, (QStringList{"Close", "上传", "模板下载", "浏览"}));
        dialog->findChild<QPushButton*>("close")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    void imports_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("box");
        QTest::addColumn<Rows>("stored");  // the new plan; unused when the import is refused
        const Rows none;
        QTest::newRow("header only empties the plan and the readings")
            << QByteArray::fromStdString(kHeader) << "success:数据上传成功" << none;
        QTest::newRow("records in file order, blanks trimmed, second header skipped")
            << QByteArray::fromStdString(kHeader + " VRNU1 ,a,b, T75 ,  0010282\t,x\r\n" + kHeader +
                                         "VRNU2,,,T75,0030484,\"a,b\"\r\n")
            << "success:数据上传成功"
            << Rows{position("VRNU1", "0010282", "T75"), position("VRNU2", "0030484", "T75")};
        QTest::newRow("a later header row is skipped by its first field alone")
            << QByteArray::fromStdString(kHeader + "VRNU1,,,T75,0010282,\r\nUnit ID,,,T75,0030484,\r\n")
            << "success:数据上传成功" << Rows{position("VRNU1", "0010282", "T75")};
        QTest::newRow("a later header row of seven fields is refused like any record")
            << QByteArray::fromStdString(kHeader + "VRNU1,,,T75,0010282,\r\n" +
                                         "Unit ID,Type,Operator,Model,Location,Remark,\r\n")
            << "error:数据格式不正确,有一行不是6列请确认" << none;
        QTest::newRow("an SQL quote and CJK text are stored as they stand")
            << QByteArray("X'); DROP TABLE device_position;--,,,\"型\"\"号\",一二三四五六七,\n")
            << "success:数据上传成功" << Rows{position("X'); DROP TABLE device_position;--", "一二三四五六七", "型\"号")};
        QTest::newRow("a blank line") << QByteArray::fromStdString(kHeader + "\r\nA,,,M,0010282,\r\n")
                                      << "error:数据格式不正确,有一行不是6列请确认" << none;
        QTest::newRow("a blank line at the end") << QByteArray::fromStdString(kHeader + "A,,,M,0010282,\r\n\r\n")
                                                 << "error:数据格式不正确,有一行不是6列请确认" << none;
        QTest::newRow("seven fields") << QByteArray("A,,,M,0010282,,\n") << "error:数据格式不正确,有一行不是6列请确认"
                                      << none;
        QTest::newRow("\"Unit ID \" is a data record")
            << QByteArray("Unit ID ,Type,Operator,Model,Location,Remark\n") << "error:此location Location 有错误,请确认！"
            << none;
        QTest::newRow("six characters, named after trimming")
            << QByteArray::fromStdString(kHeader + "A,,,M,0010282,\nB,,,M,  001028 ,\n")
            << "error:此location 001028 有错误,请确认！" << none;
        QTest::newRow("a control character in the location")
            << QByteArray("A,,,M,001\x01" "282,\n") << "error:此location 001\\x01282 有错误,请确认！" << none;
        QTest::newRow("a quote never closed") << QByteArray::fromStdString(kHeader + "A,,,M,\"0010282,\n")
                                              << "error:数据格式不正确,第2行的引号没有结束" << none;
        QTest::newRow("an earlier record is refused before a quote never closed")
            << QByteArray::fromStdString(kHeader + "A,,,M,00102,\nB,,,M,\"0010282,\n")
            << "error:此location 00102 有错误,请确认！" << none;
        QTest::newRow("an empty file") << QByteArray() << "error:文件中没有数据,请确认" << none;
        QTest::newRow("undecodable bytes")
            << QByteArray::fromStdString(kHeader + "A,,,M,0010282,\nB\xFF\xFF,,,M,0010284,\n")
            << "error:文件第3行含有无法识别的字符,请将文件保存为UTF-8或GBK编码" << none;
    }
    void imports() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, box);
        QFETCH(Rows, stored);
        QCOMPARE(importFile(bytes.toStdString()), box);
        if (!box.startsWith("success:")) {
            expectNothingChanged();
            return;
        }
        QCOMPARE(plan(), stored);
        // The history goes; the gauge's row stays (its settings), without its reading.
        QCOMPARE(readings(), 1LL);
        QCOMPARE(conn->executeQuery("SELECT update_time FROM realtime_data")->front().get("update_time"), tankgate::Value());
        QCOMPARE(host->deviceListRefreshes, 1);
        QCOMPARE(host->dashboardReloads, 1);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    void gbkAndUtf8WithBomGiveTheSamePlan() {
        const QString text = QStringLiteral("Unit ID,类型,,型号,箱位,备注\r\n罐箱一号,,,低温罐,0010282,满载\r\n");
        const Rows expected{position("罐箱一号", "0010282", "低温罐")};
        const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(text);
        for (const QByteArray& bytes : {gbk, QByteArray("\xEF\xBB\xBF") + text.toUtf8()}) {
            QVERIFY(conn->add_device_position(kOldPlan));
            QCOMPARE(importFile(bytes.toStdString()), QStringLiteral("success:数据上传成功"));
            QCOMPARE(plan(), expected);
        }
        // The code page is a setting.
        base->config.setAndWrite("DEFAULT", "csv_codepage", "Big5");
        const QByteArray big5 = QTextCodec::codecForName("Big5")->fromUnicode(QStringLiteral("罐箱一號,,,低溫罐,0010282,\r\n"));
        QCOMPARE(importFile(big5.toStdString()), QStringLiteral("success:数据上传成功"));
        QCOMPARE(plan(), (Rows{position("罐箱一號", "0010282", "低溫罐")}));
    }

    void theChooserAloneSetsThePath() {
        tankgate::test::writeFile(file("a.csv"), kHeader);
        QCOMPARE(onlyBox(press(&SettingDialog::upload)), QStringLiteral("error:请先选择要上传的文件"));
        choose(file("a.csv"));
        auto* field = dialog->findChild<QLineEdit*>();
        QCOMPARE(field->text(), QString::fromStdString(file("a.csv")));
        choose("");  // cancelled
        QCOMPARE(dialog->path(), QString::fromStdString(file("a.csv")));
        QCOMPARE(field->text(), QString::fromStdString(file("a.csv")));
        field->setText(QString::fromStdString(file("typed.csv")));
        QCOMPARE(onlyBox(press(&SettingDialog::upload)), QStringLiteral("success:数据上传成功"));
    }

    void uploadAgainRereadsFromTheFirstRecord() {
        QCOMPARE(importFile(kHeader + "A,,,M,0010282,\nB,,,M,00102,\n"), QStringLiteral("error:此location 00102 有错误,请确认！"));
        tankgate::test::writeFile(file("plan.csv"), kHeader + "C,,,M,0050182,\nB,,,M,0010284,\n");
        QCOMPARE(onlyBox(press(&SettingDialog::upload)), QStringLiteral("success:数据上传成功"));
        QCOMPARE(plan(), (Rows{position("C", "0050182", "M"), position("B", "0010284", "M")}));
    }

    void aFailingTransactionKeepsTheOldPlan() {
        QVERIFY(conn->insertOrUpdateOne("CREATE TRIGGER refuse BEFORE INSERT ON device_position"
                                        " WHEN NEW.device_name = 'BAD' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QCOMPARE(importFile(kHeader + "A,,,M,0010282,\nBAD,,,M,0010284,\nC,,,M,0010286,\n"),
                 QStringLiteral("warning:数据上传失败"));
        expectNothingChanged();
    }

    void readingsThatCannotBeClearedKeepTheOldPlan() {
        // The plan and the emptied readings are one transaction: a plan must never stand on the
        // readings of the one it replaced.
        QVERIFY(conn->insertOrUpdateOne("CREATE TRIGGER keep BEFORE DELETE ON his_data"
                                        " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QCOMPARE(importFile(kHeader + "A,,,M,0010282,\n"), QStringLiteral("warning:数据上传失败"));
        expectNothingChanged();
    }

    void otherFailuresAreShownAndLogged_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("boxStart");
        QTest::newRow("missing file") << "missing" << "error:文件无法打开";
        QTest::newRow("a folder") << "folder" << "error:文件无法打开";
        QTest::newRow("a pipe, which would block the reader") << "pipe" << "error:文件无法打开";
        QTest::newRow("50 MB") << "large" << "error:文件过大";
        QTest::newRow("binary bytes") << "binary" << "error:文件第1行含有无法识别的字符";
        QTest::newRow("unknown code page") << "codepage" << "error:无法识别的文件编码设置";
    }
    void otherFailuresAreShownAndLogged() {
        QFETCH(QString, setup);
        QFETCH(QString, boxStart);
        std::string path = file("plan.csv");
        if (setup == "missing") path = file("nothing.csv");
        if (setup == "folder") path = base->str() + "/static";
        if (setup == "pipe") QCOMPARE(mkfifo(path.c_str(), 0600), 0);
        if (setup == "large") {
            QFile f(QString::fromStdString(path));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(50LL * 1024 * 1024));
        }
        if (setup == "binary") {
            std::mt19937 random(7);
            std::string bytes;
            for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(random());
            tankgate::test::writeFile(path, bytes);
        }
        if (setup == "codepage") {
            tankgate::test::writeFile(path, "A,,,M,\xB9\xDE,\n");
            base->config.setAndWrite("DEFAULT", "csv_codepage", "no-such-codepage");
        }
        choose(path);
        const QString box = onlyBox(press(&SettingDialog::upload));
        QVERIFY2(box.startsWith(boxStart), qPrintable(box));
        expectNothingChanged();
        QVERIFY(!tankgate::test::readFile(base->errorLogPath()).empty());
    }

    void importsALargePlanWhole() {
        std::string bytes = kHeader;
        Rows expected;
        for (int i = 0; i < 100000; ++i) {
            char location[8];
            std::snprintf(location, sizeof location, "%03d%02d%02d", i / 1000, (i / 10) % 100, i % 10);
            const std::string name = "VRNU" + std::to_string(1000000 + i);
            bytes += name + ",22K7,Varno,T75," + location + ",\r\n";
            if (i == 0 || i == 99999) expected.push_back(position(name, location, "T75"));
        }
        QCOMPARE(importFile(bytes), QStringLiteral("success:数据上传成功"));
        QCOMPARE(conn->is_position(), 100000LL);
        const Rows stored = plan();
        QCOMPARE((Rows{stored.front(), stored.back()}), expected);
    }

    void templateIsSavedAndImportsAgain() {
        const std::string target = desktop + "/demo.csv";
        tankgate::test::writeFile(target, "an older copy that is longer than the template, to be overwritten\n");
        QCOMPARE(onlyBox(press(&SettingDialog::down_file)), QStringLiteral("success:已保存到桌面"));
        QCOMPARE(tankgate::test::readFile(target),
                 std::string("Unit ID,Type,Operator,Model,Location,Remark\r\n"
                             "VRNU0000013,22K7,Varno,T75,0010282,\"LNG, 20ft\"\r\n"
                             "VRNU0000029,22K7,Varno,T75,0010284,液化天然气\r\n"
                             "VRNU0000034,22K7,Varno,T75,0010182,\r\n"
                             "VRNU0000040,22K7,Varno,T75,0030282,\"He said \"\"full\"\"\"\r\n"));
        choose(target);
        QCOMPARE(onlyBox(press(&SettingDialog::upload)), QStringLiteral("success:数据上传成功"));
        QCOMPARE(plan(), (Rows{position("VRNU0000013", "0010282", "T75"), position("VRNU0000029", "0010284", "T75"),
                               position("VRNU0000034", "0010182", "T75"), position("VRNU0000040", "0030282", "T75")}));
    }

    void templateIsWrittenAsUtf8WithTheQuotingRule() {
        // A template in the code page, LF ends, needless and needed quotes: written as UTF-8
        // without a byte-order mark, quoted only where the field needs it, CR LF after each record.
        const QString text = QStringLiteral("Unit ID,\"plain\",\"a,b\",\"say \"\"x\"\"\",\"two\nlines\",箱位\n");
        tankgate::test::writeFile(base->str() + "/static/file/demo.csv",
                                  QTextCodec::codecForName("GBK")->fromUnicode(text).toStdString());
        QCOMPARE(onlyBox(press(&SettingDialog::down_file)), QStringLiteral("success:已保存到桌面"));
        QCOMPARE(tankgate::test::readFile(desktop + "/demo.csv"),
                 std::string("Unit ID,plain,\"a,b\",\"say \"\"x\"\"\",\"two\nlines\",箱位\r\n"));
    }

    void templateFailuresAreShownAndLogged() {
        tankgate::platform::setDesktopFolder(base->str() + "/no-desktop");
        QVERIFY(onlyBox(press(&SettingDialog::down_file)).startsWith("error:桌面文件夹不存在"));
        fs::remove(base->str() + "/static/file/demo.csv");
        QVERIFY(onlyBox(press(&SettingDialog::down_file)).startsWith("error:模板文件不存在"));
        QCOMPARE(tankgate::test::readLines(base->errorLogPath()).size(), std::size_t(2));
    }
};

QTEST_MAIN(SettingDialogTest)
#include "setting_dialog_test.moc"

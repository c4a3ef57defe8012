// The About dialog's self-check, mode switch and vendor link, on real widgets and a real
// configuration file, with time driven by a test clock and the serial reader's answers written
// into the configuration at chosen moments.
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <map>
#include <memory>

#include "console/dialogs/about_dialog.h"
#include "console_fixture.h"

using tankgate::console::AboutDialog;
using tankgate::console::DialogTimer;

namespace {

// Time in milliseconds that moves only when the test says so; runs what falls due in time order.
class TestTimer : public DialogTimer {
public:
    void after(int ms, QObject* context, std::function<void()> action) override {
        due_.emplace(std::make_pair(now_ + ms, seq_++), Item{QPointer<QObject>(context), true, std::move(action)});
    }
    // Something the test makes happen at `at` (the serial reader storing an answer).
    void at(qint64 at, std::function<void()> action) {
        due_.emplace(std::make_pair(at, seq_++), Item{{}, false, std::move(action)});
    }
    void advanceTo(qint64 t) {
        while (!due_.empty() && due_.begin()->first.first <= t) {
            auto node = due_.extract(due_.begin());
            now_ = node.key().first;
            if (!node.mapped().hasContext || node.mapped().context) node.mapped().action();
        }
        now_ = t;
    }
    bool idle() const { return due_.empty(); }

private:
    struct Item {
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> action;
    };
    qint64 now_ = 0;
    long seq_ = 0;
    std::map<std::pair<qint64, long>, Item> due_;
};

}  // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<tankgate::test::ConsoleBase> base;
    std::unique_ptr<tankgate::test::TestHost> host;
    std::unique_ptr<TestTimer> timer;
    std::unique_ptr<AboutDialog> dialog;

    void open(const std::string& mode = "0") {
        base->config.setAndWrite("DATA", "mode", mode);
        dialog = std::make_unique<AboutDialog>(*host, host.get());
    }
    QPushButton* button(const QString& name) {
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->accessibleName() == name || b->text() == name) return b;
        return nullptr;
    }
    QString label(const QString& accessibleName) {
        for (auto* l : dialog->findChildren<QLabel*>())
            if (l->accessibleName() == accessibleName) return l->text();
        return "<no label>";
    }
    QComboBox* modeList() { return dialog->findChild<QComboBox*>(); }
    // The commands the dialog queued, oldest first.
    QList<int> commands() {
        QList<int> out;
        while (auto r = base->alarmQueue.tryTake()) out << int(r->get("alarm").asInt());
        return out;
    }
    std::string config(const char* section, const char* key) { return base->config.get(section, key); }

private slots:
    void init() {
        base = std::make_unique<tankgate::test::ConsoleBase>();
        host = std::make_unique<tankgate::test::TestHost>(*base);
        timer = std::make_unique<TestTimer>();
        AboutDialog::setTimer(timer.get());
    }
    void cleanup() {
        dialog.reset();
        AboutDialog::setTimer(nullptr);
        AboutDialog::setUrlOpener({});
    }

    void showsVersionAndStartsNothing() {
        open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("lora-return"));
        QCOMPARE(dialog->size(), QSize(400, 300));
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog->findChild<QLabel*>("version")->text(), QString::fromStdString(config("DEFAULT", "version")));
        for (const char* name : {"系统信息", "版本信息", "网关自检", "模式", "关于我们"}) QVERIFY(label(name) != "<no label>");
        QVERIFY(button("检测") && button("Close"));
        QCOMPARE(commands(), QList<int>());
        button("Close")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    void selfCheck_data() {
        QTest::addColumn<QString>("left");    // lora_check_result before the press
        QTest::addColumn<int>("answer");      // what the serial reader stores; -1: nothing
        QTest::addColumn<int>("answerAt");    // ms after the press
        QTest::addColumn<int>("shownAt");
        QTest::addColumn<QString>("shown");
        QTest::newRow("answer within 3 s, first read") << "-1" << 0 << 1000 << 3000 << "无故障";
        QTest::newRow("answer just before the first read") << "-1" << 1 << 2999 << 3000 << "GPS故障";
        QTest::newRow("second read") << "-1" << 2 << 4000 << 6000 << "LoRa故障";
        QTest::newRow("last read") << "-1" << 3 << 11000 << 12000 << "GPS和LoRa故障";
        QTest::newRow("reader's own time-out") << "-1" << 4 << 6500 << 9000 << "无响应";
        QTest::newRow("no answer in 12 s") << "-1" << -1 << 0 << 12000 << "超时无响应";
        QTest::newRow("a result left from an earlier check is not taken") << "2" << -1 << 0 << 12000 << "超时无响应";
        QTest::newRow("code outside the table") << "-1" << 9 << 100 << 3000 << "未知结果(9)";
    }
    void selfCheck() {
        QFETCH(QString, left);
        QFETCH(int, answer);
        QFETCH(int, answerAt);
        QFETCH(int, shownAt);
        QFETCH(QString, shown);
        base->config.setAndWrite("DATA", "lora_check_result", left.toStdString());
        open();
        if (answer != -1)
            timer->at(answerAt, [this, answer] { base->config.setAndWrite("DATA", "lora_check_result", answer); });

        QPushButton* check = button("检测");
        check->click();
        QCOMPARE(commands(), QList<int>{2});
        timer->advanceTo(shownAt - 1);
        QCOMPARE(check->text(), QStringLiteral("正在检测"));
        QCOMPARE(label("检测结果"), QString());
        check->click();  // a press while the check runs does nothing
        QCOMPARE(commands(), QList<int>());

        timer->advanceTo(shownAt);
        QCOMPARE(label("检测结果"), shown);
        QCOMPARE(check->text(), QStringLiteral("重新检测"));
        QCOMPARE(check->accessibleName(), QStringLiteral("重新检测"));
        QCOMPARE(config("DATA", "lora_check_result"), std::string("-1"));
        QVERIFY(timer->idle());

        check->click();  // "重新检测" starts the next check
        QCOMPARE(commands(), QList<int>{2});
        QCOMPARE(label("检测结果"), QString());
    }

    void modeSwitch_data() {
        QTest::addColumn<QString>("stored");  // mode when the dialog opens
        QTest::addColumn<int>("select");
        QTest::addColumn<int>("reply");  // mode the serial reader stores; -1: nothing
        QTest::addColumn<int>("replyAt");
        QTest::addColumn<int>("shownAt");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("index");  // the list's index afterwards
        QTest::addColumn<int>("command");
        QTest::newRow("to test mode, confirmed") << "0" << 1 << 1 << 1500 << 2000 << "测试模式已打开" << 1 << 4;
        QTest::newRow("to work mode, confirmed at the last read")
            << "1" << 0 << 0 << 5000 << 6000 << "工作模式已打开" << 0 << 3;
        QTest::newRow("unconfirmed: time-out and roll-back") << "0" << 1 << -1 << 0 << 6000 << "打开超时,请重试" << 0 << 4;
        QTest::newRow("mode 2 opens as work mode") << "2" << 1 << 1 << 100 << 2000 << "测试模式已打开" << 1 << 4;
        QTest::newRow("mode 2, unconfirmed: roll-back sends nothing")
            << "2" << 1 << -1 << 0 << 6000 << "打开超时,请重试" << 0 << 4;
    }
    void modeSwitch() {
        QFETCH(QString, stored);
        QFETCH(int, select);
        QFETCH(int, reply);
        QFETCH(int, replyAt);
        QFETCH(int, shownAt);
        QFETCH(QString, shown);
        QFETCH(int, index);
        QFETCH(int, command);
        open(stored.toStdString());
        const int opened = stored == "1" ? 1 : 0;
        QCOMPARE(modeList()->currentIndex(), opened);
        QCOMPARE(dialog->currentMode(), opened);
        if (reply != -1) timer->at(replyAt, [this, reply] { base->config.setAndWrite("DATA", "mode", reply); });

        modeList()->setCurrentIndex(select);
        QCOMPARE(label("模式结果"), QStringLiteral("正在打开"));
        timer->advanceTo(shownAt - 1);
        QCOMPARE(label("模式结果"), QStringLiteral("正在打开"));
        timer->advanceTo(shownAt);
        QCOMPARE(label("模式结果"), shown);
        QCOMPARE(modeList()->currentIndex(), index);
        QCOMPARE(dialog->currentMode(), index);
        QVERIFY(timer->idle());
        QCOMPARE(commands(), QList<int>{command});
        QCOMPARE(config("DATA", "mode"), reply == -1 ? stored.toStdString() : std::to_string(reply));
    }

    void choosingTheStoredModeSendsNothing() {
        open("0");
        base->config.setAndWrite("DATA", "mode", "1");  // the concentrator switched meanwhile
        modeList()->setCurrentIndex(1);
        QCOMPARE(commands(), QList<int>());
        QCOMPARE(label("模式结果"), QString());
        QVERIFY(timer->idle());
    }

    void updatePictureWhileAnOfferWaits_data() {
        QTest::addColumn<QString>("aboutFile");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("shown");
        QTest::newRow("offer of a newer version") << "static/image/about_update.png" << "9.9.9" << true;
        QTest::newRow("no offer") << "static/image/about.png" << "" << false;
        QTest::newRow("the offered version now runs") << "static/image/about_update.png" << "=running" << false;
    }
    void updatePictureWhileAnOfferWaits() {
        QFETCH(QString, aboutFile);
        QFETCH(QString, offered);
        QFETCH(bool, shown);
        const std::string version = offered == "=running" ? config("DEFAULT", "version") : offered.toStdString();
        base->config.setAndWrite({{"URL", "about_file", aboutFile.toStdString()}, {"GRADEUP", "to_version", version}});
        open();
        auto* picture = dialog->findChild<QLabel*>("updatePicture");
        QCOMPARE(picture != nullptr, shown);
        if (picture) QCOMPARE(picture->accessibleName(), QStringLiteral("新版本 9.9.9"));
    }

    void vendorLinkOpensOnlyWebAddresses() {
        QList<QUrl> opened;
        AboutDialog::setUrlOpener([&opened](const QUrl& u) {
            opened << u;
            return true;
        });
        base->config.setAndWrite("URL", "vendor_url", "https://vendor.example/a?b=1&c=2");
        open();
        auto* link = dialog->findChild<QLabel*>("vendorLink");
        QVERIFY(link->text().contains("href=\"https://vendor.example/a?b=1&amp;c=2\""));
        QCOMPARE(link->accessibleName(), QStringLiteral("https://vendor.example/a?b=1&c=2"));
        dialog->open_official("https://vendor.example/a?b=1&c=2");
        dialog->open_official("file:///etc/passwd");
        QCOMPARE(opened, QList<QUrl>{QUrl("https://vendor.example/a?b=1&c=2")});
        QCOMPARE(tankgate::test::readLines(base->errorLogPath()).size(), std::size_t(1));
    }
};

QTEST_MAIN(AboutDialogTest)
#include "about_dialog_test.moc"

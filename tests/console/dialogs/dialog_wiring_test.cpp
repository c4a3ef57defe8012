// The main window opens the settings and About dialogs modally, and an import through it
// rebuilds the dashboard on the new plan.
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "console/dialogs/about_dialog.h"
#include "console/dashboard/index.h"
#include "console/main/main_window.h"
#include "console/dialogs/message_box.h"
#include "console/dialogs/setting_dialog.h"
#include "console_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// Once the modal loop of the next dialog runs: hands the dialog to `act`, which must end it.
void whenOpen(Main& w, std::function<void(QDialog*)> act) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&w, &Main::dialogOpened, [connection, act](QDialog* d) {
        QObject::disconnect(*connection);
        QTimer::singleShot(0, d, [d, act] { act(d); });
    });
}

}  // namespace

class DialogWiringTest : public QObject {
    Q_OBJECT
private slots:
    void mainOpensEachDialogModally() {
        ConsoleBase base;
        base.position("OLD00001", "001", "02", "82");  // no "no positions" box at the start
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        struct Case {
            std::function<void()> open;
            const char* type;
            QString title;
        };
        const Case cases[] = {{[&] { w.open_page("upload"); }, "tankgate::console::SettingDialog", "箱位号文件上传"},
                              {[&] { w.open_page("about"); }, "tankgate::console::AboutDialog", "lora-return"},
                              {[&] { w.about_btn->click(); }, "tankgate::console::AboutDialog", "lora-return"}};
        for (const Case& c : cases) {
            QString type, title;
            bool modal = false;
            whenOpen(w, [&](QDialog* d) {
                type = d->metaObject()->className();
                title = d->windowTitle();
                modal = d->isModal();
                d->findChild<QPushButton*>("close")->click();
            });
            c.open();
            QCOMPARE(type, QString(c.type));
            QCOMPARE(title, c.title);
            QVERIFY(modal);
        }
    }

    void importThroughMainRebuildsTheDashboard() {
        ConsoleBase base;
        base.position("OLD00001", "001", "02", "82");
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        QVERIFY(w.index_ui->button_list.count("001"));

        const std::string plan = base.str() + "/plan.csv";
        test::writeFile(plan, "Unit ID,,,,,\r\nNEW00001,,,T75,0070282,\r\nNEW00002,,,T75,0090182,\r\n");
        SettingDialog::setFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(plan);
        });
        MessageBox::clear();
        MessageBox::setNextAnswer(QMessageBox::Ok);
        whenOpen(w, [](QDialog* d) {
            auto* dialog = qobject_cast<SettingDialog*>(d);
            QVERIFY(dialog);
            dialog->changePath();
            dialog->upload();  // ends the dialog after the success box
        });
        w.open_page("upload");
        SettingDialog::setFileChooser({});

        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().front().text, QStringLiteral("数据上传成功"));
        MessageBox::clear();
        std::vector<std::string> bays;
        for (const auto& [bay, button] : w.index_ui->button_list) bays.push_back(bay);
        QCOMPARE(bays, (std::vector<std::string>{"007", "009"}));
    }
};

QTEST_MAIN(DialogWiringTest)
#include "dialog_wiring_test.moc"

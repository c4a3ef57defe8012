#include "page_fixture.h"

#include <QDir>
#include <cstdlib>
#include <ctime>

#include "platform/desktop_folder.h"

namespace tankgate::test {

namespace fs = std::filesystem;

PageFixture::PageFixture() {
    // The console's local time: a fixed zone without daylight saving.
    setenv("TZ", "CST-8", 1);
    tzset();
    now = static_cast<long long>(std::time(nullptr));
    platform::setDesktopFolder(desktop.str());
    console::MessageBox::clear();
    // Every box in these tests is answered at once; a test reads what was shown.
    for (int i = 0; i < 1000; ++i) console::MessageBox::setNextAnswer(QMessageBox::Ok);
}

PageFixture::~PageFixture() {
    console::MessageBox::clear();
    platform::setDesktopFolder("");
}

void PageFixture::position(const std::string& name, const std::string& positionNo, const std::string& model) {
    base.position(name, positionNo.substr(0, 3), positionNo.substr(3, 2), positionNo.substr(5, 2), model);
}

void PageFixture::gauge(const std::string& productId, const std::string& name, Record extra) {
    if (!extra.has("update_time")) extra.set("update_time", now - 60);
    base.gauge(productId, name, extra);
}

void PageFixture::history(const std::string& productId, long long time, Record extra) {
    Record h{{"product_id", productId}, {"percent", 50.5},  {"percent_status", 0},  {"quality", 1234.5},
             {"quality_status", 0},     {"pressure", 0.45}, {"pressure_status", 0}, {"temperature", -150.5},
             {"temperature_status", 0}, {"cnt", 7},         {"time", time},         {"create_time", time}};
    for (const auto& [k, v] : extra) h.set(k, v);
    base.insert("his_data", h);
}

QStringList PageFixture::column(const QTableWidget* table, int c) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) out << (table->item(r, c) ? table->item(r, c)->text() : QString());
    return out;
}

QStringList PageFixture::row(const QTableWidget* table, int r) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        if (auto* b = qobject_cast<QPushButton*>(table->cellWidget(r, c)))
            out << b->text();
        else
            out << (table->item(r, c) ? table->item(r, c)->text() : QString());
    }
    return out;
}

QStringList PageFixture::boxTexts() {
    QStringList out;
    for (const auto& s : console::MessageBox::shown()) out << s.text;
    return out;
}

QStringList PageFixture::desktopFiles() const {
    return QDir(QString::fromStdString(desktop.str())).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

std::vector<std::string> PageFixture::errors() const { return base.errorLines(); }

void press(console::Page_Obj* pager, QPushButton* console::Page_Obj::*button) {
    QVERIFY(pager->*button);
    (pager->*button)->click();
}

void jump(console::Page_Obj* pager, const QString& text) {
    pager->skipPage->setText(text);
    pager->confirmButton->click();
}

}  // namespace tankgate::test

#include "console/dialogs/message_box.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QList>
#include <QPixmap>

namespace tankgate::console {

const char* const MessageBox::STYLE =
    "QMessageBox{background-color:#212a3b;border:1px solid #1daac8;}"
    "QMessageBox QLabel{background:transparent;color:#ffffff;border:none;}";

// Set on each button itself: a page's own QPushButton rule (white on cyan) would otherwise win.
const char* const MessageBox::BUTTON_STYLE =
    "QPushButton{background-color:#1daac8;color:#0c1324;border:none;border-radius:3px;padding:5px 16px;"
    "min-width:60px;}"
    "QPushButton:hover{background-color:#1bb8ce;}";

namespace {
QList<QMessageBox::StandardButton>& answers() {
    static QList<QMessageBox::StandardButton> a;
    return a;
}
QList<MessageBox::Shown>& shownBoxes() {
    static QList<MessageBox::Shown> s;
    return s;
}
bool& recording() {
    static bool on = false;
    return on;
}
MessageBox::Viewer& viewer() {
    static MessageBox::Viewer v;
    return v;
}

void remember(const MessageBox::Shown& box) {
    if (recording()) shownBoxes().append(box);
}

// A standard button's text in the console's language.
QString buttonText(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok: return QCoreApplication::translate("tankgate::console::MessageBox", "确定");
    case QMessageBox::Cancel: return QCoreApplication::translate("tankgate::console::MessageBox", "取消");
    case QMessageBox::Yes: return QCoreApplication::translate("tankgate::console::MessageBox", "是");
    case QMessageBox::No: return QCoreApplication::translate("tankgate::console::MessageBox", "否");
    case QMessageBox::Close: return QCoreApplication::translate("tankgate::console::MessageBox", "关闭");
    case QMessageBox::Retry: return QCoreApplication::translate("tankgate::console::MessageBox", "重试");
    default: return QString();
    }
}

// The modal loop of a real run; under a viewer the box is shown, looked at and closed.
int run(QMessageBox& box) {
    box.setStyleSheet(QString::fromUtf8(MessageBox::STYLE));
    for (QAbstractButton* b : box.buttons()) {
        b->setStyleSheet(QString::fromUtf8(MessageBox::BUTTON_STYLE));
        // No standard button keeps Qt's own text: the console's words, in its language.
        if (const QString text = buttonText(box.standardButton(b)); !text.isEmpty()) b->setText(text);
    }
    if (!viewer()) return box.exec();
    box.show();
    viewer()(box);
    const auto buttons = box.buttons();
    const int answer = buttons.isEmpty() ? int(QMessageBox::Ok) : int(box.standardButton(buttons.front()));
    box.close();
    return answer == QMessageBox::NoButton ? int(QMessageBox::Ok) : answer;
}
}  // namespace

QMessageBox::StandardButton MessageBox::show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons) {
    remember({icon, title, text, QString()});
    if (!answers().isEmpty()) return answers().takeFirst();
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setAccessibleName(title);
    box.setAccessibleDescription(text);
    return static_cast<QMessageBox::StandardButton>(run(box));
}

void MessageBox::showPicture(QWidget* parent, const QString& picture, const QString& title, const QString& text,
                             const QString& button, Qt::WindowFlags flags) {
    remember({QMessageBox::NoIcon, title, text, picture});
    if (!answers().isEmpty()) {
        answers().takeFirst();
        return;
    }
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIconPixmap(QPixmap(picture));
    box.addButton(button, QMessageBox::AcceptRole);
    box.setWindowFlags(flags);
    box.setAccessibleName(title);
    box.setAccessibleDescription(text);
    run(box);
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer) {
    recording() = true;
    answers().append(answer);
}
void MessageBox::setRecording(bool on) { recording() = on; }
void MessageBox::setViewer(Viewer v) { viewer() = std::move(v); }
const QList<MessageBox::Shown>& MessageBox::shown() { return shownBoxes(); }
void MessageBox::clear() {
    shownBoxes().clear();
    answers().clear();
    recording() = false;
}

}  // namespace tankgate::console

#include "console/message_box.h"

#include <QList>
#include <QPixmap>

namespace tankgate::console {

namespace {
QList<QMessageBox::StandardButton>& answers() {
    static QList<QMessageBox::StandardButton> a;
    return a;
}
QList<MessageBox::Shown>& shownBoxes() {
    static QList<MessageBox::Shown> s;
    return s;
}
}  // namespace

QMessageBox::StandardButton MessageBox::show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons) {
    shownBoxes().append({icon, title, text, QString()});
    if (!answers().isEmpty()) return answers().takeFirst();
    QMessageBox box(icon, title, text, buttons, parent);
    box.setAccessibleName(title);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::showPicture(QWidget* parent, const QString& picture, const QString& title, const QString& text,
                             const QString& button, Qt::WindowFlags flags) {
    shownBoxes().append({QMessageBox::NoIcon, title, text, picture});
    if (!answers().isEmpty()) {
        answers().takeFirst();
        return;
    }
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIconPixmap(QPixmap(picture));
    box.addButton(button, QMessageBox::AcceptRole);
    box.setWindowFlags(flags);
    box.setAccessibleName(title);
    box.exec();
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer) { answers().append(answer); }
const QList<MessageBox::Shown>& MessageBox::shown() { return shownBoxes(); }
void MessageBox::clear() {
    shownBoxes().clear();
    answers().clear();
}

}  // namespace tankgate::console

// The console's one way to show a modal message box, so that tests can answer boxes without a
// person: setNextAnswer queues the button the next box "receives" instead of opening it, and the
// box's title and text are kept for the test to read.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace tankgate::console {

class MessageBox {
public:
    struct Shown {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QString picture;  // the picture of a showPicture box; empty for the standard boxes
    };

    // Shows a modal box on the GUI thread and returns the button pressed.
    static QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text) {
        return show(parent, QMessageBox::Information, title, text);
    }
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text) {
        return show(parent, QMessageBox::Warning, title, text);
    }

    // A box with a picture file of the console's own in place of a standard icon, one button
    // `button` in the accept role, and `flags` as its window flags. A picture that cannot be
    // read leaves the box without an icon.
    static void showPicture(QWidget* parent, const QString& picture, const QString& title, const QString& text,
                            const QString& button, Qt::WindowFlags flags);

    // The style sheet every box carries: dark panel, light text and dark text on the cyan
    // buttons, so that no sheet of the box's parent (a white dialog, the dark main window) can
    // leave its texts unreadable.
    static const char* const STYLE;
    // The style sheet of every box's buttons.
    static const char* const BUTTON_STYLE;

    // Test seams. Nothing is recorded in a normal run: boxes are recorded (shown()) only after
    // setNextAnswer or setRecording(true), until clear().
    // While answers are queued, each box takes the first one instead of opening.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    static void setRecording(bool on);
    // While a viewer is set, each box is built and shown as usual but, instead of its modal
    // loop, handed to the viewer and then closed (answered with its first button).
    using Viewer = std::function<void(QMessageBox&)>;
    static void setViewer(Viewer viewer);
    // Every box shown (or answered) since the last clear, oldest first.
    static const QList<Shown>& shown();
    static void clear();
};

}  // namespace tankgate::console

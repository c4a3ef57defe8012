#include "console/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTextDocument>

namespace tankgate::console {

namespace {

const QRegularExpression& hrefPattern() {
    static const QRegularExpression re(QStringLiteral("href\\s*=\\s*[\"']([^\"']*)[\"']"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool isRich(const QLabel& label) {
    return label.textFormat() == Qt::RichText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

QString firstLink(const QLabel& label) {
    if (!isRich(label)) return QString();
    const auto m = hrefPattern().match(label.text());
    return m.hasMatch() ? m.captured(1) : QString();
}

// Any label: its name as set (or the shown text), the shown text as its description unless a
// description was set; a label with a link is a link that can be pressed.
class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(QLabel* label)
        : QAccessibleWidget(label, firstLink(*label).isEmpty() ? QAccessible::StaticText : QAccessible::Link) {}

    QLabel* label() const { return static_cast<QLabel*>(widget()); }

    QAccessible::Role role() const override {
        if (!firstLink(*label()).isEmpty()) return QAccessible::Link;
        if (label()->text().isEmpty() && !label()->pixmap(Qt::ReturnByValue).isNull()) return QAccessible::Graphic;
        return QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override {
        const QString shown = shownText(*label());
        switch (t) {
            case QAccessible::Name:
                return label()->accessibleName().isEmpty() ? shown : label()->accessibleName();
            case QAccessible::Description:
                return label()->accessibleDescription().isEmpty() ? shown : label()->accessibleDescription();
            case QAccessible::Value:
                return shown;
            default:
                return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (!firstLink(*label()).isEmpty()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            const QString target = firstLink(*label());
            if (!target.isEmpty()) emit label()->linkActivated(target);
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction() && !firstLink(*label()).isEmpty()) return {QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// The grid of cell buttons: its children are the buttons themselves (Qt's own table interface
// stops at the cells and never reaches a cell's widget).
class CellButtonTableAccessible : public QAccessibleWidget {
public:
    explicit CellButtonTableAccessible(CellButtonTable* table) : QAccessibleWidget(table, QAccessible::Table) {}

    CellButtonTable* table() const { return static_cast<CellButtonTable*>(widget()); }

    int childCount() const override { return table()->cellButtons().size(); }
    QAccessibleInterface* child(int index) const override {
        const auto buttons = table()->cellButtons();
        if (index < 0 || index >= buttons.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(buttons[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        return table()->cellButtons().indexOf(qobject_cast<QAbstractButton*>(child->object()));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0, n = childCount(); i < n; ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }
};

QAccessibleInterface* consoleFactory(const QString& key, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (key == QLatin1String("tankgate::console::CellButtonTable")) {
        return new CellButtonTableAccessible(static_cast<CellButtonTable*>(object));
    }
    if (key == QLatin1String("QLabel")) return new LabelAccessible(static_cast<QLabel*>(object));
    return nullptr;
}

}  // namespace

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(consoleFactory);
        return true;
    }();
    (void)installed;
}

QString shownText(const QLabel& label) {
    if (!isRich(label)) return label.text();
    QTextDocument doc;
    doc.setHtml(label.text());
    return doc.toPlainText();
}

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    installAccessibility();
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}

QString LinkLabel::link() const { return firstLink(*this); }

void LinkLabel::activate() {
    const QString target = link();
    if (!target.isEmpty()) emit linkActivated(target);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            activate();
            event->accept();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}

CellButtonTable::CellButtonTable(QWidget* parent) : QTableWidget(parent) { installAccessibility(); }

QList<QAbstractButton*> CellButtonTable::cellButtons() const {
    QList<QAbstractButton*> buttons;
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            QWidget* w = cellWidget(r, c);
            if (!w) continue;
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                buttons.append(b);
            } else if (auto* inner = w->findChild<QAbstractButton*>()) {
                buttons.append(inner);
            }
        }
    }
    return buttons;
}

}  // namespace tankgate::console

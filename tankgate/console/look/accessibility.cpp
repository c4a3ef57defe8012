#include "console/look/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <map>
#include <QTextBlock>
#include <QTextDocument>

namespace tankgate::console {

namespace {

bool isRich(const QLabel& label) {
    return label.textFormat() == Qt::RichText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// The first anchor's target as Qt itself hands it to linkActivated (entities resolved).
QString firstLink(const QLabel& label) {
    if (!isRich(label) || !label.text().contains(QLatin1String("href"), Qt::CaseInsensitive)) return QString();
    QTextDocument doc;
    doc.setHtml(label.text());
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isAnchor() && !f.anchorHref().isEmpty()) return f.anchorHref();
        }
    }
    return QString();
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

// A text cell of a CellButtonTable: named by its text, described by its column's header.
class CellText : public QAccessibleInterface {
public:
    CellText(CellButtonTable* table, int row, int column) : table_(table), row_(row), column_(column) {}

    QTableWidgetItem* item() const { return table_ ? table_->item(row_, column_) : nullptr; }
    bool isValid() const override { return item() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return table_ ? table_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return table_ ? QAccessible::queryAccessibleInterface(table_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        QTableWidgetItem* i = item();
        if (!i) return QString();
        if (t == QAccessible::Name || t == QAccessible::Value) return i->text();
        if (t == QAccessible::Description) {
            QTableWidgetItem* header = table_->horizontalHeaderItem(column_);
            return header ? header->text().trimmed() : QString();
        }
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        QTableWidgetItem* i = item();
        if (!i) return {};
        const QRect r = table_->visualItemRect(i);
        return QRect(table_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State st;
        st.invisible = !table_ || !table_->isVisible();
        return st;
    }

private:
    QPointer<CellButtonTable> table_;
    int row_, column_;
};

// A table whose cells hold buttons: its children are, row by row, each cell's button (Qt's own
// table interface stops at the cells and never reaches a cell's widget) or its text.
class CellButtonTableAccessible : public QAccessibleWidget {
public:
    explicit CellButtonTableAccessible(CellButtonTable* table) : QAccessibleWidget(table, QAccessible::Table) {}
    ~CellButtonTableAccessible() override {
        for (auto& [key, cell] : cells_) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cell));
    }

    CellButtonTable* table() const { return static_cast<CellButtonTable*>(widget()); }

    int childCount() const override { return children().size(); }
    QAccessibleInterface* child(int index) const override {
        const auto all = children();
        return index >= 0 && index < all.size() ? all[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return children().indexOf(const_cast<QAccessibleInterface*>(child));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QAccessibleInterface* c : children()) {
            if (c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }

private:
    QList<QAccessibleInterface*> children() const {
        QList<QAccessibleInterface*> out;
        CellButtonTable* t = table();
        for (int r = 0; r < t->rowCount(); ++r) {
            for (int c = 0; c < t->columnCount(); ++c) {
                if (QAbstractButton* b = CellButtonTable::buttonIn(t->cellWidget(r, c))) {
                    out.append(QAccessible::queryAccessibleInterface(b));
                } else if (QTableWidgetItem* i = t->item(r, c); i && !i->text().isEmpty()) {
                    out.append(cell(r, c));
                }
            }
        }
        return out;
    }
    QAccessibleInterface* cell(int r, int c) const {
        auto& slot = cells_[{r, c}];
        if (!slot) {
            slot = new CellText(table(), r, c);
            QAccessible::registerAccessibleInterface(slot);
        }
        return slot;
    }
    mutable std::map<std::pair<int, int>, QAccessibleInterface*> cells_;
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

QAbstractButton* CellButtonTable::buttonIn(QWidget* cellWidget) {
    if (!cellWidget) return nullptr;
    if (auto* b = qobject_cast<QAbstractButton*>(cellWidget)) return b;
    return cellWidget->findChild<QAbstractButton*>();
}

QList<QAbstractButton*> CellButtonTable::cellButtons() const {
    QList<QAbstractButton*> buttons;
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            if (QAbstractButton* b = buttonIn(cellWidget(r, c))) buttons.append(b);
        }
    }
    return buttons;
}

}  // namespace tankgate::console

// What the console gives assistive technology beyond Qt's standard interfaces:
//   - every label reports the text it shows: a label with a fixed accessible name (the caption
//     of a count, a panel value) has the shown text as its description, kept current by
//     construction rather than by each caller;
//   - a label that holds a link is a link with a press action that activates it;
//   - a table of cell buttons (the dashboard's position grid, the lists' confirmation buttons)
//     exposes those buttons as its children, each with its press action, beside its text cells.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QTableWidget>

namespace tankgate::console {

// Installs the console's accessibility factory once per process; the widgets below call it, and
// so may anyone else.
void installAccessibility();

// The text a label shows, as a reader hears it: the visible text of rich text (links included),
// the text itself otherwise.
QString shownText(const QLabel& label);

// A label that carries one link: Enter, Return or Space activates it when it has the focus, as
// does the accessibility press action, both emitting linkActivated with the link's target.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
    // The first link's target ("" when the text holds none).
    QString link() const;
    // Emits linkActivated(link()) when the text holds a link.
    void activate();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A table whose cells may hold buttons (inside a holder widget or directly): through
// accessibility its children are, row by row and left to right, each cell's button or, for a
// cell without one, its text (named by the text, described by the column's header).
class CellButtonTable : public QTableWidget {
    Q_OBJECT
public:
    explicit CellButtonTable(QWidget* parent = nullptr);
    QList<QAbstractButton*> cellButtons() const;
    // The button a cell widget is or holds; null for none.
    static QAbstractButton* buttonIn(QWidget* cellWidget);
};

}  // namespace tankgate::console

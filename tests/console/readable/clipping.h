// The clipping check of the console's look tests: every text a window shows must fit the room its
// widget gives it.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

namespace tankgate::test {

struct Clipped {
    QString text;
    QSize need, room;
};

// A label's or button's text against its contents rectangle (and the label or button not covered
// by the widgets around it); a table item's against its cell, a column header's against its section. Only the widgets of `top`'s own
// window, and of those only the ones inside `within` when it is given.
QList<Clipped> clippedTexts(QWidget* top, QWidget* within = nullptr);

// One line per clipped text: what it needs and the room it has.
QString describe(const QList<Clipped>& clipped);

}  // namespace tankgate::test

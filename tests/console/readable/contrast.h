// Reading a rendered widget as an eye would: for each text a widget shows, the contrast between
// the pixels the text is drawn with and the background it stands on (WCAG 2.1 relative
// luminance).
#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

namespace tankgate::test {

double luminance(QRgb c);
double contrastRatio(QRgb a, QRgb b);

// The ratio inside `area` of `image`: the background is the commonest colour of the area (a
// border band of `inset` pixels left out), the text the pixel that stands out most from it.
// 1.0 when nothing is drawn apart from the background.
double textContrast(const QImage& image, const QRect& area, int inset = 3);

struct ShownText {
    QString where;  // class and object name of the widget
    QString text;
    QRect area;  // in the coordinates of the grabbed widget
};

// Every text the visible descendants of `top` show: labels, buttons, line edits (text or
// placeholder), combo boxes, table headers and the items in view of item views.
QList<ShownText> shownTexts(QWidget* top);

// One line per text below `minimum` and not named in `exempt`; empty when all pass. The window
// is grabbed after its layout has settled.
QStringList unreadable(QWidget* top, double minimum, const QStringList& exempt = {});

}  // namespace tankgate::test

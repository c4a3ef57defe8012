#include "clipping.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>

#include "console/look/accessibility.h"

using tankgate::console::shownText;

namespace tankgate::test {

namespace {

// Width a text needs in `w`'s font (the widest line of a multi-line text).
int textWidth(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

}  // namespace


QList<Clipped> clippedTexts(QWidget* top, QWidget* within) {
    QList<Clipped> out;
    auto check = [&](const QString& text, const QFontMetrics& fm, const QRect& room, int extra) {
        if (text.trimmed().isEmpty()) return;
        const QSize need(textWidth(fm, text) + extra, fm.height() * (text.count('\n') + 1));
        if (need.width() > room.width() || need.height() > room.height()) out.append({text, need, room.size()});
    };
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || w->window() != top) continue;
        if (within && w != within && !within->isAncestorOf(w)) continue;
        // Nothing cut off by the widgets around it.
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
            if (w->visibleRegion().boundingRect() != w->rect()) {
                out.append({QStringLiteral("%1 (covered by its parent)").arg(w->accessibleName()),
                            w->size(), w->visibleRegion().boundingRect().size()});
            }
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (!l->pixmap(Qt::ReturnByValue).isNull()) continue;
            if (l->wordWrap()) {
                // Wrapped at blanks: each word must fit the width, the lines the height.
                const QRect room = l->contentsRect();
                for (const QString& word : shownText(*l).split(' ', Qt::SkipEmptyParts)) {
                    check(word, l->fontMetrics(), room, 0);
                }
                const int need = l->heightForWidth(room.width());
                if (need > room.height()) out.append({shownText(*l), QSize(room.width(), need), room.size()});
                continue;
            }
            check(shownText(*l), l->fontMetrics(), l->contentsRect(), 0);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
            check(b->text(), b->fontMetrics(), b->contentsRect(), icon);
        } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
            // The column headers: each in its section, less the style's margins on both sides.
            if (const QHeaderView* h = t->horizontalHeader(); h->isVisibleTo(top)) {
                const int margin = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
                for (int c = 0; c < t->columnCount(); ++c) {
                    if (h->isSectionHidden(c) || !t->horizontalHeaderItem(c)) continue;
                    check(t->horizontalHeaderItem(c)->text(), h->fontMetrics(),
                          QRect(0, 0, h->sectionSize(c) - margin, h->height()), 0);
                }
            }
            for (int r = 0; r < t->rowCount(); ++r) {
                for (int c = 0; c < t->columnCount(); ++c) {
                    const QTableWidgetItem* item = t->item(r, c);
                    if (!item || t->cellWidget(r, c)) continue;
                    QRect cell = t->visualItemRect(item);
                    if (t->rowSpan(r, c) > 1 || t->columnSpan(r, c) > 1) {
                        cell = t->visualRect(t->model()->index(r, c));
                    }
                    check(item->text(), QFontMetrics(t->font()), cell.adjusted(0, 0, -2, 0), 0);
                }
            }
        }
    }
    return out;
}

QString describe(const QList<Clipped>& clipped) {
    QStringList lines;
    for (const Clipped& c : clipped) {
        lines << QStringLiteral("\"%1\" needs %2×%3 in %4×%5")
                     .arg(c.text)
                     .arg(c.need.width())
                     .arg(c.need.height())
                     .arg(c.room.width())
                     .arg(c.room.height());
    }
    return lines.join('\n');
}

}  // namespace tankgate::test

#include "contrast.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QtGlobal>
#include <cmath>

namespace tankgate::test {

namespace {
double channel(int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QString plain(const QLabel& l) {
    if (l.textFormat() == Qt::PlainText ||
        (l.textFormat() == Qt::AutoText && !Qt::mightBeRichText(l.text()))) {
        return l.text();
    }
    QTextDocument d;
    d.setHtml(l.text());
    return d.toPlainText();
}

QString where(const QWidget* w) {
    return QString::fromLatin1(w->metaObject()->className()) +
           (w->objectName().isEmpty() ? QString() : QStringLiteral("#") + w->objectName());
}
}  // namespace

double luminance(QRgb c) { return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c)); }

double contrastRatio(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double textContrast(const QImage& image, const QRect& area, int inset) {
    const QRect r = area.adjusted(inset, inset, -inset, -inset).intersected(image.rect());
    if (r.isEmpty()) return 1.0;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) best = std::max(best, contrastRatio(it.key(), background));
    return best;
}

QList<ShownText> shownTexts(QWidget* top) {
    QList<ShownText> out;
    auto add = [&](QWidget* w, const QString& text, const QRect& local) {
        if (text.trimmed().isEmpty() || !w->isVisibleTo(top)) return;
        out.append({where(w), text, QRect(w->mapTo(top, local.topLeft()), local.size())});
    };
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(top) || w->window() != top) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            add(w, plain(*l), l->contentsRect());
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            add(w, b->text(), b->rect());
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(w, e->text().isEmpty() ? e->placeholderText() : e->text(), e->rect());
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            add(w, c->currentText(), c->rect().adjusted(0, 0, -20, 0));  // without the arrow
        } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
            if (!h->isVisible() || !h->model()) continue;
            for (int s = 0; s < h->count(); ++s) {
                if (h->isSectionHidden(s)) continue;
                const QString t = h->model()->headerData(s, h->orientation()).toString();
                const int pos = h->sectionViewportPosition(s), size = h->sectionSize(s);
                const QRect cell = h->orientation() == Qt::Horizontal ? QRect(pos, 0, size, h->height())
                                                                        : QRect(0, pos, h->width(), size);
                if (cell.intersects(h->viewport()->rect())) add(h->viewport(), t, cell);
            }
        } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
            if (!v->model() || qobject_cast<QComboBox*>(v->parentWidget())) continue;
            const QModelIndex root = v->rootIndex();
            const int rows = std::min(v->model()->rowCount(root), 12);
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < v->model()->columnCount(root); ++c) {
                    const QModelIndex i = v->model()->index(r, c, root);
                    const QRect cell = v->visualRect(i);
                    if (v->indexWidget(i) || !cell.intersects(v->viewport()->rect())) continue;
                    add(v->viewport(), i.data().toString(), cell.intersected(v->viewport()->rect()));
                }
            }
        }
    }
    return out;
}

QStringList unreadable(QWidget* top, double minimum, const QStringList& exempt) {
    QApplication::processEvents();
    const QImage image = top->grab().toImage();
    // TANKGATE_CONTRAST_DUMP names a folder that receives each grab, to look at by eye.
    if (const QByteArray dump = qgetenv("TANKGATE_CONTRAST_DUMP"); !dump.isEmpty()) {
        static int n = 0;
        image.save(QString::fromLocal8Bit(dump) + QStringLiteral("/%1-%2.png").arg(++n).arg(where(top)));
    }
    QStringList bad;
    for (const ShownText& t : shownTexts(top)) {
        if (exempt.contains(t.text)) continue;
        const double ratio = textContrast(image, t.area);
        if (ratio < minimum) {
            bad << QStringLiteral("%1 \"%2\": %3:1").arg(t.where, t.text).arg(ratio, 0, 'f', 2);
        }
    }
    return bad;
}

}  // namespace tankgate::test

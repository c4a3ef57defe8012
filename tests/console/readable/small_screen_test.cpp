// The main window on a small panel screen (1024 × 600) and a large one, offscreen with the
// delivered style sheets: the texts an operator reads first (header, summary, bay list, grid
// headers, detail panel with its reading times and thresholds) must fit the room they are given.
#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

#include "console/look/accessibility.h"
#include "console/dashboard/index.h"
#include "console/main/main_window.h"
#include "console/dialogs/message_box.h"
#include "console_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// Width a text needs in `w`'s font (the widest line of a multi-line text).
int textWidth(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

struct Clipped {
    QString text;
    QSize need, room;
};

// A label's or button's text against its contents rectangle; a table item's against its cell.
QList<Clipped> clippedTexts(QWidget* top) {
    QList<Clipped> out;
    auto check = [&](const QString& text, const QFontMetrics& fm, const QRect& room, int extra) {
        if (text.trimmed().isEmpty()) return;
        const QSize need(textWidth(fm, text) + extra, fm.height() * (text.count('\n') + 1));
        if (need.width() > room.width() || need.height() > room.height()) out.append({text, need, room.size()});
    };
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || w->window() != top) continue;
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

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void keyTextsFit_data() {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1024x600") << QSize(1024, 600);
        QTest::newRow("1366x768") << QSize(1366, 768);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void keyTextsFit() {
        QFETCH(QSize, screen);
        ConsoleBase base;
        // A bay of eight rows (four a side) and four tiers, every position with a gauge.
        int id = 2001;
        for (const char* row : {"01", "02", "03", "04", "05", "06", "07", "08"}) {
            for (const char* tier : {"82", "84", "86", "88"}) {
                const std::string name = "TANK" + std::to_string(id);
                base.position(name, "010", row, tier, "40");
                base.gauge(std::to_string(id), name,
                           {{"pressure_alarm", "0.10,0.65"}, {"temperature_alarm", "-196.5,-120.5"},
                            {"liquid_alarm", "5.5,95.5"}, {"last_fill_time", ConsoleBase::NOW - 86400}});
                ++id;
            }
        }
        base.position("TANK9999", "012", "01", "82");
        ManualClock clock(ConsoleBase::NOW);
        Main w(*base.errorLog, base.config, base.alarmQueue, clock);
        w.setWindowState(Qt::WindowNoState);
        w.resize(screen);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
        if (const QByteArray dump = qgetenv("TANKGATE_CONTRAST_DUMP"); !dump.isEmpty()) {
            w.grab().save(QString::fromLocal8Bit(dump) + QStringLiteral("/main-%1x%2.png").arg(screen.width()).arg(screen.height()));
        }
        QCOMPARE(w.size(), screen);  // the window fits the screen: nothing asks for more
        Index& i = *w.index_ui;
        QVERIFY(!i.panel->isHidden());
        // The key texts are among those checked.
        QCOMPARE(i.percent_time->text(),
                 QDateTime::fromSecsSinceEpoch(ConsoleBase::NOW - 60).toString("yyyy-MM-dd HH:mm:ss"));
        const QList<Clipped> clipped = clippedTexts(&w);
        QVERIFY2(clipped.isEmpty(), qPrintable(describe(clipped)));
    }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"

// The holding notice: raised only from a prediction that rests on enough time, once per tank,
// in one window renewed in place, with Chinese texts on its buttons.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <set>

#include "console/alerts/holding_watch.h"
#include "console/dialogs/message_box.h"
#include "console_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using test::ConsoleBase;

namespace {

// `n` readings of one gauge `step` seconds apart up to `end`: from `p0` rising `perDay` MPa a day,
// with a fixed pseudo-random noise of up to `noise` MPa either way.
void readings(ConsoleBase& base, const std::string& productId, long long end, int n, int step, double p0,
              double perDay, double noise) {
    base.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " + std::to_string(n) +
              ") INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,"
              " temperature_status, quality_status, cnt, time, create_time)"
              " SELECT '" + productId + "', 50.5, 0, round(" + std::to_string(p0) + " + " + std::to_string(perDay) +
              " * i * " + std::to_string(step) + " / 86400.0 + ((i * 7919 + " + productId.substr(productId.size() - 1) +
              " * 31) % 11 - 5) / 5.0 * " + std::to_string(noise) + ", 3), 0, -150.5, 0, 0, i, " +
              std::to_string(end) + " - (" + std::to_string(n - 1) + " - i) * " + std::to_string(step) +
              ", 0 FROM k");
}

struct Watched {
    std::vector<std::vector<HoldingNotice>> popups;
    decltype(HoldingWatch::popup) saved = HoldingWatch::popup;
    Watched() {
        HoldingWatch::popup = [this](QWidget*, const std::vector<HoldingNotice>& fresh) { popups.push_back(fresh); };
    }
    ~Watched() { HoldingWatch::popup = saved; }
    std::set<std::string> announced() const {
        std::set<std::string> ids;
        for (const auto& round : popups)
            for (const HoldingNotice& n : round) ids.insert(n.gauge.product_id);
        return ids;
    }
};

}  // namespace

class HoldingWatchTest : public QObject {
    Q_OBJECT

private slots:
    // Ten mostly steady tanks on a gauge reporting every 10 s, with noise and a small drift, over
    // 30 minutes: no notice, however many rounds run. Without the time rule (0 hours) the same
    // readings would raise a notice for every tank.
    void minutesOfReadingsRaiseNoNotice() {
        struct Case {
            const char* minHours;  // nullptr: the key missing (24 h)
            std::size_t announced;
        };
        for (const Case& c : {Case{nullptr, 0}, Case{"24", 0}, Case{"0", 10}}) {
            ConsoleBase base;
            if (c.minHours) base.config.setAndWrite("DEFAULT", "holding_min_hours", c.minHours);
            for (int g = 0; g < 10; ++g) {
                const std::string pid = "20" + std::to_string(300 + g);
                const std::string tank = "TANK000" + std::to_string(g);
                base.position(tank, "010", "0" + std::to_string(g), "82", "40");
                base.gauge(pid, tank, {{"pressure_alarm", "0.1,0.65"}});
                readings(base, pid, ConsoleBase::NOW, 180, 10, 0.35, 1.4, 0.003);  // 0.35 -> 0.38 in 30 min
            }
            Watched watched;
            ManualClock clock(ConsoleBase::NOW);
            test::TestHost host(base);
            HoldingWatch watch(host, clock);
            for (int round = 0; round < 6; ++round) {
                watch.runRound();
                clock.advance(HoldingWatch::kRoundSeconds);
            }
            QVERIFY2(watched.announced().size() == c.announced, c.minHours ? c.minHours : "missing");
            QCOMPARE(watched.popups.size(), std::size_t(c.announced ? 1 : 0));
        }
    }

    // The demo's three warming tanks, three days of readings every 5 minutes: the two below
    // 7 days are announced, once, however many rounds run; the one 14 days out is not.
    void warmingTanksAreAnnouncedOnce() {
        ConsoleBase base;
        const struct {
            const char* pid;
            double from, perDay;
        } tanks[] = {{"20106", 0.50, 0.05}, {"20107", 0.42, 0.04}, {"20108", 0.36, 0.02}};
        int k = 0;
        for (const auto& t : tanks) {
            const std::string tank = std::string("TK") + t.pid;
            base.position(tank, "001", "0" + std::to_string(6 + k++), "02", "40");
            base.gauge(t.pid, tank, {{"pressure_alarm", "0.1,0.65"}});
            readings(base, t.pid, ConsoleBase::NOW, 864, 300, t.from - 3 * t.perDay, t.perDay, 0.002);
        }
        Watched watched;
        ManualClock clock(ConsoleBase::NOW);
        test::TestHost host(base);
        HoldingWatch watch(host, clock);
        for (int round = 0; round < 4; ++round) watch.runRound();
        QCOMPARE(watched.announced(), (std::set<std::string>{"20106", "20107"}));
        QCOMPARE(watched.popups.size(), std::size_t(1));
        QVERIFY(watch.prediction("20108") && watch.prediction("20108")->days > 7);
        QCOMPARE(watch.notices().size(), std::size_t(2));
    }

    // Six notices above the alarm list: the strip shows three lines and scrolls, so that it leaves
    // the alarm rows their room on a small screen.
    void theStripScrollsPastThreeLines() {
        HoldingNoticeStrip strip;
        std::vector<HoldingNotice> notices;
        HoldingPrediction p;
        p.kind = HoldingPrediction::Kind::Ok;
        p.days = 3;
        for (int k = 0; k < 6; ++k) {
            const std::string n = std::to_string(k);
            notices.push_back({TrendGauge{"20" + n, "TANK000" + n, "01002" + n + "2", "0.1,0.65", "", ""}, p, false});
        }
        strip.show_notices(notices);
        QCOMPARE(strip.lines.size(), std::size_t(6));
        const int line = std::max(strip.lines[0]->sizeHint().height(), strip.ack_buttons[0]->sizeHint().height());
        QVERIFY2(strip.sizeHint().height() < 4 * line + strip.title->sizeHint().height() + 30,
                 qPrintable(QString("%1 px for lines of %2 px").arg(strip.sizeHint().height()).arg(line)));
    }

    // The notice window: one, not modal, renewed in place by a later round; its button and every
    // standard box button of the console read Chinese.
    void oneNoticeWindowWithChineseButtons() {
        ConsoleBase base;
        QWidget parent;
        TrendGauge a{"201", "TANK0001", "0100282", "0.1,0.65", "", ""};
        TrendGauge b{"202", "TANK0002", "0100482", "0.1,0.65", "", ""};
        HoldingPrediction p;
        p.kind = HoldingPrediction::Kind::Ok;
        p.days = 3;
        HoldingWatch::popup(&parent, {{a, p, false}});
        HoldingWatch::popup(&parent, {{b, p, false}});
        std::vector<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY(!boxes[0]->isModal());
        QVERIFY(boxes[0]->text().contains("0100282") && boxes[0]->text().contains("0100482"));
        for (QAbstractButton* button : boxes[0]->buttons()) QCOMPARE(button->text(), QStringLiteral("知道了"));
        boxes[0]->close();

        QStringList texts;
        MessageBox::setViewer([&](QMessageBox& box) {
            for (QAbstractButton* button : box.buttons()) texts << button->text();
        });
        MessageBox::show(&parent, QMessageBox::Question, "提示", "继续?", QMessageBox::Ok | QMessageBox::Cancel);
        MessageBox::setViewer({});
        texts.sort();
        QCOMPARE(texts, QStringList({"取消", "确定"}));
    }
};

QTEST_MAIN(HoldingWatchTest)
#include "holding_watch_test.moc"

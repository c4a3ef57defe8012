// The alert model as a table of notice sequences: each case is a run of notices, closings and
// readings of what waits, with the windows expected after it.
#include <QtTest>
#include <map>
#include <string>
#include <vector>

#include "console/alerts/alert_model.h"

using namespace tankgate::console;
using Action = AlertModel::Action;

namespace {

std::string pidOf(int n) { return "20" + std::to_string(100 + n); }

AlertEntry entry(int n, const std::string& text = "压力高 报警") {
    return {pidOf(n), "00" + std::to_string(10000 + n), "TANK" + std::to_string(n), text, "2027-01-03 18:00:00"};
}

struct Step {
    enum Kind { Notice, ClosePopup, CloseSummary, Waiting, Advance } kind;
    std::vector<int> products;  // Notice: one notice each, in order; Waiting: what waits now
    double seconds = 0;         // Notice: between notices; Advance: the time that passes
    std::string text = "压力高 报警";
};

Step notices(std::vector<int> products, double apart = 0.1) { return {Step::Notice, std::move(products), apart}; }
Step range(int from, int to, double apart = 0.1) {
    std::vector<int> p;
    for (int n = from; n < to; ++n) p.push_back(n);
    return notices(std::move(p), apart);
}
Step changed(int product, const std::string& text) { return {Step::Notice, {product}, 0.1, text}; }
Step closePopup(int product) { return {Step::ClosePopup, {product}}; }
Step closeSummary() { return {Step::CloseSummary, {}}; }
Step waiting(std::vector<int> products) { return {Step::Waiting, std::move(products)}; }
Step waitingRange(int from, int to) {
    std::vector<int> p;
    for (int n = from; n < to; ++n) p.push_back(n);
    return waiting(std::move(p));
}
Step advance(double seconds) { return {Step::Advance, {}, seconds}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
    // One letter per notice: P pop-up, S summary opened, s summary renewed, - nothing.
    std::string actions;
    bool summaryOpen;
    std::vector<int> summary;  // what the summary lists, in order
    std::vector<int> popups;   // the pop-ups on screen
    std::vector<int> closedPopups = {};  // pop-ups closed because their product no longer waits
};

std::string letters(const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

std::vector<int> upTo(int n) {
    std::vector<int> v;
    for (int k = 0; k < n; ++k) v.push_back(k);
    return v;
}

}  // namespace

class AlertModelTest : public QObject {
    Q_OBJECT

private slots:
    void sequences() {
        const std::vector<int> firstThree{0, 1, 2};
        const Case cases[] = {
            {"a product repeating while held back by the three pop-ups counts once",
             {waitingRange(0, 6), range(0, 6, 10), range(3, 6, 10), range(3, 6, 10), range(3, 6, 10)},
             "PPP" + letters("-", 12), false, {}, firstThree},
            {"ten new alarms are no flood", {waitingRange(0, 10), range(0, 10)}, "PPP" + letters("-", 7), false, {},
             firstThree},
            {"eleven new alarms are a flood: the pop-ups fold into the summary",
             {waitingRange(0, 11), range(0, 11)}, "PPP" + letters("-", 7) + "S", true, upTo(11), {}},
            {"a hundred in ten seconds: one summary, renewed",
             {waitingRange(0, 100), range(0, 100), range(0, 100)},
             "PPP" + letters("-", 7) + "S" + letters("s", 189), true, upTo(100), {}},
            {"closed, it opens again only for a new alarm",
             {waitingRange(0, 100), range(0, 100), closeSummary(), range(0, 100), advance(700), range(0, 100),
              waitingRange(0, 101), notices({100})},
             "PPP" + letters("-", 7) + "S" + letters("s", 89) + letters("-", 200) + "P", false, {}, {100}},
            {"closed in a flood, a new alarm reopens it with what waits",
             {waitingRange(0, 20), range(0, 15), closeSummary(), range(0, 15), waitingRange(0, 21), notices({20})},
             // listed: the flood's alarms as they came, the new one, then the rest that waits
             "PPP" + letters("-", 7) + "Sssss" + letters("-", 15) + "S", true, [] {
                 std::vector<int> v = upTo(15);
                 v.push_back(20);
                 for (int k = 15; k < 20; ++k) v.push_back(k);
                 return v;
             }(), {}},
            {"confirmed, shelved and removed alarms leave the summary; it closes when nothing waits",
             {waitingRange(0, 12), range(0, 12), waiting({1, 4, 5, 6, 7, 8, 9, 10, 11}),  // 0, 2, 3 confirmed
              waiting({1, 4, 5, 6, 7, 8}),                                                 // 9-11 shelved
              waiting({4, 5})},                                                            // an import removed 1, 6-8
             "PPP" + letters("-", 7) + "Ss", true, {4, 5}, {}},
            {"all confirmed: the summary closes and the flood is over",
             {waitingRange(0, 12), range(0, 12), waiting({}), waiting({3}), notices({3})},
             "PPP" + letters("-", 7) + "Ss" + "P", false, {}, {3}},
            {"a dismissed pop-up stays away while its alarm is unchanged",
             {waiting({0}), notices({0}), closePopup(0), advance(30), notices({0}), changed(0, "液位低 报警"),
              closePopup(0), advance(61), notices({0})},
             "P-PP", false, {}, {0}},
            {"a pop-up closes when its product no longer waits",
             {waiting({0, 1}), notices({0, 1}), waiting({1})}, "PP", false, {}, {1}, {0}},
            {"a notice that names no quantity opens nothing",
             {waiting({0}), changed(0, "报警"), changed(0, "")}, "--", false, {}, {}},
        };
        for (const Case& c : cases) {
            AlertModel model;
            double now = 1000;
            std::string actions;
            std::vector<std::string> closed;
            for (const Step& s : c.steps) {
                switch (s.kind) {
                case Step::Notice:
                    for (int n : s.products) {
                        now += s.seconds;
                        const Action a = model.notice(entry(n, s.text), model.popups(), now, 60);
                        actions += a == Action::Popup ? 'P' : a == Action::OpenSummary ? 'S'
                                   : a == Action::Summary ? 's' : '-';
                    }
                    break;
                case Step::ClosePopup:
                    model.popupClosed(pidOf(s.products.front()), now);
                    break;
                case Step::CloseSummary:
                    model.summaryClosed(now);
                    break;
                case Step::Waiting: {
                    std::map<std::string, AlertEntry> w;
                    for (int n : s.products) w[pidOf(n)] = entry(n);
                    const auto follow = model.waitingNow(w);
                    closed.insert(closed.end(), follow.popupsToClose.begin(), follow.popupsToClose.end());
                    break;
                }
                case Step::Advance:
                    now += s.seconds;
                    break;
                }
            }
            QVERIFY2(actions == c.actions, (std::string(c.name) + ": " + actions).c_str());
            QVERIFY2(model.summaryOpen() == c.summaryOpen, c.name);
            std::vector<std::string> listed, expected;
            for (const AlertEntry& e : model.summary()) listed.push_back(e.pid);
            for (int n : c.summary) expected.push_back(pidOf(n));
            QVERIFY2(listed == expected, c.name);
            expected.clear();
            for (int n : c.popups) expected.push_back(pidOf(n));
            QVERIFY2(model.popups() == expected, c.name);
            expected.clear();
            for (int n : c.closedPopups) expected.push_back(pidOf(n));
            QVERIFY2(closed == expected, c.name);
        }
    }

    // The pop-up's count of the others waiting follows what waits now.
    void othersWaitingFollowsWhatWaits() {
        AlertModel model;
        std::map<std::string, AlertEntry> w{{pidOf(0), entry(0)}, {pidOf(1), entry(1)}, {pidOf(2), entry(2)}};
        model.waitingNow(w);
        QCOMPARE(model.othersWaiting(pidOf(0)), std::size_t(2));
        QCOMPARE(model.othersWaiting(pidOf(9)), std::size_t(3));
        model.waitingNow({{pidOf(0), entry(0)}});
        QCOMPARE(model.othersWaiting(pidOf(0)), std::size_t(0));
    }
};

QTEST_MAIN(AlertModelTest)
#include "alert_model_test.moc"

// The display rules every page uses.
#include <QtTest>

#include "console/look/display_rules.h"

using namespace tankgate;
using namespace tankgate::console;

class DisplayRulesTest : public QObject {
    Q_OBJECT
private slots:
    void showRules() {
        using Rule = QString (*)(const Value&, const Value&);
        struct Case {
            Rule rule;
            Value value, status;
            const char* shown;
        };
        const Case cases[] = {
            {percent_show, 52.3, 0, "52.3"},          {percent_show, 52.3, 5, "-"},
            {percent_show, nullptr, nullptr, "-"},    {temperature_show, -162.5, 132, "-"},
            {pressure_show, 1.0, 4, "1.0"},           {percent_show, 7, 0, "7"},
            {pressure_show, 3.25, 116, "-"},          {pressure_show, 3.25, 117, "3.25"},
        };
        for (const Case& c : cases) QCOMPARE(c.rule(c.value, c.status), QString(c.shown));
    }
    void statusSets() {
        for (int s : {0, 4, 132}) QVERIFY(is_normal_code(s));
        for (int s : {1, 2, 7, 5}) QVERIFY(!is_normal_code(s));
        for (int s : {3, 5, 8, 9, 21, 22, 23, 24, 103, 110, 113, 116, 120, 122, 130, 132}) QVERIFY(is_error_code(s));
        for (int s : {0, 1, 2, 4, 7, 104, 117, 123, 133}) QVERIFY(!is_error_code(s));
        QVERIFY(!is_error_code(Value()));
    }
};

QTEST_MAIN(DisplayRulesTest)
#include "display_rules_test.moc"

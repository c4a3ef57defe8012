// The pager and the navigation rules every owner page applies.
#include <QSignalSpy>
#include <QtTest>

#include "console/dialogs/message_box.h"
#include "console/pages/page_obj.h"
#include "page_fixture.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::PageFixture;

class PagerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PageFixture> f;
    std::vector<long long> queried;
    int exports = 0;

    PageOwner owner(bool withExport) {
        PageOwner o{nullptr, f->base.str(), *f->base.errorLog, [this](long long p) { queried.push_back(p); }};
        if (withExport) o.exportData = [this] { ++exports; };
        return o;
    }

private slots:
    void init() {
        f = std::make_unique<PageFixture>();
        queried.clear();
        exports = 0;
    }
    void cleanup() { f.reset(); }

    void controlsAndSignals() {
        for (int withExport : {0, 1}) {
            Page_Obj pager;
            pager.setPageController(7, withExport);
            QCOMPARE(pager.totalPage->text(), QString("共7页"));
            QCOMPARE(pager.showTotalPage(), 7LL);
            QCOMPARE(pager.curPage->text(), QString("1"));
            QCOMPARE(pager.skipLable_0->text(), QString("跳到"));
            QCOMPARE(pager.skipLabel_1->text(), QString("页"));
            QCOMPARE(bool(pager.exportButton), withExport == 1);
            pager.setPageController(9, withExport);  // built once
            QCOMPARE(pager.totalPage->text(), QString("共7页"));

            QSignalSpy spy(&pager, &Page_Obj::control_signal);
            pager.curPage->setText("3");
            pager.skipPage->setText(" 05 ");
            for (auto* b :
                 {pager.homeButton, pager.preButton, pager.nextButton, pager.finalButton, pager.confirmButton}) {
                QCOMPARE(b->accessibleName(), b->text());
                b->click();
            }
            if (pager.exportButton) pager.exportButton->click();
            QList<QStringList> expected = {
                {"home", "3"}, {"pre", "3"}, {"next", "3"}, {"final", "3"}, {"confirm", " 05 "}};
            if (withExport) expected.append(QStringList{"export", ""});
            QCOMPARE(spy.size(), expected.size());
            for (int i = 0; i < spy.size(); ++i) QCOMPARE(spy[i][0].toStringList(), expected[i]);
            QCOMPARE(QStringList({pager.homeButton->text(), pager.preButton->text(), pager.nextButton->text(),
                                  pager.finalButton->text(), pager.confirmButton->text()}),
                     QStringList({"首页", "<上一页", "下一页>", "尾页", "确定"}));
        }
    }

    void wholeNumbers() {
        const QList<QPair<QString, std::optional<long long>>> cases = {
            {"3", 3},
            {" 3 ", 3},
            {"+3", 3},
            {"-2", -2},
            {"０３", 3},
            {"１２", 12},
            {"\u3000２\u3000", 2},
            {"", std::nullopt},
            {" ", std::nullopt},
            {"a", std::nullopt},
            {"3a", std::nullopt},
            {"+", std::nullopt},
            {"1 2", std::nullopt},
            {"²", std::nullopt},
            {"3.0", std::nullopt},
            {"99999999999999999999999", 1'000'000'000'000'000'000LL},
            // Long runs saturate; none wraps round to a small or a negative number.
            {"92233720368547758082", 1'000'000'000'000'000'000LL},
            {"9999999999999999999", 1'000'000'000'000'000'000LL},
            {"-92233720368547758082", -1'000'000'000'000'000'000LL},
            {"1000000000000000009", 1'000'000'000'000'000'000LL},
            {"999999999999999999", 999'999'999'999'999'999LL},
        };
        for (const auto& [text, n] : cases) QVERIFY2(readWholeNumber(text) == n, qPrintable(text));
    }

    // The rules on a pager of `total` pages showing page `cur`: the label afterwards, the notice
    // shown (if any) and the page queried (if any).
    void navigationRules() {
        struct Case {
            long long total;
            QString cur;
            QString action, value;  // value "=" takes the label's text
            QString label;
            QString notice;
            long long query;  // -1: no query
        };
        const QString first = "已经是第一页了", last = "已经是最后一页了", range = "跳转页码超出范围";
        const QList<Case> cases = {
            {0, "1", "next", "=", "1", last, -1},  // empty list
            {0, "1", "final", "=", "0", "", 0},
            {0, "1", "confirm", "1", "1", range, -1},
            {0, "1", "confirm", "0", "1", range, -1},
            {3, "1", "pre", "=", "1", first, -1},
            {3, "2", "pre", "=", "1", "", 1},
            {3, "3", "next", "=", "3", last, -1},
            {3, "2", "next", "=", "3", "", 3},
            {3, "1", "home", "=", "1", "", 1},  // re-queries although the page stays
            {3, "3", "final", "=", "3", "", 3},
            {3, "1", "confirm", "3", "3", "", 3},  // the last page
            {3, "1", "confirm", "4", "1", range, -1},
            {3, "1", "confirm", "0", "1", range, -1},
            {3, "1", "confirm", "-1", "1", range, -1},
            {3, "1", "confirm", " 2 ", " 2 ", "", 2},  // the label keeps the blanks as typed
            {3, "1", "confirm", "02", "02", "", 2},
            {3, "1", "confirm", "３", "３", "", 3},  // full-width digit
            {3, "1", "confirm", "92233720368547758082", "1", range, -1},  // would wrap to page 2
            {3, "1", "confirm", "9999999999999999999", "1", range, -1},
        };
        for (const Case& c : cases) {
            Page_Obj pager;
            pager.setPageController(c.total, 0);
            pager.curPage->setText(c.cur);
            queried.clear();
            MessageBox::clear();
            for (int i = 0; i < 3; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
            const QString value = c.value == "=" ? c.cur : c.value;
            page_controller(pager, {c.action, value}, owner(false));
            const QString what = c.action + " " + value + " of " + QString::number(c.total);
            QVERIFY2(pager.curPage->text() == c.label, qPrintable(what));
            QVERIFY2(PageFixture::boxTexts() == (c.notice.isEmpty() ? QStringList() : QStringList{c.notice}),
                     qPrintable(what));
            if (!c.notice.isEmpty()) {
                QCOMPARE(MessageBox::shown()[0].title, QString("提示"));
                QVERIFY(MessageBox::shown()[0].picture.endsWith("/static/image/notice.png"));
            }
            QVERIFY2(queried == (c.query < 0 ? std::vector<long long>{} : std::vector<long long>{c.query}),
                     qPrintable(what));
        }
    }

    // A jump that is no number is logged, told on screen and changes nothing; "export" reaches
    // only an owner that handles it.
    void badValuesAndExport() {
        Page_Obj pager;
        pager.setPageController(3, 1);
        pager.curPage->setText("2");
        for (const char* text : {"", "abc"}) page_controller(pager, {"confirm", QString(text)}, owner(false));
        QCOMPARE(pager.curPage->text(), QString("2"));
        QVERIFY(queried.empty());
        QCOMPARE(f->boxTexts(), QStringList({"请输入有效的页码", "请输入有效的页码"}));
        QCOMPARE(f->errors().size(), size_t(2));
        page_controller(pager, {"export", ""}, owner(false));
        QCOMPARE(exports, 0);
        page_controller(pager, {"export", ""}, owner(true));
        QCOMPARE(exports, 1);
        QVERIFY(queried.empty());
    }
};

QTEST_MAIN(PagerTest)
#include "pager_test.moc"

#include "console/pages/page_obj.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <stdexcept>

#include "console/dialogs/message_box.h"

namespace tankgate::console {

namespace {

QLabel* whiteLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color:white;"));
    l->setAccessibleName(text);
    return l;
}

QString invalidJumpNotice() { return Page_Obj::tr("请输入有效的页码"); }

// "共" count "页" in the console's own language.
QString totalText(long long pages) { return Page_Obj::tr("共%1页").arg(pages); }

long long wholeOrThrow(const QString& text) {
    auto n = readWholeNumber(text);
    if (!n) throw std::invalid_argument("invalid literal for a page number: '" + text.toStdString() + "'");
    return *n;
}

}  // namespace

Page_Obj::Page_Obj() {
    setStyleSheet(
        QStringLiteral("QTableWidget{border: none;background-color:rgb(240,240,240)}"
                       "QPushButton{color:#1daac8;max-width: 18ex;max-height: 6ex;font-size: 14px;}"
                       "QLineEdit{max-width: 30px}"));
    setLayout(new QVBoxLayout);
    curPage = whiteLabel(QStringLiteral("1"), this);
    curPage->setAccessibleName(Page_Obj::tr("当前页"));
    totalPage = whiteLabel(totalText(0), this);
    totalPage->setAccessibleName(Page_Obj::tr("总页数"));
    skipLable_0 = whiteLabel(Page_Obj::tr("跳到"), this);
    skipPage = new QLineEdit(this);
    skipPage->setStyleSheet(QStringLiteral("background:white;color:black;border-radius:3px;"));
    skipPage->setAccessibleName(Page_Obj::tr("跳转页码"));
    skipLabel_1 = whiteLabel(Page_Obj::tr("页"), this);
}

QPushButton* Page_Obj::addButton(const QString& text, const QString& action, bool withValue) {
    auto* b = new QPushButton(text, this);
    b->setAccessibleName(text);
    connect(b, &QPushButton::clicked, this, [this, action, withValue] {
        emit control_signal({action, withValue ? curPage->text() : QString()});
    });
    return b;
}

void Page_Obj::setPageController(long long page, int is_export) {
    try {
        if (homeButton) return;  // built once
        totalPage->setText(totalText(page));
        auto* row = new QHBoxLayout;
        static_cast<QVBoxLayout*>(layout())->addLayout(row);
        row->addStretch(1);
        homeButton = addButton(Page_Obj::tr("首页"), QStringLiteral("home"), true);
        row->addWidget(homeButton);
        preButton = addButton(Page_Obj::tr("<上一页"), QStringLiteral("pre"), true);
        row->addWidget(preButton);
        row->addWidget(curPage);
        nextButton = addButton(Page_Obj::tr("下一页>"), QStringLiteral("next"), true);
        row->addWidget(nextButton);
        finalButton = addButton(Page_Obj::tr("尾页"), QStringLiteral("final"), true);
        row->addWidget(finalButton);
        row->addWidget(totalPage);
        row->addWidget(skipLable_0);
        row->addWidget(skipPage);
        row->addWidget(skipLabel_1);
        confirmButton = new QPushButton(Page_Obj::tr("确定", "the page jump"), this);
        confirmButton->setAccessibleName(confirmButton->text());
        connect(confirmButton, &QPushButton::clicked, this, [this] {
            emit control_signal({QStringLiteral("confirm"), skipPage->text()});
        });
        row->addWidget(confirmButton);
        row->addStretch(1);
        if (is_export == 1) {
            exportButton = addButton(Page_Obj::tr("导出数据"), QStringLiteral("export"), false);
            exportButton->setStyleSheet(
                QStringLiteral("width:100px;font-size:14px;border-radius: 3px;background: "
                               "#1daac8;border:0px;color:white;"));
            exportButton->setCursor(Qt::PointingHandCursor);
            row->addWidget(exportButton);
        }
    } catch (...) {
        // The pager keeps the controls placed so far.
    }
}

long long Page_Obj::showTotalPage() const {
    // The count between the label's words ("共" and "页", or those of the console's language).
    const QString t = totalPage->text();
    int first = 0;
    while (first < t.size() && !t[first].isDigit()) ++first;
    int last = t.size();
    while (last > first && !t[last - 1].isDigit()) --last;
    return wholeOrThrow(t.mid(first, last - first));
}

std::optional<long long> readWholeNumber(const QString& text) {
    const QString t = text.trimmed();  // Unicode blanks, the ideographic space included
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i == t.size()) return std::nullopt;
    constexpr long long LIMIT = 1'000'000'000'000'000'000LL;
    long long n = 0;
    for (; i < t.size(); ++i) {
        const int d = t[i].digitValue();  // decimal digits of any script, full-width ones included
        if (d < 0 || !t[i].isDigit()) return std::nullopt;
        // Checked before multiplying: a long run of digits saturates instead of wrapping round.
        n = n > (LIMIT - d) / 10 ? LIMIT : n * 10 + d;
    }
    return negative ? -n : n;
}

void showNotice(QWidget* parent, const std::string& baseDir, const QString& text) {
    MessageBox::showPicture(parent, QString::fromStdString(baseDir) + QStringLiteral("/static/image/notice.png"),
                            Page_Obj::tr("提示"), text, Page_Obj::tr("确定"),
                            Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void page_controller(Page_Obj& pager, const QStringList& request, const PageOwner& owner) {
    try {
        if (request.size() != 2) throw std::invalid_argument("page request without action and value");
        const QString& action = request[0];
        const QString& value = request[1];
        if (action == QLatin1String("export")) {
            if (owner.exportData) owner.exportData();
            return;
        }
        const long long total = pager.showTotalPage();
        if (action == QLatin1String("home")) {
            pager.curPage->setText(QStringLiteral("1"));
        } else if (action == QLatin1String("pre")) {
            const long long cur = wholeOrThrow(value);
            if (cur <= 1) return showNotice(owner.parent, owner.baseDir, Page_Obj::tr("已经是第一页了"));
            pager.curPage->setText(QString::number(cur - 1));
        } else if (action == QLatin1String("next")) {
            const long long cur = wholeOrThrow(value);
            if (cur == total || total == 0) {
                return showNotice(owner.parent, owner.baseDir, Page_Obj::tr("已经是最后一页了"));
            }
            pager.curPage->setText(QString::number(cur + 1));
        } else if (action == QLatin1String("final")) {
            pager.curPage->setText(QString::number(total));
        } else if (action == QLatin1String("confirm")) {
            if (!readWholeNumber(value)) {
                // An empty field or letters: the operator is told, not only the log.
                owner.log.errorLog("page jump: '" + value.toStdString() + "' is no page number");
                return showNotice(owner.parent, owner.baseDir, invalidJumpNotice());
            }
            const long long n = wholeOrThrow(value);
            if (n > total || n < 1) return showNotice(owner.parent, owner.baseDir, Page_Obj::tr("跳转页码超出范围"));
            pager.curPage->setText(value);  // as typed, blanks and leading zeros kept
        } else {
            throw std::invalid_argument("unknown page action '" + action.toStdString() + "'");
        }
        owner.query(wholeOrThrow(pager.curPage->text()));
    } catch (const std::exception& e) {
        owner.log.errorLog(e);
    } catch (...) {
        owner.log.errorLog("page navigation failed");
    }
}

}  // namespace tankgate::console

// Page_Obj: the row of page-navigation controls under every paged table, and the navigation rules
// every owner page applies to its requests (one handler for all of them).
//
// The current page number lives only in the text of `curPage`, the total page count only in the
// text of `totalPage` ("共" count "页"); owners read and write these labels directly.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "core/error_log.h"

namespace tankgate::console {

class Page_Obj : public QWidget {
    Q_OBJECT
public:
    Page_Obj();

    // Builds the control row once: `page` is the total page count; `is_export` 1 adds the
    // "导出数据" button at the right end.
    void setPageController(long long page, int is_export = 0);
    // The total page count read back from the total label.
    long long showTotalPage() const;

    QLabel* curPage;
    QLabel* totalPage;
    QLabel* skipLable_0;
    QLineEdit* skipPage;
    QLabel* skipLabel_1;
    // The buttons, for owners that restyle them and for tests; null until setPageController.
    QPushButton* homeButton = nullptr;
    QPushButton* preButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* finalButton = nullptr;
    QPushButton* confirmButton = nullptr;
    QPushButton* exportButton = nullptr;

signals:
    // [action, value] once per button press: "home", "pre", "next", "final" with the current-page
    // label's text, "confirm" with the jump field's text as typed, "export" with "".
    void control_signal(const QStringList& request);

private:
    QPushButton* addButton(const QString& text, const QString& action, bool withValue);
};

// A page number as the operator may type it: decimal digits (full-width ones too) with an optional
// sign and surrounding blanks. None when the text is no whole number. Values beyond 10^18
// saturate there (with their sign), so no run of digits wraps round to a small or negative page.
std::optional<long long> readWholeNumber(const QString& text);

// What an owner page gives the navigation rules.
struct PageOwner {
    QWidget* parent;      // the notice box's parent
    std::string baseDir;  // for static/image/notice.png
    ErrorLog& log;
    std::function<void(long long page)> query;  // runs the page's query and refills its table
    std::function<void()> exportData = {};      // the "export" action; empty: not handled
};

// The navigation rules, applied to one request of `pager` under a failure guard: moves the
// current-page label (or shows the notice "已经是第一页了", "已经是最后一页了" or
// "跳转页码超出范围" and stops), then queries the page the label shows. A jump field that holds no
// whole number (empty, letters) is logged and shown as "请输入有效的页码"; any other value that is no
// whole number is logged and changes nothing. Never throws.
void page_controller(Page_Obj& pager, const QStringList& request, const PageOwner& owner);

// The pager's notice box: title "提示", the notice picture, one button "确定".
void showNotice(QWidget* parent, const std::string& baseDir, const QString& text);

}  // namespace tankgate::console

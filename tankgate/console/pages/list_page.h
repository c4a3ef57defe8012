// The layout, table and pager handling that the alarm list, the alarm history, the offline list
// and the device list share, and their success box.
#pragma once

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/main/console_host.h"
#include "console/pages/page_obj.h"
#include "console/main/slot_guard.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

// The widgets a list page builds into its container.
struct ListPageWidgets {
    QWidget* body = nullptr;       // "head_body_widget"
    QLabel* title = nullptr;       // "body_title_label"
    QWidget* searchBar = nullptr;  // "body_title_label", only on pages with a search bar
    QHBoxLayout* searchLayout = nullptr;
    QWidget* tableArea = nullptr;        // "head_body_widget"
    QVBoxLayout* tableLayout = nullptr;  // the table, then the pager
    QTableWidget* table = nullptr;       // "body_table_block"
};

// Builds the pattern into `container`: the page style sheet static/qss/device.qss (a missing one
// leaves the default look and a line in the error log), the body, the title, the optional search bar and the table with
// `headers`.
ListPageWidgets buildListPage(QWidget* container, const std::string& baseDir, ErrorLog& log, const QString& title,
                              const QStringList& headers, bool searchBar, bool noSpacing = false);

// A reading's item ("percent", "pressure" or "temperature"): its text as the pages show it, in
// the alarm red when `red` (if given) holds for its status.
QTableWidgetItem* readingCell(const Record& row, const std::string& quantity, bool (*red)(const Value& status));

// A text item centred both ways.
QTableWidgetItem* centredItem(const QString& text);
// The text of a row's value: "" for a missing one.
QString fieldText(const Record& row, const char* field);
// The text of a row's value, "-" when it is missing or empty.
QString fieldOrDash(const Record& row, const char* field);

// Makes a pager for `total` pages, connects it to `handler` and adds it under the table; the old
// pager (if any) is scheduled for deletion. Returns the new one.
Page_Obj* replacePager(QVBoxLayout* layout, Page_Obj* old, long long total, int is_export,
                       std::function<void(Page_Obj*, const QStringList&)> handler);

// The success box: title "消息", the success picture, one button "确定", kept on top. It is a
// dialog window of its own (kept on top, close button only): with a parent, flags without a window
// type would put it inside the page as a child widget.
void openSuccess(QWidget* parent, const std::string& baseDir, const QString& message);

// The style sheet of the search bar's buttons and of the export button.
extern const char* const BLUE_BUTTON_STYLE;

// The search bar's text field "支持箱位号、罐箱号搜索", added to the bar with stretch 2.
QLineEdit* addSearchInput(const ListPageWidgets& w);
// A button of the search bar in BLUE_BUTTON_STYLE, named by its text and added to the bar.
QPushButton* addBarButton(const ListPageWidgets& w, const QString& text);

// What a column puts into a row's cell: a text item, or a widget (a button).
struct Cell {
    Cell(QTableWidgetItem* i) : item(i) {}
    Cell(QWidget* w) : widget(w) {}
    QTableWidgetItem* item = nullptr;
    QWidget* widget = nullptr;
};

// One column of a list page's table: its header text (UTF-8, shown through the translation context
// "tankgate::console::ListPage": mark it with QT_TRANSLATE_NOOP), its width in pixels (0: it stretches
// with the others) and how the cell of a row is made.
template <class Page>
struct Column {
    const char* header;
    int width;
    std::function<Cell(Page& page, const Record& row)> make;
};

// Columns more than one page shows: a value's text ("" when missing), a value's text ("-" when
// missing or empty), and a reading ("percent", "pressure" or "temperature") as the pages show
// it, in the alarm red where `red` says so of its status (never without `red`).
template <class Page>
Column<Page> textColumn(const char* header, const char* field) {
    return {header, 0, [field](Page&, const Record& row) -> Cell { return centredItem(fieldText(row, field)); }};
}
template <class Page>
Column<Page> dashColumn(const char* header, const char* field) {
    return {header, 0, [field](Page&, const Record& row) -> Cell { return centredItem(fieldOrDash(row, field)); }};
}
template <class Page>
Column<Page> readingColumn(const char* header, const char* quantity, bool (*red)(const Value& status) = nullptr) {
    return {header, 0, [quantity, red](Page&, const Record& row) -> Cell { return readingCell(row, quantity, red); }};
}

// The seven columns the device list and the offline list show for a position: tank-container
// number, position number ("-" when missing), the three readings, model ("-"), time ("" when
// missing).
template <class Page>
std::vector<Column<Page>> positionColumns() {
    return {textColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "罐箱号"), "device_name"),
            dashColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "箱位号"), "boat_positio_no"),
            readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "液位 % "), "percent"),
            readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "压力 MPa"), "pressure"),
            readingColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "温度 ℃"), "temperature"),
            dashColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "型号 ft"), "boat_model"),
            textColumn<Page>(QT_TRANSLATE_NOOP("tankgate::console::ListPage", "时间"), "update_time")};
}

// The base of the four list pages: the container, the table and its pager, the page's database
// and the pieces each of them builds the same way.
class ListPageBase : public QObject {
public:
    // `container`: the main window's blank page widget for this page; `pagerExport`: the export
    // the pager's export button runs (empty: the pager has no export button).
    ListPageBase(ConsoleHost& host, QWidget* container, std::function<void()> pagerExport = {});

    // One request of the pager ("上一页", "下一页", a jump, the export) under the navigation rules.
    void page_controller(const QStringList& request);
    void open_success(const QString& message);

    QWidget* container;
    QTableWidget* table = nullptr;
    Page_Obj* pager = nullptr;

protected:
    // Builds the page's pattern into the container with the headers and widths of `columns`.
    template <class Page>
    ListPageWidgets buildPage(const QString& title, const std::vector<Column<Page>>& columns, bool searchBar,
                              bool noSpacing = false) {
        QStringList headers;
        for (const Column<Page>& c : columns)
            headers << QCoreApplication::translate("tankgate::console::ListPage", c.header);
        ListPageWidgets w = buildListPage(container, host_.base_dir(), host_.error_log(), title, headers, searchBar,
                                          noSpacing);
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) setColumnWidth(w.table, c, columns[c].width);
        table = w.table;
        return w;
    }

    // Fills the table with `rows`, one cell per column made by the column table, each row
    // `rowHeight` high.
    template <class Page>
    void fillRows(Page& page, const std::vector<Column<Page>>& columns, const Rows& rows, int rowHeight) {
        table->setRowCount(static_cast<int>(rows.size()));
        int r = 0;
        for (const Record& row : rows) {
            for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
                const Cell cell = columns[c].make(page, row);
                if (cell.widget) table->setCellWidget(r, c, cell.widget);
                else table->setItem(r, c, cell.item);
            }
            table->setRowHeight(r++, rowHeight);
        }
    }

    // Runs the page's query for `page` and refills the table; returns the number of pages, none
    // when the query failed.
    virtual std::optional<long long> showPage(int page) = 0;
    // What a showPage does with a query's result: `page`'s table shows it; the number of pages
    // is its member `pages`; none when the query failed.
    template <class Page, class Result>
    static std::optional<long long> shown(Page& page, const std::optional<Result>& result, long long Result::*pages) {
        if (!result) return std::nullopt;
        page.update_table(*result);
        return (*result).*pages;
    }
    // Page 1 under a new pager (of no pages when the query failed); once the page is built.
    void showFirstPage();
    // Page 1 again under a new pager; a failed query leaves the table and the pager as they are.
    void reloadFirstPage();
    // A new pager for `total` pages under the table, in place of the old one; its requests go to
    // page_controller.
    void newPager(long long total);

    ConsoleHost& host_;
    SQLConn db_;

private:
    std::function<void()> pagerExport_;

    static void setColumnWidth(QTableWidget* table, int column, int width);
};

}  // namespace tankgate::console

// The layout, table and pager handling that the alarm list, the alarm history, the offline list
// and the device list share, and their success box.
#pragma once

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>

#include "console/console_host.h"
#include "console/page_obj.h"
#include "console/slot_guard.h"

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

// The seven columns the device list and the offline list show for a position: tank-container
// number, position number ("-" when missing), the three readings, model ("-"), time ("" when
// missing).
extern const QStringList POSITION_HEADERS;
void fillPositionRow(QTableWidget* table, int r, const Record& row);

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

}  // namespace tankgate::console

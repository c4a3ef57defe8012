// AlarmHistoryList: the page "历史报警": stored history readings in alarm, newest first, 15 to a
// page, narrowed by a text and a period, with the export of every matching row.
#pragma once

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <string>
#include <vector>

#include "console/main/console_host.h"
#include "console/pages/list_page.h"
#include "storage/alarm_trail.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

class AlarmHistoryList : public ListPageBase {
    Q_OBJECT
public:
    AlarmHistoryList(ConsoleHost& host, QWidget* container);

    // Builds the page; the stored period takes the editors' first texts (the last month); fills
    // page 1 with the stored filter.
    void initUI();
    // Stores the search text and the two editors' texts as the filter and shows page 1 of its
    // result with a new pager.
    void search_sub_btn();
    void update_table(const AlarmHistoryResult& result);
    void export_data_btn();
    void export_data(const std::string& search, const std::string& start, const std::string& end);

    QLineEdit* search_input = nullptr;
    QDateTimeEdit* start_date = nullptr;
    QDateTimeEdit* end_date = nullptr;
    QPushButton* search_button = nullptr;
    QPushButton* export_button = nullptr;

private:
    // The page's column table: headers, widths and how each cell of a row is made.
    static const std::vector<Column<AlarmHistoryList>>& columns();
    // Runs the page's query for `page` and refills the table; the number of pages, none on failure.
    std::optional<long long> showPage(int page) override;

    // The confirmations that can belong to the rows on screen (the confirmation time column).
    ConfirmationIndex confirmations_;
    // The stored filter; only a search changes it.
    std::string search_, start_, end_;
};

}  // namespace tankgate::console

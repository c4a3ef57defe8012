// AlarmHistoryList: the page "历史报警": stored history readings in alarm, newest first, 15 to a
// page, narrowed by a text and a period, with the export of every matching row.
#pragma once

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <string>

#include "console/console_host.h"
#include "console/list_page.h"
#include "console/page_obj.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

class AlarmHistoryList : public QObject {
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
    void page_controller(const QStringList& request);
    void export_data_btn();
    void export_data(const std::string& search, const std::string& start, const std::string& end);
    void open_success(const QString& message);

    QWidget* container;
    QLineEdit* search_input = nullptr;
    QDateTimeEdit* start_date = nullptr;
    QDateTimeEdit* end_date = nullptr;
    QPushButton* search_button = nullptr;
    QPushButton* export_button = nullptr;
    QTableWidget* table = nullptr;
    Page_Obj* pager = nullptr;

private:
    void newPager(long long total);

    ConsoleHost& host_;
    SQLConn db_;
    // The stored filter; only a search changes it.
    std::string search_, start_, end_;
};

}  // namespace tankgate::console

// AlarmList: the page "报警列表": positions whose latest reading is in alarm, 15 to a page, with
// a confirmation button per quantity and the export of every alarm row.
#pragma once

#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <map>

#include "console/console_host.h"
#include "console/list_page.h"
#include "console/page_obj.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

class AlarmList : public QObject {
    Q_OBJECT
public:
    // `container`: the main window's blank page widget for this page.
    AlarmList(ConsoleHost& host, QWidget* container);

    // Builds the page into its container and fills page 1.
    void initUI();
    // Shows page 1 again with a new pager; called each time the page is shown.
    void update_date();
    // Re-reads the page on screen (the last page with rows when it emptied); called on the
    // worker's notices while the page is shown, so ended alarms do not keep "待确认".
    void refresh();
    void update_table(const AlarmListResult& result);
    void page_controller(const QStringList& request);
    // Acknowledges one quantity ("percent", "pressure" or "temperature") of one row.
    void confirm(const QString& field, const QString& productId);
    void export_data();
    void open_success(const QString& message);

    QWidget* container;
    QTableWidget* table = nullptr;
    Page_Obj* pager = nullptr;
    // The confirmation buttons of the rows on screen, by product id.
    std::map<QString, QPushButton*> percent_btns, pressure_btns, temperature_btns;

private:
    QPushButton* confirmButton(const QString& field, const QString& productId, const Value& state);
    void newPager(long long total);

    ConsoleHost& host_;
    SQLConn db_;
};

}  // namespace tankgate::console

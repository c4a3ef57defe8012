// OfflineList: the page "离线列表": positions whose gauge stopped reporting, 15 to a page, with
// the export of every offline position.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTableWidget>

#include "console/console_host.h"
#include "console/list_page.h"
#include "console/page_obj.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

class OfflineList : public QObject {
    Q_OBJECT
public:
    OfflineList(ConsoleHost& host, QWidget* container);

    void initUI();
    // Page 1 again with a new pager; called each time the page is shown.
    void update_data();
    void update_table(const OfflineListResult& result);
    void page_controller(const QStringList& request);
    void export_data();
    void open_success(const QString& message);

    QWidget* container;
    QTableWidget* table = nullptr;
    Page_Obj* pager = nullptr;

private:
    void newPager(long long total);

    ConsoleHost& host_;
    SQLConn db_;
};

}  // namespace tankgate::console

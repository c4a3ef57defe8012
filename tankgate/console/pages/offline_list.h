// OfflineList: the page "离线列表": positions whose gauge stopped reporting, 15 to a page, with
// the export of every offline position.
#pragma once

#include <QObject>
#include <QStringList>
#include <vector>

#include "console/main/console_host.h"
#include "console/pages/list_page.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

class OfflineList : public ListPageBase {
    Q_OBJECT
public:
    OfflineList(ConsoleHost& host, QWidget* container);

    void initUI();
    // Page 1 again with a new pager; called each time the page is shown.
    void update_data();
    void update_table(const OfflineListResult& result);
    void export_data();

private:
    // The page's column table: headers, widths and how each cell of a row is made.
    static const std::vector<Column<OfflineList>>& columns();
    // Runs the page's query for `page` and refills the table; the number of pages, none on failure.
    std::optional<long long> showPage(int page) override;
};

}  // namespace tankgate::console

// DeviceList: the page "罐箱列表": every position with its latest reading, 15 to a page,
// searchable by tank-container or position number, with the button to the position upload.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "console/main/console_host.h"
#include "console/alerts/holding_watch.h"
#include "console/pages/list_page.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

class DeviceList : public ListPageBase {
    Q_OBJECT
public:
    DeviceList(ConsoleHost& host, QWidget* container);

    // Builds the page and fills page 1 without a search text.
    void initUI();
    // Stores the search field's text and shows page 1 of its matches with a new pager.
    void search_sub_btn();
    void update_table(const DeviceListResult& result);
    // Asks the main window for the position upload dialog.
    void upload_file();
    // The notice that no position exists yet.
    void show_message();

    QLineEdit* search_input = nullptr;
    QPushButton* search_button = nullptr;
    QPushButton* upload_button = nullptr;
    QPushButton* report_button = nullptr;  // "航次报告": the voyage report

private:
    // The page's column table: headers, widths and how each cell of a row is made.
    static const std::vector<Column<DeviceList>>& columns();
    // Runs the page's query for `page` and refills the table; the number of pages, none on failure.
    std::optional<long long> showPage(int page) override;

    std::string search_;  // the stored search text: paging uses it

    // What the holding-time column reads while the rows are filled.
    struct HoldingContext {
        TrendQuery trend;
        HoldingSettings settings;
        double now;
    };
    std::optional<HoldingContext> holding_;
    // The predicted holding time of a row's gauge, as the column shows it.
    std::string holdingTextOf(const Record& row) const;
};

}  // namespace tankgate::console

// HistoryList: the dialog "历史数据": the stored readings of the gauge at one position, ten to a
// page, newest first. Built anew for every opening; the main window runs it modally.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <string>

#include "console/main/console_host.h"
#include "console/pages/page_obj.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

class HistoryList : public QDialog {
    Q_OBJECT
public:
    // `info`: the record with the entry `device`, the position "bay:row:tier".
    HistoryList(ConsoleHost& host, const Record& info, QWidget* parent = nullptr);

    void update_table(const HistoryListResult& result);
    void page_controller(const QStringList& request);

    // The seven-character position number.
    const std::string& position() const { return position_; }

    QPushButton* close_button = nullptr;
    QPushButton* trend_button = nullptr;  // opens the trend chart of the gauge
    QTableWidget* table = nullptr;
    Page_Obj* pager = nullptr;

private:
    void build();

    ConsoleHost& host_;
    SQLConn db_;
    std::string position_;
};

}  // namespace tankgate::console

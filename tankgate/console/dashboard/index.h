// Index: the dashboard, the console's home page. A summary bar (system state and four counts), the
// bays of the stowage plan, the position grid of the selected bay (even rows on the left, odd rows
// on the right, the highest tier at the top) and the detail panel of the selected position.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QIcon>
#include <map>
#include <string>

#include "console/main/console_host.h"
#include "core/clock.h"
#include "storage/sql_conn.h"

class QBoxLayout;
class QGridLayout;
class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace tankgate::console {

class Index : public QObject {
    Q_OBJECT
public:
    // `page`: the container the page is built into (initUI).
    Index(ConsoleHost& main, QWidget* page, const Clock& clock = Clock::system());

    void initUI();
    // status_value, left_value, right_up_value, right_down_value.
    void updateViewData();
    // After a stowage-plan import: the bay list and the grid are built anew, then refreshed.
    void reload_ui();

    void status_block();
    void status_value();
    void left_block();
    void left_value();
    void right_block();
    void right_up_block();
    void right_up_value();
    void right_device_info();
    void right_down_value();

    void list_click(const std::string& bay);
    void click_table_td(const std::string& key);
    void open_alarm();
    void open_offline();
    void history();
    // Takes every widget out of `layout` and schedules it for deletion.
    static void clearContentGridLayoutWidget(QLayout* layout);

    // The holding days left of a tank last filled at `last_fill_time` (90 when never filled).
    static long long remainingDays(const Value& last_fill_time, long long now);
    // The medium's name of a `media` code; "-" when there is none.
    static QString mediaName(const Value& media);

    // Selection: the bay (3 characters) and the position "bay:row:tier"; empty while none.
    std::string select_row;
    std::string select_device;

    struct Cell {
        QPushButton* button = nullptr;
        int status = 2;
        bool shelved = false;  // in alarm only on shelved quantities: drawn apart from red
    };
    std::map<std::string, QPushButton*> button_list;
    std::map<std::string, Cell> item_row_list;

    // Widgets the page shows (tests and the style sheet reach them by these names).
    QWidget* page = nullptr;
    QLabel* state_label = nullptr;
    QLabel* total_label = nullptr;
    QLabel* alarm_label = nullptr;
    QLabel* normal_label = nullptr;
    QLabel* offline_label = nullptr;
    QVBoxLayout* left_layout = nullptr;
    QScrollArea* bay_scroll = nullptr;  // the bay buttons, below the list's header
    QTableWidget* left_table = nullptr;
    QTableWidget* right_table = nullptr;

    // The detail panel.
    QWidget* panel = nullptr;
    QPushButton* history_btn = nullptr;
    QLabel* name_label = nullptr;
    QLabel* days_label = nullptr;
    QLabel* holding_label = nullptr;    // the predicted holding time, beside the days left
    QPushButton* trend_btn = nullptr;   // the trend chart of the shown gauge
    QPushButton* signal_btn = nullptr;
    QLabel* position_value = nullptr;
    QLabel* percent_value = nullptr;
    QLabel* pressure_value = nullptr;
    QLabel* temperature_value = nullptr;
    QLabel* model_value = nullptr;
    QLabel* media_value = nullptr;
    QLabel* percent_time = nullptr;
    QLabel* pressure_time = nullptr;
    QLabel* temperature_time = nullptr;
    QLabel* threshold[6] = {};

private:
    // Cell styles of status 0, 1, 2, selected or not; a shelved alarm has a colour of its own.
    static QString cellStyle(const Cell& cell, bool selected);
    // A cell's state as a reader tells it (its accessible description).
    static QString cellStateName(const Cell& cell, bool selected);
    // Places one side's cells in its table; false when the side holds a cell it cannot place.
    void placeSide(QTableWidget* table, const ColSide& side, bool left, const std::vector<std::string>& labels);
    void selectBayButton(const std::string& bay);
    // The steps of right_device_info, in the order they build the panel.
    void deviceTitleBar(QVBoxLayout* column);
    void deviceBlocks(QVBoxLayout* column);
    void deviceThresholds(QVBoxLayout* column);

    ConsoleHost& main_;
    ErrorLog& log_;
    const Clock& clock_;
    SQLConn sql_;

    QWidget* status_widget_ = nullptr;
    QWidget* left_widget_ = nullptr;
    QWidget* right_up_widget_ = nullptr;
    QWidget* right_down_widget_ = nullptr;

    QPixmap alarm_normal_, alarm_row_, alarm_ball_, normal_ball_, out_ball_;
};

}  // namespace tankgate::console

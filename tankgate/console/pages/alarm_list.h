// AlarmList: the page "报警列表": positions whose latest reading is in alarm, 15 to a page, with
// a confirmation button per quantity and the export of every alarm row.
#pragma once

#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <map>
#include <vector>

#include "console/main/console_host.h"
#include "console/pages/list_page.h"
#include "storage/alarm_trail.h"
#include "storage/sql_conn.h"

class QLineEdit;

namespace tankgate::console {

class ShelveDialog;

class AlarmList : public ListPageBase {
    Q_OBJECT
public:
    AlarmList(ConsoleHost& host, QWidget* container);

    // Builds the page into its container and fills page 1.
    void initUI();
    // Shows page 1 again with a new pager; called each time the page is shown.
    void update_date();
    // Re-reads the page on screen (the last page with rows when it emptied); called on the
    // worker's notices while the page is shown, so ended alarms do not keep "待确认".
    void refresh();
    void update_table(const AlarmListResult& result);
    // Acknowledges one quantity ("percent", "pressure" or "temperature") of one row.
    void confirm(const QString& field, const QString& productId);
    void export_data();

    // Confirms every quantity that waits, on every page, with the comment typed.
    void confirm_all();
    // Shelves one quantity's alarm of one row for 1, 8 or 24 hours, or ends its shelf (hours 0).
    void shelve(const QString& productId, const std::string& quantity, int hours, const QString& comment);
    // Opens the shelving dialog of one row.
    void open_shelve(const QString& productId);
    // The console's now (shelves and the trail); the system clock unless set.
    void setClock(const Clock& clock) {
        clock_ = &clock;
        trail_.useClock(clock);
    }

    QPushButton* confirm_all_btn = nullptr;
    QLineEdit* comment_input = nullptr;  // the comment of the next confirmation
    // The shelving buttons of the rows on screen, by product id.
    std::map<QString, QPushButton*> shelve_btns;
    // The confirmation buttons of the rows on screen, by product id.
    std::map<QString, QPushButton*> percent_btns, pressure_btns, temperature_btns;

signals:
    // A confirmation or a shelf changed what waits (the audible alarm looks again).
    void alarmsChanged();
    // A shelving dialog is about to run modally (tests answer it from here).
    void shelveDialogOpened(tankgate::console::ShelveDialog* dialog);

private:
    // The page's column table: headers, widths and how each cell of a row is made.
    static const std::vector<Column<AlarmList>>& columns();
    // The confirmation column of one quantity: its button, kept in `buttons` by product id.
    static Column<AlarmList> confirmColumn(const char* header, const char* quantity,
                                           std::map<QString, QPushButton*> AlarmList::*buttons);
    // Runs the page's query for `page` and refills the table; the number of pages, none on failure.
    std::optional<long long> showPage(int page) override;

    // A row's buttons; `tank` (tank container and position) goes into their accessible names.
    QPushButton* confirmButton(const QString& field, const QString& productId, const Value& state,
                               const QString& tank);
    QPushButton* shelveButton(const QString& productId, const std::vector<Shelf>& shelves, const QString& tank);
    // A shelved quantity's name on its button, short where the language's full name is long: the
    // button shares a narrow column.
    static QString shelvedName(const std::string& quantity);
    static QString tankOf(const Record& row);
    TrailActor actor(const QString& comment) const;
    // The light goes off when nothing waits but shelved alarms.
    void lightOffWhenQuiet(std::optional<long long> waiting);

    AlarmTrail trail_;
    const Clock* clock_ = &Clock::system();
    // The rows on screen by product id (the shelving dialog's quantities).
    std::map<QString, Record> rows_;
    // The product id of the row whose cell holds `button`; empty when no row does.
    QString rowShowing(const QWidget* button) const;
    // The product id of each row on screen, in table order.
    std::vector<QString> rowPids_;
    // The shelves in force while the rows on screen are made.
    std::vector<Shelf> shelves_;
};

}  // namespace tankgate::console

// The spreadsheet export of the alarm list, the alarm history and the offline list: seven text
// columns under a fixed header, saved on the user's desktop, then the success box.
//
// The rows go through the streaming workbook writer under a temporary name in the desktop folder,
// renamed when complete; any failure (no desktop folder, folder not writable, disk full) removes
// what was written and shows a box with the reason. An export that runs longer than about half a
// second shows a modal progress dialog whose cancel button stops it and leaves no file.
#pragma once

#include <QDateTime>
#include <QProgressDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "core/error_log.h"
#include "core/record.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

struct ExportMember {
    const char* timeField;  // update_time or send_time
    QString filePrefix;     // "alarm", "" or "offline"
    QString messageLead;    // the success text before the file name
    // An eighth column after the seven, when extraCell is set: its header and each row's text.
    QString extraHeader = {};
    std::function<std::string(const Record&)> extraCell = {};
};

// Where an export's rows come from: it hands the sink their number, then each row in order, and
// stops when the sink's row function returns false; false when the rows could not be read.
using ExportSource = std::function<bool(const RowSink& sink)>;
// A source over rows already held.
ExportSource heldRows(const Rows& rows);

// Writes the source's rows into the desktop folder as they come; returns the file name written
// (the owner page then shows its success box with messageLead and the name), none when it failed
// (a box told the reason; a failed query is only logged) or was cancelled. Never throws.
std::optional<QString> exportSpreadsheet(QWidget* parent, const std::string& baseDir, ErrorLog& log,
                                         const ExportSource& source, const ExportMember& member);

// The seven cell texts of one exported row.
std::vector<std::string> exportCells(const Record& row, const char* timeField);

// Test seams: the clock that names the file (local time), and a look at the progress dialog
// after every block of rows (a test may cancel it there). Empty functions restore the defaults.
void setExportClock(std::function<QDateTime()> now);
void setExportProgressObserver(std::function<void(QProgressDialog&, long long written)> observer);

}  // namespace tankgate::console

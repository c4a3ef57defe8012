// The console's way to the voyage report: "航次报告" on the device list opens a small dialog with the
// period (from the earliest filling of the tanks on board to today) and the PDF's place (the desktop
// folder); "生成报告" writes the report with a progress dialog that can be cancelled, then says where
// it went or why it failed.
#pragma once

#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "console/main/console_host.h"
#include "console/report/voyage_report.h"

class QProgressDialog;

namespace tankgate::console {

class VoyageReportDialog : public QDialog {
    Q_OBJECT
public:
    VoyageReportDialog(ConsoleHost& host, QWidget* parent = nullptr);

    // Writes the report of the dialog's period to the path in the file field, with the progress
    // dialog; the outcome is shown in a message box and returned.
    VoyageReportOutcome make();

    QDateEdit* from_edit = nullptr;
    QDateEdit* to_edit = nullptr;
    QLineEdit* file_edit = nullptr;
    QPushButton* choose_button = nullptr;
    QPushButton* make_button = nullptr;
    QPushButton* close_button = nullptr;

    // Opens the dialog modally (tests put their own in its place).
    static std::function<void(ConsoleHost&, QWidget*)> open;
    // Shown the progress dialog at the report's first step, on screen (tests look at it there).
    static std::function<void(QProgressDialog&)> progressViewer;

private:
    ConsoleHost& host_;
};

}  // namespace tankgate::console

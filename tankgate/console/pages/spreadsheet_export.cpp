#include "console/pages/spreadsheet_export.h"

#include <QCoreApplication>
#include <climits>
#include <exception>

#include "console/look/display_rules.h"
#include "console/dialogs/message_box.h"
#include "formats/xls_workbook.h"
#include "platform/desktop_folder.h"

using namespace tankgate::formats;

namespace tankgate::console {

namespace {

std::function<QDateTime()>& exportClock() {
    static std::function<QDateTime()> f;
    return f;
}
std::function<void(QProgressDialog&, long long)>& progressObserver() {
    static std::function<void(QProgressDialog&, long long)> f;
    return f;
}

// Rows between two looks at the progress dialog.
constexpr int PROGRESS_STEP = 512;

std::string text(const Value& v) { return valueText(v).toStdString(); }

void showFailure(QWidget* parent, const std::string& baseDir, const QString& reason) {
    MessageBox::showPicture(parent, QString::fromStdString(baseDir) + QStringLiteral("/static/image/error.png"),
                            QCoreApplication::translate("tankgate::console::Export", "提示"),
                            QCoreApplication::translate("tankgate::console::Export", "导出失败: ") + reason,
                            QCoreApplication::translate("tankgate::console::Export", "确定"),
                            Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
}

}  // namespace

void setExportClock(std::function<QDateTime()> now) { exportClock() = std::move(now); }
void setExportProgressObserver(std::function<void(QProgressDialog&, long long)> observer) {
    progressObserver() = std::move(observer);
}

std::vector<std::string> exportCells(const Record& row, const char* timeField) {
    return {text(row.get("device_name")),
            text(row.get("boat_positio_no")),
            percent_show(row.get("percent"), row.get("percent_status")).toStdString(),
            pressure_show(row.get("pressure"), row.get("pressure_status")).toStdString(),
            temperature_show(row.get("temperature"), row.get("temperature_status")).toStdString(),
            text(row.get("boat_model")),
            text(row.get(timeField))};
}

ExportSource heldRows(const Rows& rows) {
    return [&rows](const RowSink& sink) {
        if (sink.total) sink.total(static_cast<long long>(rows.size()));
        for (const Record& row : rows) {
            if (!sink.row(row)) break;
        }
        return true;
    };
}

std::optional<QString> exportSpreadsheet(QWidget* parent, const std::string& baseDir, ErrorLog& log,
                                         const ExportSource& source, const ExportMember& member) {
    try {
        const auto desktop = platform::desktopFolder();
        if (!desktop) {
            log.errorLog("export: no home folder, so no desktop folder");
            showFailure(parent, baseDir, QStringLiteral("no desktop folder"));
            return std::nullopt;
        }
        const QDateTime now = exportClock() ? exportClock()() : QDateTime::currentDateTime();
        const QString fileName =
            member.filePrefix + now.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".xls");
        const QString path = QString::fromStdString(*desktop) + QLatin1Char('/') + fileName;
        std::vector<std::string> header{"罐箱号", "箱位号", "液位 %", "压力 MPa", "温度 ℃", "型号 ft", "时间"};
        if (member.extraCell) header.push_back(member.extraHeader.toStdString());
        XlsWorkbook book(path.toStdString(), header);
        QProgressDialog progress(QCoreApplication::translate("tankgate::console::Export", "正在导出数据"),
                                 QCoreApplication::translate("tankgate::console::Export", "取消"), 0, 0, parent);
        progress.setWindowTitle(QCoreApplication::translate("tankgate::console::Export", "导出数据"));
        progress.setAccessibleName(progress.windowTitle());
        progress.setWindowModality(Qt::ApplicationModal);
        progress.setMinimumDuration(500);
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        long long written = 0;
        bool cancelled = false;
        std::exception_ptr writeFailure;
        RowSink sink{[&](long long total) {
                         progress.setMaximum(static_cast<int>(std::min<long long>(total, INT_MAX)));
                         progress.setValue(0);
                     },
                     [&](const Record& row) {
                         try {
                             auto cells = exportCells(row, member.timeField);
                             if (member.extraCell) cells.push_back(member.extraCell(row));
                             book.addRow(cells);
                         } catch (...) {
                             writeFailure = std::current_exception();
                             return false;
                         }
                         if (++written % PROGRESS_STEP == 0) {
                             progress.setValue(static_cast<int>(std::min<long long>(written, progress.maximum())));
                             if (progressObserver()) progressObserver()(progress, written);
                             if (progress.wasCanceled()) {
                                 cancelled = true;
                                 return false;
                             }
                         }
                         return true;
                     }};
        const bool read = source(sink);
        if (writeFailure) std::rethrow_exception(writeFailure);
        if (cancelled) {
            book.discard();
            log.infoLog("export of " + path.toStdString() + " cancelled");
            return std::nullopt;
        }
        if (!read) {
            book.discard();  // the query's failure is in the error log
            return std::nullopt;
        }
        book.save();
        return fileName;
    } catch (const std::exception& e) {
        log.errorLog(e);
        showFailure(parent, baseDir, QString::fromUtf8(e.what()));
    } catch (...) {
        log.errorLog("export failed");
        showFailure(parent, baseDir, QStringLiteral("unknown failure"));
    }
    return std::nullopt;
}

}  // namespace tankgate::console

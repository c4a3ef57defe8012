// The voyage holding-time report: for a period and the positioned tanks (all, or a chosen set), a
// PDF through Qt's own writer. A first part summarises the ship (tanks, alarms, the shortest
// predicted holding times first); then each tank has a page of its own: identity, position,
// medium, filling, holding days left, the predicted holding time with its band at the end of every
// day, a chart of pressure (with its thresholds), temperature and level, every alarm with its
// confirmation (time, operator, comment), shelves and ventings.
//
// It only reads the site's files (the database through a read-only connection), so it runs beside
// a working gateway. The PDF is written to a temporary file beside the target and renamed onto it
// when complete: a cancelled or failed report leaves no partial file. Runs on the calling thread
// and needs a QGuiApplication (fonts).
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "processing/voyage_summary.h"

namespace tankgate::console {

struct VoyageReportRequest {
    std::string dbPath;
    // Unix seconds; from < to. defaultFrom gives the usual start.
    long long from = 0, to = 0;
    std::vector<std::string> productIds;  // empty: every positioned tank
    VoyageOptions options;
};

struct VoyageReportOutcome {
    bool ok = false;
    bool cancelled = false;
    QString error;  // one line, when neither ok nor cancelled
    int tanks = 0;
    int pages = 0;
};

// Called after each tank's data is read and after each page group drawn: (done, total); false
// cancels.
using VoyageProgress = std::function<bool(int done, int total)>;

// The earliest last filling of the tanks on board, or `fallback` when none has one.
long long defaultVoyageFrom(const std::vector<VoyageTank>& tanks, long long fallback);

VoyageReportOutcome writeVoyageReport(const VoyageReportRequest& request, const QString& pdfPath,
                                      const VoyageProgress& progress = {});

// The command-line form: FROM and TO as YYYY-MM-DD (local dates; TO counts to its end), the site's
// database and the PDF path, the report's texts in `language` (the console's [DEFAULT] language:
// zh_CN or en), whose translation is installed into the application (made here when there is
// none). Exit code 0, or 1 with one line on `err`.
int runVoyageReportCommand(const std::string& dbPath, const std::string& from, const std::string& to,
                           const std::string& pdfPath, std::string& err, const std::string& language = "zh_CN");

}  // namespace tankgate::console

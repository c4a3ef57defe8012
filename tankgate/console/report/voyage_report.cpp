#include "console/report/voyage_report.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "console/main/language.h"
#include "console/report/voyage_pages.h"
#include "core/error_log.h"
#include "storage/trend_query.h"
#include "storage/voyage_query.h"

namespace tankgate::console {

namespace {

VoyageReportOutcome failed(const QString& why) {
    VoyageReportOutcome o;
    o.error = why;
    return o;
}

}  // namespace

long long defaultVoyageFrom(const std::vector<VoyageTank>& tanks, long long fallback) {
    std::optional<long long> first;
    for (const auto& t : tanks) {
        if (t.last_fill_time && (!first || *t.last_fill_time < *first)) first = t.last_fill_time;
    }
    return first.value_or(fallback);
}

VoyageReportOutcome writeVoyageReport(const VoyageReportRequest& rq, const QString& pdfPath,
                                      const VoyageProgress& progress) {
    if (!(rq.from < rq.to)) return failed(QStringLiteral("the period must end after it starts"));
    std::vector<VoyageTank> tanks;
    std::vector<TrailEntry> trail;
    try {
        const VoyageQuery query(rq.dbPath);
        tanks = query.tanks();
        trail = query.trail(rq.from, rq.to);
    } catch (const std::exception& e) {
        return failed(QStringLiteral("cannot read %1: %2").arg(QString::fromStdString(rq.dbPath), e.what()));
    }
    if (!rq.productIds.empty()) {
        const std::set<std::string> chosen(rq.productIds.begin(), rq.productIds.end());
        std::erase_if(tanks, [&](const VoyageTank& t) { return !chosen.count(t.product_id); });
    }
    if (tanks.empty()) return failed(QStringLiteral("no positioned tank to report on"));
    std::map<std::string, std::vector<TrailEntry>> trailOf;
    for (auto& e : trail) trailOf[e.product_id].push_back(std::move(e));

    // The readings' reader logs its failures; the report keeps the site's logs untouched and
    // reports the failure itself.
    QTemporaryDir scratch;
    ErrorLog quiet((scratch.isValid() ? scratch.path() : QDir::tempPath()).toStdString() + "/report-error.log");
    const TrendQuery readings(rq.dbPath, quiet);
    const int total = static_cast<int>(tanks.size());
    std::vector<VoyageTankReport> reports;
    reports.reserve(tanks.size());
    const double reach = 2 * rq.options.holding.window;
    for (int i = 0; i < total; ++i) {
        const auto series = readings.readings(tanks[i].product_id, static_cast<double>(rq.from) - reach,
                                              static_cast<double>(rq.to));
        if (!series) {
            return failed(QStringLiteral("cannot read the readings of %1 from %2")
                              .arg(QString::fromStdString(tanks[i].product_id), QString::fromStdString(rq.dbPath)));
        }
        reports.push_back(summariseTank(tanks[i], *series, trailOf[tanks[i].product_id], rq.from, rq.to, rq.options));
        if (progress && !progress(i + 1, 2 * total)) {
            VoyageReportOutcome o;
            o.cancelled = true;
            return o;
        }
    }

    const QFileInfo target(pdfPath);
    const QString partial = target.absoluteDir().filePath(QStringLiteral(".%1.part").arg(target.fileName()));
    VoyageReportOutcome out;
    {
        QPdfWriter pdf(partial);
        if (!QFile(partial).exists() && !QFileInfo(target.absolutePath()).isWritable()) {
            return failed(QStringLiteral("cannot write %1").arg(pdfPath));
        }
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        pdf.setResolution(150);
        pdf.setTitle(QStringLiteral("Voyage holding-time report"));
        pdf.setCreator(QStringLiteral("tankgate"));
        QPainter painter;
        if (!painter.begin(&pdf)) return failed(QStringLiteral("cannot write %1").arg(pdfPath));
        VoyagePages pages(painter, QRectF(QPointF(0, 0), QSizeF(pdf.width(), pdf.height())), [&pdf] { pdf.newPage(); });
        pages.summary(VoyagePages::byShortestHolding(reports), rq.from, rq.to,
                      QDateTime::currentSecsSinceEpoch());
        for (int i = 0; i < total; ++i) {
            pages.tank(reports[i]);
            if (progress && !progress(total + i + 1, 2 * total)) {
                painter.end();
                QFile::remove(partial);
                out.cancelled = true;
                return out;
            }
        }
        if (!painter.end()) {
            QFile::remove(partial);
            return failed(QStringLiteral("cannot write %1").arg(pdfPath));
        }
        out.pages = pages.pages();
    }
    // Replace the target only with a complete report.
    if (QFile::exists(pdfPath) && !QFile::remove(pdfPath)) {
        QFile::remove(partial);
        return failed(QStringLiteral("cannot replace %1").arg(pdfPath));
    }
    if (!QFile::rename(partial, pdfPath)) {
        QFile::remove(partial);
        return failed(QStringLiteral("cannot write %1").arg(pdfPath));
    }
    out.ok = true;
    out.tanks = total;
    return out;
}

int runVoyageReportCommand(const std::string& dbPath, const std::string& from, const std::string& to,
                           const std::string& pdfPath, std::string& err, const std::string& language) {
    const QDate first = QDate::fromString(QString::fromStdString(from), QStringLiteral("yyyy-MM-dd"));
    const QDate last = QDate::fromString(QString::fromStdString(to), QStringLiteral("yyyy-MM-dd"));
    if (!first.isValid() || !last.isValid() || from.size() != 10 || to.size() != 10) {
        err = "the dates must be YYYY-MM-DD: " + from + " " + to;
        return 1;
    }
    if (last < first) {
        err = "the period ends before it starts: " + from + " " + to;
        return 1;
    }
    if (!QFileInfo(QString::fromStdString(dbPath)).isFile()) {
        err = "no database at " + dbPath;
        return 1;
    }
    // No window: the report draws on the offscreen platform, with or without a display.
    std::unique_ptr<QGuiApplication> app;
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt's notes about the desktop session mean nothing here; the one line on failure is ours.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        static int argc = 1;
        static char name[] = "tankgate";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    if (!setConsoleLanguage(*QCoreApplication::instance(), language)) {
        err = "the " + language + " translation could not be loaded";
        return 1;
    }
    VoyageReportRequest rq;
    rq.dbPath = dbPath;
    rq.from = QDateTime(first.startOfDay()).toSecsSinceEpoch();
    // TO counts to its end, and never past now.
    rq.to = std::min<long long>(QDateTime(last.addDays(1).startOfDay()).toSecsSinceEpoch() - 1,
                                QDateTime::currentSecsSinceEpoch());
    if (rq.to <= rq.from) {
        err = "the period lies in the future: " + from + " " + to;
        return 1;
    }
    const VoyageReportOutcome o = writeVoyageReport(rq, QString::fromStdString(pdfPath));
    if (!o.ok) {
        err = o.error.toStdString();
        return 1;
    }
    return 0;
}

}  // namespace tankgate::console

// The voyage report's layout and drawing on a QPainter (a PDF writer's or an image's): the ship's
// summary pages and one tank's pages, in the console's language. Knows nothing of the database.
#pragma once

#include <QCoreApplication>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QString>
#include <functional>
#include <vector>

#include "processing/voyage_summary.h"

namespace tankgate::console {

class VoyagePages {
    Q_DECLARE_TR_FUNCTIONS(tankgate::console::VoyagePages)

public:
    // `newPage` starts the next page of the device (QPdfWriter::newPage).
    VoyagePages(QPainter& painter, QRectF page, std::function<void()> newPage);

    // The first pages: the ship's figures and every tank, shortest predicted holding time first.
    void summary(const std::vector<const VoyageTankReport*>& tanks, long long from, long long to, long long madeAt);
    // One tank's pages, starting on a new page.
    void tank(const VoyageTankReport& report);

    int pages() const { return pages_; }

    // The order of the summary: predicted days ascending, tanks without a prediction after them
    // by position.
    static std::vector<const VoyageTankReport*> byShortestHolding(const std::vector<VoyageTankReport>& tanks);
    static QString mediumName(const std::optional<int>& code);
    static QString dateTime(long long t);
    static QString date(long long t);

private:
    struct Column {
        QString title;
        double width;  // share of the text width
    };
    void startPage();
    void ensure(double height);
    void heading(const QString& text, double size);
    void line(const QString& text, double size = 9, bool bold = false);
    void table(const std::vector<Column>& columns, const std::vector<std::vector<QString>>& rows);
    void chart(const VoyageTankReport& r);
    void plot(QRectF area, const Envelope& e, const QString& title, const QString& low, const QString& high,
              long long from, long long to, bool timeAxis);
    void setFont(double points, bool bold);

    QPainter& p_;
    QRectF page_;
    std::function<void()> newPage_;
    double y_ = 0;
    int pages_ = 0;
    bool fresh_ = true;  // nothing drawn on the current page yet
};

}  // namespace tankgate::console

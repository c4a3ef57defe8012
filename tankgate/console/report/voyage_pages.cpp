#include "console/report/voyage_pages.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/number_text.h"

namespace tankgate::console {

namespace {

const QColor kInk(0x20, 0x20, 0x20);
const QColor kGrey(0x60, 0x60, 0x60);
const QColor kRule(0xb0, 0xb0, 0xb0);
const QColor kAlarm(0xc0, 0x10, 0x10);
const QColor kSeries(0x10, 0x50, 0xa0);

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString quantityName(const std::string& q) {
    if (q == "pressure") return VoyagePages::tr("压力 Pressure");
    if (q == "temperature") return VoyagePages::tr("温度 Temperature");
    if (q == "percent") return VoyagePages::tr("液位 Level");
    return qs(q);
}

QString actionName(const std::string& a) {
    if (a == "shelve") return VoyagePages::tr("搁置 Shelved");
    if (a == "unshelve") return VoyagePages::tr("取消搁置 Unshelved");
    if (a == "shelf_end") return VoyagePages::tr("搁置结束 Shelf ended");
    return qs(a);
}

QString predictionText(const HoldingPrediction& p) { return qs(holdingText(p)); }

QString number(double v) { return std::isfinite(v) ? qs(numberText(v)) : QStringLiteral("-"); }

// A threshold pair "low,high" split; empty parts when not set.
std::pair<QString, QString> thresholds(const std::string& s) {
    const auto comma = s.find(',');
    if (comma == std::string::npos) return {};
    return {qs(s.substr(0, comma)), qs(s.substr(comma + 1))};
}

// Round steps of 1, 2 or 5 times a power of ten.
double niceStep(double span, int ticks) {
    const double raw = span / std::max(ticks, 1);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * mag;
}

}  // namespace

VoyagePages::VoyagePages(QPainter& painter, QRectF page, std::function<void()> newPage)
    : p_(painter), page_(page), newPage_(std::move(newPage)) {
    y_ = page_.top();
    pages_ = 1;
}

QString VoyagePages::dateTime(long long t) {
    return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString VoyagePages::date(long long t) { return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd")); }

QString VoyagePages::mediumName(const std::optional<int>& code) {
    static const char* names[] = {"LNG", "N2", "Ar", "O2", "CO2", "N2O", "User", "H2", "CNG", "LPG"};
    if (!code || *code < 0 || *code > 9) return QStringLiteral("-");
    return QString::fromUtf8(names[*code]);
}

std::vector<const VoyageTankReport*> VoyagePages::byShortestHolding(const std::vector<VoyageTankReport>& tanks) {
    std::vector<const VoyageTankReport*> out;
    for (const auto& t : tanks) out.push_back(&t);
    std::stable_sort(out.begin(), out.end(), [](const VoyageTankReport* a, const VoyageTankReport* b) {
        if (a->atEnd.ok() != b->atEnd.ok()) return a->atEnd.ok();
        if (a->atEnd.ok() && a->atEnd.days != b->atEnd.days) return a->atEnd.days < b->atEnd.days;
        return a->tank.boat_positio_no < b->tank.boat_positio_no;
    });
    return out;
}

void VoyagePages::setFont(double points, bool bold) {
    // Latin letters and digits from a Latin face, Han from the CJK one: text readers then get
    // every character back (the CJK face's Latin glyphs lose their text in the PDF).
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    f.setPointSizeF(points);
    f.setBold(bold);
    p_.setFont(f);
}

void VoyagePages::startPage() {
    if (fresh_) return;
    newPage_();
    ++pages_;
    y_ = page_.top();
    fresh_ = true;
}

void VoyagePages::ensure(double height) {
    if (y_ + height > page_.bottom()) startPage();
}

void VoyagePages::heading(const QString& text, double size) {
    setFont(size, true);
    const double h = QFontMetricsF(p_.font(), p_.device()).height();
    ensure(h * 1.6);
    p_.setPen(kInk);
    p_.drawText(QRectF(page_.left(), y_, page_.width(), h), Qt::AlignLeft | Qt::AlignVCenter, text);
    y_ += h * 1.4;
    fresh_ = false;
}

void VoyagePages::line(const QString& text, double size, bool bold) {
    setFont(size, bold);
    const double h = QFontMetricsF(p_.font(), p_.device()).height();
    ensure(h);
    p_.setPen(kInk);
    p_.drawText(QRectF(page_.left(), y_, page_.width(), h), Qt::AlignLeft | Qt::AlignVCenter, text);
    y_ += h * 1.15;
    fresh_ = false;
}

void VoyagePages::table(const std::vector<Column>& columns, const std::vector<std::vector<QString>>& rows) {
    setFont(8, false);
    const QFontMetricsF fm(p_.font(), p_.device());
    const double h = fm.height() * 1.25;
    auto drawRow = [&](const std::vector<QString>& cells, bool head) {
        setFont(8, head);
        double x = page_.left();
        p_.setPen(head ? kInk : kInk);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const double w = columns[c].width * page_.width();
            const QString t = c < cells.size() ? cells[c] : QString();
            p_.drawText(QRectF(x + 2, y_, w - 4, h), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetricsF(p_.font(), p_.device()).elidedText(t, Qt::ElideRight, w - 4));
            x += w;
        }
        y_ += h;
        p_.setPen(QPen(kRule, 0));
        p_.drawLine(QPointF(page_.left(), y_), QPointF(page_.right(), y_));
        fresh_ = false;
    };
    std::vector<QString> head;
    for (const auto& c : columns) head.push_back(c.title);
    ensure(h * 2);
    drawRow(head, true);
    for (const auto& r : rows) {
        if (y_ + h > page_.bottom()) {
            startPage();
            drawRow(head, true);
        }
        drawRow(r, false);
    }
    y_ += h * 0.6;
}

void VoyagePages::summary(const std::vector<const VoyageTankReport*>& tanks, long long from, long long to,
                          long long madeAt) {
    heading(tr("航次维持时间报告 Voyage holding-time report"), 16);
    line(tr("期间 Period: %1 – %2").arg(dateTime(from), dateTime(to)));
    line(tr("生成时间 Made: %1").arg(dateTime(madeAt)));
    std::size_t alarms = 0, confirmed = 0, ventings = 0;
    for (const auto* t : tanks) {
        alarms += t->alarms.size();
        ventings += t->ventings.size();
        for (const auto& a : t->alarms) confirmed += a.confirmation ? 1 : 0;
    }
    line(tr("罐箱 Tanks: %1    报警 Alarms: %2 (已确认 confirmed %3)    排放 Ventings: %4")
             .arg(tanks.size())
             .arg(alarms)
             .arg(confirmed)
             .arg(ventings));
    y_ += 8;
    std::vector<std::vector<QString>> rows;
    for (const auto* t : tanks) {
        rows.push_back({qs(t->tank.boat_positio_no), qs(t->tank.device_name), qs(t->tank.product_id),
                        mediumName(t->tank.media), t->tank.last_fill_time ? date(*t->tank.last_fill_time) : "-",
                        QString::number(t->holdingDaysLeft), predictionText(t->atEnd),
                        QString::number(t->alarms.size())});
    }
    table({{tr("箱位号 Pos."), 0.09},
           {tr("罐箱号 Tank"), 0.14},
           {tr("产品号 Product"), 0.14},
           {tr("介质 Medium"), 0.1},
           {tr("充装 Filled"), 0.1},
           {tr("剩余(天) Left"), 0.1},
           {tr("预计(天) Predicted"), 0.22},
           {tr("报警 Alarms"), 0.11}},
          rows);
}

void VoyagePages::tank(const VoyageTankReport& r) {
    startPage();
    heading(tr("罐箱 Tank %1 — 箱位号 Position %2").arg(qs(r.tank.device_name), qs(r.tank.boat_positio_no)),
            13);
    line(tr("产品号 Product id: %1    介质 Medium: %2    充装 Filled: %3")
             .arg(qs(r.tank.product_id), mediumName(r.tank.media),
                  r.tank.last_fill_time ? dateTime(*r.tank.last_fill_time) : QStringLiteral("-")));
    line(tr("罐箱剩余维持时间(天) Holding days left: %1    预计维持时间(天) Predicted: %2    读数 Readings: %3")
             .arg(r.holdingDaysLeft)
             .arg(predictionText(r.atEnd))
             .arg(r.readings));
    y_ += 6;
    chart(r);

    line(tr("每日预计维持时间 Predicted holding time at the end of each day"), 10, true);
    std::vector<std::vector<QString>> days;
    // Four days to a row keep a 40-day voyage on one part of the page.
    for (std::size_t i = 0; i < r.daily.size(); i += 4) {
        std::vector<QString> row;
        for (std::size_t k = i; k < std::min(i + 4, r.daily.size()); ++k) {
            row.push_back(date(r.daily[k].dayEnd - 1));
            row.push_back(predictionText(r.daily[k].prediction));
        }
        days.push_back(row);
    }
    std::vector<Column> dayCols;
    for (int k = 0; k < 4; ++k) {
        dayCols.push_back({tr("日期 Day"), 0.1});
        dayCols.push_back({tr("预计(天) Days"), 0.15});
    }
    table(dayCols, days);

    line(tr("报警 Alarms (%1)").arg(r.alarms.size()), 10, true);
    std::vector<std::vector<QString>> alarms;
    for (const auto& a : r.alarms) {
        const auto& c = a.confirmation;
        alarms.push_back({dateTime(a.start), quantityName(a.quantity), QString::number(a.code), number(a.value),
                          a.end ? dateTime(*a.end) : QStringLiteral("-"), c ? dateTime(c->time) : tr("未确认"),
                          c ? qs(c->os_user) : QString(), c ? qs(c->comment) : QString()});
    }
    table({{tr("开始 Start"), 0.155},
           {tr("量 Quantity"), 0.125},
           {tr("代码 Code"), 0.07},
           {tr("值 Value"), 0.07},
           {tr("结束 End"), 0.155},
           {tr("确认 Confirmed"), 0.155},
           {tr("操作员 By"), 0.1},
           {tr("备注 Comment"), 0.17}},
          alarms);

    if (!r.shelves.empty()) {
        line(tr("搁置 Shelves (%1)").arg(r.shelves.size()), 10, true);
        std::vector<std::vector<QString>> shelves;
        for (const auto& e : r.shelves) {
            shelves.push_back({dateTime(e.time), actionName(e.action), quantityName(e.quantity),
                               e.shelved_until ? dateTime(*e.shelved_until) : QStringLiteral("-"), qs(e.os_user),
                               qs(e.comment)});
        }
        table({{tr("时间 Time"), 0.16},
               {tr("动作 Action"), 0.16},
               {tr("量 Quantity"), 0.14},
               {tr("至 Until"), 0.16},
               {tr("操作员 Operator"), 0.14},
               {tr("备注 Comment"), 0.24}},
              shelves);
    }
    line(tr("排放 Ventings (%1)").arg(r.ventings.size()), 10, true);
    QStringList times;
    for (long long t : r.ventings) times << dateTime(t);
    if (!times.isEmpty()) {
        for (int i = 0; i < times.size(); i += 5) line(times.mid(i, 5).join(QStringLiteral("    ")), 8);
    }
}

void VoyagePages::chart(const VoyageTankReport& r) {
    const double h = page_.height() * 0.14;
    ensure(3 * h + 30);
    const auto [pl, ph] = thresholds(r.tank.pressure_alarm);
    const auto [tl, th] = thresholds(r.tank.temperature_alarm);
    const auto [ll, lh] = thresholds(r.tank.liquid_alarm);
    const QRectF area(page_.left(), y_, page_.width(), h);
    plot(area, r.pressure, tr("压力 Pressure (MPa)"), pl, ph, r.from, r.to, false);
    plot(area.translated(0, h + 6), r.temperature, tr("温度 Temperature (°C)"), tl, th, r.from, r.to, false);
    plot(area.translated(0, 2 * (h + 6)), r.level, tr("液位 Level (%)"), ll, lh, r.from, r.to, true);
    y_ += 3 * (h + 6) + 24;
    fresh_ = false;
}

void VoyagePages::plot(QRectF area, const Envelope& e, const QString& title, const QString& low, const QString& high,
                       long long from, long long to, bool timeAxis) {
    setFont(7, false);
    const QFontMetricsF fm(p_.font(), p_.device());
    const QRectF box(area.left() + fm.horizontalAdvance(QStringLiteral("-000.00")) + 6, area.top() + fm.height(),
                     area.width() - fm.horizontalAdvance(QStringLiteral("-000.00")) - 10, area.height() - fm.height() - 2);
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = 0; i < e.min.size(); ++i) {
        if (std::isfinite(e.min[i])) lo = std::min(lo, e.min[i]);
        if (std::isfinite(e.max[i])) hi = std::max(hi, e.max[i]);
    }
    const auto lowV = parseDouble(low.toStdString()), highV = parseDouble(high.toStdString());
    if (lowV) lo = std::min(lo, *lowV), hi = std::max(hi, *lowV);
    if (highV) lo = std::min(lo, *highV), hi = std::max(hi, *highV);
    if (!std::isfinite(lo)) lo = 0, hi = 1;
    if (hi - lo < 1e-9) lo -= 0.5, hi += 0.5;
    const double step = niceStep(hi - lo, 4);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    auto yOf = [&](double v) { return box.bottom() - (v - lo) / (hi - lo) * box.height(); };

    p_.setPen(kInk);
    p_.drawText(QRectF(box.left(), area.top(), box.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    p_.setPen(QPen(kRule, 0));
    p_.drawRect(box);
    for (int k = 0; lo + k * step <= hi + step / 2; ++k) {
        const double v = lo + k * step;
        const double y = yOf(v);
        p_.setPen(QPen(kRule, 0, Qt::DotLine));
        p_.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
        p_.setPen(kGrey);
        p_.drawText(QRectF(area.left(), y - fm.height() / 2, box.left() - area.left() - 4, fm.height()),
                    Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', decimals));
    }
    // Day lines, with dates under the last plot.
    const std::vector<long long> days = dayEnds(from, to);
    const double span = std::max<double>(static_cast<double>(to - from), 1);
    const std::size_t every = std::max<std::size_t>(1, days.size() / 10);
    for (std::size_t i = 0; i + 1 < days.size(); ++i) {
        const double x = box.left() + (days[i] - from) / span * box.width();
        p_.setPen(QPen(kRule, 0, Qt::DotLine));
        p_.drawLine(QPointF(x, box.top()), QPointF(x, box.bottom()));
        if (timeAxis && i % every == 0) {
            p_.setPen(kGrey);
            const QString t = QDateTime::fromSecsSinceEpoch(days[i]).toString(QStringLiteral("MM-dd"));
            p_.drawText(QRectF(x - 40, box.bottom() + 2, 80, fm.height()), Qt::AlignCenter, t);
        }
    }
    p_.setPen(QPen(kAlarm, 0, Qt::DashLine));
    for (const auto& v : {lowV, highV}) {
        if (v) p_.drawLine(QPointF(box.left(), yOf(*v)), QPointF(box.right(), yOf(*v)));
    }
    // The envelope: one vertical stroke per slot from its minimum to its maximum, joined.
    QPainterPath path;
    bool open = false;
    const double w = box.width() / std::max<std::size_t>(e.min.size(), 1);
    for (std::size_t i = 0; i < e.min.size(); ++i) {
        if (!std::isfinite(e.min[i])) {
            open = false;
            continue;
        }
        const double x = box.left() + (i + 0.5) * w;
        if (!open) path.moveTo(x, yOf(e.min[i]));
        else path.lineTo(x, yOf(e.min[i]));
        path.lineTo(x, yOf(e.max[i]));
        open = true;
    }
    p_.setPen(QPen(kSeries, 2));
    p_.drawPath(path);
}

}  // namespace tankgate::console

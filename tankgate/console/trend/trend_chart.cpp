#include "console/trend/trend_chart.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "console/look/display_rules.h"
#include "core/number_text.h"
#include "processing/holding_prediction.h"
#include "processing/series_reduction.h"

namespace tankgate::console {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDay = 86400;
// The plot areas of the three panes share these margins, so their time axes line up.
constexpr int kLeft = 64, kRight = 16, kTop = 28, kBottomLabels = 24, kBottom = 8;
// A view whose pixel columns span at least this long draws the hourly extremes.
constexpr double kSummaryColumn = 3600;

const QColor kBackground(0x0c, 0x13, 0x24);
const QColor kPlot(0x21, 0x2a, 0x3b);
const QColor kGrid(0x2c, 0x3a, 0x52);
const QColor kAxis(0x5a, 0x6b, 0x86);
const QColor kText(0xe6, 0xee, 0xf5);
const QColor kLowLine(0xf0, 0xb4, 0x29);
const QColor kHighLine(0xff, 0x6b, 0x6b);
const QColor kMark(0xff, 0x3b, 0x3b);

struct PaneLook {
    const char* title;
    const char* unit;
    QColor line;
};
const PaneLook kLook[TrendChart::kPanes] = {
    {QT_TRANSLATE_NOOP("tankgate::console::TrendChart", "液位 %"), "%", QColor(0x1d, 0xaa, 0xc8)},
    {QT_TRANSLATE_NOOP("tankgate::console::TrendChart", "压力 MPa"), "MPa", QColor(0x7b, 0xd8, 0x8f)},
    {QT_TRANSLATE_NOOP("tankgate::console::TrendChart", "温度 ℃"), "℃", QColor(0xf5, 0xa9, 0x7f)},
};

// The storage's abnormal rule: level and pressure normal at 0 and 4, temperature also at 132.
bool abnormal(int pane, int status) {
    if (status < 0) return false;
    if (status == 0 || status == 4) return false;
    return !(pane == TrendChart::Temperature && status == 132);
}

std::optional<std::pair<double, double>> alarmPair(const std::string& s) {
    const auto comma = s.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto high = highThreshold(s);
    if (!high) return std::nullopt;
    const auto low = parseDouble(s.substr(0, comma));  // not stod: the C locale's point always
    if (!low) return std::nullopt;
    return std::pair{*low, *high};
}

QString timeText(double t) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t)).toString("yyyy-MM-dd HH:mm:ss");
}

QString valueText(int pane, double v) {
    return std::isfinite(v) ? QString::number(v, 'f', pane == TrendChart::Pressure ? 2 : 1) + QStringLiteral(" ") +
                                  QString::fromUtf8(kLook[pane].unit)
                            : QStringLiteral("-");
}

// The index of the time in `ts` (ascending, not empty) nearest to t.
std::size_t nearest(const std::vector<double>& ts, double t) {
    std::size_t i = static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), t) - ts.begin());
    if (i == ts.size() || (i > 0 && t - ts[i - 1] < ts[i] - t)) --i;
    return i;
}

QFont pixelFont(int px, bool bold = false) {
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// What a pane draws from: a pyramid over the points and the abnormal readings (value NaN when
// not shown), in time order.
struct Source {
    MinMaxPyramid line;
    std::vector<double> markT, markV;
    std::vector<int> markStatus;
};

}  // namespace

struct TrendChart::PaneData {
    View* view = nullptr;
    Source raw, wide;
    bool hasWide = false, wideUsed = false;
    const std::vector<int>* status = nullptr;
    std::vector<double> v;  // the readings' values drawn: NaN where missing or a fault
    std::optional<std::pair<double, double>> alarm;
    ValueScale scale;
    ReducedSeries drawn;
    std::vector<std::pair<double, double>> marks;  // (time, value or NaN)
    std::optional<std::pair<double, double>> hover;  // the marked reading
    QString hoverText;
    QPixmap picture;  // everything but the hover marker, as last painted
    bool pictureValid = false;
};

// One pane: paints what its owner reduced; the mouse zooms, pans and hovers for the whole chart.
class TrendChart::View : public QWidget {
public:
    View(TrendChart& owner, int pane) : QWidget(&owner), owner_(owner), pane_(pane) {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumHeight(pane == Temperature ? 110 : 90);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        owner_.paintPane(pane_, p);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        owner_.redrawPane(pane_);
        if (pane_ == Temperature) owner_.layoutTimeLabels();
    }
    void wheelEvent(QWheelEvent* e) override {
        const double steps = e->angleDelta().y() / 120.0;
        if (steps != 0) owner_.zoom(std::pow(0.8, steps), owner_.timeAt(pane_, e->position()));
        e->accept();
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            dragFrom_ = e->pos();
            dragging_ = true;
            setCursor(Qt::ClosedHandCursor);
        }
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (dragging_) {
            const double dt = owner_.timeAt(pane_, dragFrom_) - owner_.timeAt(pane_, e->pos());
            dragFrom_ = e->pos();
            if (dt != 0) owner_.pan(dt);
        }
        owner_.hoverAt(pane_, e->pos());
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        dragging_ = false;
        unsetCursor();
        e->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        owner_.setPeriod(owner_.period());
        e->accept();
    }
    void leaveEvent(QEvent* e) override {
        owner_.hoverAt(pane_, QPointF(-1, -1));
        QWidget::leaveEvent(e);
    }

private:
    TrendChart& owner_;
    int pane_;
    QPoint dragFrom_;
    bool dragging_ = false;
};

QString TrendChart::paneTitle(int pane) { return tr(kLook[pane].title); }

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("趋势图"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(kLeft, 6, kRight, 6);
    const char* names[4] = {QT_TR_NOOP("24小时"), QT_TR_NOOP("7天"), QT_TR_NOOP("30天"), QT_TR_NOOP("全部")};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(tr(names[i]), bar);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setAccessibleName(tr("时段 ") + b->text());
        b->setStyleSheet(QStringLiteral(
            "QPushButton{color:#e6eef5;background:#212a3b;border:1px solid #2c3a52;border-radius:3px;"
            "padding:3px 12px;font-size:13px;}QPushButton:checked{background:#0b6f86;border-color:#1daac8;}"));
        group->addButton(b, i);
        barRow->addWidget(b);
        period_buttons[i] = b;
        connect(b, &QPushButton::clicked, this, [this, i] { setPeriod(static_cast<Period>(i)); });
    }
    barRow->addStretch(1);
    auto* hint = new QLabel(tr("滚轮缩放 · 拖动平移 · 双击复原"), bar);
    hint->setStyleSheet(QStringLiteral("color:#b8c0cc;font-size:12px;"));
    hint->setAccessibleName(hint->text());
    barRow->addWidget(hint);
    column->addWidget(bar);

    for (int p = 0; p < kPanes; ++p) {
        auto d = std::make_unique<PaneData>();
        d->view = new View(*this, p);
        d->view->setAccessibleName(paneTitle(p) + tr(" 趋势"));
        column->addWidget(d->view, p == Temperature ? 11 : 10);
        panes_.push_back(std::move(d));
    }
    period_buttons[0]->setChecked(true);
}

TrendChart::~TrendChart() = default;

std::optional<double> TrendChart::periodSpan(Period p) {
    switch (p) {
    case Period::Day: return kDay;
    case Period::Week: return 7 * kDay;
    case Period::Month: return 30 * kDay;
    case Period::All: break;
    }
    return std::nullopt;
}

void TrendChart::setData(TrendSeries series, const TrendGauge& gauge, double now, bool keepRange, double coversFrom) {
    series_ = std::move(series);
    now_ = now;
    coversFrom_ = coversFrom;
    gap_ = typicalGap(series_.t);
    const std::vector<double>* values[kPanes] = {&series_.percent, &series_.pressure, &series_.temperature};
    const std::vector<int>* statuses[kPanes] = {&series_.percent_status, &series_.pressure_status,
                                                &series_.temperature_status};
    const std::string* alarms[kPanes] = {&gauge.liquid_alarm, &gauge.pressure_alarm, &gauge.temperature_alarm};
    for (int p = 0; p < kPanes; ++p) {
        PaneData& d = *panes_[p];
        d.status = statuses[p];
        d.v.assign(values[p]->begin(), values[p]->end());
        Source& s = d.raw;
        s.markT.clear();
        s.markV.clear();
        s.markStatus.clear();
        for (std::size_t i = 0; i < d.v.size(); ++i) {
            const int st = (*statuses[p])[i];
            // A fault status's reading is not shown (display rules): no line through it.
            if (st >= 0 && is_error_code(Value(st))) d.v[i] = kNaN;
            if (abnormal(p, st)) {
                s.markT.push_back(series_.t[i]);
                s.markV.push_back(d.v[i]);
                s.markStatus.push_back(st);
            }
        }
        s.line = MinMaxPyramid(series_.t, d.v, gap_);
        d.alarm = alarmPair(*alarms[p]);
    }
    if (keepRange && t1_ > t0_) setRange(t0_, t1_);
    else setPeriod(period_);
}

void TrendChart::setSummary(TrendSummary summary) {
    summary_ = std::move(summary);
    const TrendExtremes* q[kPanes] = {&summary_->percent, &summary_->pressure, &summary_->temperature};
    for (int p = 0; p < kPanes; ++p) {
        PaneData& d = *panes_[p];
        // Points of neighbouring hours lie up to two hours apart: an empty hour between breaks.
        d.wide.line = MinMaxPyramid(q[p]->t, q[p]->v, 2 * kSummaryColumn + gap_);
        d.wide.markT = q[p]->bad_t;
        d.wide.markV = q[p]->bad_v;
        d.wide.markStatus = q[p]->bad_status;
        d.hasWide = true;
    }
    if (t1_ > t0_) setRange(t0_, t1_);
}

void TrendChart::setPeriod(Period p) {
    period_ = p;
    period_buttons[static_cast<int>(p)]->setChecked(true);
    switch (p) {
    case Period::Day:
    case Period::Week:
    case Period::Month: setRange(now_ - *periodSpan(p), now_); break;
    case Period::All: {
        double first = series_.t.empty() ? now_ - kDay : series_.t.front();
        double last = series_.t.empty() ? now_ : std::max(now_, series_.t.back());
        // Before the whole history is read, the hourly extremes know where it starts.
        for (const auto& d : panes_)
            if (d->hasWide && !d->wide.line.times().empty()) {
                first = std::min(first, d->wide.line.times().front());
                last = std::max(last, d->wide.line.times().back());
            }
        setRange(first, last > first ? last : first + 3600);
        break;
    }
    }
}

void TrendChart::setRange(double t0, double t1) {
    if (!(t1 > t0)) return;
    // No closer than ten minutes across.
    if (t1 - t0 < 600) {
        const double c = (t0 + t1) / 2;
        t0 = c - 300;
        t1 = c + 300;
    }
    t0_ = t0;
    t1_ = t1;
    redraw();
}

void TrendChart::zoom(double factor, double centre) {
    if (!std::isfinite(centre)) centre = (t0_ + t1_) / 2;
    setRange(centre - (centre - t0_) * factor, centre + (t1_ - centre) * factor);
}

void TrendChart::pan(double seconds) { setRange(t0_ + seconds, t1_ + seconds); }

void TrendChart::redraw() {
    for (int p = 0; p < kPanes; ++p) redrawPane(p);
    layoutTimeLabels();
}

QRectF TrendChart::plotArea(int p) const {
    const QWidget* v = panes_[p]->view;
    const int bottom = p == Temperature ? kBottomLabels : kBottom;
    return QRectF(kLeft, kTop, std::max(10, v->width() - kLeft - kRight), std::max(10, v->height() - kTop - bottom));
}

QPointF TrendChart::position(int p, double t, double v) const {
    const QRectF a = plotArea(p);
    const ValueScale& s = panes_[p]->scale;
    return {a.left() + (t - t0_) / (t1_ - t0_) * a.width(), a.bottom() - (v - s.low) / (s.high - s.low) * a.height()};
}

void TrendChart::redrawPane(int p) {
    if (p >= static_cast<int>(panes_.size()) || !(t1_ > t0_)) return;
    PaneData& d = *panes_[p];
    const QRectF area = plotArea(p);
    const int width = std::max(10, static_cast<int>(area.width()));
    // The hourly extremes where a column spans an hour, unless the readings read cover the view
    // and the extremes do not (an older history not yet summarised).
    const bool wideEnough = (t1_ - t0_) / width >= kSummaryColumn;
    const bool readingsCover = coversFrom_ <= t0_;
    const bool summaryCovers = summary_ && summary_->complete_from <= t0_;
    d.wideUsed = d.hasWide && wideEnough && (summaryCovers || !readingsCover);
    const Source& src = d.wideUsed ? d.wide : d.raw;
    d.drawn = src.line.reduce(t0_, t1_, static_cast<std::size_t>(width));

    // The value axis: the drawn readings and the thresholds, with a little room, on round ticks.
    double lo = d.drawn.runs.empty() ? 0 : d.drawn.low, hi = d.drawn.runs.empty() ? 1 : d.drawn.high;
    if (d.alarm) {
        lo = std::min(lo, d.alarm->first);
        hi = std::max(hi, d.alarm->second);
    }
    if (hi - lo < 1e-6) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double pad = (hi - lo) * 0.04;
    d.scale = niceScale(lo - pad, hi + pad, std::clamp(static_cast<int>(area.height() / 22), 3, 8));

    // Abnormal readings: at most one mark per pixel column.
    d.marks.clear();
    auto first = std::lower_bound(src.markT.begin(), src.markT.end(), t0_);
    long lastCol = -1;
    const double colWidth = (t1_ - t0_) / width;
    for (auto it = first; it != src.markT.end() && *it <= t1_; ++it) {
        const long col = static_cast<long>((*it - t0_) / colWidth);
        if (col == lastCol) continue;
        lastCol = col;
        d.marks.emplace_back(*it, src.markV[static_cast<std::size_t>(it - src.markT.begin())]);
    }
    d.hover.reset();
    d.pictureValid = false;
    d.view->update();
}

void TrendChart::layoutTimeLabels() {
    const QRectF area = plotArea(Temperature);
    const QFontMetrics fm(pixelFont(11));
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00-00 00:00")) + 24;
    ticks_ = console::timeTicks(t0_, t1_, std::max(2, static_cast<int>(area.width() / labelWidth)));
    labels_.clear();
    const int viewWidth = panes_[Temperature]->view->width();
    int lastRight = -1000;
    for (double t : ticks_.at) {
        const QString text = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t)).toString(ticks_.format);
        const int w = fm.horizontalAdvance(text);
        const double x = area.left() + (t - t0_) / (t1_ - t0_) * area.width();
        // Centred under the tick, moved inwards at the ends so that no label is cut.
        int left = std::clamp(static_cast<int>(std::lround(x - w / 2.0)), 2, std::max(2, viewWidth - w - 2));
        if (left < lastRight + 8) continue;
        labels_.emplace_back(text, QRect(left, static_cast<int>(area.bottom()) + 4, w, fm.height()));
        lastRight = left + w;
    }
    for (auto& d : panes_) {
        d->pictureValid = false;
        d->view->update();
    }
}

void TrendChart::paintPane(int p, QPainter& out) {
    PaneData& d = *panes_[p];
    QWidget* v = d.view;
    const qreal dpr = v->devicePixelRatioF();
    if (!d.pictureValid || d.picture.size() != v->size() * dpr) {
        d.picture = QPixmap(v->size() * dpr);
        d.picture.setDevicePixelRatio(dpr);
        QPainter g(&d.picture);
        const QRectF area = plotArea(p);
        g.fillRect(QRectF(QPointF(0, 0), v->size()), kBackground);
        g.fillRect(area, kPlot);
        g.setFont(pixelFont(13, true));
        g.setPen(kText);
        g.drawText(QRectF(kLeft, 5, area.width(), kTop - 6), Qt::AlignLeft | Qt::AlignVCenter,
                   paneTitle(p));

        // Grid and value labels.
        g.setFont(pixelFont(11));
        const QFontMetrics fm(g.font());
        for (double tick : d.scale.ticks) {
            const double y = position(p, t0_, tick).y();
            g.setPen(QPen(kGrid, 1));
            g.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            g.setPen(kText);
            g.drawText(QRectF(0, y - fm.height() / 2.0, kLeft - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                       d.scale.label(tick));
        }
        g.setPen(QPen(kGrid, 1));
        for (double t : ticks_.at) {
            const double x = position(p, t, 0).x();
            g.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        }
        if (p == Temperature) {
            g.setPen(kText);
            for (const auto& [text, rect] : labels_) g.drawText(rect, Qt::AlignCenter, text);
        }
        g.setPen(QPen(kAxis, 1));
        g.drawLine(area.bottomLeft(), area.bottomRight());
        g.drawLine(area.topLeft(), area.bottomLeft());

        g.save();
        g.setClipRect(area);
        g.setRenderHint(QPainter::Antialiasing, true);
        if (d.alarm) {
            for (const auto& [value, colour] : {std::pair{d.alarm->first, kLowLine}, std::pair{d.alarm->second, kHighLine}}) {
                QPen pen(colour, 1.2, Qt::DashLine);
                g.setPen(pen);
                const double y = position(p, t0_, value).y();
                g.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            }
        }
        // A cosmetic pen of one pixel: drawn straight, without the stroker of wider pens.
        QPen line(kLook[p].line, 1);
        line.setCosmetic(true);
        g.setPen(line);
        QPolygonF poly;
        for (const SeriesRun& run : d.drawn.runs) {
            poly.clear();
            poly.reserve(static_cast<int>(run.size()));
            for (const SeriesPoint& sp : run) poly.append(position(p, sp.t, sp.v));
            if (poly.size() == 1) g.drawPoint(poly.front());
            else g.drawPolyline(poly);
        }
        g.setPen(Qt::NoPen);
        g.setBrush(kMark);
        for (const auto& [t, value] : d.marks) {
            // A reading that is not shown sits on the lower edge.
            const QPointF at = std::isfinite(value) ? position(p, t, value) : QPointF(position(p, t, 0).x(), area.bottom() - 3);
            g.drawEllipse(at, 3, 3);
        }
        g.restore();
        d.pictureValid = true;
    }
    out.drawPixmap(0, 0, d.picture);

    if (const auto m = hoverMarker(p)) {
        out.setRenderHint(QPainter::Antialiasing, true);
        const QRectF area = plotArea(p);
        out.setPen(QPen(QColor(0xb8, 0xc0, 0xcc), 1, Qt::DotLine));
        out.drawLine(QPointF(m->x(), area.top()), QPointF(m->x(), area.bottom()));
        out.setPen(QPen(Qt::white, 2));
        out.setBrush(kLook[p].line);
        out.drawEllipse(*m, 4.5, 4.5);
        const QRect box = hoverBox(p);
        out.setPen(QPen(kAxis, 1));
        out.setBrush(QColor(0x0c, 0x13, 0x24, 235));
        out.drawRoundedRect(box, 3, 3);
        out.setPen(Qt::white);
        out.setFont(pixelFont(12));
        out.drawText(box, Qt::AlignCenter, d.hoverText);
    }
}

double TrendChart::timeAt(int p, QPointF pos) const {
    const QRectF area = plotArea(p);
    if (area.width() <= 0) return (t0_ + t1_) / 2;
    return t0_ + (pos.x() - area.left()) / area.width() * (t1_ - t0_);
}

QString TrendChart::hoverText(int p, double t) const {
    const PaneData& d = *panes_[p];
    if (d.wideUsed || series_.t.empty()) {
        // The nearest hourly extreme drawn.
        const auto& ts = d.wide.line.times();
        if (!d.wideUsed || ts.empty()) return QString();
        const std::size_t i = nearest(ts, t);
        if (std::fabs(ts[i] - t) > 2 * kSummaryColumn) return QString();
        return timeText(ts[i]) + QStringLiteral("  ") + valueText(p, d.wide.line.values()[i]);
    }
    const std::size_t i = nearest(series_.t, t);
    // Beyond a gap from the pointer there is no reading to show.
    if (gap_ > 0 && std::fabs(series_.t[i] - t) > gap_) return QString();
    QString text = timeText(series_.t[i]) + QStringLiteral("  ") + valueText(p, d.v[i]);
    if (abnormal(p, (*d.status)[i])) text += tr("  异常(") + QString::number((*d.status)[i]) + ")";
    return text;
}

void TrendChart::hoverAt(int p, QPointF pos) {
    for (int q = 0; q < kPanes; ++q) {
        PaneData& d = *panes_[q];
        const auto before = d.hover;
        d.hover.reset();
        d.hoverText.clear();
        if (q == p && plotArea(q).contains(pos)) {
            const double t = timeAt(q, pos);
            d.hoverText = hoverText(q, t);
            if (!d.hoverText.isEmpty()) {
                // The marked reading: the one the text names.
                double rt = t, rv = kNaN;
                if (d.wideUsed) {
                    const std::size_t i = nearest(d.wide.line.times(), t);
                    rt = d.wide.line.times()[i];
                    rv = d.wide.line.values()[i];
                } else {
                    const std::size_t i = nearest(series_.t, t);
                    rt = series_.t[i];
                    rv = d.v[i];
                }
                d.hover = std::pair{rt, rv};
                d.view->setToolTip(d.hoverText);
            }
        }
        if (d.hover != before || q == p) d.view->update();
    }
}

std::optional<QPointF> TrendChart::hoverMarker(int p) const {
    const PaneData& d = *panes_[p];
    if (!d.hover) return std::nullopt;
    const QRectF area = plotArea(p);
    if (!std::isfinite(d.hover->second)) return QPointF(position(p, d.hover->first, 0).x(), area.bottom() - 3);
    return position(p, d.hover->first, d.hover->second);
}

QRect TrendChart::hoverBox(int p) const {
    const auto m = hoverMarker(p);
    if (!m) return {};
    const QFontMetrics fm(pixelFont(12));
    const QSize size(fm.horizontalAdvance(panes_[p]->hoverText) + 14, fm.height() + 8);
    const QRectF area = plotArea(p);
    // Beside the point: to its right and above it, else to its left, else below.
    double x = m->x() + 10, y = m->y() - size.height() - 6;
    if (x + size.width() > area.right() - 2) x = m->x() - 10 - size.width();
    if (y < area.top() + 2) y = m->y() + 8;
    if (y + size.height() > area.bottom() - 2) y = area.bottom() - 2 - size.height();
    x = std::max(x, area.left() + 2);
    return QRect(static_cast<int>(x), static_cast<int>(y), size.width(), size.height());
}

std::vector<std::pair<QString, QRect>> TrendChart::timeLabels() const { return labels_; }
int TrendChart::drawnPoints(int p) const { return static_cast<int>(panes_[p]->drawn.points()); }
int TrendChart::runCount(int p) const { return static_cast<int>(panes_[p]->drawn.runs.size()); }
int TrendChart::markCount(int p) const { return static_cast<int>(panes_[p]->marks.size()); }
bool TrendChart::fromSummary(int p) const { return panes_[p]->wideUsed; }
std::optional<double> TrendChart::thresholdLine(int p, bool high) const {
    const PaneData& d = *panes_[p];
    if (!d.alarm) return std::nullopt;
    return high ? d.alarm->second : d.alarm->first;
}
std::pair<double, double> TrendChart::valueRange(int p) const { return {panes_[p]->scale.low, panes_[p]->scale.high}; }
const ValueScale& TrendChart::valueScale(int p) const { return panes_[p]->scale; }
QWidget* TrendChart::view(int p) const { return panes_[p]->view; }

}  // namespace tankgate::console

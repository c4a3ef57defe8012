#include "console/trend/trend_chart.h"

#include <QButtonGroup>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "console/look/display_rules.h"
#include "core/number_text.h"
#include "processing/holding_prediction.h"
#include "processing/series_reduction.h"

using namespace QtCharts;

namespace tankgate::console {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDay = 86400;
// The plot areas of the three panes share these margins, so their time axes line up.
constexpr int kLeft = 78, kRight = 24, kTop = 30, kBottomLabels = 34, kBottom = 8;

const QColor kBackground(0x0c, 0x13, 0x24);
const QColor kPlot(0x21, 0x2a, 0x3b);
const QColor kGrid(0x2c, 0x3a, 0x52);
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
    {"液位 %", "%", QColor(0x1d, 0xaa, 0xc8)},
    {"压力 MPa", "MPa", QColor(0x7b, 0xd8, 0x8f)},
    {"温度 ℃", "℃", QColor(0xf5, 0xa9, 0x7f)},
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

}  // namespace

struct TrendChart::PaneData {
    View* view = nullptr;
    QChart* chart = nullptr;
    QDateTimeAxis* x = nullptr;
    QValueAxis* y = nullptr;
    std::vector<QLineSeries*> runs;  // a pool: one series per unbroken run
    QLineSeries* low = nullptr;
    QLineSeries* high = nullptr;
    QScatterSeries* marks = nullptr;
    QGraphicsSimpleTextItem* callout = nullptr;
    std::vector<double> v;               // the values drawn: NaN where missing or a fault
    std::vector<std::size_t> abnormal;   // indices of abnormal readings
    const std::vector<int>* status = nullptr;
    std::optional<std::pair<double, double>> alarm;
    double yLow = 0, yHigh = 1;
    int drawn = 0, runsUsed = 0, marksDrawn = 0;
};

// The chart view of one pane: the mouse zooms, pans and hovers for the whole chart.
class TrendChart::View : public QChartView {
public:
    View(TrendChart& owner, int pane, QChart* chart) : QChartView(chart), owner_(owner), pane_(pane) {
        setMouseTracking(true);
        setRenderHint(QPainter::Antialiasing, true);
        setFrameShape(QFrame::NoFrame);
        setBackgroundBrush(kBackground);
        setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
        setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::DontAdjustForAntialiasing);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QChartView::resizeEvent(e);
        const int bottom = pane_ == Temperature ? kBottomLabels : kBottom;
        chart()->setPlotArea(QRectF(kLeft, kTop, std::max(10, width() - kLeft - kRight),
                                    std::max(10, height() - kTop - bottom)));
        owner_.redrawPane(pane_);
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
        owner_.showHover(pane_, e->pos());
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
        owner_.showHover(pane_, QPointF(-1, -1));
        QChartView::leaveEvent(e);
    }

private:
    TrendChart& owner_;
    int pane_;
    QPoint dragFrom_;
    bool dragging_ = false;
};

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("趋势图"));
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
    const char* names[4] = {"24小时", "7天", "30天", "全部"};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(QString::fromUtf8(names[i]), bar);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setAccessibleName(QStringLiteral("时段 ") + b->text());
        b->setStyleSheet(QStringLiteral(
            "QPushButton{color:#e6eef5;background:#212a3b;border:1px solid #2c3a52;border-radius:3px;"
            "padding:3px 12px;font-size:13px;}QPushButton:checked{background:#0b6f86;border-color:#1daac8;}"));
        group->addButton(b, i);
        barRow->addWidget(b);
        period_buttons[i] = b;
        connect(b, &QPushButton::clicked, this, [this, i] { setPeriod(static_cast<Period>(i)); });
    }
    barRow->addStretch(1);
    auto* hint = new QLabel(QStringLiteral("滚轮缩放 · 拖动平移 · 双击复原"), bar);
    hint->setStyleSheet(QStringLiteral("color:#b8c0cc;font-size:12px;"));
    hint->setAccessibleName(hint->text());
    barRow->addWidget(hint);
    column->addWidget(bar);

    for (int p = 0; p < kPanes; ++p) {
        buildPane(p);
        column->addWidget(panes_[p]->view, p == Temperature ? 11 : 10);
    }
    period_buttons[0]->setChecked(true);
}

TrendChart::~TrendChart() = default;

void TrendChart::buildPane(int p) {
    auto d = std::make_unique<PaneData>();
    const PaneLook& look = kLook[p];
    d->chart = new QChart;
    d->chart->setBackgroundBrush(kBackground);
    d->chart->setBackgroundRoundness(0);
    d->chart->setPlotAreaBackgroundBrush(kPlot);
    d->chart->setPlotAreaBackgroundVisible(true);
    d->chart->setMargins(QMargins(0, 0, 0, 0));
    d->chart->legend()->setVisible(false);
    d->chart->setAnimationOptions(QChart::NoAnimation);
    d->chart->setDropShadowEnabled(false);

    d->x = new QDateTimeAxis;
    d->y = new QValueAxis;
    for (QAbstractAxis* a : {static_cast<QAbstractAxis*>(d->x), static_cast<QAbstractAxis*>(d->y)}) {
        a->setLabelsColor(kText);
        a->setGridLineColor(kGrid);
        a->setLinePenColor(kGrid);
        QFont f = a->labelsFont();
        f.setPixelSize(11);
        a->setLabelsFont(f);
    }
    d->x->setLabelsVisible(p == Temperature);
    d->x->setTickCount(7);
    d->y->setTickCount(5);
    d->y->setLabelFormat("%.2f");
    d->chart->addAxis(d->x, Qt::AlignBottom);
    d->chart->addAxis(d->y, Qt::AlignLeft);

    // The pane's name in its top left corner.
    auto* title = new QGraphicsSimpleTextItem(QString::fromUtf8(look.title), d->chart);
    title->setBrush(kText);
    QFont tf = title->font();
    tf.setPixelSize(13);
    tf.setBold(true);
    title->setFont(tf);
    title->setPos(kLeft, 7);

    auto attach = [&](QXYSeries* s) {
        d->chart->addSeries(s);
        s->attachAxis(d->x);
        s->attachAxis(d->y);
        s->setUseOpenGL(false);
    };
    auto thresholdSeries = [&](const QColor& c, const char* name) {
        auto* s = new QLineSeries;
        s->setName(QString::fromUtf8(name));
        QPen pen(c);
        pen.setWidthF(1.2);
        pen.setStyle(Qt::DashLine);
        s->setPen(pen);
        attach(s);
        return s;
    };
    d->low = thresholdSeries(kLowLine, "低报警");
    d->high = thresholdSeries(kHighLine, "高报警");
    d->marks = new QScatterSeries;
    d->marks->setName(QStringLiteral("异常"));
    d->marks->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    d->marks->setMarkerSize(6);
    d->marks->setColor(kMark);
    d->marks->setBorderColor(kMark);
    attach(d->marks);

    d->callout = new QGraphicsSimpleTextItem(d->chart);
    d->callout->setBrush(Qt::white);
    d->callout->setZValue(10);
    QFont cf = d->callout->font();
    cf.setPixelSize(12);
    d->callout->setFont(cf);
    d->callout->hide();

    d->view = new View(*this, p, d->chart);
    d->view->setAccessibleName(QString::fromUtf8(look.title) + QStringLiteral(" 趋势"));
    d->view->setMinimumHeight(120);
    panes_.push_back(std::move(d));
}

std::optional<double> TrendChart::periodSpan(Period p) {
    switch (p) {
    case Period::Day: return kDay;
    case Period::Week: return 7 * kDay;
    case Period::Month: return 30 * kDay;
    case Period::All: break;
    }
    return std::nullopt;
}

void TrendChart::setData(TrendSeries series, const TrendGauge& gauge, double now, bool keepRange) {
    series_ = std::move(series);
    now_ = now;
    gap_ = typicalGap(series_.t);
    const std::vector<double>* values[kPanes] = {&series_.percent, &series_.pressure, &series_.temperature};
    const std::vector<int>* statuses[kPanes] = {&series_.percent_status, &series_.pressure_status,
                                                &series_.temperature_status};
    const std::string* alarms[kPanes] = {&gauge.liquid_alarm, &gauge.pressure_alarm, &gauge.temperature_alarm};
    for (int p = 0; p < kPanes; ++p) {
        PaneData& d = *panes_[p];
        d.status = statuses[p];
        d.v.assign(values[p]->begin(), values[p]->end());
        d.abnormal.clear();
        for (std::size_t i = 0; i < d.v.size(); ++i) {
            const int st = (*statuses[p])[i];
            // A fault status's reading is not shown (display rules): no line through it.
            if (st >= 0 && is_error_code(Value(st))) d.v[i] = kNaN;
            if (abnormal(p, st)) d.abnormal.push_back(i);
        }
        d.alarm = alarmPair(*alarms[p]);
        d.y->setLabelFormat(p == Pressure ? "%.2f" : "%.1f");
    }
    if (keepRange && t1_ > t0_) setRange(t0_, t1_);
    else setPeriod(period_);
}

void TrendChart::setPeriod(Period p) {
    period_ = p;
    period_buttons[static_cast<int>(p)]->setChecked(true);
    switch (p) {
    case Period::Day:
    case Period::Week:
    case Period::Month: setRange(now_ - *periodSpan(p), now_); break;
    case Period::All: {
        const double first = series_.t.empty() ? now_ - kDay : series_.t.front();
        const double last = series_.t.empty() ? now_ : std::max(now_, series_.t.back());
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
    // The lines are emptied before the time axis moves: a series recomputes its whole path at
    // every change of its axes, so moving the axis under the old points would cost a second pass.
    for (auto& d : panes_)
        for (QLineSeries* s : d->runs) s->clear();
    const double span = t1_ - t0_;
    const QString format = span <= 90 * kDay ? "MM-dd HH:mm" : "yyyy-MM-dd";
    for (auto& d : panes_) {
        if (d->x->format() != format) d->x->setFormat(format);
        d->x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t0_ * 1000)),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t1_ * 1000)));
    }
    for (int p = 0; p < kPanes; ++p) redrawPane(p);
}

void TrendChart::redrawPane(int p) {
    if (p >= static_cast<int>(panes_.size())) return;
    PaneData& d = *panes_[p];
    const int width = std::max(10, static_cast<int>(d.chart->plotArea().width()));
    const ReducedSeries r = reduceMinMax(series_.t, d.v, t0_, t1_, static_cast<std::size_t>(width), gap_);

    // One series per run, from the pool; the rest emptied.
    while (d.runs.size() < r.runs.size()) {
        auto* s = new QLineSeries;
        // A cosmetic pen of one pixel: lines drawn straight, without the stroker of wider pens.
        QPen pen(kLook[p].line);
        pen.setWidth(1);
        pen.setCosmetic(true);
        s->setPen(pen);
        d.chart->addSeries(s);
        s->attachAxis(d.x);
        s->attachAxis(d.y);
        d.runs.push_back(s);
    }
    d.drawn = 0;
    for (std::size_t i = 0; i < d.runs.size(); ++i) {
        QVector<QPointF> pts;
        if (i < r.runs.size()) {
            pts.reserve(static_cast<int>(r.runs[i].size()));
            for (const SeriesPoint& sp : r.runs[i]) pts.append(QPointF(sp.t * 1000, sp.v));
        }
        d.drawn += pts.size();
        d.runs[i]->replace(pts);
    }
    d.runsUsed = static_cast<int>(r.runs.size());

    // The value axis: the drawn readings and the thresholds, with a little room.
    double lo = r.runs.empty() ? 0 : r.low, hi = r.runs.empty() ? 1 : r.high;
    if (d.alarm) {
        lo = std::min(lo, d.alarm->first);
        hi = std::max(hi, d.alarm->second);
    }
    if (hi - lo < 1e-6) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double pad = (hi - lo) * 0.06;
    d.yLow = lo - pad;
    d.yHigh = hi + pad;
    d.y->setRange(d.yLow, d.yHigh);

    const double x0 = t0_ * 1000, x1 = t1_ * 1000;
    if (d.alarm) {
        d.low->replace(QVector<QPointF>{{x0, d.alarm->first}, {x1, d.alarm->first}});
        d.high->replace(QVector<QPointF>{{x0, d.alarm->second}, {x1, d.alarm->second}});
    } else {
        d.low->clear();
        d.high->clear();
    }

    // Abnormal readings: at most one mark per pixel column; a reading that is not shown sits on
    // the pane's lower edge.
    QVector<QPointF> marks;
    const auto tb = series_.t.begin();
    auto first = std::lower_bound(d.abnormal.begin(), d.abnormal.end(), t0_,
                                  [&](std::size_t i, double t) { return tb[static_cast<std::ptrdiff_t>(i)] < t; });
    long lastCol = -1;
    const double colWidth = (t1_ - t0_) / width;
    for (auto it = first; it != d.abnormal.end() && series_.t[*it] <= t1_; ++it) {
        const long col = static_cast<long>((series_.t[*it] - t0_) / colWidth);
        if (col == lastCol) continue;
        lastCol = col;
        const double v = d.v[*it];
        marks.append(QPointF(series_.t[*it] * 1000, std::isfinite(v) ? v : d.yLow));
    }
    d.marks->replace(marks);
    d.marksDrawn = marks.size();
}

double TrendChart::timeAt(int p, QPointF viewPos) const {
    const PaneData& d = *panes_[p];
    const QPointF inChart = d.chart->mapFromScene(d.view->mapToScene(viewPos.toPoint()));
    const QRectF area = d.chart->plotArea();
    if (area.width() <= 0) return (t0_ + t1_) / 2;
    return t0_ + (inChart.x() - area.left()) / area.width() * (t1_ - t0_);
}

QString TrendChart::hoverText(int p, double t) const {
    if (series_.t.empty()) return QString();
    const PaneData& d = *panes_[p];
    auto it = std::lower_bound(series_.t.begin(), series_.t.end(), t);
    std::size_t i = static_cast<std::size_t>(it - series_.t.begin());
    if (i == series_.t.size() || (i > 0 && t - series_.t[i - 1] < series_.t[i] - t)) --i;
    // Beyond a gap from the pointer there is no reading to show.
    if (gap_ > 0 && std::fabs(series_.t[i] - t) > gap_) return QString();
    const double v = d.v[i];
    QString text = timeText(series_.t[i]) + QStringLiteral("  ");
    text += std::isfinite(v) ? QString::number(v, 'f', p == Pressure ? 2 : 1) + QStringLiteral(" ") +
                                   QString::fromUtf8(kLook[p].unit)
                             : QStringLiteral("-");
    if (abnormal(p, (*d.status)[i])) text += QStringLiteral("  异常(") + QString::number((*d.status)[i]) + ")";
    return text;
}

void TrendChart::showHover(int p, QPointF viewPos) {
    for (int q = 0; q < kPanes; ++q) {
        PaneData& d = *panes_[q];
        const QPointF inChart = d.chart->mapFromScene(d.view->mapToScene(viewPos.toPoint()));
        const bool inside = q == p && d.chart->plotArea().contains(inChart);
        const QString text = inside ? hoverText(p, timeAt(p, viewPos)) : QString();
        if (text.isEmpty()) {
            d.callout->hide();
            continue;
        }
        d.callout->setText(text);
        const QRectF area = d.chart->plotArea();
        const double w = d.callout->boundingRect().width();
        d.callout->setPos(std::min(inChart.x() + 12, area.right() - w - 4), area.top() + 4);
        d.callout->show();
        d.view->setToolTip(text);
    }
}

int TrendChart::drawnPoints(int p) const { return panes_[p]->drawn; }
int TrendChart::runCount(int p) const { return panes_[p]->runsUsed; }
int TrendChart::markCount(int p) const { return panes_[p]->marksDrawn; }
std::optional<double> TrendChart::thresholdLine(int p, bool high) const {
    const PaneData& d = *panes_[p];
    const QLineSeries* s = high ? d.high : d.low;
    if (s->count() == 0) return std::nullopt;
    return s->at(0).y();
}
std::pair<double, double> TrendChart::valueRange(int p) const { return {panes_[p]->yLow, panes_[p]->yHigh}; }
QChartView* TrendChart::view(int p) const { return panes_[p]->view; }

}  // namespace tankgate::console

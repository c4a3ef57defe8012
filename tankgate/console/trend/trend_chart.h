// TrendChart: one gauge's level, pressure and temperature over time, in three panes that share
// one time axis. The gauge's alarm thresholds are drawn as dashed lines and abnormal readings as
// red marks; readings further apart than a gap break the line. Periods 24 h / 7 d / 30 d / all;
// the mouse wheel zooms around the pointer, dragging pans, a double click returns to the period,
// and the pointer shows the nearest reading's time and value. What is drawn is reduced to the
// lowest and highest reading of each pixel column (processing/series_reduction), so two years of
// readings draw as fast as a day.
#pragma once

#include <QChartView>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "storage/trend_query.h"

QT_CHARTS_BEGIN_NAMESPACE
class QChart;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
QT_CHARTS_END_NAMESPACE

class QGraphicsSimpleTextItem;
class QLabel;

namespace tankgate::console {

class TrendChart : public QWidget {
    Q_OBJECT
public:
    enum class Period { Day, Week, Month, All };
    enum Pane { Level = 0, Pressure = 1, Temperature = 2 };
    static constexpr int kPanes = 3;

    explicit TrendChart(QWidget* parent = nullptr);
    ~TrendChart() override;

    // The readings to show, the gauge's alarm settings and the console's now (the periods end
    // there). Shows the period last chosen (24 h at first), or with `keepRange` the range shown.
    void setData(TrendSeries series, const TrendGauge& gauge, double now, bool keepRange = false);
    // The seconds a period spans before now (the whole history: none).
    static std::optional<double> periodSpan(Period p);
    void setPeriod(Period p);
    Period period() const { return period_; }
    // The time range shown, in seconds since the epoch; redraws every pane.
    void setRange(double t0, double t1);
    std::pair<double, double> range() const { return {t0_, t1_}; }
    // Zooms by `factor` (below 1: in) keeping the time `centre` where it is.
    void zoom(double factor, double centre);
    // Moves the range by `seconds` (positive: later).
    void pan(double seconds);

    // What a pane draws, for tests and the benchmark.
    int drawnPoints(int pane) const;
    int runCount(int pane) const;
    int markCount(int pane) const;
    std::optional<double> thresholdLine(int pane, bool high) const;
    std::pair<double, double> valueRange(int pane) const;
    // The text the pointer shows at time `t` in a pane: local time, value and unit, and "异常"
    // for an abnormal reading; empty without readings.
    QString hoverText(int pane, double t) const;
    QtCharts::QChartView* view(int pane) const;

    std::array<QPushButton*, 4> period_buttons{};

private:
    struct PaneData;
    class View;
    void buildPane(int pane);
    void redraw();
    void redrawPane(int pane);
    void showHover(int pane, QPointF viewPos);
    double timeAt(int pane, QPointF viewPos) const;

    std::vector<std::unique_ptr<PaneData>> panes_;
    TrendSeries series_;
    double gap_ = 0;
    double now_ = 0;
    double t0_ = 0, t1_ = 0;
    Period period_ = Period::Day;
};

}  // namespace tankgate::console

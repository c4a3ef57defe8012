// TrendChart: one gauge's level, pressure and temperature over time, in three panes that share
// one time axis. The gauge's alarm thresholds are drawn as dashed lines and abnormal readings as
// red marks; readings further apart than a gap break the line. Periods 24 h / 7 d / 30 d / all;
// the mouse wheel zooms around the pointer, dragging pans, a double click returns to the period,
// and the pointer marks the nearest reading with its time and value beside it.
//
// What is drawn is reduced to the lowest and highest reading of each pixel column through a
// min/max pyramid (processing/series_reduction), from the readings themselves or, for a view
// whose columns span an hour or more, from the hourly extremes kept with the history
// (storage/trend_query), so two years draw as fast as a day. Each pane paints itself: axes, ticks
// at round values and the plot area share one rectangle, and what did not change since the last
// paint (the pointer moved) is drawn from a cached picture.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "console/trend/chart_ticks.h"
#include "storage/trend_query.h"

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
    // `coversFrom`: the readings hold every reading from this time on (their query's start).
    void setData(TrendSeries series, const TrendGauge& gauge, double now, bool keepRange = false,
                 double coversFrom = -std::numeric_limits<double>::infinity());
    // The hourly extremes, drawn where a pixel column spans an hour or more; redraws.
    void setSummary(TrendSummary summary);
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
    // Drawn from the hourly extremes (else from the readings).
    bool fromSummary(int pane) const;
    std::optional<double> thresholdLine(int pane, bool high) const;
    std::pair<double, double> valueRange(int pane) const;
    const ValueScale& valueScale(int pane) const;
    // The plot area of a pane in its widget's coordinates: the value axis on its left edge, the
    // time axis on its bottom edge.
    QRectF plotArea(int pane) const;
    // The time ticks and where their labels stand in the bottom pane (its coordinates).
    const TimeTicks& timeTicks() const { return ticks_; }
    std::vector<std::pair<QString, QRect>> timeLabels() const;
    // The widget position of a time and value in a pane.
    QPointF position(int pane, double t, double v) const;
    // The title a pane draws above its plot: the quantity and its unit.
    static QString paneTitle(int pane);
    // The text the pointer shows at time `t` in a pane: local time, value and unit, and "异常"
    // for an abnormal reading; empty without readings.
    QString hoverText(int pane, double t) const;
    // Where the hover marker and its read-out stand (none while the pointer is outside).
    std::optional<QPointF> hoverMarker(int pane) const;
    QRect hoverBox(int pane) const;
    // Moves the pointer to `pos` of a pane, as the mouse does (the marker of the nearest reading).
    void hoverAt(int pane, QPointF pos);
    QWidget* view(int pane) const;

    std::array<QPushButton*, 4> period_buttons{};

private:
    struct PaneData;
    class View;
    void redraw();
    void redrawPane(int pane);
    void paintPane(int pane, QPainter& painter);
    double timeAt(int pane, QPointF pos) const;
    void layoutTimeLabels();

    std::vector<std::unique_ptr<PaneData>> panes_;
    TrendSeries series_;
    std::optional<TrendSummary> summary_;
    double coversFrom_ = 0;
    double gap_ = 0;
    double now_ = 0;
    double t0_ = 0, t1_ = 0;
    Period period_ = Period::Day;
    TimeTicks ticks_;
    std::vector<std::pair<QString, QRect>> labels_;
};

}  // namespace tankgate::console

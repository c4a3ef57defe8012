#include "console/trend/trend_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QSizeGrip>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "console/alerts/holding_watch.h"
#include "console/main/slot_guard.h"
#include "console/main/static_files.h"
#include "storage/trend_query.h"

namespace tankgate::console {

std::function<void(ConsoleHost&, const std::string&, QWidget*)> TrendDialog::open =
    [](ConsoleHost& host, const std::string& position, QWidget* parent) {
        TrendDialog dialog(host, position, Clock::system(), parent);
        dialog.exec();
    };

TrendDialog::TrendDialog(ConsoleHost& host, const std::string& position_, const Clock& clock, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("趋势图"));
    setAccessibleName(windowTitle());
    setStyleSheet(QStringLiteral("QDialog{background:#0c1324;border:1px solid #2c3a52;}"
                                 "QLabel{color:#e6eef5;font-family:Microsoft YaHei,Arial Regular;}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setStyleSheet(QStringLiteral("background:#232e42;"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 8, 10, 8);
    title = new QLabel(tr("趋势图"), bar);
    title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:700;"));
    title->setAccessibleName(tr("趋势图标题"));
    barRow->addWidget(title);
    barRow->addStretch(1);
    holding_label = new QLabel(bar);
    holding_label->setStyleSheet(QStringLiteral("font-size:14px;color:#ffd27a;"));
    holding_label->setAccessibleName(tr("预计维持时间"));
    barRow->addWidget(holding_label);
    barRow->addSpacing(20);
    close_button = new QPushButton(staticIcon(host.base_dir(), "close.png"), QString(), bar);
    close_button->setStyleSheet(QStringLiteral("border:none;width:20px;height:20px;color:#e6eef5;font-size:18px;"));
    if (close_button->icon().isNull()) close_button->setText(QStringLiteral("×"));  // a site without the picture
    close_button->setAccessibleName(tr("关闭"));
    close_button->setCursor(Qt::PointingHandCursor);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    barRow->addWidget(close_button);
    column->addWidget(bar);

    chart = new TrendChart(this);
    column->addWidget(chart, 1);
    // Resizable from its lower right corner, as a frameless window has no edges to drag.
    size_grip = new QSizeGrip(this);
    size_grip->setAccessibleName(tr("调整大小"));
    size_grip->setStyleSheet(QStringLiteral("background:transparent;"));
    column->addWidget(size_grip, 0, Qt::AlignRight | Qt::AlignBottom);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    const QWidget* anchor = parent ? parent->window() : nullptr;
    const QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    fitTo(screen ? screen->availableGeometry() : QRect(0, 0, 1100, 720));

    guarded(host.error_log(), [&] {
        std::string position = position_;
        std::erase(position, ':');
        const TrendQuery query(host.base_dir() + "/bin/data.db", host.error_log());
        const auto gauge = query.gaugeAt(position);
        if (!gauge) {
            title->setText(tr("趋势图  ") + QString::fromStdString(position));
            return;
        }
        title->setText(tr("趋势图  %1  %2")
                           .arg(QString::fromStdString(gauge->device_name), QString::fromStdString(position)));
        const double now = clock.now();
        if (gauge->product_id.empty()) return;
        // The shown period first, so the chart opens at once; then the hourly extremes for the
        // wide views, and the older readings in steps of about kStepReadings, newest first, one
        // step per turn of the event loop, so that the dialog answers while two years load.
        const double from = now - *TrendChart::periodSpan(chart->period());
        auto shown = query.readings(gauge->product_id, from, std::numeric_limits<double>::infinity());
        if (!shown) return;
        chart->setData(*shown, *gauge, now, false, from);
        series_ = std::move(*shown);
        gauge_ = *gauge;
        now_ = now;
        loadedFrom_ = from;
        QTimer::singleShot(0, this, [this, &host] {
            guarded(host.error_log(), [&] {
                const TrendQuery all(host.base_dir() + "/bin/data.db", host.error_log());
                const double inf = std::numeric_limits<double>::infinity();
                // From a file not yet summarised, what is there; the rest comes from the readings.
                if (auto summary = all.summary(gauge_.product_id, -inf, inf)) chart->setSummary(std::move(*summary));
                first_ = all.firstTime(gauge_.product_id);
                loadOlder(host);
            });
        });
        const HoldingSettings s = HoldingSettings::from(host.config(), host.error_log());
        holding_label->setText(holdingCaption() +
                               QString::fromStdString(holdingText(predictFor(query, *gauge, now, s))));
        loaded_ = true;
    });
}

void TrendDialog::loadOlder(ConsoleHost& host) {
    if (!first_ || loadedFrom_ <= *first_) {
        chart->setData(series_, gauge_, now_, true);
        complete_ = true;
        return;
    }
    const TrendQuery query(host.base_dir() + "/bin/data.db", host.error_log());
    const double from = std::max(loadedFrom_ - window_, *first_);
    auto older = query.readingsBefore(gauge_.product_id, from, loadedFrom_);
    if (!older) return;  // logged; the chart keeps what it has
    // The next window sized for about kStepReadings readings at this density.
    window_ = std::clamp(window_ * kStepReadings / std::max<double>(1, static_cast<double>(older->size())), 3600.0,
                         400 * 86400.0);
    const auto prepend = [](auto& to, auto& head) { to.insert(to.begin(), head.begin(), head.end()); };
    prepend(series_.t, older->t);
    prepend(series_.percent, older->percent);
    prepend(series_.pressure, older->pressure);
    prepend(series_.temperature, older->temperature);
    prepend(series_.percent_status, older->percent_status);
    prepend(series_.pressure_status, older->pressure_status);
    prepend(series_.temperature_status, older->temperature_status);
    loadedFrom_ = from;
    if (loadedFrom_ <= *first_) {
        chart->setData(series_, gauge_, now_, true);
        complete_ = true;
        return;
    }
    chart->setData(series_, gauge_, now_, true, loadedFrom_);
    QTimer::singleShot(0, this, [this, &host] { guarded(host.error_log(), [&] { loadOlder(host); }); });
}

void TrendDialog::fitTo(const QRect& available) {
    const QSize size(std::min(1100, available.width()), std::min(720, available.height()));
    setMinimumSize(std::min(640, size.width()), std::min(420, size.height()));
    setMaximumSize(available.size());
    resize(size);
    move(available.topLeft() + QPoint((available.width() - size.width()) / 2, (available.height() - size.height()) / 2));
}

}  // namespace tankgate::console

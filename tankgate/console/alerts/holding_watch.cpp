#include "console/alerts/holding_watch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <cmath>

#include "console/dialogs/message_box.h"
#include "console/main/slot_guard.h"
#include "core/number_text.h"
#include "core/settings.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

HoldingSettings HoldingSettings::from(const ConfigStore& config, ErrorLog& log) {
    HoldingSettings s;
    // The start refuses values out of range; a value changed in the file since is not taken.
    auto value = [&](const settings::RangedSetting& r) {
        if (const auto v = settings::rangedValue(config, r)) return *v;
        log.errorLog(settings::rangeError(r, config.get(r.section, r.key)) + "; keeping " + numberText(r.fallback));
        return r.fallback;
    };
    s.windowHours = value(settings::holding_window_hours);
    s.minReadings = static_cast<int>(value(settings::holding_min_readings));  // a whole number of at most 100000
    s.warnDays = value(settings::holding_warn_days);
    s.warnLight = value(settings::holding_warn_light) == 1;
    try {
        s.minHours = settings::holdingMinHours(config);
    } catch (const ConfigError& e) {
        log.errorLog(std::string(e.what()) + "; keeping " + numberText(s.minHours));
    }
    return s;
}

HoldingOptions HoldingSettings::options() const {
    HoldingOptions o;
    o.window = windowHours * 3600;
    o.recentWindow = std::min(o.recentWindow, o.window / 2);
    o.minReadings = minReadings;
    return o;
}

HoldingPrediction predictFor(const TrendQuery& query, const TrendGauge& gauge, double now, const HoldingSettings& s) {
    HoldingPrediction none;
    if (gauge.product_id.empty()) {
        none.kind = HoldingPrediction::Kind::NoThreshold;
        return none;
    }
    const auto high = highThreshold(gauge.pressure_alarm);
    if (!high) {
        none.kind = HoldingPrediction::Kind::NoThreshold;
        return none;
    }
    // The window; twice as far back when its readings start late in it (the prediction then
    // reaches back that far, when they cover less than half of it).
    const double window = s.windowHours * 3600;
    auto readings = query.pressures(gauge.product_id, now - window);
    if (readings && (readings->empty() || readings->front().t > now - window / 2))
        readings = query.pressures(gauge.product_id, now - 2 * window);
    if (!readings) return none;
    // A prediction rests on time, not only on a count: minutes of readings every few seconds
    // are the sensor's noise, not the tank's warming.
    const auto first = std::find_if(readings->begin(), readings->end(), usablePressure);
    const auto last = std::find_if(readings->rbegin(), readings->rend(), usablePressure);
    if (first == readings->end() || last->t - first->t < s.minHours * 3600) return none;
    return predictHolding(*readings, now, high, s.options());
}

QString holdingCaption() { return QCoreApplication::translate("tankgate::console::HoldingWatch", "预计维持时间(天)："); }

HoldingNoticeStrip::HoldingNoticeStrip(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("维持时间预警"));
    // As tall as its lines, never taller: the page's spare height goes to the list below.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setStyleSheet(QStringLiteral("background:#3a2a12;color:#ffd27a;font-size:14px;"
                                 "font-family:Microsoft YaHei,Arial Regular;"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    title = new QLabel(tr("维持时间预警"), this);
    title->setStyleSheet(QStringLiteral("font-weight:700;color:#ffb020;"));
    title->setAccessibleName(title->text());
    column->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* lines = new QWidget(scroll);
    list_ = new QVBoxLayout(lines);
    list_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(lines);
    scroll_ = scroll;
    column->addWidget(scroll);
    hide();
}

void HoldingNoticeStrip::show_notices(const std::vector<HoldingNotice>& notices) {
    for (QLabel* l : lines) l->deleteLater();
    for (QPushButton* b : ack_buttons) b->deleteLater();
    QLayoutItem* item;
    while ((item = list_->takeAt(0))) delete item;  // a row's layout; its widgets go above
    lines.clear();
    ack_buttons.clear();
    for (const HoldingNotice& n : notices) {
        if (n.acknowledged) continue;
        auto* row = new QHBoxLayout;
        const QString text = tr("[%1] 箱位号 %2  罐箱 %3  预计 %4 天后压力达到高报警值 %5 MPa")
                                 .arg(HOLDING_NOTICE_CODE)
                                 .arg(QString::fromStdString(n.gauge.boat_positio_no),
                                      QString::fromStdString(n.gauge.device_name),
                                      QString::fromStdString(holdingText(n.prediction)),
                                      QString::fromStdString(n.gauge.pressure_alarm.substr(
                                          n.gauge.pressure_alarm.find(',') + 1)));
        auto* label = new QLabel(text, list_->parentWidget());
        label->setAccessibleName(tr("维持时间预警 ") + QString::fromStdString(n.gauge.boat_positio_no));
        auto* ack = new QPushButton(tr("知道了"), list_->parentWidget());
        ack->setCursor(Qt::PointingHandCursor);
        ack->setStyleSheet(QStringLiteral("background:#1daac8;color:white;border:0px;border-radius:3px;"
                                          "padding:2px 10px;"));
        ack->setAccessibleName(tr("知道了 ") + QString::fromStdString(n.gauge.boat_positio_no));
        const QString id = QString::fromStdString(n.gauge.product_id);
        connect(ack, &QPushButton::clicked, this, [this, id] { emit acknowledged(id); });
        row->addWidget(label, 1);
        row->addWidget(ack);
        list_->addLayout(row);
        lines.push_back(label);
        ack_buttons.push_back(ack);
    }
    // Three lines at most before it scrolls.
    const int line = fontMetrics().height() + 12;
    scroll_->setFixedHeight(std::min<int>(3, static_cast<int>(lines.size())) * line + 4);
    setVisible(!lines.empty());
}

std::function<void(QWidget*, const std::vector<HoldingNotice>&)> HoldingWatch::popup =
    [](QWidget* parent, const std::vector<HoldingNotice>& fresh) {
        // One window for every round: a later round's notices renew its text in place, nothing
        // stacks, and as it is not modal nothing waits behind it.
        static QPointer<QMessageBox> box;
        if (!box) {
            box = new QMessageBox(QMessageBox::Warning, HoldingWatch::tr("维持时间预警"), QString(),
                                  QMessageBox::NoButton, parent);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->setTextFormat(Qt::PlainText);
            box->setStyleSheet(QString::fromUtf8(MessageBox::STYLE));
            box->addButton(HoldingWatch::tr("知道了"), QMessageBox::AcceptRole)
                ->setStyleSheet(QString::fromUtf8(MessageBox::BUTTON_STYLE));
            box->setAccessibleName(box->windowTitle());
            box->setText(HoldingWatch::popupText(fresh));
        } else {
            // The gauges already listed stay; the new ones are added below them.
            QString text = box->text();
            const QString more = HoldingWatch::popupText(fresh);
            text += more.mid(more.indexOf('\n'));
            box->setText(text);
        }
        box->setAccessibleDescription(box->text());
        box->show();
        box->raise();
    };

QString HoldingWatch::popupText(const std::vector<HoldingNotice>& fresh) {
    QString text = tr("以下罐箱的预计维持时间不足预警天数（代码 %1）：").arg(HOLDING_NOTICE_CODE);
    for (const HoldingNotice& n : fresh) {
        text += tr("\n箱位号 %1  罐箱 %2  预计 %3 天")
                    .arg(QString::fromStdString(n.gauge.boat_positio_no), QString::fromStdString(n.gauge.device_name),
                         QString::fromStdString(holdingText(n.prediction)));
    }
    return text;
}

HoldingWatch::HoldingWatch(ConsoleHost& host, const Clock& clock, QObject* parent)
    : QObject(parent), host_(host), clock_(clock), query_(host.base_dir() + "/bin/data.db", host.error_log()) {
    stepTimer_.setInterval(kStepMs);
    connect(&stepTimer_, &QTimer::timeout, this, [this] { guarded(host_.error_log(), [&] { step(); }); });
    roundTimer_.setInterval(kRoundSeconds * 1000);
    connect(&roundTimer_, &QTimer::timeout, this, [this] { beginRound(); });
}

void HoldingWatch::beginRound() {
    guarded(host_.error_log(), [&] {
        if (stepTimer_.isActive()) return;  // the last round is still going
        auto list = query_.positionedGauges();
        if (!list) return;
        pending_ = std::move(*list);
        next_ = 0;
        stepTimer_.start();
    });
}

void HoldingWatch::start() {
    roundTimer_.start();
    QTimer::singleShot(0, this, [this] { beginRound(); });
}

void HoldingWatch::runRound() {
    stepTimer_.stop();
    auto list = query_.positionedGauges();
    if (!list) return;
    pending_ = std::move(*list);
    next_ = 0;
    while (next_ < pending_.size()) step();
}

void HoldingWatch::step() {
    const HoldingSettings s = HoldingSettings::from(host_.config(), host_.error_log());
    const double now = clock_.now();
    for (int k = 0; k < kGaugesPerStep && next_ < pending_.size(); ++k, ++next_) {
        const TrendGauge& g = pending_[next_];
        const HoldingPrediction p = predictFor(query_, g, now, s);
        all_[g.product_id] = p;
        const bool below = p.ok() && p.days < s.warnDays;
        const std::string tank = g.device_name + "|" + g.pressure_alarm;
        if (auto a = announced_.find(g.product_id);
            a != announced_.end() && (a->second != tank || (p.ok() && p.days >= 1.25 * s.warnDays)))
            announced_.erase(a);
        auto it = below_.find(g.product_id);
        if (!below) {
            if (it != below_.end()) below_.erase(it);
        } else if (it == below_.end()) {
            below_[g.product_id] = {g, p, false};
            if (announced_.emplace(g.product_id, tank).second) fresh_.push_back({g, p, false});
        } else {
            it->second.gauge = g;
            it->second.prediction = p;
        }
    }
    if (next_ >= pending_.size()) {
        stepTimer_.stop();
        finishRound();
    }
}

void HoldingWatch::finishRound() {
    const HoldingSettings s = HoldingSettings::from(host_.config(), host_.error_log());
    // Gauges no longer positioned leave the notices.
    for (auto it = below_.begin(); it != below_.end();) {
        const bool still = std::any_of(pending_.begin(), pending_.end(),
                                       [&](const TrendGauge& g) { return g.product_id == it->first; });
        it = still ? std::next(it) : below_.erase(it);
    }
    if (strip) strip->show_notices(notices());
    std::vector<HoldingNotice> fresh;
    fresh.swap(fresh_);
    if (!fresh.empty()) {
        if (s.warnLight) {
            host_.que().put(Record{{"alarm", 1}});
            lightOrdered_ = true;
        }
        if (popup) popup(strip ? strip->window() : nullptr, fresh);
    }
    emit roundDone();
}

std::vector<HoldingNotice> HoldingWatch::notices() const {
    std::vector<HoldingNotice> out;
    for (const auto& [id, n] : below_) out.push_back(n);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.gauge.boat_positio_no < b.gauge.boat_positio_no; });
    return out;
}

std::optional<HoldingPrediction> HoldingWatch::prediction(const std::string& productId) const {
    auto it = all_.find(productId);
    if (it == all_.end()) return std::nullopt;
    return it->second;
}

void HoldingWatch::acknowledge(const std::string& productId) {
    guarded(host_.error_log(), [&] {
        auto it = below_.find(productId);
        if (it == below_.end()) return;
        it->second.acknowledged = true;
        if (strip) strip->show_notices(notices());
        // The light this notice ordered goes off with the last acknowledgement, unless a gauge's
        // own alarm still waits for confirmation.
        const bool open = std::any_of(below_.begin(), below_.end(), [](const auto& e) { return !e.second.acknowledged; });
        if (lightOrdered_ && !open) {
            SQLConn db(host_.base_dir() + "/bin/data.db", host_.error_log());
            const auto waiting = db.is_alarm();
            if (waiting && *waiting == 0) host_.que().put(Record{{"alarm", 0}});
            lightOrdered_ = false;
        }
    });
}

}  // namespace tankgate::console

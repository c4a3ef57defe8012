// The dashboard's detail panel: the tank container at the selected position.
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "console/look/display_rules.h"
#include "console/alerts/holding_watch.h"
#include "console/trend/trend_dialog.h"
#include "console/dashboard/index.h"
#include "console/main/slot_guard.h"
#include "console/main/static_files.h"
#include "core/number_text.h"

namespace tankgate::console {

namespace {

// A reading time that asks for one line but, in a block too narrow for it, breaks at the blank
// between date and time instead of being cut off.
class TimeLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int w = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin() + 2;
        return {w, heightForWidth(w)};
    }
};

constexpr long long kHoldingDays = 90;
constexpr const char* kFont = "font-family:Microsoft YaHei,Arial Regular;";

QString style(const char* s) { return QString::fromUtf8(s) + QString::fromUtf8(kFont); }

QString localTime(const Value& t) {
    if (!t.isNumber()) return QString();
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t.asDouble())).toString("yyyy-MM-dd HH:mm:ss");
}

std::optional<double> numberOf(const Value& v) {
    if (v.isNumber()) return v.asDouble();
    if (v.isText()) return parseDouble(v.asText());
    return std::nullopt;
}

// A threshold pair "low,high"; "," when there is none, and no high part without a comma.
std::pair<QString, QString> thresholds(const Value& v) {
    std::string s = v.isNull() ? std::string() : v.toText();
    if (s.empty()) s = ",";
    const auto comma = s.find(',');
    if (comma == std::string::npos) return {QString::fromStdString(s), QString()};
    return {QString::fromStdString(s.substr(0, comma)), QString::fromStdString(s.substr(comma + 1))};
}

}  // namespace

long long Index::remainingDays(const Value& last_fill_time, long long now) {
    const auto filled = numberOf(last_fill_time);
    if (!filled) return kHoldingDays;
    // A started day counts as a whole one; the result goes negative after the holding time.
    return kHoldingDays - static_cast<long long>(std::ceil((static_cast<double>(now) - *filled) / 86400.0));
}

QString Index::mediaName(const Value& media) {
    static const char* names[] = {"LNG", "N2", "Ar", "O2", "CO2", "N2O", "User", "H2", "CNG", "LPG"};
    const auto code = numberOf(media);
    if (!code || *code != std::floor(*code) || *code < 0 || *code > 9) return QStringLiteral("-");
    return QString::fromUtf8(names[static_cast<int>(*code)]);
}

void Index::right_device_info() {
    guarded(log_, [&] {
        panel = new QWidget(right_down_widget_);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        static_cast<QGridLayout*>(right_down_widget_->layout())->addWidget(panel, 7, 0, 5, 12);

        deviceTitleBar(column);
        deviceBlocks(column);
        deviceThresholds(column);

        // Every text of the panel comes from the database or a gauge: never read as markup.
        for (QLabel* label : panel->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    });
}

// The title bar: the history and trend buttons, the unit number, the holding days and the signal.
void Index::deviceTitleBar(QVBoxLayout* column) {
    auto* bar = new QWidget(panel);
    bar->setStyleSheet(style("border-bottom:2px solid black;padding-bottom:5px;"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    history_btn = new QPushButton(tr("历史数据"), bar);
    history_btn->setCursor(Qt::PointingHandCursor);
    history_btn->setStyleSheet(style("font-size:14px;color:#1d9fba;"));
    history_btn->setAccessibleName(history_btn->text());
    connect(history_btn, &QPushButton::clicked, this, [this] { history(); });
    barRow->addWidget(history_btn, 1);
    trend_btn = new QPushButton(tr("趋势图"), bar);
    trend_btn->setCursor(Qt::PointingHandCursor);
    trend_btn->setStyleSheet(style("font-size:14px;color:#1d9fba;"));
    trend_btn->setAccessibleName(trend_btn->text());
    connect(trend_btn, &QPushButton::clicked, this, [this] {
        guarded(log_, [&] { TrendDialog::open(main_, select_device, panel); });
    });
    barRow->addWidget(trend_btn, 1);
    name_label = new QLabel(bar);
    name_label->setAlignment(Qt::AlignCenter);
    name_label->setStyleSheet(style("font-size:24px;color:white;font-weight:700;"));
    name_label->setAccessibleName("Unit number");
    barRow->addWidget(name_label, 30);
    days_label = new QLabel(bar);
    days_label->setAlignment(Qt::AlignCenter);
    days_label->setStyleSheet(style("font-size:14px;color:white;"));
    days_label->setAccessibleName("Holding days left");
    barRow->addWidget(days_label, 3);
    holding_label = new QLabel(bar);
    holding_label->setAlignment(Qt::AlignCenter);
    holding_label->setStyleSheet(style("font-size:14px;color:#ffd27a;"));
    holding_label->setAccessibleName("Predicted holding days");
    barRow->addWidget(holding_label, 3);
    signal_btn = new QPushButton(staticIcon(main_.base_dir(), "signal.png"), QString(), bar);
    signal_btn->setStyleSheet(style("font-size:14px;border:0px solid red;text-align:right;color:white;"));
    signal_btn->setAccessibleName("Signal");
    barRow->addWidget(signal_btn, 3);
    barRow->addSpacing(1);
    column->addWidget(bar, 1);
}

// The six blocks: position, level, pressure, temperature, model and medium, each with its time.
void Index::deviceBlocks(QVBoxLayout* column) {
    auto* blocks = new QWidget(panel);
    auto* blockRow = new QHBoxLayout(blocks);
    const QString grey = style("color:#828385;border:0px;");
    const QString big = style("font-size:26px;color:white;border:0px;");
    struct Block {
        const char* title;
        QLabel** value;
        QLabel** time;
        bool centred;
    };
    QLabel* unusedTime = nullptr;
    const Block table[] = {
        {QT_TR_NOOP("箱位号"), &position_value, &unusedTime, false},
        {QT_TR_NOOP("液位 %"), &percent_value, &percent_time, true},
        {QT_TR_NOOP("压力 MPa"), &pressure_value, &pressure_time, true},
        {QT_TR_NOOP("温度 ℃"), &temperature_value, &temperature_time, true},
        {QT_TR_NOOP("型号 ft"), &model_value, &unusedTime, false},
        {QT_TR_NOOP("介质类型"), &media_value, &unusedTime, false},
    };
    for (const Block& b : table) {
        auto* block = new QWidget(blocks);
        block->setStyleSheet(style("border:1px solid black;"));
        auto* inner = new QVBoxLayout(block);
        inner->setAlignment(Qt::AlignCenter);
        auto* title = new QLabel(tr(b.title), block);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(grey);
        title->setAccessibleName(title->text());
        auto* value = new QLabel(block);
        if (b.centred) value->setAlignment(Qt::AlignCenter);
        else value->setStyleSheet(big);
        value->setAccessibleName(title->text());
        auto* time = new TimeLabel(block);
        time->setAlignment(Qt::AlignCenter);
        time->setStyleSheet(grey);
        time->setAccessibleName(title->text() + " time");
        // Date and time break onto two lines where a narrow screen leaves a block too little
        // room for both on one.
        time->setWordWrap(true);
        inner->addWidget(title, 1);
        inner->addWidget(value, 1);
        inner->addWidget(time, 1);
        *b.value = value;
        *b.time = time;
        blockRow->addWidget(block, 1);
        blockRow->addSpacing(20);
    }
    column->addWidget(blocks, 10);
}

// The six thresholds in one row beneath the blocks.
void Index::deviceThresholds(QVBoxLayout* column) {
    auto* limits = new QWidget(panel);
    limits->setStyleSheet(style("color:white;padding-bottom:20px;"));
    auto* limitRow = new QHBoxLayout(limits);
    // The row's spacings are the ones given below, without the style's own between them: on
    // a 1024-pixel screen the six fixed widths leave no room for more.
    limitRow->setSpacing(0);
    limitRow->setContentsMargins(0, limitRow->contentsMargins().top(), 0, limitRow->contentsMargins().bottom());
    static const int widths[6] = {140, 140, 130, 130, 120, 120};
    static const int spacingAfter[6] = {1, 30, 1, 30, 1, 0};
    static const char* names[6] = {"Pressure low alarm", "Pressure high alarm", "Temperature low alarm",
                                   "Temperature high alarm", "Level low alarm", "Level high alarm"};
    for (int i = 0; i < 6; ++i) {
        threshold[i] = new QLabel(limits);
        threshold[i]->setStyleSheet(style("font-size:12px;"));
        threshold[i]->setFixedWidth(widths[i]);
        threshold[i]->setAccessibleName(names[i]);
        limitRow->addWidget(threshold[i], 5);
        if (spacingAfter[i]) limitRow->addSpacing(spacingAfter[i]);
    }
    column->addWidget(limits, 1);
}

void Index::right_down_value() {
    guarded(log_, [&] {
        if (!panel) return;
        const auto row = select_device.empty() ? std::nullopt : sql_.select_layer(select_device);
        if (!row || row->get("device_name").isNull()) {
            panel->hide();
            return;
        }
        panel->show();
        const Record& r = *row;

        days_label->setText(tr("罐箱剩余维持时间(天)：") +
                            QString::number(remainingDays(r.get("last_fill_time"), wholeSeconds(clock_))));
        if (holding_label) {
            // From the gauge's own pressure trend; the days left above stay as they are.
            const TrendQuery trend(main_.base_dir() + "/bin/data.db", log_);
            TrendGauge gauge;
            gauge.product_id = r.get("product_id").isNull() ? std::string() : r.get("product_id").toText();
            gauge.pressure_alarm = r.get("pressure_alarm").isNull() ? std::string() : r.get("pressure_alarm").toText();
            const auto p = predictFor(trend, gauge, clock_.now(), HoldingSettings::from(main_.config(), log_));
            holding_label->setText(holdingCaption() + QString::fromStdString(holdingText(p)));
        }
        name_label->setText(QString::fromStdString(r.get("device_name").toText()));
        signal_btn->setText(valueText(r.get("signal")));
        position_value->setText(QString::fromStdString(r.get("row").toText() + r.get("col").toText() +
                                                       r.get("layer").toText()));

        struct Quantity {
            QLabel* value;
            QLabel* time;
            const char* column;
            QString (*show)(const Value&, const Value&);
        };
        const Quantity quantities[] = {
            {percent_value, percent_time, "percent", &percent_show},
            {pressure_value, pressure_time, "pressure", &pressure_show},
            {temperature_value, temperature_time, "temperature", &temperature_show},
        };
        const QString when = localTime(r.get("update_time"));
        for (const Quantity& q : quantities) {
            const Value& status = r.get(std::string(q.column) + "_status");
            q.value->setStyleSheet(is_normal_code(status) ? style("font-size:26px;color:white;border:0px;")
                                                          : style("font-size:26px;color:red;border:0px;"));
            q.value->setText(q.show(r.get(q.column), status));
            q.time->setText(when);
        }
        model_value->setText(valueText(r.get("boat_model")));
        media_value->setText(mediaName(r.get("media")));

        const auto pressure = thresholds(r.get("pressure_alarm"));
        const auto temperature = thresholds(r.get("temperature_alarm"));
        const auto level = thresholds(r.get("liquid_alarm"));
        threshold[0]->setText(tr("压力低报警 MPa：") + pressure.first);
        threshold[1]->setText(tr("压力高报警 MPa：") + pressure.second);
        threshold[2]->setText(tr("温度低报警 ℃：") + temperature.first);
        threshold[3]->setText(tr("温度高报警 ℃：") + temperature.second);
        threshold[4]->setText(tr("液位低报警 %：") + level.first);
        threshold[5]->setText(tr("液位高报警 %：") + level.second);
    });
}

void Index::history() {
    guarded(log_, [&] { main_.open_page("history", Record{{"device", select_device}}); });
}

}  // namespace tankgate::console

#include "console/alerts/alert_dialog.h"

#include <QApplication>
#include <algorithm>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "console/main/slot_guard.h"
#include "console/main/static_files.h"

namespace tankgate::console {

namespace {

std::vector<std::string> splitAtComma(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

QString readingTime(const Value& time) {
    if (!time.isNumber()) return QString();
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time.asDouble())).toString("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

AlertDialog::AlertDialog(const Record& alarm, ConfigStore& config, AlarmQueue& que, ErrorLog& error_log,
                         QWidget* parent)
    : QDialog(parent), config_(config), que_(que), error_log_(error_log), pid_(alarm.get("pid").toText()) {
    setWindowTitle(tr("报警提示"));
    setAccessibleName(windowTitle());

    // Register the pop-up before pending events are handled: a notice waiting among them for
    // the same product must find it open already.
    const std::string open = config_.get("DATA", "alarm_alert_number");
    try {
        config_.setAndWrite("DATA", "alarm_alert_number", open.empty() ? pid_ : open + "," + pid_);
    } catch (const ConfigError& e) {
        // The store keeps a value whose write failed: left there, the id would count as an open
        // pop-up for the rest of the run. The list goes back to what it was; the pop-up still
        // shows (the main window keeps its own list of the pop-ups on screen).
        error_log_.errorLog(std::string("alarm pop-up ") + pid_ + " not registered in alarm_alert_number: " + e.what());
        try {
            config_.setAndWrite("DATA", "alarm_alert_number", open);
        } catch (const ConfigError&) {
            // Still not writable: the value in memory is back all the same.
        }
    }
    QApplication::processEvents();

    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(staticPixmap(config_.get("DEFAULT", "base_dir_info"), "alarm_icon.png"));
    icon->setAlignment(Qt::AlignTop);
    icon->setStyleSheet("border:none;margin-left:10px;margin-top:20px;");
    icon->setAccessibleName("Alarm");
    grid->addWidget(icon, 0, 0, 2, 2);

    auto* content = new QWidget(this);
    content->setStyleSheet("border:none;");
    auto* column = new QVBoxLayout(content);
    auto line = [&](const QString& text, const char* style, int stretch) {
        auto* label = new QLabel(text, content);
        label->setTextFormat(Qt::PlainText);  // peer data, never markup
        label->setStyleSheet(QString::fromUtf8(style));
        label->setAccessibleName(text);
        column->addWidget(label, stretch, Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    };
    alarm_label = line(tr("箱位号  %1    %2")
                           .arg(QString::fromStdString(alarm.get("boat_position_no").toText()),
                                QString::fromStdString(alarm.get("alarm_message").toText())),
                       "color:black;border:none;color:red;", 1);
    vessol_label = line(tr("设备名称  %1").arg(QString::fromStdString(alarm.get("vessol_no").toText())),
                        "color:black;border:none;", 1);
    time_label = line(readingTime(alarm.get("time")), "color:black;border:none;", 1);
    const Value* waiting = alarm.find("waiting");
    const long long others = waiting && waiting->isNumber() ? static_cast<long long>(waiting->asDouble()) : 0;
    waiting_label = line(tr("还有 %1 个报警待确认").arg(others), "color:#b00000;border:none;", 1);
    setWaiting(others);
    confirm_btn = new QPushButton(tr("确定"), content);
    confirm_btn->setAccessibleName(confirm_btn->text());
    confirm_btn->setStyleSheet("border:none;background:#1daac8;color:white;padding-left:15px;padding-right:15px;"
                               "border-radius:5px;width:100px;");
    list_btn = new QPushButton(tr("报警列表"), content);
    list_btn->setAccessibleName(list_btn->text());
    list_btn->setStyleSheet("border:none;background:#d9001b;color:white;padding-left:15px;padding-right:15px;"
                            "border-radius:5px;width:100px;");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(confirm_btn);
    buttons->addWidget(list_btn);
    buttons->addStretch(1);
    column->addLayout(buttons, 2);
    connect(confirm_btn, &QPushButton::clicked, this, [this] { close_alert(pid_); });
    connect(list_btn, &QPushButton::clicked, this, [this] {
        close_alert(pid_);
        emit alarmListWanted();
    });
    grid->addWidget(content, 0, 2, 12, 9);

    setStyleSheet("background:white;font-size:14px;border:1px solid #0c1324;font-family:Microsoft YaHei,Arial Regular;");
    // Frameless; kept a dialog window so that it stays a pop-up of its own above the main window.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    resize(300, 200);
}

void AlertDialog::close_alert(const std::string& pid) {
    guarded(error_log_, [&] {
        std::vector<std::string> parts = splitAtComma(config_.get("DATA", "alarm_alert_number"));
        const auto at = std::find(parts.begin(), parts.end(), pid);
        if (at == parts.end()) {
            // The list lost the id (the file was edited, say): nothing to take out, but the
            // pop-up must still go, or it could never be dismissed.
            error_log_.infoLog("alarm pop-up " + pid + " was not in alarm_alert_number");
        } else {
            parts.erase(at);
            std::string joined;
            for (std::size_t k = 0; k < parts.size(); ++k) joined += (k ? "," : "") + parts[k];
            try {
                config_.setAndWrite("DATA", "alarm_alert_number", joined);
            } catch (const ConfigError& e) {
                // The id is out of the list in memory; the file keeps it until the next write.
                error_log_.errorLog(std::string("alarm pop-up ") + pid + " closed, alarm_alert_number not written: " +
                                    e.what());
            }
        }
        QDialog::accept();
    });
}

void AlertDialog::reject() { close_alert(pid_); }

void AlertDialog::setWaiting(long long others) {
    waiting_label->setText(tr("还有 %1 个报警待确认").arg(others));
    waiting_label->setAccessibleName(waiting_label->text());
    waiting_label->setVisible(others > 0);
}

}  // namespace tankgate::console

namespace tankgate::console {

AlarmSummaryDialog::AlarmSummaryDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("报警汇总"));
    setAccessibleName(windowTitle());
    setObjectName("alarm_summary");
    auto* column = new QVBoxLayout(this);
    count_label = new QLabel(this);
    count_label->setTextFormat(Qt::PlainText);
    count_label->setStyleSheet("color:#b00000;background:white;font-weight:bold;border:none;");
    column->addWidget(count_label);
    table = new QTableWidget(0, 4, this);
    table->setAccessibleName(tr("报警"));
    table->setHorizontalHeaderLabels(
        {tr("箱位号"), tr("设备名称"), tr("报警"), tr("时间")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setWordWrap(false);
    // Every column as wide as its texts; the window grows to hold them (no horizontal scrolling
    // hides the time).
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setStyleSheet("QTableWidget{background:white;color:#0c1324;border:1px solid #0c1324;}"
                         "QHeaderView::section{background:#e8ecf2;color:#0c1324;border:none;padding:2px 6px;}");
    column->addWidget(table, 1);
    auto* buttons = new QHBoxLayout;
    list_btn = new QPushButton(tr("报警列表"), this);
    list_btn->setAccessibleName(list_btn->text());
    list_btn->setStyleSheet("border:none;background:#d9001b;color:white;padding:4px 15px;border-radius:5px;");
    close_btn = new QPushButton(tr("关闭"), this);
    close_btn->setAccessibleName(close_btn->text());
    close_btn->setStyleSheet("border:none;background:#0c1324;color:white;padding:4px 15px;border-radius:5px;");
    buttons->addWidget(list_btn);
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    column->addLayout(buttons);
    connect(list_btn, &QPushButton::clicked, this, [this] {
        emit alarmListWanted();
        close();
    });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    setStyleSheet("QDialog{background:white;font-size:14px;font-family:Microsoft YaHei,Arial Regular;}");
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(560, 360);
}

void AlarmSummaryDialog::setEntries(const std::vector<AlertEntry>& entries) {
    entries_ = entries;
    table->setRowCount(static_cast<int>(entries.size()));
    for (int r = 0; r < static_cast<int>(entries.size()); ++r) {
        const AlertEntry& e = entries[static_cast<std::size_t>(r)];
        const QString cells[] = {QString::fromStdString(e.position), QString::fromStdString(e.tank),
                                 QString::fromStdString(e.text), QString::fromStdString(e.time)};
        for (int c = 0; c < 4; ++c) {
            auto* item = table->item(r, c);
            if (!item) table->setItem(r, c, item = new QTableWidgetItem);
            item->setText(cells[c]);
            item->setForeground(c == 2 ? QColor(0xb0, 0, 0) : QColor(0x0c, 0x13, 0x24));
        }
    }
    count_label->setText(tr("%1 个报警待确认").arg(entries.size()));
    count_label->setAccessibleName(count_label->text());
    // Wide enough for every column and the vertical scroll bar, within the screen.
    table->resizeColumnsToContents();
    int needed = table->frameWidth() * 2 + table->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < 4; ++c) needed += table->columnWidth(c);
    const int margins = layout()->contentsMargins().left() + layout()->contentsMargins().right();
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 600);
    const int width = std::min(screen.width(), std::max(this->width(), needed + margins));
    if (width != this->width()) resize(width, height());
}

bool AlarmSummaryDialog::has(const std::string& pid) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const AlertEntry& e) { return e.pid == pid; });
}

std::vector<std::pair<std::string, QString>> AlarmSummaryDialog::listed() const {
    std::vector<std::pair<std::string, QString>> out;
    for (const AlertEntry& e : entries_) out.emplace_back(e.pid, QString::fromStdString(e.text));
    return out;
}

}  // namespace tankgate::console

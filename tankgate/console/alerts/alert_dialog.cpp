#include "console/alerts/alert_dialog.h"

#include <QApplication>
#include <algorithm>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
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
    setWindowTitle(QString::fromUtf8("报警提示"));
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
    alarm_label = line(QString::fromUtf8("箱位号  %1    %2")
                           .arg(QString::fromStdString(alarm.get("boat_position_no").toText()),
                                QString::fromStdString(alarm.get("alarm_message").toText())),
                       "color:black;border:none;color:red;", 1);
    vessol_label = line(QString::fromUtf8("设备名称  %1").arg(QString::fromStdString(alarm.get("vessol_no").toText())),
                        "color:black;border:none;", 1);
    time_label = line(readingTime(alarm.get("time")), "color:black;border:none;", 1);
    const Value* waiting = alarm.find("waiting");
    const long long others = waiting && waiting->isNumber() ? static_cast<long long>(waiting->asDouble()) : 0;
    waiting_label = line(QString::fromUtf8("还有 %1 个报警待确认").arg(others), "color:#b00000;border:none;", 1);
    waiting_label->setVisible(others > 0);
    confirm_btn = new QPushButton(QString::fromUtf8("确定"), content);
    confirm_btn->setAccessibleName(confirm_btn->text());
    confirm_btn->setStyleSheet("border:none;background:#1daac8;color:white;padding-left:15px;padding-right:15px;"
                               "border-radius:5px;width:100px;");
    list_btn = new QPushButton(QString::fromUtf8("报警列表"), content);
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

}  // namespace tankgate::console

namespace tankgate::console {

AlarmSummaryDialog::AlarmSummaryDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("报警汇总"));
    setAccessibleName(windowTitle());
    setObjectName("alarm_summary");
    auto* column = new QVBoxLayout(this);
    count_label = new QLabel(this);
    count_label->setTextFormat(Qt::PlainText);
    count_label->setStyleSheet("color:#b00000;background:white;font-weight:bold;border:none;");
    column->addWidget(count_label);
    list = new QListWidget(this);
    list->setAccessibleName(QString::fromUtf8("报警"));
    list->setStyleSheet("QListWidget{background:white;color:#0c1324;border:1px solid #0c1324;}");
    column->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    list_btn = new QPushButton(QString::fromUtf8("报警列表"), this);
    list_btn->setAccessibleName(list_btn->text());
    list_btn->setStyleSheet("border:none;background:#d9001b;color:white;padding:4px 15px;border-radius:5px;");
    close_btn = new QPushButton(QString::fromUtf8("关闭"), this);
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
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(460, 360);
}

void AlarmSummaryDialog::add(const Record& alarm) {
    const std::string pid = alarm.get("pid").toText();
    const QString message = QString::fromStdString(alarm.get("alarm_message").toText());
    const QString line = QString::fromUtf8("箱位号 %1   设备名称 %2   %3   %4")
                             .arg(QString::fromStdString(alarm.get("boat_position_no").toText()),
                                  QString::fromStdString(alarm.get("vessol_no").toText()), message,
                                  readingTime(alarm.get("time")));
    auto at = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == pid; });
    if (at != entries_.end()) {
        const int row = static_cast<int>(at - entries_.begin());
        at->second = message;
        list->item(row)->setText(line);
    } else {
        entries_.emplace_back(pid, message);
        auto* item = new QListWidgetItem(line, list);
        item->setForeground(QColor(0xb0, 0, 0));
    }
    count_label->setText(QString::fromUtf8("%1 个报警待确认").arg(entries_.size()));
}

bool AlarmSummaryDialog::has(const std::string& pid) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == pid; });
}

std::vector<std::pair<std::string, QString>> AlarmSummaryDialog::listed() const { return entries_; }

}  // namespace tankgate::console

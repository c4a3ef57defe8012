#include "console/alert_dialog.h"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/slot_guard.h"
#include "console/static_files.h"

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
    config_.setAndWrite("DATA", "alarm_alert_number", open.empty() ? pid_ : open + "," + pid_);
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
    confirm_btn = new QPushButton(QString::fromUtf8("确定"), content);
    confirm_btn->setAccessibleName(confirm_btn->text());
    confirm_btn->setStyleSheet("border:none;background:#1daac8;color:white;padding-left:15px;padding-right:15px;"
                               "border-radius:5px;width:100px;");
    column->addWidget(confirm_btn, 2, Qt::AlignLeft | Qt::AlignVCenter);
    connect(confirm_btn, &QPushButton::clicked, this, [this] { close_alert(pid_); });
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
            config_.setAndWrite("DATA", "alarm_alert_number", joined);
        }
        QDialog::accept();
    });
}

void AlertDialog::reject() { close_alert(pid_); }

}  // namespace tankgate::console

#include "console/main_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "console/about_dialog.h"
#include "console/alarm_annunciator.h"
#include "console/alarm_history_list.h"
#include "console/alarm_list.h"
#include "console/holding_watch.h"
#include "console/alert_dialog.h"
#include "console/device_list.h"
#include "console/display_rules.h"
#include "console/history_list.h"
#include "console/index.h"
#include "console/offline_list.h"
#include "console/setting_dialog.h"
#include "console/slot_guard.h"
#include "console/static_files.h"
#include "storage/alarm_trail.h"
#include "core/db_status.h"
#include "core/link_status.h"
#include "storage/console_ops.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

namespace {

constexpr const char* kTitle = "Varno-Cloud";

std::string dbPathOf(const std::string& base) { return base + "/bin/data.db"; }

// The record's text, or "-" when it is missing or empty.
Value textOrDash(const Value& v) {
    if (v.isNull() || (v.isText() && v.asText().empty())) return Value("-");
    return Value(v.toText());
}

}  // namespace

// The hand-over of window messages from the sending threads to the GUI thread. A sender posts
// the message to the window and waits until the GUI thread has handled it; when the window goes,
// every waiting sender is answered with 0 and no new message is taken.
struct Main::Inbox {
    std::mutex m;
    std::condition_variable handled;
    bool closed = false;
    Main* window = nullptr;
    QThread* gui = nullptr;
};

Main::Main(ErrorLog& error_log, ConfigStore& config, AlarmQueue& que, const Clock& clock)
    : error_log_(error_log), config_(config), que_(que), clock_(clock) {
    // Step 1 has no guard of its own: without a base folder the start ends.
    setWindowTitle(QString::fromUtf8(kTitle));
    setAccessibleName(QString::fromUtf8(kTitle));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setWindowState(Qt::WindowMaximized);
    setAttribute(Qt::WA_DeleteOnClose);
    base_dir_ = config_.get("DEFAULT", "base_dir_info");

    guarded(error_log_, [&] {
        setStyleSheet(console::styleSheet(base_dir_, "head.qss", error_log_));

        // Page objects, each building into its own container (step 6).
        index = new QWidget;
        device = new QWidget;
        alarm = new QWidget;
        offline = new QWidget;
        alarm_history = new QWidget;
        index_ui = std::make_unique<Index>(*this, index, clock_);
        device_ui = std::make_unique<DeviceList>(*this, device);
        alarm_ui = std::make_unique<AlarmList>(*this, alarm);  // takes que() from the host
        offline_ui = std::make_unique<OfflineList>(*this, offline);
        alarm_history_ui = std::make_unique<AlarmHistoryList>(*this, alarm_history);

        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        top_widget = new QWidget(this);
        top_widget->setObjectName("top_widget");
        new QHBoxLayout(top_widget);
        body_widget = new QWidget(this);
        body_widget->setObjectName("body_widget");
        auto* body = new QGridLayout(body_widget);
        body->setContentsMargins(0, 0, 0, 0);
        grid->addWidget(top_widget, 0, 0, 1, 12);
        grid->addWidget(body_widget, 2, 0, 10, 12);

        buildHeader();
        buildPages();
        startAnnunciator();
        chooseFirstPage();
        startHoldingWatch();
    });
    refresh_timer = new QTimer(this);
    refresh_timer->setInterval(REFRESH_MS);
    connect(refresh_timer, &QTimer::timeout, this, [this] {
        guarded(error_log_, [&] {
            refreshShownPage();
            updateLinkStatus();
        });
    });
    refresh_timer->start();
    guarded(error_log_, [&] { updateLinkStatus(); });
    registerForMessages();
}

void Main::refreshShownPage() {
    if (!stack) return;
    if (stack->currentIndex() == 0 && index_ui) index_ui->updateViewData();
    else if (stack->currentIndex() == 2 && alarm_ui) alarm_ui->refresh();
}

void Main::updateLinkStatus() {
    if (!port_status_label || !cloud_status_label || !problem_label) return;
    const LinkStatus::Snapshot link = LinkStatus::global().snapshot();
    const double now = clock_.now();
    auto timeOf = [](const std::optional<double>& t) {
        return t ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*t)).toString("MM-dd HH:mm:ss")
                 : QStringLiteral("--");
    };
    auto mark = [](QLabel* label, const QString& text, bool down) {
        label->setText(text);
        label->setAccessibleName(text);
        label->setProperty("down", down);
        label->setStyleSheet(down ? "color:#ffb020;font-weight:bold;font-size:10px;padding:0 6px;"
                                  : "color:#9fe0a0;font-size:10px;padding:0 6px;");
    };
    const bool portDown = !link.portOpen || !link.lastFrame || now - *link.lastFrame > LINK_QUIET_S;
    mark(port_status_label,
         QString::fromUtf8("集中器: %1  最后数据 %2")
             .arg(link.portOpen ? QString::fromUtf8("已连接") : QString::fromUtf8("未连接"), timeOf(link.lastFrame)),
         portDown);
    SQLConn sql(dbPathOf(base_dir_), error_log_, clock_);
    const auto waiting = rowdata_send_count(sql);
    const bool cloudDown =
        !waiting || (*waiting > 0 && (!link.lastCloudAck || now - *link.lastCloudAck > LINK_QUIET_S));
    mark(cloud_status_label,
         QString::fromUtf8("云端: 最后应答 %1  待发 %2")
             .arg(timeOf(link.lastCloudAck), waiting ? QString::number(*waiting) : QStringLiteral("?")),
         cloudDown);
    QStringList problems;
    // The database file's own health: damaged, read-only or gone while the gateway runs.
    const DatabaseStatus& database = DatabaseStatus::instance();
    if (database.current() != DatabaseStatus::Fault::None &&
        !link.problem(LinkStatus::Problem::Database).raised) {
        problems << QString::fromUtf8("%1故障: %2")
                        .arg(QString::fromUtf8(LinkStatus::problemName(LinkStatus::Problem::Database)),
                             QString::fromStdString(database.lastMessage()).left(80));
    }
    for (std::size_t k = 0; k < link.problems.size(); ++k) {
        const auto& p = link.problems[k];
        if (!p.raised) continue;
        problems << QString::fromUtf8("%1故障: %2")
                        .arg(QString::fromUtf8(LinkStatus::problemName(static_cast<LinkStatus::Problem>(k))),
                             QString::fromStdString(p.text));
    }
    mark(problem_label, problems.join(QStringLiteral("  ")), !problems.isEmpty());
    problem_label->setVisible(!problems.isEmpty());
}

Main::~Main() {
    platform::unregisterWindow(handle_);
    if (inbox_) {
        std::lock_guard lock(inbox_->m);
        inbox_->closed = true;
        inbox_->window = nullptr;
    }
    if (inbox_) inbox_->handled.notify_all();
}

void Main::buildHeader() {
    const bool built = guarded(error_log_, [&] {
        logo_label = new QLabel(top_widget);
        logo_label->setAlignment(Qt::AlignCenter);
        logo_label->setAccessibleName("Varno-Cloud logo");
        QPixmap logo = staticPixmap(base_dir_, "logo-blue.svg");
        if (!logo.isNull()) logo_label->setPixmap(logo.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));

        top_lable = new QLabel(QString::fromUtf8("Varno-Cloud 船载LNG罐柜监测系统"), top_widget);
        top_lable->setStyleSheet("padding-left:2px;");
        top_lable->setObjectName("top_lable");
        top_lable->setAccessibleName(top_lable->text());

        auto pictureButton = [&](const QIcon& icon, const char* meaning) {
            auto* b = new QPushButton(top_widget);
            b->setIcon(icon);
            b->setToolTip(QString::fromUtf8(meaning));
            b->setAccessibleName(QString::fromUtf8(meaning));
            b->setCursor(Qt::PointingHandCursor);
            return b;
        };
        home_btn = pictureButton(staticIcon(base_dir_, "main.png"), "Home");
        connect(home_btn, &QPushButton::clicked, this, [this] { display(0); });
        home_btn->hide();
        alarm_history_btn = pictureButton(staticIcon(base_dir_, "alarm.png"), "Alarm history");
        connect(alarm_history_btn, &QPushButton::clicked, this, [this] { display(4); });
        device_list_btn = pictureButton(staticIcon(base_dir_, "upload.png"), "Device list");
        connect(device_list_btn, &QPushButton::clicked, this, [this] { display(1); });
        // The About picture is a site setting; a missing key stops the header here, before any
        // widget is placed in the row.
        const std::string about = config_.get("URL", "about_file");
        about_btn = pictureButton(QIcon(QPixmap(baseFile(base_dir_, about))), "About");
        connect(about_btn, &QPushButton::clicked, this, [this] { open_page("about"); });
        mute_btn = new QPushButton(QString::fromUtf8("静音"), top_widget);
        mute_btn->setObjectName("mute_btn");
        mute_btn->setCheckable(true);
        mute_btn->setToolTip(QString::fromUtf8("报警声静音, 直到下一个新报警"));
        mute_btn->setAccessibleName(QString::fromUtf8("报警静音"));
        mute_btn->setCursor(Qt::PointingHandCursor);

        port_status_label = new QLabel(top_widget);
        port_status_label->setObjectName("port_status_label");
        port_status_label->setTextFormat(Qt::PlainText);
        cloud_status_label = new QLabel(top_widget);
        cloud_status_label->setObjectName("cloud_status_label");
        cloud_status_label->setTextFormat(Qt::PlainText);
        problem_label = new QLabel(top_widget);
        problem_label->setObjectName("problem_label");
        problem_label->setTextFormat(Qt::PlainText);
        problem_label->hide();

        auto* row = static_cast<QHBoxLayout*>(top_widget->layout());
        row->addWidget(logo_label, 0);
        row->addWidget(top_lable, 30);
        // The link status stands in one narrow column of short lines, so that the header fits a
        // 1024-pixel panel.
        auto* status = new QWidget(top_widget);
        status->setObjectName("link_status");
        auto* lines = new QVBoxLayout(status);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(0);
        for (QLabel* label : {port_status_label, cloud_status_label, problem_label}) {
            label->setParent(status);
            lines->addWidget(label);
        }
        row->addWidget(status, 0);
        row->addSpacing(30);
        // The mute button stands before the navigation buttons: About stays the last of the row.
        row->addWidget(mute_btn, 1);
        row->addWidget(home_btn, 1);
        row->addWidget(alarm_history_btn, 1);
        row->addWidget(device_list_btn, 1);
        row->addWidget(about_btn, 1);
    });
    if (built) return;
    // Nothing was placed in the header row: what was made before the failure goes, so that it is
    // not drawn loose over the header, nor shown by a page switch.
    auto drop = [](auto*& made) {
        delete made;
        made = nullptr;
    };
    drop(logo_label);
    drop(top_lable);
    drop(home_btn);
    drop(alarm_history_btn);
    drop(device_list_btn);
    drop(about_btn);
    drop(mute_btn);
    drop(port_status_label);
    drop(cloud_status_label);
    drop(problem_label);
}

void Main::startAnnunciator() {
    guarded(error_log_, [&] {
        annunciator = new AlarmAnnunciator(dbPathOf(base_dir_),
                                           baseFile(base_dir_, "static/sound/alarm.wav"),
                                           error_log_, clock_, this);
        if (alarm_ui) {
            alarm_ui->setClock(clock_);
            connect(alarm_ui.get(), &AlarmList::alarmsChanged, annunciator, &AlarmAnnunciator::check);
            connect(annunciator, &AlarmAnnunciator::shelvesEnded, alarm_ui.get(), [this] {
                // An alarm whose shelf ran out while it waits switches the light on again at once,
                // not only at its gauge's next report.
                if (!annunciator->waiting().empty()) que_.put(Record{{"alarm", 1}});
                if (stack && stack->currentWidget() == alarm) alarm_ui->update_date();
            });
        }
        if (mute_btn) {
            connect(mute_btn, &QPushButton::toggled, annunciator, &AlarmAnnunciator::setMuted);
            connect(annunciator, &AlarmAnnunciator::mutedChanged, mute_btn, [this](bool muted) {
                const QSignalBlocker block(mute_btn);
                mute_btn->setChecked(muted);
                mute_btn->setText(QString::fromUtf8(muted ? "已静音" : "静音"));
            });
        }
        // F2 opens the alarm list from any page, for a console worked from the keyboard.
        auto* toAlarms = new QShortcut(QKeySequence(Qt::Key_F2), this);
        toAlarms->setContext(Qt::ApplicationShortcut);
        connect(toAlarms, &QShortcut::activated, this, [this] { display(2); });
        annunciator->check();
    });
}

bool Main::onlyShelvedWaiting(const std::string& productId) const {
    AlarmTrail trail(dbPathOf(base_dir_), error_log_);
    const long long now = wholeSeconds(clock_);
    if (trail.shelvedQuantities(productId, now).empty()) return false;
    const auto waiting = trail.waitingUnshelved(now);
    if (!waiting) return false;
    return std::none_of(waiting->begin(), waiting->end(), [&](const auto& w) { return w.first == productId; });
}

void Main::buildPages() {
    guarded(error_log_, [&] {
        index_ui->initUI();
        device_ui->initUI();
        alarm_ui->initUI();
        offline_ui->initUI();
        alarm_history_ui->initUI();

        stack = new QStackedWidget(body_widget);
        stack->setAccessibleName("Pages");
        for (QWidget* page : {index, device, alarm, offline, alarm_history}) stack->addWidget(page);
        static_cast<QGridLayout*>(body_widget->layout())->addWidget(stack, 0, 0, 12, 12);
    });
}

void Main::chooseFirstPage() {
    if (!stack) throw std::runtime_error("the page stack was not built");
    SQLConn sql(dbPathOf(base_dir_), error_log_, clock_);
    const auto positions = sql.is_position();
    if (positions && *positions > 0) {
        stack->setCurrentIndex(0);
        return;
    }
    if (home_btn) home_btn->show();
    if (device_list_btn) device_list_btn->hide();
    if (alarm_history_btn) alarm_history_btn->show();
    stack->setCurrentIndex(1);
    if (device_ui) device_ui->show_message();
}

std::pair<QDateTime, QDateTime> Main::historyPeriod(const QDateTime& now) {
    // QDateTime::addMonths keeps the time of day and falls back to the month's last day.
    return {now.addMonths(-1), now};
}

void Main::display(int i) {
    guarded(error_log_, [&] {
        if (i < 0 || i > 4 || !stack) throw std::out_of_range("display: no page " + std::to_string(i));
        struct Buttons {
            bool home, deviceList, alarmHistory;
        };
        static constexpr Buttons table[] = {
            {false, true, true}, {true, false, true}, {true, false, false}, {true, false, false}, {true, true, false},
        };
        switch (i) {
        case 0:
            index_ui->updateViewData();
            break;
        case 1:
            device_ui->search_sub_btn();
            break;
        case 2:
            alarm_ui->update_date();
            break;
        case 3:
            offline_ui->update_data();
            break;
        case 4: {
            const auto period = historyPeriod(
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(clock_.now() * 1000.0)));
            if (!alarm_history_ui->start_date) throw std::runtime_error("display: the alarm history was not built");
            alarm_history_ui->start_date->setDateTime(period.first);
            alarm_history_ui->end_date->setDateTime(period.second);
            alarm_history_ui->search_sub_btn();
            break;
        }
        }
        // A header whose build failed has no buttons to set.
        if (home_btn) home_btn->setVisible(table[i].home);
        if (device_list_btn) device_list_btn->setVisible(table[i].deviceList);
        if (alarm_history_btn) alarm_history_btn->setVisible(table[i].alarmHistory);
        stack->setCurrentIndex(i);
    });
}

void Main::open_page(const std::string& name, const Record& info) {
    guarded(error_log_, [&] {
        (void)info;
        if (name == "about") {
            AboutDialog dialog(*this, this);
            emit dialogOpened(&dialog);
            dialog.exec();
        } else if (name == "history") {
            HistoryList dialog(*this, info, this);
            emit dialogOpened(&dialog);
            dialog.exec();
        } else if (name == "upload") {
            SettingDialog dialog(*this, this);
            emit dialogOpened(&dialog);
            dialog.exec();
        }
    });
}

void Main::refresh_device_list() {
    guarded(error_log_, [&] {
        if (device_ui) device_ui->search_sub_btn();
    });
}

void Main::reload_dashboard() {
    guarded(error_log_, [&] { index_ui->reload_ui(); });
}

QString Main::alarmText(const Value& pressure_status, const Value& percent_status, const Value& temperature_status) {
    auto part = [](const Value& status, const char* low, const char* high, const char* other, bool coldNormal) {
        const auto s = statusNumber(status);
        if (s == 1) return QString::fromUtf8(low);
        if (s == 2) return QString::fromUtf8(high);
        if (s == 0 || s == 4 || (coldNormal && s == 132)) return QString();
        return QString::fromUtf8(other);
    };
    return part(pressure_status, "压力低 ", "压力高 ", "压力 ", false) +
           part(percent_status, "液位低 ", "液位高 ", "液位 ", false) +
           part(temperature_status, "温度低 ", "温度高 ", "温度 ", true) + QString::fromUtf8("报警");
}

platform::MessageResult Main::nativeMessage(unsigned message, platform::WParam wParam, platform::LParam) {
    guarded(error_log_, [&] {
        if (message == WM_MODIFYDATA) {
            index_ui->updateViewData();
            // The alarm list follows the same notices while it is shown.
            if (stack && stack->currentIndex() == 2 && alarm_ui) alarm_ui->refresh();
            updateLinkStatus();
        }
        else if (message == WM_ALARMNOTICE) alarmNotice(wParam);
    });
    return 0;
}

void Main::alarmNotice(platform::WParam deviceNumber) {
    const std::string pid = "20" + std::to_string(deviceNumber);
    SQLConn sql(dbPathOf(base_dir_), error_log_, clock_);
    const auto rows = sql.alarm_status(pid);
    if (!rows) throw std::runtime_error("alarm pop-up for " + pid + ": the status query failed");
    if (rows->empty()) throw std::runtime_error("alarm pop-up for " + pid + ": no realtime_data row");
    const Record& row = rows->front();
    const QString text = alarmText(row.get("pressure_status"), row.get("percent_status"), row.get("temperature_status"));

    const double now = clock_.now();
    const long long waiting = sql.is_alarm().value_or(1);
    Record alarm{{"pid", pid},
                 {"boat_position_no", textOrDash(row.get("boat_positio_no"))},
                 {"vessol_no", textOrDash(row.get("vessol_no"))},
                 {"alarm_message", text.toStdString()},
                 {"time", row.get("update_time")},
                 {"waiting", std::max<long long>(0, waiting - 1)}};

    // One pop-up per product: a product on screen gets none (the summary renews its line).
    if (showing_.count(pid)) return;
    if (summary_ && summary_->has(pid)) {
        summary_->add(alarm);
        return;
    }
    // A dismissed product stays quiet for popup_repeat_s seconds while its alarm is the same.
    if (auto d = dismissed_.find(pid); d != dismissed_.end()) {
        const long long repeat = config_.getIntOr("DEFAULT", "popup_repeat_s", 60);
        if (repeat > 0 && now - d->second.at < static_cast<double>(repeat) && d->second.text == text) return;
        dismissed_.erase(d);
    }
    if (summary_) {
        summary_->add(alarm);
        return;
    }
    while (!newAlarms_.empty() && now - newAlarms_.front().first > FLOOD_WINDOW_S) newAlarms_.pop_front();
    newAlarms_.emplace_back(now, alarm);
    if (newAlarms_.size() > FLOOD_COUNT) {
        openSummary();
        return;
    }
    if (showing_.size() >= MAX_POPUPS) return;
    // The ids registered in alarm_alert_number count as well, one per product and three at most
    // (a failed write of the list is rolled back by the pop-up, so no stale id stays there).
    const std::string open = config_.get("DATA", "alarm_alert_number");
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto comma = open.find(',', start);
        parts.push_back(open.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (std::find(parts.begin(), parts.end(), pid) != parts.end() || parts.size() >= MAX_POPUPS) return;
    if (onlyShelvedWaiting(pid)) return;

    showing_.insert(pid);
    struct Done {
        Main* w;
        std::string pid;
        ~Done() { w->showing_.erase(pid); }
    } done{this, pid};
    AlertDialog dialog(alarm, config_, que_, error_log_, this);
    // The pop-up handles pending events while it registers: a flood may have begun meanwhile.
    if (summary_) {
        summary_->add(alarm);
        dialog.close_alert(pid);
        return;
    }
    connect(&dialog, &AlertDialog::alarmListWanted, this, [this] { display(2); });
    // Cascaded from the window's centre: each pop-up visible beside the ones before it.
    const QRect area = isVisible() ? geometry()
                       : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 600);
    const int step = POPUP_STEP * static_cast<int>(popups_.size());
    dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2) + QPoint(step, step));
    popups_.push_back(&dialog);
    popupAlarms_[pid] = alarm;
    struct Off {
        Main* w;
        AlertDialog* d;
        ~Off() {
            w->popups_.erase(std::remove(w->popups_.begin(), w->popups_.end(), d), w->popups_.end());
            w->popupAlarms_.erase(d->pid());
        }
    } off{this, &dialog};
    emit alertOpened(&dialog);
    dialog.exec();
    // Folded into the flood's summary, the product is listed there; otherwise it was dismissed.
    if (!(summary_ && summary_->has(pid))) dismissed_[pid] = Dismissed{clock_.now(), text};
}

AlarmSummaryDialog* Main::summary() const { return summary_.data(); }

void Main::openSummary() {
    auto* summary = new AlarmSummaryDialog(this);
    summary_ = summary;
    for (const auto& [when, alarm] : newAlarms_) summary->add(alarm);
    connect(summary, &AlarmSummaryDialog::alarmListWanted, this, [this] { display(2); });
    connect(summary, &QDialog::finished, this, [this, summary] {
        // Closed by the operator: every product it listed counts as dismissed now.
        const double now = clock_.now();
        for (const auto& [pid, text] : summary->listed()) dismissed_[pid] = Dismissed{now, text};
        // It goes later (deleted on close); a notice meanwhile must not land in a hidden window.
        if (summary_ == summary) summary_ = nullptr;
    });
    // The single pop-ups go into the summary: one window in a flood.
    for (const auto& [pid, alarm] : popupAlarms_) summary->add(alarm);
    for (AlertDialog* popup : std::vector<AlertDialog*>(popups_)) popup->close_alert(popup->pid());
    const QRect area = isVisible() ? geometry()
                       : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 600);
    summary->move(area.center() - QPoint(summary->width() / 2, summary->height() / 2));
    summary->show();
    emit summaryOpened(summary);
}

void Main::registerForMessages() {
    inbox_ = std::make_shared<Inbox>();
    inbox_->window = this;
    inbox_->gui = thread();
    std::shared_ptr<Inbox> inbox = inbox_;
    handle_ = platform::registerWindow(kTitle, [inbox](unsigned message, platform::WParam w, platform::LParam l) {
        if (QThread::currentThread() == inbox->gui) {
            Main* window = inbox->window;
            return window ? window->nativeMessage(message, w, l) : platform::MessageResult{0};
        }
        auto done = std::make_shared<bool>(false);
        std::unique_lock lock(inbox->m);
        if (inbox->closed) return platform::MessageResult{0};
        // Posted under the lock: the window cannot go between the check and the post, and the
        // posted call goes with the window when it is destroyed first.
        QMetaObject::invokeMethod(
            inbox->window,
            [inbox, done, message, w, l] {
                Main* window = inbox->window;
                if (window) window->nativeMessage(message, w, l);
                {
                    std::lock_guard handledLock(inbox->m);
                    *done = true;
                }
                inbox->handled.notify_all();
            },
            Qt::QueuedConnection);
        inbox->handled.wait(lock, [&] { return *done || inbox->closed; });
        return platform::MessageResult{0};
    });
}

}  // namespace tankgate::console

namespace tankgate::console {

// The holding notice: a strip of its own above the alarm list, kept apart from the gauges' alarms.
void Main::startHoldingWatch() {
    guarded(error_log_, [&] {
        holding_watch = std::make_unique<HoldingWatch>(*this, clock_);
        if (alarm_ui && alarm_ui->table) {
            auto* strip = new HoldingNoticeStrip(alarm_ui->table->parentWidget());
            static_cast<QVBoxLayout*>(alarm_ui->table->parentWidget()->layout())->insertWidget(0, strip);
            holding_watch->strip = strip;
            connect(strip, &HoldingNoticeStrip::acknowledged, this,
                    [this](const QString& id) { holding_watch->acknowledge(id.toStdString()); });
        }
        holding_watch->start();
    });
}

}  // namespace tankgate::console

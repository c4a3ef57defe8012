#include "console/main/main_window.h"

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
#include <limits>
#include <mutex>
#include <stdexcept>

#include "console/dialogs/about_dialog.h"
#include "console/alerts/alarm_annunciator.h"
#include "console/pages/alarm_history_list.h"
#include "console/pages/alarm_list.h"
#include "console/alerts/holding_watch.h"
#include "console/alerts/alert_dialog.h"
#include "console/pages/device_list.h"
#include "console/look/display_rules.h"
#include "console/pages/history_list.h"
#include "console/dashboard/index.h"
#include "console/pages/offline_list.h"
#include "console/dialogs/setting_dialog.h"
#include "console/main/slot_guard.h"
#include "console/main/static_files.h"
#include "storage/alarm_trail.h"
#include "core/db_status.h"
#include "core/link_status.h"
#include "storage/console_ops.h"
#include "storage/sql_conn.h"

namespace tankgate::console {

namespace {

constexpr const char* kTitle = "Varno-Cloud";

std::string dbPathOf(const std::string& base) { return base + "/bin/data.db"; }

// The header's word for a problem (the core's own word, "数据库" or "日志") in the console's language.
QString problemWord(LinkStatus::Problem p) {
    [[maybe_unused]] static const char* const words[] = {QT_TRANSLATE_NOOP("tankgate::console::Main", "数据库"),
                                                         QT_TRANSLATE_NOOP("tankgate::console::Main", "日志")};
    return QCoreApplication::translate("tankgate::console::Main", LinkStatus::problemName(p));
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
            followWaiting();
        });
    });
    refresh_timer->start();
    guarded(error_log_, [&] { updateLinkStatus(); });
    registerForMessages();
}

std::string Main::dbPath() const { return dbPathOf(base_dir_); }

void Main::refreshShownPage() {
    if (!stack) return;
    if (stack->currentIndex() == 0 && index_ui) index_ui->updateViewData();
    else if (stack->currentIndex() == 2 && alarm_ui) alarm_ui->refresh();
}

double Main::QuietSince::quietFor(const std::optional<double>& latest, const Clock& clock) {
    const double mono = clock.monotonic();
    if (!latest) {
        stamp.reset();
        return std::numeric_limits<double>::infinity();
    }
    if (stamp != latest) {
        stamp = latest;
        seenMono = mono - std::max(0.0, clock.now() - *latest);
    }
    return mono - seenMono;
}

void Main::updateLinkStatus() {
    if (!port_status_label || !cloud_status_label || !problem_label) return;
    const LinkStatus::Snapshot link = LinkStatus::global().snapshot();
    auto timeOf = [](const std::optional<double>& t) {
        return t ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*t)).toString("MM-dd HH:mm:ss")
                 : QStringLiteral("--");
    };
    auto mark = [](QLabel* label, const QString& text, bool down) {
        label->setText(text);
        label->setAccessibleName(text);
        label->setProperty("down", down);
        label->setStyleSheet(down ? "color:#ffb020;font-weight:bold;font-size:13px;padding:0 6px;"
                                  : "color:#9fe0a0;font-size:13px;padding:0 6px;");
        // A raised problem may be long: it wraps in two smaller lines beside the link's.
        if (label->wordWrap()) label->setStyleSheet(label->styleSheet() + "font-size:11px;");
    };
    SQLConn sql(dbPathOf(base_dir_), error_log_, clock_);
    // The concentrator is quiet once no frame came for three report intervals of the quickest
    // positioned gauge (a minute at least); unknown intervals leave the longer LINK_QUIET_S.
    const auto interval = shortest_report_interval(sql);
    const double quiet = interval ? std::max(60.0, 3.0 * static_cast<double>(*interval)) : LINK_QUIET_S;
    const auto counts = sql.select_count_status();
    const bool allOffline = counts && counts->device_count > 0 && counts->device_out_count == counts->device_count;
    const bool portDown = !link.portOpen || frameQuiet_.quietFor(link.lastFrame, clock_) > quiet || allOffline;
    QString port = tr("集中器: %1  最后数据 %2")
                       .arg(link.portOpen ? tr("已连接") : tr("未连接"), timeOf(link.lastFrame));
    if (allOffline) port += tr("  全部离线");
    else if (link.portOpen && portDown) port += tr("  无数据");
    mark(port_status_label, port, portDown);
    const auto waiting = rowdata_send_count(sql);
    const bool cloudDown =
        !waiting || (*waiting > 0 && ackQuiet_.quietFor(link.lastCloudAck, clock_) > LINK_QUIET_S);
    mark(cloud_status_label,
         tr("云端: 最后应答 %1  待发 %2")
             .arg(timeOf(link.lastCloudAck), waiting ? QString::number(*waiting) : QStringLiteral("?")),
         cloudDown);
    QStringList problems;
    // The database file's own health: damaged, read-only or gone while the gateway runs.
    const DatabaseStatus& database = DatabaseStatus::instance();
    if (database.current() != DatabaseStatus::Fault::None &&
        !link.problem(LinkStatus::Problem::Database).raised) {
        problems << tr("%1故障: %2")
                        .arg(problemWord(LinkStatus::Problem::Database),
                             QString::fromStdString(database.lastMessage()).left(80));
    }
    for (std::size_t k = 0; k < link.problems.size(); ++k) {
        const auto& p = link.problems[k];
        if (!p.raised) continue;
        problems << tr("%1故障: %2")
                        .arg(problemWord(static_cast<LinkStatus::Problem>(k)),
                             QString::fromStdString(p.text));
    }
    mark(problem_label, problems.join(QStringLiteral("  ")), !problems.isEmpty());
    problem_label->setVisible(!problems.isEmpty());
    if (!problems.isEmpty()) {
        // As wide as its lines need to stand beside the link's two (at most its maximum width),
        // taken from the title's room: a word-wrapped label asks for less than that by itself.
        problem_label->ensurePolished();
        const int room = port_status_label->sizeHint().height() + cloud_status_label->sizeHint().height();
        int width = problem_label->minimumSizeHint().width();
        while (width < problem_label->maximumWidth() && problem_label->heightForWidth(width) > room) width += 8;
        problem_label->setMinimumWidth(std::min(width, problem_label->maximumWidth()));
    }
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
        makeHeaderTitle();
        makeHeaderButtons();
        makeStatusLabels();
        placeHeader();
    });
    if (built) return;
    dropHeader();
}

void Main::makeHeaderTitle() {
    logo_label = new QLabel(top_widget);
    logo_label->setAlignment(Qt::AlignCenter);
    logo_label->setAccessibleName("Varno-Cloud logo");
    QPixmap logo = staticPixmap(base_dir_, "logo-blue.svg");
    if (!logo.isNull()) logo_label->setPixmap(logo.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    top_lable = new QLabel(tr("Varno-Cloud 船载LNG罐柜监测系统"), top_widget);
    top_lable->setStyleSheet("padding-left:2px;");
    top_lable->setObjectName("top_lable");
    top_lable->setAccessibleName(top_lable->text());
}

void Main::makeHeaderButtons() {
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
    mute_btn = new QPushButton(tr("静音"), top_widget);
    mute_btn->setObjectName("mute_btn");
    mute_btn->setCheckable(true);
    mute_btn->setToolTip(tr("报警声静音, 直到下一个新报警"));
    mute_btn->setAccessibleName(tr("报警静音"));
    mute_btn->setCursor(Qt::PointingHandCursor);
}

void Main::makeStatusLabels() {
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
}

void Main::placeHeader() {
    auto* row = static_cast<QHBoxLayout*>(top_widget->layout());
    // Slim top and bottom margins: the link status's two lines of readable text need the
    // header's height.
    row->setContentsMargins(row->contentsMargins().left(), 2, row->contentsMargins().right(), 2);
    row->addWidget(logo_label, 0);
    row->addWidget(top_lable, 30);
    // The link status stands in two short lines, a problem raised beside them, so that the header
    // fits a 1024-pixel panel.
    auto* status = new QWidget(top_widget);
    status->setObjectName("link_status");
    auto* lines = new QGridLayout(status);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    port_status_label->setParent(status);
    cloud_status_label->setParent(status);
    problem_label->setParent(status);
    problem_label->setWordWrap(true);
    problem_label->setMaximumWidth(260);
    lines->addWidget(port_status_label, 0, 0);
    lines->addWidget(cloud_status_label, 1, 0);
    lines->addWidget(problem_label, 0, 1, 2, 1);
    row->addWidget(status, 0);
    row->addSpacing(30);
    // The mute button stands before the navigation buttons: About stays the last of the row.
    row->addWidget(mute_btn, 1);
    row->addWidget(home_btn, 1);
    row->addWidget(alarm_history_btn, 1);
    row->addWidget(device_list_btn, 1);
    row->addWidget(about_btn, 1);
}

void Main::dropHeader() {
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
            // A confirmation or a shelf takes its alarm out of the summary and the pop-ups' counts.
            connect(alarm_ui.get(), &AlarmList::alarmsChanged, this, &Main::followWaiting);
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
                mute_btn->setText(muted ? tr("已静音") : tr("静音"));
            });
        }
        // F2 opens the alarm list from any page, for a console worked from the keyboard.
        auto* toAlarms = new QShortcut(QKeySequence(Qt::Key_F2), this);
        toAlarms->setContext(Qt::ApplicationShortcut);
        connect(toAlarms, &QShortcut::activated, this, [this] { display(2); });
        annunciator->check();
    });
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

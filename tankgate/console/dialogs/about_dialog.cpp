#include "console/dialogs/about_dialog.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "console/look/accessibility.h"
#include "core/clock.h"
#include "link/downlink.h"

#include "core/record.h"

namespace tankgate::console {

namespace {

class QtDialogTimer : public DialogTimer {
public:
    void after(int ms, QObject* context, std::function<void()> action) override {
        QTimer::singleShot(ms, context, std::move(action));
    }
};

DialogTimer*& timerSeam() {
    static DialogTimer* timer = nullptr;
    return timer;
}
DialogTimer& dialogTimer() {
    static QtDialogTimer standard;
    return timerSeam() ? *timerSeam() : standard;
}
AboutDialog::UrlOpener& urlOpener() {
    static AboutDialog::UrlOpener opener;
    return opener;
}

const std::string kUpdatePicture = "static/image/about_update.png";
// The check button's texts, in the console's language (read when used: the translator is
// installed after start).
QString checkText() { return AboutDialog::tr("检测"); }
QString recheckText() { return AboutDialog::tr("重新检测"); }
QString checkingText() { return AboutDialog::tr("正在检测"); }

QString checkResultText(long long code) {
    switch (code) {
        case 0: return AboutDialog::tr("无故障");
        case 1: return AboutDialog::tr("GPS故障");
        case 2: return AboutDialog::tr("LoRa故障");
        case 3: return AboutDialog::tr("GPS和LoRa故障");
        case 4: return AboutDialog::tr("无响应");
        default: return AboutDialog::tr("未知结果(%1)").arg(code);
    }
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);  // the version comes from the configuration: never markup
    l->setStyleSheet(QStringLiteral("border:none;"));
    if (!text.isEmpty()) l->setAccessibleName(text);
    return l;
}

}  // namespace

AboutDialog::AboutDialog(ConsoleHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    installAccessibility();
    setWindowTitle(QStringLiteral("lora-return"));
    setAccessibleName(tr("系统信息"));
    try {
        build();
    } catch (const std::exception& e) {
        logFailure("building the About dialog", e);
    }
    setStyleSheet(QStringLiteral(
        "background:white;font-size:14px;border:1px solid #0c1324;font-family:Microsoft YaHei,Arial Regular;"));
    // Qt::Dialog keeps it a window of its own above the main window.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    resize(400, 300);
}

void AboutDialog::setTimer(DialogTimer* timer) { timerSeam() = timer; }
void AboutDialog::setUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

void AboutDialog::after(int ms, std::function<void()> action) { dialogTimer().after(ms, this, std::move(action)); }

void AboutDialog::logFailure(const char* where, const std::exception& e) {
    host_.error_log().errorLog(std::string(where) + ": " + e.what());
}

void AboutDialog::build() {
    auto* grid = new QGridLayout(this);
    QPushButton* close = buildTitleBar(grid);
    buildControls();
    placeRows(grid);

    // The parts that read the configuration each fail on their own: a missing key costs only
    // its own item.
    showCloseIcon(close);
    showVersion(grid);
    showUpdatePicture(grid);
    showVendorLink();
    setUpModeList();
}

QPushButton* AboutDialog::buildTitleBar(QGridLayout* grid) {
    auto* titleBar = new QWidget(this);
    titleBar->setStyleSheet(QStringLiteral("border:none;border-bottom:1px solid #ccc;"));
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->addSpacing(120);
    auto* title = new QLabel(tr("系统信息"), titleBar);
    title->setStyleSheet(QStringLiteral("color:black;border:none;"));
    title->setAccessibleName(title->text());
    titleLayout->addWidget(title, 1, Qt::AlignCenter);
    auto* close = new QPushButton(titleBar);
    close->setObjectName(QStringLiteral("close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setStyleSheet(QStringLiteral(
        "border:none;width:20px;height:20px;background:white;color:#1daac8;font-size:16px;"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    titleLayout->addWidget(close, 1, Qt::AlignRight);
    grid->addWidget(titleBar, 0, 0, 1, 12);
    grid->addWidget(plainLabel(QString(), this), 1, 0);
    return close;
}

void AboutDialog::buildControls() {
    checkResult_ = plainLabel(QString(), this);
    checkResult_->setAccessibleName(tr("检测结果"));
    modeResult_ = plainLabel(QString(), this);
    modeResult_->setAccessibleName(tr("模式结果"));
    // The results' column is narrow: a longer result takes a second line instead of being cut off.
    checkResult_->setWordWrap(true);
    modeResult_->setWordWrap(true);
    checkButton_ = new QPushButton(checkText(), this);
    checkButton_->setAccessibleName(checkText());
    checkButton_->setStyleSheet(QStringLiteral(
        "border:none;background:#1bb8ce;color:white;padding-left:5px;padding-right:5px;border-radius:5px;width:30px;"));
    connect(checkButton_, &QPushButton::clicked, this, &AboutDialog::check_system);
    modeList_ = new QComboBox(this);
    modeList_->addItems({tr("工作模式"), tr("测试模式")});
    modeList_->setAccessibleName(tr("模式"));
    modeList_->setStyleSheet(QStringLiteral("border:1px solid #1bb8ce;color:black;border-radius:5px;"));
    link_ = new LinkLabel(this);
    link_->setStyleSheet(QStringLiteral("border:none;"));
    link_->setObjectName(QStringLiteral("vendorLink"));
    connect(link_, &QLabel::linkActivated, this, &AboutDialog::open_official);
}

void AboutDialog::placeRows(QGridLayout* grid) {
    grid->addWidget(plainLabel(tr("版本信息"), this), 2, 2, 1, 3);
    grid->addWidget(plainLabel(tr("网关自检"), this), 6, 2, 2, 3);
    grid->addWidget(checkButton_, 6, 5, 2, 3);
    grid->addWidget(checkResult_, 6, 8, 2, 4);
    grid->addWidget(plainLabel(tr("模式"), this), 8, 2, 2, 3);
    grid->addWidget(modeList_, 8, 5, 2, 3);
    grid->addWidget(modeResult_, 8, 8, 2, 4);
    grid->addWidget(plainLabel(tr("关于我们"), this), 11, 2, 2, 3);
    grid->addWidget(link_, 11, 5, 2, 3);
}

void AboutDialog::showCloseIcon(QPushButton* close) {
    try {
        close->setIcon(QIcon(QString::fromStdString(host_.config().get("DEFAULT", "base_dir_info")) +
                             QStringLiteral("/static/image/close.png")));
    } catch (const std::exception& e) {
        logFailure("the close picture", e);
    }
}

void AboutDialog::showVersion(QGridLayout* grid) {
    try {
        auto* version = plainLabel(QString::fromStdString(host_.config().get("DEFAULT", "version")), this);
        version->setObjectName(QStringLiteral("version"));
        grid->addWidget(version, 2, 5, 1, 2);
    } catch (const std::exception& e) {
        logFailure("the version", e);
    }
}

void AboutDialog::showUpdatePicture(QGridLayout* grid) {
    ConfigStore& config = host_.config();
    try {
        // An offer of a newer version waits: the cloud set the About picture to the update
        // picture and named a version other than the running one.
        const std::string offered = config.has("GRADEUP", "to_version") ? config.get("GRADEUP", "to_version") : "";
        if (config.get("URL", "about_file") == kUpdatePicture && !offered.empty() &&
            offered != config.get("DEFAULT", "version")) {
            auto* update = plainLabel(QString(), this);
            update->setObjectName(QStringLiteral("updatePicture"));
            update->setPixmap(QPixmap(QString::fromStdString(config.get("DEFAULT", "base_dir_info") + "/" + kUpdatePicture))
                                  .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            const QString text = tr("新版本 %1").arg(QString::fromStdString(offered));
            update->setToolTip(text);
            update->setAccessibleName(text);
            grid->addWidget(update, 2, 7);
        }
    } catch (const std::exception& e) {
        logFailure("the update picture", e);
    }
}

void AboutDialog::showVendorLink() {
    try {
        const QString url = QString::fromStdString(host_.config().get("URL", "vendor_url"));
        link_->setText(QStringLiteral("<a href=\"%1\" style=\"color:#1bb8ce;\">%1</a>").arg(url.toHtmlEscaped()));
        link_->setAccessibleName(url);
    } catch (const std::exception& e) {
        logFailure("the vendor address", e);
    }
}

void AboutDialog::setUpModeList() {
    try {
        const long long mode = host_.config().getInt("DATA", "mode");
        currentMode_ = (mode == 0 || mode == 1) ? static_cast<int>(mode) : 0;
    } catch (const std::exception& e) {
        logFailure("the concentrator mode", e);
        currentMode_ = 0;
    }
    modeList_->setCurrentIndex(currentMode_);
    connect(modeList_, qOverload<int>(&QComboBox::currentIndexChanged), this, &AboutDialog::work_system);
}

void AboutDialog::setCheckText(const QString& text) {
    checkButton_->setText(text);
    checkButton_->setAccessibleName(text);
}

void AboutDialog::check_system() {
    try {
        if (checkButton_->text() != checkText() && checkButton_->text() != recheckText()) return;
        setCheckText(checkingText());
        checkResult_->setText(QString());
        // A result left from a check whose dialog was closed early must not pass for this one.
        // A failed file write leaves the value changed in memory, which is all the poll reads.
        try {
            host_.config().setAndWrite("DATA", "lora_check_result", "-1");
        } catch (const ConfigError& e) {
            logFailure("clearing the self-check result", e);
        }
        host_.que().put(DownlinkChannel::timedOrder(2, Clock::system().monotonic(), kCheckOrderLife));
        after(kCheckPollMs, [this] { readCheckResult(1); });
    } catch (const std::exception& e) {
        logFailure("starting the self-check", e);
        setCheckText(recheckText());
    } catch (...) {
        host_.error_log().errorLog("starting the self-check: unknown failure");
    }
}

void AboutDialog::readCheckResult(int read) {
    try {
        const long long code = host_.config().getInt("DATA", "lora_check_result");
        if (code == -1) {
            if (read < kCheckReads) {
                after(kCheckPollMs, [this, read] { readCheckResult(read + 1); });
                return;
            }
            setCheckText(recheckText());
            checkResult_->setText(tr("超时无响应"));
            return;
        }
        checkResult_->setText(checkResultText(code));
        if (code < 0 || code > 4) host_.error_log().errorLog("self-check result out of range: " + std::to_string(code));
        setCheckText(recheckText());
        host_.config().setAndWrite("DATA", "lora_check_result", "-1");
    } catch (const std::exception& e) {
        logFailure("reading the self-check result", e);
        setCheckText(recheckText());
    } catch (...) {
        host_.error_log().errorLog("reading the self-check result: unknown failure");
    }
}

void AboutDialog::work_system(int index) {
    try {
        if (host_.config().getInt("DATA", "mode") == index) return;
        const unsigned generation = ++switchGeneration_;
        modeResult_->setText(tr("正在打开"));
        host_.que().put(DownlinkChannel::timedOrder(index == 0 ? 3 : 4, Clock::system().monotonic(), kModeOrderLife));
        after(kModePollMs, [this, generation] { readMode(generation, 1); });
    } catch (const std::exception& e) {
        logFailure("switching the concentrator mode", e);
        syncModeList();
    } catch (...) {
        host_.error_log().errorLog("switching the concentrator mode: unknown failure");
    }
}

void AboutDialog::readMode(unsigned generation, int read) {
    try {
        if (generation != switchGeneration_) return;
        const long long mode = host_.config().getInt("DATA", "mode");
        if ((mode == 0 || mode == 1) && mode != currentMode_) {
            currentMode_ = static_cast<int>(mode);
            modeResult_->setText(mode == 0 ? tr("工作模式已打开") : tr("测试模式已打开"));
            syncModeList();
            return;
        }
        if (read < kModeReads) {
            after(kModePollMs, [this, generation, read] { readMode(generation, read + 1); });
            return;
        }
        modeResult_->setText(tr("打开超时,请重试"));
        syncModeList();
    } catch (const std::exception& e) {
        logFailure("reading the concentrator mode", e);
        syncModeList();
    } catch (...) {
        host_.error_log().errorLog("reading the concentrator mode: unknown failure");
    }
}

void AboutDialog::syncModeList() {
    // Without the signal: the roll-back must never send a command of its own.
    const QSignalBlocker block(modeList_);
    modeList_->setCurrentIndex(currentMode_);
}

void AboutDialog::open_official(const QString& link) {
    try {
        const QUrl url(link, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != "http" && scheme != "https")) {
            host_.error_log().errorLog("vendor address is not a web address: " + link.toStdString());
            return;
        }
        const bool opened = urlOpener() ? urlOpener()(url) : QDesktopServices::openUrl(url);
        if (!opened) host_.error_log().errorLog("no web browser opened " + link.toStdString());
    } catch (const std::exception& e) {
        logFailure("opening the vendor address", e);
    } catch (...) {
        host_.error_log().errorLog("opening the vendor address: unknown failure");
    }
}

}  // namespace tankgate::console

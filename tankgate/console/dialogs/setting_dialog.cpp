#include "console/dialogs/setting_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>

#include "formats/csv_reader.h"
#include "console/dialogs/message_box.h"
#include "console/dialogs/position_file.h"
#include "core/settings.h"
#include "platform/desktop_folder.h"
#include "storage/sql_conn.h"

using namespace tankgate::formats;

namespace tankgate::console {

namespace {

SettingDialog::FileChooser& fileChooser() {
    static SettingDialog::FileChooser chooser;
    return chooser;
}

const char* const kButtonStyle = "border:1px solid #1daac8;color:#1daac8;width:120px;height:30px;border-radius:3px;";
const char* const kUploadStyle =
    "border:1px solid #1daac8;background:#1daac8;color:white;width:120px;height:30px;border-radius:3px;";

QPushButton* namedButton(const QString& text, const char* style, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setStyleSheet(QString::fromUtf8(style));
    b->setAccessibleName(text);
    return b;
}

}  // namespace

SettingDialog::SettingDialog(ConsoleHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    try {
        build();
    } catch (const std::exception& e) {
        host_.error_log().errorLog(e);
    }
    setWindowTitle(tr("箱位号文件上传"));
    setAccessibleName(windowTitle());
    setStyleSheet(QStringLiteral(
        "background:white;font-size:14px;border:1px solid #0c1324;font-family:Microsoft YaHei,Arial Regular;"));
    // Qt::Dialog keeps it a window of its own above the main window.
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowMaximizeButtonHint);
    resize(700, 300);
}

void SettingDialog::setFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

const char* const SettingDialog::CHOOSER_STYLE =
    "QFileDialog{background-color:#212a3b;color:#ffffff;font-size:14px;}"
    "QFileDialog QWidget{background-color:#212a3b;color:#ffffff;border:none;}"
    "QFileDialog QLineEdit,QFileDialog QComboBox,QFileDialog QAbstractItemView{background-color:#0c1324;"
    "color:#ffffff;border:1px solid #3a4a63;selection-background-color:#1daac8;selection-color:#0c1324;}"
    "QFileDialog QHeaderView::section{background-color:#232e42;color:#ffffff;border:none;padding:4px;}"
    "QFileDialog QPushButton,QFileDialog QToolButton{background-color:#1daac8;color:#0c1324;border:none;"
    "border-radius:3px;padding:4px 12px;}"
    "QFileDialog QPushButton:disabled,QFileDialog QToolButton:disabled{background-color:#3a4558;color:#c8d3e0;}";

std::unique_ptr<QFileDialog> SettingDialog::makeChooser(QWidget* parent, const QString& caption, const QString& folder,
                                                        const QString& filter) {
    auto chooser = std::make_unique<QFileDialog>(parent, caption, folder, filter);
    chooser->setObjectName(QStringLiteral("file_chooser"));
    chooser->setAccessibleName(caption);
    // The widget chooser, so that it carries the console's theme; a white sheet of its parent
    // would otherwise meet the main window's white text.
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->selectNameFilter(filter);
    chooser->setStyleSheet(QString::fromUtf8(CHOOSER_STYLE));
    // The chooser's labels are the console's words, in its language.
    chooser->setLabelText(QFileDialog::LookIn, tr("查找范围："));
    chooser->setLabelText(QFileDialog::FileName, tr("文件名："));
    chooser->setLabelText(QFileDialog::FileType, tr("文件类型："));
    chooser->setLabelText(QFileDialog::Accept, tr("打开"));
    chooser->setLabelText(QFileDialog::Reject, tr("取消"));
    return chooser;
}

QString SettingDialog::picture(const char* name) const {
    return QString::fromStdString(host_.base_dir()) + QStringLiteral("/static/image/") + QString::fromUtf8(name);
}

void SettingDialog::build() {
    auto* grid = new QGridLayout(this);

    auto* titleBar = new QWidget(this);
    titleBar->setStyleSheet(QStringLiteral("border:none;border-bottom:1px solid #ccc;"));
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->addSpacing(200);
    auto* title = new QLabel(tr("箱位号文件上传"), titleBar);
    title->setStyleSheet(QStringLiteral("color:black;border:none;"));
    title->setAccessibleName(title->text());
    titleLayout->addWidget(title, 1, Qt::AlignCenter);
    auto* close = new QPushButton(titleBar);
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(QIcon(picture("close.png")));
    close->setStyleSheet(QStringLiteral(
        "border:none;width:20px;height:20px;background:white;color:#1daac8;font-size:16px;"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("close"));
    titleLayout->addWidget(close, 1, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    grid->addWidget(titleBar, 0, 0, 1, 12);

    auto* spacer = new QLabel(this);
    spacer->setStyleSheet(QStringLiteral("border:none;"));
    grid->addWidget(spacer, 1, 0);

    pathField_ = new QLineEdit(tr("选择文件"), this);
    pathField_->setFixedWidth(370);
    pathField_->setStyleSheet(QStringLiteral(
        "border:1px solid #ccc;padding:5px;color:#ccc;height:20px;line-height:20px;margin-left:20px;"));
    pathField_->setAccessibleName(tr("选择文件"));
    grid->addWidget(pathField_, 2, 0);

    auto* browse = namedButton(tr("浏览"), kButtonStyle, this);
    connect(browse, &QPushButton::clicked, this, &SettingDialog::changePath);
    grid->addWidget(browse, 2, 1);
    auto* uploadButton = namedButton(tr("上传"), kUploadStyle, this);
    connect(uploadButton, &QPushButton::clicked, this, &SettingDialog::upload);
    grid->addWidget(uploadButton, 2, 2);

    const QString hintText = tr("温馨提示：单元格格式需设置为“文本”");
    auto* hint = new QLabel(
        QStringLiteral("<font color='#ff0000'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%1</font>").arg(hintText.toHtmlEscaped()),
        this);
    hint->setStyleSheet(QStringLiteral("border:none;"));
    hint->setAccessibleName(hintText);
    grid->addWidget(hint, 3, 0, 1, 3);

    auto* download = namedButton(tr("模板下载"),
                                 "text-decoration:underline;color:#1daac8;font-size:14px;margin-left:-265px;border:none",
                                 this);
    connect(download, &QPushButton::clicked, this, &SettingDialog::down_file);
    grid->addWidget(download, 4, 0, 5, 1);
}

void SettingDialog::open_message(const QString& message, bool is_success) {
    MessageBox::showPicture(this, picture(is_success ? "success.png" : "error.png"), tr("消息"), message,
                            tr("确定"), Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
}

void SettingDialog::open_success() { open_message(tr("已保存到桌面"), true); }

void SettingDialog::fail(const QString& message, const std::string& logText) {
    host_.error_log().errorLog(logText);
    open_message(message, false);
}

void SettingDialog::changePath() {
    try {
        const QString caption = tr("选择一个xlsx文件");
        const QString filter = QStringLiteral("Csv(*.csv)");
        QString chosen;
        if (fileChooser()) {
            chosen = fileChooser()(this, caption, QStringLiteral("./"), filter);
        } else {
            const auto chooser = makeChooser(this, caption, QStringLiteral("./"), filter);
            if (chooser->exec() == QDialog::Accepted && !chooser->selectedFiles().isEmpty()) {
                chosen = chooser->selectedFiles().front();
            }
        }
        if (chosen.isEmpty()) return;
        path_ = chosen;
        pathField_->setText(chosen);
    } catch (const std::exception& e) {
        host_.error_log().errorLog(e);
    } catch (...) {
        host_.error_log().errorLog("changePath: unknown failure");
    }
}

std::optional<std::string> SettingDialog::readText(const QString& file, bool isTemplate) {
    QFile f(file);
    const QFileInfo info(file);
    // Only a plain file: opening a pipe or a device could block the GUI thread.
    if (!info.isFile() || !f.open(QIODevice::ReadOnly)) {
        const QString reason = !info.exists()  ? tr("文件不存在")
                               : !info.isFile() ? tr("不是文件")
                                                : f.errorString();
        fail(isTemplate ? tr("模板文件不存在或无法打开: %1 (%2)").arg(file, reason)
                        : tr("文件无法打开: %1 (%2)").arg(file, reason),
             "cannot open " + file.toStdString() + ": " + reason.toStdString());
        return std::nullopt;
    }
    if (f.size() > kMaxPositionFileBytes) {
        fail(tr("文件过大,箱位号文件不能超过%1MB").arg(kMaxPositionFileBytes / (1024 * 1024)),
             file.toStdString() + " holds " + std::to_string(f.size()) + " bytes, more than a stowage plan");
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        fail(tr("文件无法读取: %1 (%2)").arg(file, f.errorString()),
             "cannot read " + file.toStdString() + ": " + f.errorString().toStdString());
        return std::nullopt;
    }
    ConfigStore& config = host_.config();
    const QString codepage = config.has("DEFAULT", "csv_codepage")
                                 ? QString::fromStdString(config.get("DEFAULT", "csv_codepage")).trimmed()
                                 : QString::fromLatin1(kDefaultCodepage);
    try {
        return decodePositionText(bytes, codepage);
    } catch (const TextDecodeError& e) {
        fail(tr("文件第%1行含有无法识别的字符,请将文件保存为UTF-8或%2编码").arg(e.line()).arg(codepage),
             file.toStdString() + " line " + std::to_string(e.line()) + ": " + e.what());
    } catch (const std::exception& e) {
        fail(tr("无法识别的文件编码设置: %1").arg(codepage), e.what());
    }
    return std::nullopt;
}

void SettingDialog::upload() {
    try {
        if (path_.isEmpty()) {
            open_message(tr("请先选择要上传的文件"), false);
            return;
        }
        const std::optional<std::string> text = readText(path_, false);
        if (!text) return;
        std::vector<CsvRecord> records;
        try {
            records = readCsv(*text);
        } catch (const CsvError& e) {
            // The records are checked in file order: one before the open quote refuses first.
            const PositionCheck earlier = checkPositions(e.records());
            if (earlier.refused()) {
                open_message(earlier.refusal, false);
                return;
            }
            fail(tr("数据格式不正确,第%1行的引号没有结束").arg(e.line()),
                 path_.toStdString() + " line " + std::to_string(e.line()) + ": " + e.what());
            return;
        }
        if (records.empty()) {
            // An empty file is no plan; taking it would wipe the fleet's positions.
            fail(tr("文件中没有数据,请确认"), path_.toStdString() + " holds no record");
            return;
        }
        const PositionCheck check = checkPositions(records);
        if (check.refused()) {
            open_message(check.refusal, false);
            return;
        }

        const SQLConn conn(host_.base_dir() + std::string(settings::db_file_path), host_.error_log());
        // The new plan and the emptied readings are one transaction: a failure leaves the old plan
        // with its readings.
        if (!conn.add_device_position(check.rows, true)) {
            MessageBox::warning(this, tr("消息"), tr("数据上传失败"));
            return;
        }
        open_message(tr("数据上传成功"), true);
        try {
            host_.refresh_device_list();
            host_.reload_dashboard();
        } catch (const std::exception& e) {
            host_.error_log().errorLog(e);
        }
        accept();
    } catch (const std::exception& e) {
        host_.error_log().errorLog(e);
    } catch (...) {
        host_.error_log().errorLog("upload: unknown failure");
    }
}

void SettingDialog::down_file() {
    try {
        const QString templatePath = QString::fromStdString(host_.base_dir()) + QStringLiteral("/static/file/demo.csv");
        const std::optional<std::string> text = readText(templatePath, true);
        if (!text) return;
        std::vector<CsvRecord> records;
        try {
            records = readCsv(*text);
        } catch (const CsvError& e) {
            fail(tr("模板文件格式不正确: %1").arg(templatePath),
                 templatePath.toStdString() + " line " + std::to_string(e.line()) + ": " + e.what());
            return;
        }
        const std::optional<std::string> desktop = platform::desktopFolder();
        if (!desktop || !QFileInfo(QString::fromStdString(*desktop)).isDir()) {
            const QString shown = desktop ? QString::fromStdString(*desktop) : QStringLiteral("~/Desktop");
            fail(tr("桌面文件夹不存在: %1").arg(shown), "no desktop folder " + shown.toStdString());
            return;
        }
        std::string out;
        for (const CsvRecord& r : records) out += csvRecordText(r.fields);
        const QString target = QString::fromStdString(*desktop) + QStringLiteral("/demo.csv");
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(out.data(), static_cast<qint64>(out.size())) !=
                                                    static_cast<qint64>(out.size()) ||
            !file.commit()) {
            fail(tr("模板无法保存到桌面: %1 (%2)").arg(target, file.errorString()),
                 "cannot write " + target.toStdString() + ": " + file.errorString().toStdString());
            return;
        }
        open_success();
    } catch (const std::exception& e) {
        host_.error_log().errorLog(e);
    } catch (...) {
        host_.error_log().errorLog("down_file: unknown failure");
    }
}

}  // namespace tankgate::console

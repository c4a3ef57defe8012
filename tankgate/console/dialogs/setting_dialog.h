// The dialog "箱位号文件上传": imports the stowage plan from a CSV file (replacing every position
// and clearing the stored readings) and saves the file's template to the desktop.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/main/console_host.h"

class QFileDialog;
class QLineEdit;
class QPushButton;

namespace tankgate::console {

class SettingDialog : public QDialog {
    Q_OBJECT
public:
    // The file chooser: (parent, caption, start folder, filter) -> the chosen path, empty when
    // cancelled.
    using FileChooser = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

    explicit SettingDialog(ConsoleHost& host, QWidget* parent = nullptr);

    // Test seam: the chooser every dialog uses from now on; an empty one restores the standard
    // open-file chooser.
    static void setFileChooser(FileChooser chooser);

    // The standard chooser: the widget file dialog for one existing file, in the console's dark
    // theme (CHOOSER_STYLE), not yet shown.
    static std::unique_ptr<QFileDialog> makeChooser(QWidget* parent, const QString& caption, const QString& folder,
                                                    const QString& filter);
    static const char* const CHOOSER_STYLE;

    // The chosen file; empty until the chooser returned one.
    const QString& path() const { return path_; }

    // The dialog's message box: the success or the error picture, title "消息", button "确定".
    void open_message(const QString& message, bool is_success);
    // The box that confirms the template copy.
    void open_success();

public slots:
    void changePath();
    void upload();
    void down_file();

private:
    void build();
    // A failure the operator cannot correct in the file's records: logged and shown.
    void fail(const QString& message, const std::string& logText);
    // The file's text as UTF-8, or none after fail().
    std::optional<std::string> readText(const QString& file, bool isTemplate);
    QString picture(const char* name) const;

    ConsoleHost& host_;
    QString path_;
    QLineEdit* pathField_ = nullptr;
};

}  // namespace tankgate::console

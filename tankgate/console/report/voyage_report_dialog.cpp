#include "console/report/voyage_report_dialog.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QVBoxLayout>
#include <utility>

#include "console/dialogs/message_box.h"
#include "console/main/slot_guard.h"
#include "platform/desktop_folder.h"
#include "storage/voyage_query.h"

namespace tankgate::console {

std::function<void(QProgressDialog&)> VoyageReportDialog::progressViewer;

std::function<void(ConsoleHost&, QWidget*)> VoyageReportDialog::open = [](ConsoleHost& host, QWidget* parent) {
    VoyageReportDialog dialog(host, parent);
    dialog.exec();
};

namespace {

std::string dbOf(ConsoleHost& host) { return host.base_dir() + "/bin/data.db"; }

}  // namespace

VoyageReportDialog::VoyageReportDialog(ConsoleHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    setWindowTitle(tr("航次报告"));
    setObjectName(QStringLiteral("voyage_report_dialog"));
    setStyleSheet(QStringLiteral("QDialog{background:white;} QLabel{color:black;background:white;}"
                                 " QPushButton{background:#0d6e7c;color:white;border:none;padding:6px 14px;}"
                                 " QLineEdit,QDateEdit{color:black;background:white;border:1px solid #888;padding:3px;}"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    column->addLayout(form);

    long long from = QDateTime::currentSecsSinceEpoch() - 30 * 86400;
    guarded(host_.error_log(), [&] { from = defaultVoyageFrom(VoyageQuery(dbOf(host_)).tanks(), from); });
    from_edit = new QDateEdit(QDateTime::fromSecsSinceEpoch(from).date(), this);
    to_edit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* e : {from_edit, to_edit}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
    }
    from_edit->setAccessibleName(tr("开始日期"));
    to_edit->setAccessibleName(tr("结束日期"));
    form->addRow(tr("开始日期"), from_edit);
    form->addRow(tr("结束日期"), to_edit);

    const QString folder = QString::fromStdString(platform::desktopFolder().value_or(QDir::homePath().toStdString()));
    file_edit = new QLineEdit(
        QDir(folder).filePath(QStringLiteral("voyage-report-%1.pdf").arg(QDate::currentDate().toString("yyyyMMdd"))),
        this);
    file_edit->setAccessibleName(tr("报告文件"));
    file_edit->setMinimumWidth(380);
    choose_button = new QPushButton(tr("选择"), this);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_edit, 1);
    fileRow->addWidget(choose_button);
    form->addRow(tr("报告文件"), fileRow);

    auto* buttons = new QHBoxLayout;
    make_button = new QPushButton(tr("生成报告"), this);
    close_button = new QPushButton(tr("关闭"), this);
    buttons->addStretch(1);
    buttons->addWidget(make_button);
    buttons->addWidget(close_button);
    column->addLayout(buttons);

    connect(choose_button, &QPushButton::clicked, this, [this] {
        guarded(host_.error_log(), [&] {
            const QString path = QFileDialog::getSaveFileName(this, tr("报告文件"), file_edit->text(),
                                                              QStringLiteral("PDF (*.pdf)"));
            if (!path.isEmpty()) file_edit->setText(path);
        });
    });
    connect(make_button, &QPushButton::clicked, this, [this] { guarded(host_.error_log(), [&] { make(); }); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
}

VoyageReportOutcome VoyageReportDialog::make() {
    VoyageReportRequest rq;
    rq.dbPath = dbOf(host_);
    rq.from = QDateTime(from_edit->date().startOfDay()).toSecsSinceEpoch();
    rq.to = std::min<long long>(QDateTime(to_edit->date().addDays(1).startOfDay()).toSecsSinceEpoch() - 1,
                                QDateTime::currentSecsSinceEpoch());
    QProgressDialog progress(tr("正在生成航次报告…"), tr("取消"), 0, 100, this);
    progress.setWindowTitle(tr("航次报告"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    bool viewed = false;
    const VoyageReportOutcome o = writeVoyageReport(rq, file_edit->text(), [&](int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);
        if (progressViewer && !std::exchange(viewed, true)) {
            progress.show();
            progressViewer(progress);
        }
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
    progress.reset();
    if (o.ok) {
        MessageBox::information(this, tr("航次报告"),
                                tr("报告已保存：%1（%2 个罐箱，%3 页）").arg(file_edit->text()).arg(o.tanks).arg(o.pages));
    } else if (!o.cancelled) {
        host_.error_log().errorLog("voyage report: " + o.error.toStdString());
        MessageBox::warning(this, tr("航次报告"), tr("报告未生成：%1").arg(o.error));
    }
    return o;
}

}  // namespace tankgate::console

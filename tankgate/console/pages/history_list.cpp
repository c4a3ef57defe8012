#include "console/pages/history_list.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <climits>

#include "console/look/display_rules.h"
#include "console/pages/list_page.h"
#include "console/main/static_files.h"
#include "console/trend/trend_dialog.h"

namespace tankgate::console {

HistoryList::HistoryList(ConsoleHost& host, const Record& info, QWidget* parent)
    : QDialog(parent), host_(host), db_(host.base_dir() + "/bin/data.db", host.error_log()) {
    setWindowTitle(tr("历史数据"));
    setAccessibleName(windowTitle());
    QApplication::processEvents();
    guarded(host_.error_log(), [&] {
        std::string device = info.get("device").toText();
        std::erase(device, ':');
        position_ = device;
        build();
    });
    setStyleSheet(
        QStringLiteral("background:white;font-size:14px;border:1px solid #0c1324;"
                       "font-family:Microsoft YaHei,Arial Regular;"));
    // Still a dialog: flags without a window type would make it a child widget of its parent.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    resize(800, 500);
}

void HistoryList::build() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    auto* titleBar = new QWidget(this);
    titleBar->setStyleSheet(QStringLiteral("border:none;border-bottom:1px solid #ccc;"));
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->addSpacing(300);
    auto* title = new QLabel(tr("历史数据"), titleBar);
    title->setStyleSheet(QStringLiteral("color:black;border:none;"));
    title->setAccessibleName(title->text());
    titleLayout->addWidget(title, 1, Qt::AlignCenter);
    // The trend chart of the same gauge.
    trend_button = new QPushButton(tr("趋势图"), titleBar);
    trend_button->setCursor(Qt::PointingHandCursor);
    // A darker cyan than the pager's links: this text is ours and reads at 4.5:1 on white.
    trend_button->setStyleSheet(QStringLiteral("border:none;color:#0b6f86;font-size:14px;background:white;"));
    trend_button->setAccessibleName(tr("趋势图"));
    connect(trend_button, &QPushButton::clicked, this,
            [this] { guarded(host_.error_log(), [&] { TrendDialog::open(host_, position_, this); }); });
    titleLayout->addWidget(trend_button);
    close_button = new QPushButton(titleBar);
    close_button->setCursor(Qt::PointingHandCursor);
    close_button->setIcon(staticIcon(host_.base_dir(), "close.png"));
    close_button->setStyleSheet(QStringLiteral(
        "border:none;width:20px;height:20px;background:white;color:#1daac8;font-size:16px;"));
    close_button->setAccessibleName(tr("关闭"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    titleLayout->addWidget(close_button, 1, Qt::AlignRight);
    grid->addWidget(titleBar, 0, 0, 1, 12);

    auto* body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("border:none;background:white"));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(body, 1, 0, 11, 12);

    table = new QTableWidget(body);
    table->setStyleSheet(QStringLiteral("background:white;"));
    table->setAccessibleName(tr("历史数据"));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    const QStringList headers = {QStringLiteral("ID"),     tr("液位 % "), tr("压力 MPa"),
                                 tr("温度 ℃"), QStringLiteral("cnt"),     tr("时间")};
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { border: 1px solid #ccc;border-right:0px;border-top:0px;height:35px; }"));
    bodyLayout->addWidget(table);

    // A position that no row carries fails the query (logged): the dialog shows an empty table
    // with a pager of 0 pages.
    const auto result = db_.history_list(position_, 1);
    if (result) update_table(*result);
    pager = new Page_Obj;
    pager->setPageController(result ? result->device_page : 0, 0);
    pager->curPage->setStyleSheet(QStringLiteral("color:#1daac8"));
    pager->totalPage->setStyleSheet(QStringLiteral("color:#1daac8;"));
    pager->skipLable_0->setStyleSheet(QStringLiteral("color:#1daac8;"));
    pager->skipLabel_1->setStyleSheet(QStringLiteral("color:#1daac8;"));
    pager->skipPage->setStyleSheet(
        QStringLiteral("border:1px solid #1daac8;background:white;color:#1daac8;border-radius:3px;"));
    connect(pager, &Page_Obj::control_signal, this, [this](const QStringList& request) { page_controller(request); });
    bodyLayout->addWidget(pager);
}

void HistoryList::update_table(const HistoryListResult& result) {
    static constexpr int WIDTHS[] = {130, 125, 125, 125, 125, 168};
    guarded(host_.error_log(), [&] {
        table->setRowCount(static_cast<int>(result.device_list.size()));
        int r = 0;
        for (const Record& row : result.device_list) {
            table->setItem(r, 0, centredItem(fieldOrDash(row, "product_id")));
            table->setItem(r, 1, centredItem(percent_show(row.get("percent"), row.get("percent_status"))));
            table->setItem(r, 2, centredItem(pressure_show(row.get("pressure"), row.get("pressure_status"))));
            table->setItem(r, 3, centredItem(temperature_show(row.get("temperature"), row.get("temperature_status"))));
            table->setItem(r, 4, centredItem(fieldText(row, "cnt")));
            table->setItem(r, 5, centredItem(fieldText(row, "time")));
            table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            for (int c = 0; c < 6; ++c) table->setColumnWidth(c, WIDTHS[c]);
            table->setRowHeight(r++, 35);
        }
    });
}

void HistoryList::page_controller(const QStringList& request) {
    if (!pager) return;
    console::page_controller(*pager, request, {this, host_.base_dir(), host_.error_log(), [this](long long page) {
                                                   const int p = static_cast<int>(std::min<long long>(page, INT_MAX));
                                                   if (auto r = db_.history_list(position_, p)) update_table(*r);
                                               }});
}

}  // namespace tankgate::console

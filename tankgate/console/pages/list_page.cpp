#include "console/pages/list_page.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <climits>
#include <stdexcept>
#include <string>

#include "console/look/accessibility.h"
#include "console/look/display_rules.h"
#include "console/dialogs/message_box.h"
#include "console/main/static_files.h"

namespace tankgate::console {

const char* const BLUE_BUTTON_STYLE =
    "width:100px;font-size:14px;border-radius: 3px;background: #1daac8;border:0px;color:white;";

QLineEdit* addSearchInput(const ListPageWidgets& w) {
    auto* input = new QLineEdit(w.searchBar);
    input->setPlaceholderText(QCoreApplication::translate("tankgate::console::ListPage", "支持箱位号、罐箱号搜索"));
    input->setStyleSheet(QStringLiteral("padding-left:5px;width:180px;height:30px;line-height:30px;"));
    input->setAccessibleName(input->placeholderText());
    w.searchLayout->addWidget(input, 2);
    return input;
}

QPushButton* addBarButton(const ListPageWidgets& w, const QString& text) {
    auto* button = new QPushButton(text, w.searchBar);
    button->setStyleSheet(BLUE_BUTTON_STYLE);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    w.searchLayout->addWidget(button);
    return button;
}

ListPageWidgets buildListPage(QWidget* container, const std::string& baseDir, ErrorLog& log, const QString& title,
                              const QStringList& headers, bool searchBar, bool noSpacing) {
    container->setStyleSheet(styleSheet(baseDir, "device.qss", log));

    ListPageWidgets w;
    auto* outer = new QVBoxLayout(container);
    outer->setContentsMargins(0, 0, 0, 0);
    if (noSpacing) outer->setSpacing(0);
    w.body = new QWidget(container);
    w.body->setObjectName(QStringLiteral("head_body_widget"));
    outer->addWidget(w.body, 100);
    auto* bodyLayout = new QVBoxLayout(w.body);
    bodyLayout->setSpacing(0);
    bodyLayout->setContentsMargins(0, 0, 0, 0);

    w.title = new QLabel(title, w.body);
    w.title->setAlignment(Qt::AlignCenter);
    w.title->setObjectName(QStringLiteral("body_title_label"));
    w.title->setAccessibleName(title);
    bodyLayout->addWidget(w.title, 2);
    if (searchBar) {
        w.searchBar = new QWidget(w.body);
        w.searchBar->setObjectName(QStringLiteral("body_title_label"));
        w.searchLayout = new QHBoxLayout(w.searchBar);
        bodyLayout->addWidget(w.searchBar, 2);
    }
    w.tableArea = new QWidget(w.body);
    w.tableArea->setObjectName(QStringLiteral("head_body_widget"));
    bodyLayout->addWidget(w.tableArea, 30);
    w.tableLayout = new QVBoxLayout(w.tableArea);
    w.tableLayout->setContentsMargins(5, 5, 5, 30);

    // Its confirmation buttons (alarm list) reach assistive technology with the text cells.
    w.table = new CellButtonTable(w.tableArea);
    w.table->setObjectName(QStringLiteral("body_table_block"));
    w.table->setAccessibleName(title);
    w.table->setColumnCount(headers.size());
    w.table->setHorizontalHeaderLabels(headers);
    w.table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // A time is read whole: its column is as wide as its texts, the others share the rest.
    for (int c = 0; c < headers.size(); ++c) {
        if (headers[c] == QCoreApplication::translate("tankgate::console::ListPage", "时间"))
            w.table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    w.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w.table->verticalHeader()->setVisible(false);
    w.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    w.table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { border: 1px solid #ccc;border-right:0px;border-top:0px;height:55px; }"));
    w.tableLayout->addWidget(w.table);
    return w;
}

QTableWidgetItem* centredItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return item;
}

QString fieldText(const Record& row, const char* field) { return valueText(row.get(field)); }

QString fieldOrDash(const Record& row, const char* field) {
    const QString t = fieldText(row, field);
    return t.isEmpty() ? QStringLiteral("-") : t;
}

Page_Obj* replacePager(QVBoxLayout* layout, Page_Obj* old, long long total, int is_export,
                       std::function<void(Page_Obj*, const QStringList&)> handler) {
    if (old) {
        layout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    auto* pager = new Page_Obj;
    pager->setPageController(total, is_export);
    QObject::connect(pager, &Page_Obj::control_signal, pager,
                     [pager, handler](const QStringList& request) { handler(pager, request); });
    layout->addWidget(pager);
    return pager;
}

void openSuccess(QWidget* parent, const std::string& baseDir, const QString& message) {
    MessageBox::showPicture(parent, QString::fromStdString(baseDir) + QStringLiteral("/static/image/success.png"),
                            QCoreApplication::translate("tankgate::console::ListPage", "消息"), message,
                            QCoreApplication::translate("tankgate::console::ListPage", "确定"),
                            Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
}

QTableWidgetItem* readingCell(const Record& row, const std::string& quantity, bool (*red)(const Value& status)) {
    const Value& value = row.get(quantity);
    const Value& status = row.get(quantity + "_status");
    QString text;
    if (quantity == "percent") text = percent_show(value, status);
    else if (quantity == "pressure") text = pressure_show(value, status);
    else if (quantity == "temperature") text = temperature_show(value, status);
    else throw std::invalid_argument("no reading '" + quantity + "'");
    QTableWidgetItem* item = centredItem(text);
    if (red && red(status)) item->setForeground(QColor(255, 0, 0));
    return item;
}

ListPageBase::ListPageBase(ConsoleHost& host, QWidget* container_, std::function<void()> pagerExport)
    : QObject(container_),
      container(container_),
      host_(host),
      db_(host.base_dir() + "/bin/data.db", host.error_log()),
      pagerExport_(std::move(pagerExport)) {}

void ListPageBase::open_success(const QString& message) {
    guarded(host_.error_log(), [&] { openSuccess(container, host_.base_dir(), message); });
}

void ListPageBase::showFirstPage() { newPager(showPage(1).value_or(0)); }

void ListPageBase::reloadFirstPage() {
    guarded(host_.error_log(), [&] {
        if (const auto total = showPage(1)) newPager(*total);
    });
}

void ListPageBase::newPager(long long total) {
    pager = replacePager(static_cast<QVBoxLayout*>(table->parentWidget()->layout()), pager, total,
                         pagerExport_ ? 1 : 0,
                         [this](Page_Obj*, const QStringList& request) { page_controller(request); });
}

void ListPageBase::page_controller(const QStringList& request) {
    if (!pager) return;
    console::page_controller(*pager, request,
                             {container, host_.base_dir(), host_.error_log(),
                              [this](long long page) { showPage(static_cast<int>(std::min<long long>(page, INT_MAX))); },
                              pagerExport_});
}

void ListPageBase::setColumnWidth(QTableWidget* table, int column, int width) {
    if (width <= 0) return;
    table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    table->horizontalHeader()->resizeSection(column, width);
}

}  // namespace tankgate::console

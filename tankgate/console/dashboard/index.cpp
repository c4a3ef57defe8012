#include "console/dashboard/index.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "console/look/accessibility.h"
#include "console/main/slot_guard.h"
#include "console/main/static_files.h"
#include "storage/console_ops.h"

namespace tankgate::console {

namespace {

QString text(const char* utf8) { return QString::fromUtf8(utf8); }
QString text(const std::string& s) { return QString::fromStdString(s); }

QString twoDigits(int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

QTableWidgetItem* headerItem(const QString& label, bool grey) {
    auto* item = new QTableWidgetItem(label);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsEnabled);
    if (grey) item->setForeground(QColor(153, 153, 153));
    return item;
}

}  // namespace

Index::Index(ConsoleHost& main, QWidget* page_, const Clock& clock)
    : page(page_),
      main_(main),
      log_(main.error_log()),
      clock_(clock),
      sql_(main.base_dir() + "/bin/data.db", main.error_log(), clock) {
    installAccessibility();
    const std::string& base = main_.base_dir();
    alarm_normal_ = staticPixmap(base, "alarm_normal.png");
    alarm_row_ = staticPixmap(base, "alarm_row.png");
    alarm_ball_ = staticPixmap(base, "alarm_ball.png");
    normal_ball_ = staticPixmap(base, "normal_ball.png");
    out_ball_ = staticPixmap(base, "out_ball.png");
}

void Index::initUI() {
    guarded(log_, [&] {
        page->setStyleSheet(console::styleSheet(main_.base_dir(), "main.qss", log_));
        auto* mains = new QGridLayout(page);
        mains->setObjectName("Mains");
        mains->setContentsMargins(0, 0, 0, 0);
        mains->setSpacing(0);

        status_widget_ = new QWidget(page);
        status_widget_->setObjectName("status_widget");
        status_widget_->setMinimumHeight(120);
        new QGridLayout(status_widget_);
        left_widget_ = new QWidget(page);
        left_widget_->setObjectName("left_widget");
        left_widget_->setMinimumWidth(100);
        left_layout = new QVBoxLayout(left_widget_);
        right_up_widget_ = new QWidget(page);
        right_up_widget_->setObjectName("right_up_widget");
        new QGridLayout(right_up_widget_);
        right_down_widget_ = new QWidget(page);
        right_down_widget_->setObjectName("right_down_widget");
        right_down_widget_->setMinimumHeight(240);
        new QGridLayout(right_down_widget_);
        mains->addWidget(status_widget_, 0, 0, 1, 12);
        mains->addWidget(left_widget_, 1, 0, 11, 1);
        mains->addWidget(right_up_widget_, 1, 1, 6, 11);
        mains->addWidget(right_down_widget_, 7, 1, 5, 11);
        // Room beyond the minimums goes to the grid before the panel: the panel's texts fit in
        // its 240 pixels, the grid's tiers need every line on a 600-pixel screen.
        for (int r = 1; r <= 11; ++r) mains->setRowStretch(r, r <= 6 ? 2 : 1);
        // The bay list keeps its own width; the summary's and the panel's minimum widths go to the
        // grid's columns, not to the bay list (whose scrolled content would otherwise draw them).
        mains->setColumnStretch(0, 0);
        for (int c = 1; c <= 11; ++c) mains->setColumnStretch(c, 1);
        right_down_widget_->layout()->setContentsMargins(9, 2, 9, 2);

        status_block();
        status_value();
        left_block();
        right_block();
        right_device_info();
        right_down_value();
    });
}

// ---- summary bar ----

void Index::status_block() {
    guarded(log_, [&] {
        auto* grid = static_cast<QGridLayout*>(status_widget_->layout());
        // Slim margins: the summary keeps its 120 pixels on a 600-pixel screen, no more.
        grid->setContentsMargins(9, 2, 9, 2);
        grid->setVerticalSpacing(0);
        struct Column {
            const char* caption;
            QLabel** value;
        };
        const Column columns[] = {
            {QT_TR_NOOP("系统运行状态"), &state_label},     {QT_TR_NOOP("罐箱总数（台）"), &total_label},
            {QT_TR_NOOP("报警数量（台）"), &alarm_label},   {QT_TR_NOOP("正常数量（台）"), &normal_label},
            {QT_TR_NOOP("离线数量（台）"), &offline_label},
        };
        int c = 0;
        for (const Column& column : columns) {
            // The two counts that open a list are links (Enter and the accessibility press
            // action activate them as a click does).
            const bool isLink = column.value == &alarm_label || column.value == &offline_label;
            QLabel* value = isLink ? new LinkLabel(status_widget_) : new QLabel(status_widget_);
            if (!isLink) value->setTextFormat(Qt::PlainText);
            value->setObjectName("status_label");
            value->setAlignment(Qt::AlignCenter);
            value->setAccessibleName(tr(column.caption));
            auto* caption = new QLabel(tr(column.caption), status_widget_);
            caption->setTextFormat(Qt::PlainText);
            caption->setObjectName("status_label_bottom");
            caption->setAlignment(Qt::AlignCenter);
            caption->setAccessibleName(caption->text());
            grid->addWidget(value, 0, c, 2, 1);
            grid->addWidget(caption, 2, c, 1, 1);
            *column.value = value;
            ++c;
        }
        for (QLabel* link : {alarm_label, offline_label}) {
            link->setTextFormat(Qt::RichText);
            link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            link->setOpenExternalLinks(false);
            link->setCursor(Qt::PointingHandCursor);
        }
        connect(alarm_label, &QLabel::linkActivated, this, [this] { open_alarm(); });
        connect(offline_label, &QLabel::linkActivated, this, [this] { open_offline(); });
    });
}

void Index::status_value() {
    guarded(log_, [&] {
        const auto counts = sql_.select_count_status();
        if (!counts) throw std::runtime_error("status_value: the summary counts could not be read");
        const QPixmap& state = counts->device_count == counts->device_out_count ? out_ball_
                               : counts->device_alarm_count > 0                ? alarm_ball_
                                                                               : normal_ball_;
        state_label->setPixmap(state);
        state_label->setProperty("state", counts->device_count == counts->device_out_count ? "out"
                                          : counts->device_alarm_count > 0                  ? "alarm"
                                                                                            : "normal");
        auto link = [](long long n) {
            return QString("<a href=\"#\" style=\"color:#1bb8ce;text-decoration: none;\">%1</a>").arg(n);
        };
        total_label->setText(QString::number(counts->device_count));
        normal_label->setText(QString::number(counts->device_normal_count));
        // Alarms waiting stand out in the alarm colour; none keep the link colour.
        alarm_label->setText(counts->device_alarm_count > 0
                                 ? QString("<a href=\"#\" style=\"color:#ff3b30;font-weight:bold;text-decoration: none;\">%1</a>")
                                       .arg(counts->device_alarm_count)
                                 : link(counts->device_alarm_count));
        offline_label->setText(link(counts->device_out_count));
    });
}

void Index::open_alarm() {
    guarded(log_, [&] { main_.display(2); });
}

void Index::open_offline() {
    guarded(log_, [&] { main_.display(3); });
}

// ---- bay list ----

void Index::left_block() {
    guarded(log_, [&] {
        auto* header = new QPushButton(tr("舱号(Bay No.)"), left_widget_);
        header->setObjectName("left_label");
        header->setAccessibleName(header->text());
        left_layout->addWidget(header, 0, Qt::AlignTop);
        // The list is at least as wide as its header needs: on a narrow screen the grid gives
        // way, not the header text.
        const QMargins m = left_layout->contentsMargins();
        left_widget_->setMinimumWidth(std::max(100, header->sizeHint().width() + m.left() + m.right()));

        const auto bays = sql_.select_raw();
        if (!bays) throw std::runtime_error("left_block: the bays could not be read");
        std::string chosen;
        for (const Record& bay : *bays) {
            if (bay.get("row").toText() == select_row) chosen = select_row;
        }
        if (chosen.empty() && !bays->empty()) chosen = bays->front().get("row").toText();
        if (chosen != select_row) select_device.clear();
        select_row = chosen;

        // The bays scroll below the header: a full ship's 25 bays and more fit any screen.
        auto* scroll = new QScrollArea(left_widget_);
        scroll->setObjectName("left_scroll");
        scroll->setAccessibleName(tr("舱号列表"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* list = new QWidget(scroll);
        list->setObjectName("left_list");
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(left_layout->spacing());
        for (const Record& bay : *bays) {
            const std::string name = bay.get("row").toText();
            auto* button = new QPushButton(text(name), list);
            button->setObjectName("left_button");
            button->setAccessibleName(button->text());
            button->setCursor(Qt::PointingHandCursor);
            button->setIcon(QIcon(bay.get("status") == Value(1) ? alarm_row_ : alarm_normal_));
            if (name == select_row) button->setStyleSheet("color:white;background-color:#1bb8ce;");
            connect(button, &QPushButton::clicked, this, [this, name] { list_click(name); });
            column->addWidget(button, 0);
            button_list[name] = button;
        }
        auto* filler = new QLabel(list);
        filler->setObjectName("left_lable");
        column->addWidget(filler, 1);
        scroll->setWidget(list);
        bay_scroll = scroll;
        left_layout->addWidget(scroll, 32);
    });
}

void Index::left_value() {
    guarded(log_, [&] {
        const auto bays = sql_.select_raw();
        if (!bays) throw std::runtime_error("left_value: the bays could not be read");
        bool selectedThere = false;
        for (const Record& bay : *bays) {
            const std::string name = bay.get("row").toText();
            if (name == select_row) selectedThere = true;
            auto at = button_list.find(name);
            if (at != button_list.end()) at->second->setIcon(QIcon(bay.get("status") == Value(1) ? alarm_row_ : alarm_normal_));
        }
        if (selectedThere || bays->empty()) return;
        select_row = bays->front().get("row").toText();
        select_device.clear();
        selectBayButton(select_row);
        right_up_block();
    });
}

void Index::selectBayButton(const std::string& bay) {
    for (auto& [name, button] : button_list) {
        button->setStyleSheet(name == bay ? "color:white;background-color:#1bb8ce"
                                          : "color:white;background-color:#232e42");
        if (name == bay && bay_scroll) bay_scroll->ensureWidgetVisible(button, 0, 0);
    }
}

void Index::list_click(const std::string& bay) {
    guarded(log_, [&] {
        selectBayButton(bay);
        select_row = bay;
        select_device.clear();
        right_up_block();
        right_down_value();
    });
}

void Index::clearContentGridLayoutWidget(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// ---- position grid ----

void Index::right_block() {
    guarded(log_, [&] {
        auto* area = new QWidget(right_up_widget_);
        auto* column = new QVBoxLayout(area);
        // Tight margins: on a 600-pixel screen the grid's rows of 30-pixel buttons need every
        // line the summary and the panel leave.
        right_up_widget_->layout()->setContentsMargins(0, 0, 0, 0);
        column->setContentsMargins(4, 2, 4, 2);
        column->setSpacing(2);
        static_cast<QGridLayout*>(right_up_widget_->layout())->addWidget(area, 0, 0, 7, 12);
        auto* title = new QLabel(tr("箱位号"), area);
        title->setObjectName("right_up_label");
        title->setAlignment(Qt::AlignCenter);
        title->setAccessibleName(title->text());
        column->addWidget(title, 1);
        auto* tables = new QWidget(area);
        tables->setObjectName("head_body_widget");
        auto* row = new QHBoxLayout(tables);
        row->setContentsMargins(0, 0, 0, 0);
        column->addWidget(tables, 20);
        auto makeTable = [&](const char* meaning) {
            auto* t = new CellButtonTable(tables);
            t->setObjectName("body_table_block");
            t->setAccessibleName(text(meaning));
            t->horizontalHeader()->hide();
            t->verticalHeader()->hide();
            t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
            t->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
            t->setEditTriggers(QAbstractItemView::NoEditTriggers);
            t->setSelectionMode(QAbstractItemView::NoSelection);
            t->setFocusPolicy(Qt::NoFocus);
            // A tier never shrinks below its buttons (and the grid line): a bay taller or wider
            // than the room scrolls.
            t->verticalHeader()->setMinimumSectionSize(31);
            t->horizontalHeader()->setMinimumSectionSize(71);
            row->addWidget(t, 1);
            return t;
        };
        left_table = makeTable("Even rows");
        right_table = makeTable("Odd rows");
        right_up_block();
    });
}

void Index::right_up_block() {
    guarded(log_, [&] {
        for (QTableWidget* t : {left_table, right_table}) {
            t->clearSpans();
            t->setRowCount(0);
            t->setColumnCount(0);
        }
        item_row_list.clear();
        const auto layout = sql_.select_col(select_row);
        if (!layout) throw std::runtime_error("right_up_block: the grid of bay " + select_row + " could not be read");
        if (layout->left.col.empty() && layout->right.col.empty()) return;

        // N columns a side: the larger side's count of rows, widened when a row number lies
        // beyond it (a plan with gaps), so that every numbered row has its column.
        int n = static_cast<int>(std::max(layout->left.col.size(), layout->right.col.size()));
        for (const ColSide* side : {&layout->left, &layout->right}) {
            for (const std::string& row : side->col) {
                const int number = std::stoi(row);
                n = std::max(n, (number + 1) / 2);
            }
        }
        const int tiers = static_cast<int>(layout->left.layer.size());
        left_table->setColumnCount(n + 1);
        right_table->setColumnCount(n);
        left_table->setRowCount(tiers + 1);
        right_table->setRowCount(tiers + 1);

        std::vector<std::string> leftLabels, rightLabels;
        left_table->setItem(0, 0, headerItem(tr("列号(Row No.)"), true));
        for (int c = 0; c < n; ++c) {
            leftLabels.push_back(twoDigits(2 * (n - c)).toStdString());
            left_table->setItem(0, c + 1, headerItem(text(leftLabels.back()), false));
            rightLabels.push_back(twoDigits(2 * c + 1).toStdString());
            right_table->setItem(0, c, headerItem(text(rightLabels.back()), false));
        }
        if (tiers > 1) left_table->setSpan(1, 0, tiers, 1);
        if (tiers > 0) left_table->setItem(1, 0, headerItem(tr("层号(Tier No.)"), true));
        // The header column takes the width its two captions need; the position columns share
        // the rest, so that a narrow screen clips neither caption.
        left_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        // The row-number line is as high as its text; the tiers share the rest.
        for (QTableWidget* t : {left_table, right_table}) {
            t->verticalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        }

        placeSide(left_table, layout->left, true, leftLabels);
        placeSide(right_table, layout->right, false, rightLabels);
        right_up_value();
    });
}

void Index::placeSide(QTableWidget* table, const ColSide& side, bool left, const std::vector<std::string>& labels) {
    for (std::size_t line = 0; line < side.layer.size(); ++line) {
        for (const auto& entry : side.layer[line]) {
            if (!entry) continue;
            const std::string& key = entry->key;
            const std::string rowNo = key.substr(0, 2);
            const auto at = std::find(labels.begin(), labels.end(), rowNo);
            if (key.size() != 4 || at == labels.end()) {
                // A row the bay plan has no column for (00, or a gap beyond the columns): the
                // position is left out of the grid.
                log_.infoLog("bay " + select_row + ": position " + key + " has no place in the grid");
                continue;
            }
            const int column = static_cast<int>(at - labels.begin()) + (left ? 1 : 0);
            auto* holder = new QWidget;
            auto* box = new QHBoxLayout(holder);
            box->setSpacing(0);
            box->setContentsMargins(0, 0, 0, 0);
            auto* button = new QPushButton(text(key.substr(2, 2)), holder);
            button->setObjectName("table_td");
            button->setFixedSize(70, 30);
            button->setCursor(Qt::PointingHandCursor);
            button->setAccessibleName(text(select_row + rowNo + key.substr(2, 2)));
            box->addWidget(button);
            connect(button, &QPushButton::clicked, this, [this, key] { click_table_td(key); });
            table->setCellWidget(static_cast<int>(line) + 1, column, holder);
            item_row_list[key] = Cell{button, entry->status.value_or(2)};
        }
    }
}

QString Index::cellStateName(const Cell& cell, bool selected) {
    static const char* names[] = {QT_TR_NOOP("正常"), QT_TR_NOOP("报警"), QT_TR_NOOP("离线")};
    const int status = cell.status;
    const QString name = cell.shelved && status == 1 ? tr("报警(已搁置)")
                                                     : tr(names[status >= 0 && status <= 2 ? status : 2]);
    return selected ? name + tr("，已选中") : name;
}

QString Index::cellStyle(const Cell& cell, bool selected) {
    static const char* colours[] = {"#1bb8ce", "red", "#909090"};
    const int status = cell.status;
    // Amber for an alarm whose every quantity is shelved: known to the operator, still there.
    const char* colour = cell.shelved && status == 1 ? "#e0a030" : colours[status >= 0 && status <= 2 ? status : 2];
    return QString("background:%1;border:2px solid %2;").arg(colour, selected ? "white" : "#212a3b");
}

void Index::right_up_value() {
    guarded(log_, [&] {
        const auto layout = sql_.select_col(select_row);
        if (!layout) throw std::runtime_error("right_up_value: the grid of bay " + select_row + " could not be read");
        std::string selectedKey;
        if (!select_device.empty()) {
            const auto first = select_device.find(':');
            selectedKey = select_device.substr(first + 1);
            selectedKey.erase(std::remove(selectedKey.begin(), selectedKey.end(), ':'), selectedKey.end());
        }
        // A selected position that the plan no longer holds (an import kept its bay but not
        // it) is let go: the first position is chosen as after a bay click, and no refresh asks
        // for the vanished one again.
        if (!selectedKey.empty() && !item_row_list.count(selectedKey)) {
            selectedKey.clear();
            select_device.clear();
        }
        const auto shelved = shelved_positions(sql_, wholeSeconds(clock_));
        bool chosen = false;
        for (const ColSide* side : {&layout->left, &layout->right}) {
            for (const ColLine& line : side->layer) {
                for (const auto& entry : line) {
                    if (!entry) continue;
                    auto at = item_row_list.find(entry->key);
                    if (at == item_row_list.end()) continue;
                    Cell& cell = at->second;
                    if (entry->status) cell.status = *entry->status;
                    if (shelved) cell.shelved = shelved->count(select_row + entry->key) > 0;
                    const bool selected = (selectedKey.empty() && !chosen) || selectedKey == entry->key;
                    if (selected) {
                        chosen = true;
                        select_device = select_row + ":" + entry->key.substr(0, 2) + ":" + entry->key.substr(2, 2);
                    }
                    cell.button->setStyleSheet(cellStyle(cell, selected));
                    cell.button->setProperty("selected", selected);
                    cell.button->setAccessibleDescription(cellStateName(cell, selected));
                }
            }
        }
    });
}

void Index::click_table_td(const std::string& key) {
    guarded(log_, [&] {
        for (auto& [k, cell] : item_row_list) {
            cell.button->setStyleSheet(cellStyle(cell, false));
            cell.button->setProperty("selected", false);
            cell.button->setAccessibleDescription(cellStateName(cell, false));
        }
        auto at = item_row_list.find(key);
        if (at == item_row_list.end()) throw std::out_of_range("click_table_td: no cell " + key);
        at->second.button->setStyleSheet(cellStyle(at->second, true));
        at->second.button->setProperty("selected", true);
        at->second.button->setAccessibleDescription(cellStateName(at->second, true));
        select_device = select_row + ":" + key.substr(0, 2) + ":" + key.substr(2, 2);
        right_down_value();
    });
}

// ---- refreshes ----

void Index::updateViewData() {
    status_value();
    left_value();
    right_up_value();
    right_down_value();
}

void Index::reload_ui() {
    guarded(log_, [&] {
        clearContentGridLayoutWidget(left_layout);
        button_list.clear();
        bay_scroll = nullptr;
        left_block();
        right_up_block();
        updateViewData();
    });
}

}  // namespace tankgate::console

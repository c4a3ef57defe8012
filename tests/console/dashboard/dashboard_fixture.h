// A dashboard on its own page, with the test host and a clock standing at ConsoleBase::NOW.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "console/dashboard/index.h"
#include "console_fixture.h"

namespace tankgate::test {

struct Dashboard {
    ConsoleBase& base;
    ManualClock clock{static_cast<double>(ConsoleBase::NOW)};
    TestHost host{base};
    QWidget page;
    console::Index index{host, &page, clock};

    explicit Dashboard(ConsoleBase& b) : base(b) { index.initUI(); }

    // The cell button at a table's (line, column), or null.
    static QPushButton* cell(QTableWidget* table, int line, int column) {
        QWidget* holder = table->cellWidget(line, column);
        return holder ? holder->findChild<QPushButton*>() : nullptr;
    }
    static QString label(QTableWidget* table, int line, int column) {
        QTableWidgetItem* item = table->item(line, column);
        return item ? item->text() : QString();
    }
    QPushButton* button(const std::string& key) const {
        auto at = index.item_row_list.find(key);
        return at == index.item_row_list.end() ? nullptr : at->second.button;
    }
};

}  // namespace tankgate::test

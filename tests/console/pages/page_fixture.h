// What the list-page tests share: a base folder as installed with a real data.db, a TestHost,
// the container the page builds into, a desktop folder of its own, helpers that fill the tables,
// and message boxes answered without a person.
#pragma once

#include <QTableWidget>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>

#include "console/dialogs/message_box.h"
#include "console/pages/page_obj.h"
#include "console_fixture.h"
#include "storage/sql_conn.h"
#include "xls_reader.h"

namespace tankgate::test {

class PageFixture {
public:
    PageFixture();
    ~PageFixture();

    ConsoleBase base;
    TestHost host{base};
    QWidget container;
    SQLConn conn{base.dbPath(), *base.errorLog};
    TempDir desktop;
    long long now;  // the time the fixture was made, whole seconds

    // The position `positionNo` (bay, row, tier: 7 characters) holding container `name`.
    void position(const std::string& name, const std::string& positionNo, const std::string& model = "20");
    // A gauge on container `name`, normal and on time (against the real clock, which the pages
    // use) unless `extra` says otherwise.
    void gauge(const std::string& productId, const std::string& name, Record extra = {});
    void history(const std::string& productId, long long time, Record extra = {});

    // The texts of one table column, top to bottom.
    static QStringList column(const QTableWidget* table, int c);
    // The texts of one row.
    static QStringList row(const QTableWidget* table, int r);
    // The texts of the boxes shown since the fixture was made.
    static QStringList boxTexts();
    // The files in the desktop folder.
    QStringList desktopFiles() const;
    // Lines of the error log.
    std::vector<std::string> errors() const;
};

// Presses a pager button; the navigation runs before it returns.
void press(console::Page_Obj* pager, QPushButton* console::Page_Obj::*button);
// Types into the jump field and presses "确定".
void jump(console::Page_Obj* pager, const QString& text);

}  // namespace tankgate::test

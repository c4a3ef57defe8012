// The offline list, the device list and the device history dialog on a real database.
#include <QHeaderView>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "console/pages/device_list.h"
#include "console/pages/history_list.h"
#include "console/pages/offline_list.h"
#include "console/pages/spreadsheet_export.h"
#include "page_fixture.h"
#include "platform/desktop_folder.h"

using namespace tankgate;
using namespace tankgate::console;
using tankgate::test::PageFixture;
using tankgate::test::readXls;

class DevicePagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PageFixture> f;

    template <class Page>
    std::unique_ptr<Page> build(QWidget* container = nullptr) {
        auto page = std::make_unique<Page>(f->host, container ? container : &f->container);
        page->initUI();
        return page;
    }
    // `n` positions named prefix + number, none reporting.
    void positions(const std::string& prefix, int n, int first = 0) {
        for (int i = first; i < first + n; ++i) {
            char pos[16];
            std::snprintf(pos, sizeof pos, "0%02d%04d", i / 10000 % 100, i % 10000);
            f->position(prefix + std::to_string(i), pos);
        }
    }

    // Whether the box `open` shows inside `parent` is a window of its own (a box or dialog with
    // a parent but no window type would sit inside the page as a child widget). The real box is
    // shown and closed from the event loop.
    static bool opensAsWindow(QWidget& parent, const std::function<void()>& open) {
        bool window = false, seen = false;
        QTimer::singleShot(0, &parent, [&] {
            if (auto* box = parent.findChild<QMessageBox*>()) {
                seen = true;
                window = box->isWindow();
                box->buttons().value(0)->click();
            }
        });
        open();
        return seen && window;
    }

private slots:
    void init() { f = std::make_unique<PageFixture>(); }
    void cleanup() {
        f.reset();
        setExportClock({});
    }

    // A position that never reported: "-" for the readings and an empty time, on both pages.
    void neverReportingPosition() {
        f->position("罐箱甲", "0010101", "40");
        f->position("罐箱乙", "0010102");
        f->gauge("202", "罐箱乙", {{"update_time", f->now - 60}});
        const QStringList never = {"罐箱甲", "0010101", "-", "-", "-", "40", ""};
        auto device = build<DeviceList>();
        QCOMPARE(device->table->rowCount(), 2);
        // positions without a reading come last; the device list's extra last column is the
        // predicted holding time, none without readings
        QCOMPARE(f->row(device->table, 1), never + QStringList{"-"});
        QCOMPARE(f->row(device->table, 0).mid(0, 6),
                 QStringList({"罐箱乙", "0010102", "50.5", "0.45", "-150.5", "20"}));
        QCOMPARE(device->table->rowHeight(0), 43);
        QWidget offlineContainer;
        auto offline = build<OfflineList>(&offlineContainer);
        QCOMPARE(offline->table->rowCount(), 1);
        QCOMPARE(f->row(offline->table, 0), never);
        QCOMPARE(offline->table->rowHeight(0), 46);
        for (QTableWidget* t : {device->table, offline->table}) {
            QStringList headers;
            for (int c = 0; c < 7; ++c) headers << t->horizontalHeaderItem(c)->text();
            QCOMPARE(headers, QStringList({"罐箱号", "箱位号", "液位 % ", "压力 MPa", "温度 ℃", "型号 ft", "时间"}));
            QCOMPARE(t->columnCount(), t == device->table ? 8 : 7);
            QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(t->selectionMode(), QAbstractItemView::ExtendedSelection);
        }
        QVERIFY(!device->pager->exportButton);
        QVERIFY(offline->pager->exportButton);
    }

    // 20 matches give 2 pages and "下一页>" shows the other 5 matches; showing the page again
    // searches with the text in the field, an emptied field lists all.
    void deviceSearchPagesItsMatches() {
        positions("AAA", 20);
        positions("BBB", 10, 100);
        auto page = build<DeviceList>();
        QCOMPARE(page->pager->totalPage->text(), QString("共2页"));
        page->search_input->setText("AAA");
        page->search_button->click();
        QCOMPARE(page->pager->totalPage->text(), QString("共2页"));
        page->pager->nextButton->click();
        QCOMPARE(page->table->rowCount(), 5);
        for (const QString& name : f->column(page->table, 0)) QVERIFY(name.startsWith("AAA"));
        page->search_input->setText("BBB");
        page->search_sub_btn();  // the main window shows the page again
        QCOMPARE(page->pager->curPage->text(), QString("1"));
        QCOMPARE(page->pager->totalPage->text(), QString("共1页"));
        QCOMPARE(page->table->rowCount(), 10);
        page->search_input->clear();
        page->search_sub_btn();
        QCOMPARE(page->pager->totalPage->text(), QString("共2页"));
    }

    void uploadButtonAndNotice() {
        auto page = build<DeviceList>();
        QCOMPARE(page->upload_button->text(), QString("箱位号上传"));
        page->upload_button->click();
        QCOMPARE(f->host.opened.size(), size_t(1));
        QCOMPARE(f->host.opened[0].first, std::string("upload"));
        page->show_message();
        QCOMPARE(f->boxTexts(), QStringList{"未搜索到箱位号，请上传箱位号"});
        QCOMPARE(MessageBox::shown()[0].title, QString("消息"));
        QVERIFY(MessageBox::shown()[0].picture.endsWith("/static/image/notice.png"));
    }

    // The export holds every offline position, however many pages they fill.
    void offlineExportHoldsEveryPage() {
        positions("离线", 20);
        setExportClock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
        auto page = build<OfflineList>();
        QCOMPARE(page->pager->totalPage->text(), QString("共2页"));
        page->pager->exportButton->click();
        QCOMPARE(f->boxTexts(), QStringList{"已保存到桌面, 名称为: offline20260102030405.xls"});
        const auto sheets = readXls(f->desktop.str() + "/offline20260102030405.xls");
        QCOMPARE(sheets[0].rows.size(), size_t(21));
        const tankgate::test::XlsRow expected = {"离线0", "0000000", "-", "-", "-", "20", std::nullopt};
        QVERIFY(sheets[0].rows[1] == expected);
    }

    // 25 readings: pages of 10, 10 and 5; fixed column widths once a row is filled.
    void historyDialogPages() {
        f->position("罐箱甲", "0010203");
        f->gauge("2077", "罐箱甲");
        for (int i = 0; i < 25; ++i) f->history("2077", f->now - 60 * i, {{"cnt", i}});
        HistoryList dialog(f->host, Record{{"device", "001:02:03"}});
        QCOMPARE(dialog.position(), std::string("0010203"));
        QCOMPARE(dialog.windowTitle(), QString("历史数据"));
        QCOMPARE(dialog.size(), QSize(800, 500));
        QCOMPARE(dialog.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        QCOMPARE(dialog.pager->totalPage->text(), QString("共3页"));
        QCOMPARE(dialog.table->rowCount(), 10);
        QCOMPARE(f->row(dialog.table, 0).mid(0, 5), QStringList({"2077", "50.5", "0.45", "-150.5", "0"}));
        QCOMPARE(dialog.table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        const int widths[] = {130, 125, 125, 125, 125, 168};
        for (int c = 0; c < 6; ++c) QCOMPARE(dialog.table->columnWidth(c), widths[c]);
        QCOMPARE(dialog.table->rowHeight(0), 35);
        dialog.pager->nextButton->click();
        QCOMPARE(dialog.table->rowCount(), 10);
        dialog.pager->nextButton->click();
        QCOMPARE(dialog.table->rowCount(), 5);
        QCOMPARE(f->column(dialog.table, 4).last(), QString("24"));
        dialog.pager->nextButton->click();
        QCOMPARE(f->boxTexts(), QStringList{"已经是最后一页了"});
        QCOMPARE(dialog.pager->skipPage->styleSheet(),
                 QString("border:1px solid #1daac8;background:white;color:#1daac8;border-radius:3px;"));
        dialog.close_button->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // No readings: an empty table, 0 pages, headers still stretched. A position no row carries is
    // logged and shows the same.
    void historyDialogWithoutReadings() {
        f->position("罐箱甲", "0010203");
        for (const char* device : {"001:02:03", "009:09:09"}) {
            HistoryList dialog(f->host, Record{{"device", device}});
            QCOMPARE(dialog.table->rowCount(), 0);
            QCOMPARE(dialog.pager->totalPage->text(), QString("共0页"));
            QCOMPARE(dialog.table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
        }
        QVERIFY(!f->errors().empty());
    }
    // The success box, the device list's notice, the export's failure box and the history
    // dialog all open as windows of their own over the page, not inside it.
    void boxesAndHistoryOpenAsWindows() {
        MessageBox::clear();  // real boxes here
        QWidget parent;
        QVERIFY(opensAsWindow(parent, [&] { openSuccess(&parent, f->base.str(), "已保存到桌面"); }));
        auto device = build<DeviceList>(&parent);
        QVERIFY(opensAsWindow(parent, [&] { device->show_message(); }));
        platform::setDesktopFolder(f->desktop.str() + "/missing");
        QVERIFY(opensAsWindow(parent, [&] {
            exportSpreadsheet(&parent, f->base.str(), *f->base.errorLog, heldRows({}),
                              ExportMember{"update_time", "offline", ""});
        }));
        HistoryList dialog(f->host, Record{{"device", "001:02:03"}}, &parent);
        QVERIFY(dialog.isWindow());
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    }
};

QTEST_MAIN(DevicePagesTest)
#include "device_pages_test.moc"

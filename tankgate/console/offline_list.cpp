#include "console/offline_list.h"

#include <climits>

#include "console/spreadsheet_export.h"

namespace tankgate::console {

OfflineList::OfflineList(ConsoleHost& host, QWidget* container_)
    : QObject(container_),
      container(container_),
      host_(host),
      db_(host.base_dir() + "/bin/data.db", host.error_log()) {}

void OfflineList::initUI() {
    ListPageWidgets w = buildListPage(container, host_.base_dir(), host_.error_log(), QStringLiteral("离线列表"),
                                      POSITION_HEADERS, false);
    table = w.table;
    const auto result = db_.offline_list(1);
    if (result) update_table(*result);
    newPager(result ? result->offline_page : 0);
}

void OfflineList::newPager(long long total) {
    pager = replacePager(static_cast<QVBoxLayout*>(table->parentWidget()->layout()), pager, total, 1,
                         [this](Page_Obj*, const QStringList& request) { page_controller(request); });
}

void OfflineList::update_data() {
    guarded(host_.error_log(), [&] {
        const auto result = db_.offline_list(1);
        if (!result) return;
        update_table(*result);
        newPager(result->offline_page);
    });
}

void OfflineList::update_table(const OfflineListResult& result) {
    guarded(host_.error_log(), [&] {
        table->setRowCount(static_cast<int>(result.offline_list.size()));
        int r = 0;
        for (const Record& row : result.offline_list) {
            fillPositionRow(table, r, row);
            table->setRowHeight(r++, 46);
        }
    });
}

void OfflineList::page_controller(const QStringList& request) {
    if (!pager) return;
    console::page_controller(*pager, request,
                             {container, host_.base_dir(), host_.error_log(),
                              [this](long long page) {
                                  if (auto r = db_.offline_list(static_cast<int>(std::min<long long>(page, INT_MAX)))) {
                                      update_table(*r);
                                  }
                              },
                              [this] { export_data(); }});
}

void OfflineList::export_data() {
    guarded(host_.error_log(), [&] {
        const auto result = db_.offline_list(ListPage::all());
        if (!result) return;
        const ExportMember member{"update_time", QStringLiteral("offline"), QStringLiteral("已保存到桌面, 名称为: ")};
        if (auto name = exportSpreadsheet(container, host_.base_dir(), host_.error_log(),
                                          heldRows(result->offline_list), member)) {
            open_success(member.messageLead + *name);
        }
    });
}

void OfflineList::open_success(const QString& message) {
    guarded(host_.error_log(), [&] { openSuccess(container, host_.base_dir(), message); });
}

}  // namespace tankgate::console

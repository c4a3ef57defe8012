#include "console/pages/offline_list.h"

#include "console/pages/spreadsheet_export.h"

namespace tankgate::console {

OfflineList::OfflineList(ConsoleHost& host, QWidget* container_)
    : ListPageBase(host, container_, [this] { export_data(); }) {}

const std::vector<Column<OfflineList>>& OfflineList::columns() {
    static const std::vector<Column<OfflineList>> table = positionColumns<OfflineList>();
    return table;
}

void OfflineList::initUI() {
    buildPage(tr("离线列表"), columns(), false);
    showFirstPage();
}

void OfflineList::update_data() { reloadFirstPage(); }

std::optional<long long> OfflineList::showPage(int page) {
    return shown(*this, db_.offline_list(page), &OfflineListResult::offline_page);
}

void OfflineList::update_table(const OfflineListResult& result) {
    guarded(host_.error_log(), [&] { fillRows(*this, columns(), result.offline_list, 46); });
}

void OfflineList::export_data() {
    guarded(host_.error_log(), [&] {
        const auto result = db_.offline_list(ListPage::all());
        if (!result) return;
        const ExportMember member{"update_time", QStringLiteral("offline"), tr("已保存到桌面, 名称为: ")};
        if (auto name = exportSpreadsheet(container, host_.base_dir(), host_.error_log(),
                                          heldRows(result->offline_list), member)) {
            open_success(member.messageLead + *name);
        }
    });
}

}  // namespace tankgate::console

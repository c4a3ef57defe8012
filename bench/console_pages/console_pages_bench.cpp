// The console's list pages on a ship's worth of history (the databases of history_db.h):
//   show/<page>/<which>  one navigation request: the page's query plus filling the table (at
//                        most 15 rows) with real widgets on the offscreen platform;
//   export/alarm_history every alarm-history row (about 1 % of the history) through the page's
//                        export into a workbook on the desktop, rows/s;
//   xls_writer/<rows>    the workbook writer alone, rows/s, and how far the resident memory grew
//                        while it wrote (rss_growth_kB: flat when it does not grow with rows).
//
//   QT_QPA_PLATFORM=offscreen console_pages_bench --rows=10000000 [benchmark flags]
// Without --rows a database of 100,000 rows is used. The databases are shared with
// console_queries_bench (made on first use by either).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/pages/alarm_history_list.h"
#include "console/pages/alarm_list.h"
#include "console/main/console_host.h"
#include "console/pages/device_list.h"
#include "console/pages/history_list.h"
#include "console/dialogs/message_box.h"
#include "console/pages/offline_list.h"
#include "formats/xls_workbook.h"
#include "history_db.h"
#include "platform/desktop_folder.h"
#include "storage/schema_steps.h"

using namespace tankgate::formats;

namespace fs = std::filesystem;
using namespace tankgate;
using namespace tankgate::console;

namespace {

// A base folder whose bin/data.db is the benchmark database.
class BenchHost : public ConsoleHost {
public:
    BenchHost(const fs::path& base, const std::string& db) : base_(base.string()) {
        fs::create_directories(base / "bin");
        fs::create_directories(base / "log");
        fs::create_symlink(db, base / "bin" / "data.db");
        log_ = std::make_unique<ErrorLog>((base / "log" / "error.log").string());
    }
    const std::string& base_dir() const override { return base_; }
    ConfigStore& config() override { return config_; }
    AlarmQueue& que() override { return que_; }
    ErrorLog& error_log() override { return *log_; }
    void display(int) override {}
    void open_page(const std::string&, const Record&) override {}
    void refresh_device_list() override {}
    void reload_dashboard() override {}

private:
    std::string base_;
    ConfigStore config_;
    AlarmQueue que_;
    std::unique_ptr<ErrorLog> log_;
};

// VmRSS (resident now) or VmHWM (the peak so far) of this process, kB.
long long statusKb(const char* key = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    }
    return 0;
}
long long rssKb() { return statusKb(); }
// Sets VmHWM back to the resident set now.
void resetPeakKb() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One navigation request after another on the same page; `requests` cycle.
template <class Page>
void show(benchmark::State& state, Page* page, std::vector<QStringList> requests) {
    std::size_t i = 0;
    for (auto _ : state) {
        page->page_controller(requests[i++ % requests.size()]);
        benchmark::DoNotOptimize(page->table->rowCount());
    }
    state.counters["rows"] = page->table->rowCount();
}

QStringList jump(long long page) { return {"confirm", QString::number(page)}; }

struct Pages {
    std::unique_ptr<BenchHost> host;
    QWidget alarmBox, historyBox, searchBox, offlineBox, deviceBox;
    std::unique_ptr<AlarmList> alarm;
    std::unique_ptr<AlarmHistoryList> alarmHistory;
    std::unique_ptr<AlarmHistoryList> alarmSearch;  // a search every position matches
    std::unique_ptr<OfflineList> offline;
    std::unique_ptr<DeviceList> device;
    std::unique_ptr<HistoryList> history;
};

void registerAll(Pages* p, long long rows, const std::string& desktop) {
    const std::string sz = "/" + std::to_string(rows);
    auto reg = [&](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark((name + sz).c_str(), fn)->Unit(benchmark::kMillisecond);
    };
    const long long historyPages = p->alarmHistory->pager->showTotalPage();
    const long long offlinePages = p->offline->pager->showTotalPage();
    const long long devicePages = p->device->pager->showTotalPage();
    const long long gaugePages = p->history->pager->showTotalPage();
    reg("show/alarm_list/first", [p](benchmark::State& s) { show(s, p->alarm.get(), {{"home", "1"}}); });
    reg("show/offline_list/first_last", [p, offlinePages](benchmark::State& s) {
        show(s, p->offline.get(), {{"home", "1"}, jump(offlinePages)});
    });
    reg("show/device_list/first_last", [p, devicePages](benchmark::State& s) {
        show(s, p->device.get(), {{"home", "1"}, jump(devicePages)});
    });
    reg("show/alarm_history/first", [p](benchmark::State& s) { show(s, p->alarmHistory.get(), {{"home", "1"}}); });
    reg("show/alarm_history/middle", [p, historyPages](benchmark::State& s) {
        show(s, p->alarmHistory.get(), {jump(std::max(1LL, historyPages / 2))});
    });
    reg("show/alarm_history/last", [p, historyPages](benchmark::State& s) {
        show(s, p->alarmHistory.get(), {jump(std::max(1LL, historyPages))});
    });
    const long long searchPages = p->alarmSearch->pager->showTotalPage();
    reg("show/alarm_history_search_all/first_middle_last", [p, searchPages](benchmark::State& s) {
        show(s, p->alarmSearch.get(), {{"home", "1"}, jump(std::max(1LL, searchPages / 2)), jump(searchPages)});
    });
    reg("show/history_dialog/first_middle_last", [p, gaugePages](benchmark::State& s) {
        show(s, p->history.get(),
             {{"home", "1"}, jump(std::max(1LL, gaugePages / 2)), jump(std::max(1LL, gaugePages))});
    });
    reg("export/alarm_history", [p, desktop](benchmark::State& s) {
        // The peak is counted from here: an earlier repetition's check query below held its
        // whole result, and VmHWM would still show it.
        resetPeakKb();
        const long long before = rssKb();
        for (auto _ : s) {
            for (int i = 0; i < 4; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
            p->alarmHistory->export_data("", "", "");
            s.PauseTiming();
            for (const auto& e : fs::directory_iterator(desktop)) fs::remove(e.path());
            s.ResumeTiming();
        }
        const long long peak = statusKb("VmHWM:");
        const auto all =
            SQLConn(p->host->base_dir() + "/bin/data.db", p->host->error_log()).alarm_history_list(ListPage::all());
        const double exported = all ? static_cast<double>(all->list.size()) : 0;
        s.counters["rows"] = exported;
        // The export writes the rows as the statement yields them: no growth with the row count.
        s.counters["peak_growth_kB"] = static_cast<double>(std::max(0LL, peak - before));
        s.counters["rows_per_s"] =
            benchmark::Counter(exported * static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
    });
    for (long long n : {100000LL, 400000LL}) {
        benchmark::RegisterBenchmark(("xls_writer/" + std::to_string(n)).c_str(), [n, desktop](benchmark::State& s) {
            long long growth = 0;
            for (auto _ : s) {
                const long long before = rssKb();
                long long peak = before;
                XlsWorkbook book(desktop + "/bench.xls",
                                 {"罐箱号", "箱位号", "液位 %", "压力 MPa", "温度 ℃", "型号 ft", "时间"});
                for (long long i = 0; i < n; ++i) {
                    book.addRow({"VRNU" + std::to_string(1000000 + i % 1000), "0010203", "55.5", "0.45", "-150.5", "40",
                                 "2024-12-31 23:55:00"});
                    if (i % 8192 == 0) peak = std::max(peak, rssKb());
                }
                book.save();
                growth = std::max(growth, peak - before);
                fs::remove(desktop + "/bench.xls");
            }
            s.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(s.iterations()),
                                                          benchmark::Counter::kIsRate);
            s.counters["rss_growth_kB"] = static_cast<double>(growth);
        })->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    long long rows = 100000;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--rows=", 0) == 0)
            rows = std::stoll(a.substr(7));
        else
            rest.push_back(argv[i]);
    }
    int qargc = 1;
    QApplication app(qargc, argv);
    const fs::path work = fs::temp_directory_path() / ("console_pages_bench." + std::to_string(::getpid()));
    fs::create_directories(work / "Desktop");
    platform::setDesktopFolder((work / "Desktop").string());
    auto owned = std::make_unique<Pages>();
    Pages& pages = *owned;
    try {
        const std::string db = bench::prepareDb(TANKGATE_DB, CONSOLE_BENCH_CACHE, rows);
        pages.host = std::make_unique<BenchHost>(work / "base", db);
        // The schema additions as the gateway applies them at start (the generated history comes
        // without its day totals, which the pages count from).
        if (!bringSchemaUpToDate(db, pages.host->error_log()))
            throw std::runtime_error("schema additions failed, see " + (work / "base/log/error.log").string());
        pages.alarm = std::make_unique<AlarmList>(*pages.host, &pages.alarmBox);
        pages.alarm->initUI();
        pages.alarmHistory = std::make_unique<AlarmHistoryList>(*pages.host, &pages.historyBox);
        pages.alarmHistory->initUI();
        // A period over the whole history (the editors' last month lies after the data's end).
        pages.alarmHistory->start_date->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        pages.alarmHistory->end_date->setDateTime(QDateTime::fromSecsSinceEpoch(bench::T_END));
        pages.alarmHistory->search_sub_btn();
        pages.alarmSearch = std::make_unique<AlarmHistoryList>(*pages.host, &pages.searchBox);
        pages.alarmSearch->initUI();
        pages.alarmSearch->start_date->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        pages.alarmSearch->end_date->setDateTime(QDateTime::fromSecsSinceEpoch(bench::T_END));
        pages.alarmSearch->search_input->setText("VRNU");
        pages.alarmSearch->search_sub_btn();
        pages.offline = std::make_unique<OfflineList>(*pages.host, &pages.offlineBox);
        pages.offline->initUI();
        pages.device = std::make_unique<DeviceList>(*pages.host, &pages.deviceBox);
        pages.device->initUI();
        pages.history = std::make_unique<HistoryList>(*pages.host, Record{{"device", "003:02:04"}});
        std::cerr << "alarm history: " << pages.alarmHistory->pager->totalPage->text().toStdString()
                  << ", history dialog: " << pages.history->pager->totalPage->text().toStdString() << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    for (int i = 0; i < 1000; ++i) MessageBox::setNextAnswer(QMessageBox::Ok);
    registerAll(owned.get(), rows, (work / "Desktop").string());
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    owned.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}

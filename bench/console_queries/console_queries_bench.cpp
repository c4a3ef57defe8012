// The console's queries on a ship's worth of history (history_db.h describes the databases; they
// are kept under the build folder, bench/console_queries/data/console-N.db).
//
// Sizes are opt-in: without --rows only a small database of 100,000 rows is built.
//   console_queries_bench --rows=1000000,10000000 [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "history_db.h"
#include "storage/db_util.h"
#include "storage/his_data_retention.h"
#include "storage/schema_steps.h"
#include "storage/sql_conn.h"

namespace fs = std::filesystem;
using namespace tankgate;

using bench::localText;
using bench::T_END;

namespace {

struct Setup {
    long long rows;
    std::string path;
    std::unique_ptr<ErrorLog> log;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<SQLConn> conn;
    std::string historyPosition;
    int middlePage = 1;
};

template <class F>
void run(benchmark::State& state, Setup* s, F op) {
    for (auto _ : state) {
        auto r = op(*s->conn);
        if (!r) {
            state.SkipWithError("query failed, see the error log");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}

void registerAll(Setup* s) {
    const std::string sz = "/" + std::to_string(s->rows);
    auto reg = [&](const std::string& name, auto op) {
        benchmark::RegisterBenchmark((name + sz).c_str(), [s, op](benchmark::State& st) { run(st, s, op); })
            ->Unit(benchmark::kMillisecond);
    };
    const std::string monthStart = localText(T_END - 30 * 86400);
    const std::string monthEnd = localText(T_END);
    const std::string search = "VRNU000012";  // ten containers
    reg("select_count_status", [](SQLConn& c) { return c.select_count_status(); });
    reg("select_raw", [](SQLConn& c) { return c.select_raw(); });
    reg("select_col_60", [](SQLConn& c) { return c.select_col("001"); });
    reg("alarm_list", [](SQLConn& c) { return c.alarm_list(1); });
    reg("is_alarm", [](SQLConn& c) { return c.is_alarm(); });
    reg("offline_list", [](SQLConn& c) { return c.offline_list(1); });
    reg("device_list", [](SQLConn& c) { return c.device_list(1); });
    reg("device_list_search", [search](SQLConn& c) { return c.device_list(1, search); });
    reg("alarm_history_list", [](SQLConn& c) { return c.alarm_history_list(1); });
    reg("alarm_history_list_month",
        [=](SQLConn& c) { return c.alarm_history_list(1, "", monthStart, monthEnd); });
    reg("alarm_history_list_search", [search](SQLConn& c) { return c.alarm_history_list(1, search); });
    reg("history_list", [s](SQLConn& c) { return c.history_list(s->historyPosition, 1); });
    reg("history_list_middle", [s](SQLConn& c) { return c.history_list(s->historyPosition, s->middlePage); });
    // What the dashboard runs at every refresh for the shown bay and position.
    reg("dashboard_refresh", [](SQLConn& c) -> std::optional<int> {
        if (!c.select_count_status() || !c.select_raw() || !c.select_col("001") || !c.select_layer("001:01:02"))
            return std::nullopt;
        return 1;
    });
}

// The schema additions as the gateway applies them at start. The history goes into a generated
// database without the day totals, so at the first run they are counted from it, which is what a
// site's first start after the update costs.
void bringUpToDate(long long rows, const std::string& path) {
    ErrorLog log(std::string(CONSOLE_BENCH_CACHE) + "/error.log");
    const auto started = std::chrono::steady_clock::now();
    if (!bringSchemaUpToDate(path, log)) throw std::runtime_error("schema additions failed, see the error log");
    std::cerr << "schema additions on " << rows << " rows: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
}

// One retention batch (1,000 of the oldest rows, committed) on a copy of the database, so the
// cached one keeps its history: how long a batch holds the database.
void registerRetention(long long rows, const std::string& path) {
    const std::string copy = std::string(CONSOLE_BENCH_CACHE) + "/retention-" + std::to_string(rows) + ".db";
    fs::remove(copy);
    fs::copy_file(path, copy);
    benchmark::RegisterBenchmark(("retention_batch/" + std::to_string(rows)).c_str(), [copy](benchmark::State& state) {
        ErrorLog log(std::string(CONSOLE_BENCH_CACHE) + "/error.log");
        DBUtil db(copy, log);
        ConfigStore config;
        HisDataRetention retention(db, config);
        for (auto _ : state) {
            auto n = retention.deleteBatch(T_END);
            if (!n || *n != HisDataRetention::batchRows) {
                state.SkipWithError("retention batch failed");
                break;
            }
        }
    })->Unit(benchmark::kMillisecond)->Iterations(200);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> sizes;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--rows=", 0) == 0) {
            std::stringstream list(a.substr(7));
            for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoll(item));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (sizes.empty()) sizes.push_back(100000);

    std::vector<std::unique_ptr<Setup>> setups;
    try {
        for (long long rows : sizes) {
            auto s = std::make_unique<Setup>();
            s->rows = rows;
            s->path = bench::prepareDb(TANKGATE_DB, CONSOLE_BENCH_CACHE, rows);
            bringUpToDate(rows, s->path);
            s->log = std::make_unique<ErrorLog>(std::string(CONSOLE_BENCH_CACHE) + "/error.log");
            s->clock = std::make_unique<ManualClock>(static_cast<double>(T_END));
            s->conn = std::make_unique<SQLConn>(s->path, *s->log, *s->clock);
            auto pos = s->conn->executeQuery("SELECT boat_positio_no FROM device_position WHERE device_name = ?",
                                             {"VRNU0000123"});
            if (!pos || pos->empty()) throw std::runtime_error("benchmark database lacks its positions");
            s->historyPosition = (*pos)[0].get("boat_positio_no").asText();
            auto first = s->conn->history_list(s->historyPosition, 1);
            if (!first) throw std::runtime_error("history_list failed");
            s->middlePage = static_cast<int>(std::max(1LL, first->device_page / 2));
            registerAll(s.get());
            registerRetention(rows, s->path);
            setups.push_back(std::move(s));
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

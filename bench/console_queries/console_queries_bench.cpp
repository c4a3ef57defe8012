// The console's queries on a ship's worth of history: 1,000 positions in 20 bays (the first bay
// holds 60), 1,000 linked gauges and N his_data rows, about 1 % of them abnormal, one report per
// gauge every 5 minutes up to 2025-01-01 00:00 UTC.
//
// The databases are generated inside SQLite on first use and kept under the build folder
// (bench/console_queries/data/console-N.db); 10 million rows take about 1.5 GB and a minute.
// Their indexes are brought in line with the delivered data.db at every start, so a changed
// index in schema.sql is measured without generating the data again.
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
#include "core/error_log.h"
#include "core/config_store.h"
#include "storage/db_util.h"
#include "storage/his_data_retention.h"
#include "storage/schema_steps.h"
#include "storage/sql_conn.h"

namespace fs = std::filesystem;
using namespace tankgate;

namespace {

constexpr long long T_END = 1735689600;  // 2025-01-01 00:00:00 UTC, the newest report

struct Db {
    sqlite3* h = nullptr;
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path);
        }
        sqlite3_busy_timeout(h, 5000);
    }
    ~Db() { sqlite3_close_v2(h); }
    void exec(const std::string& sql) const {
        char* err = nullptr;
        if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql.substr(0, 200));
        }
    }
    // (name, sql) of every index created by a statement.
    std::set<std::pair<std::string, std::string>> indexes() const {
        std::set<std::pair<std::string, std::string>> out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", -1, &s,
                           nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        }
        sqlite3_finalize(s);
        return out;
    }
};

void generate(const std::string& path, long long rows) {
    const std::string n = std::to_string(rows);
    const std::string perGauge = std::to_string(rows / 1000);
    Db db(path);
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -200000");
    // The history goes in without its indexes and day totals; they are built afterwards, the totals
    // as for a site's file from before them (bringSchemaUpToDate, timed at every start of the bench).
    for (const auto& [name, sql] : db.indexes()) {
        if (sql.find(" his_data") != std::string::npos) db.exec("DROP INDEX " + name);
    }
    db.exec("DROP TRIGGER IF EXISTS his_data_day_count; DROP TABLE IF EXISTS his_data_day");
    db.exec("BEGIN");
    // Positions: bay 001 holds 60 (12 rows x 5 tiers), the other 19 bays hold 50 or 40.
    db.exec(R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999),
p(i, bay, k) AS (SELECT i, CASE WHEN i < 60 THEN 0 ELSE 1 + (i - 60) / 50 END,
                        CASE WHEN i < 60 THEN i ELSE (i - 60) % 50 END FROM n)
INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)
SELECT printf('VRNU%07d', i), printf('%03d%02d%02d', bay * 2 + 1, k % 12 + 1, (k / 12) * 2 + 2),
       CASE WHEN i % 3 = 0 THEN '40' ELSE '20' END,
       printf('%03d', bay * 2 + 1), printf('%02d', k % 12 + 1), printf('%02d', (k / 12) * 2 + 2) FROM p)");
    // Gauges: 1 % in alarm, 2.5 % offline, 2 % without tank number yet.
    db.exec(R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)
INSERT INTO realtime_data (product_id, device_name, vessol_no, percent, pressure, temperature, signal, quality,
    quality_status, percent_status, pressure_status, temperature_status, percent_confirm, pressure_confirm,
    temperature_confirm, update_time, create_time, up_numbers, dataup_interval, media, liquid_alarm,
    pressure_alarm, temperature_alarm)
SELECT '20' || (100000000 + i), printf('VRNU%07d', i), CASE WHEN i % 50 = 49 THEN NULL ELSE printf('T%05d', i) END,
       55.5, 0.45, -150.5, 200, 12000.5, 0,
       CASE WHEN i % 100 = 7 THEN 1 ELSE 0 END, 0, CASE WHEN i % 100 = 13 THEN 132 ELSE 0 END,
       CASE WHEN i % 100 = 7 THEN 1 ELSE 0 END, 0, 0,
       )" + std::to_string(T_END) +
            R"( - (i % 300) - CASE WHEN i % 40 = 3 THEN 100000 ELSE 0 END, 1700000000, 10000, 300, 1,
       '10.0,90.0', '0.1,0.8', '-196.0,-100.0' FROM n)");
    // History: report s of gauge g is row s * 1000 + g, in time order; about 1 % abnormal.
    db.exec(R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )" + n + R"( - 1),
h(i, r, t) AS (SELECT i, (i * 2654435761) % 10007,
                      )" + std::to_string(T_END) + " - (" + perGauge + R"( - i / 1000) * 300 + (i % 1000) * 3 / 10 FROM n)
INSERT INTO his_data (product_id, percent, percent_status, quality, quality_status, pressure, pressure_status,
    temperature, temperature_status, acceleration_xyz, cnt, lng, lat, speed, signal, time, create_time)
SELECT '20' || (100000000 + i % 1000), 55.5, CASE WHEN r < 40 THEN 1 ELSE 0 END, 12000.5, 0,
       0.45, CASE WHEN r BETWEEN 40 AND 69 THEN 132 ELSE 0 END,
       -150.5, CASE WHEN r BETWEEN 70 AND 99 THEN 2 WHEN r BETWEEN 100 AND 499 THEN 132 ELSE 0 END,
       '1,-2,64', i / 1000 % 65536, '121.473701', '31.230416', 12.5, 200, t, t FROM h)");
    db.exec("COMMIT");
}

// The delivered file's indexes on the cached database: dropped where gone or changed, built where new.
void syncIndexes(const std::string& path) {
    const auto wanted = Db(TANKGATE_DB).indexes();
    Db db(path);
    db.exec("PRAGMA cache_size = -200000");
    const auto have = db.indexes();
    for (const auto& idx : have) {
        if (!wanted.count(idx)) {
            std::cerr << "dropping index " << idx.first << "\n";
            db.exec("DROP INDEX " + idx.first);
        }
    }
    for (const auto& idx : wanted) {
        if (!have.count(idx)) {
            std::cerr << "building " << idx.second << "\n";
            db.exec(idx.second);
        }
    }
    // As delivered: write-ahead log, no planner statistics.
    db.exec("DROP TABLE IF EXISTS sqlite_stat1; PRAGMA journal_mode = WAL");
}

std::string prepareDb(long long rows) {
    fs::create_directories(CONSOLE_BENCH_CACHE);
    const std::string path = std::string(CONSOLE_BENCH_CACHE) + "/console-" + std::to_string(rows) + ".db";
    if (!fs::exists(path)) {
        const std::string tmp = path + ".tmp";
        fs::remove(tmp);
        fs::copy_file(TANKGATE_DB, tmp);
        std::cerr << "generating " << rows << " history rows in " << path << "\n";
        generate(tmp, rows);
        fs::rename(tmp, path);
    }
    syncIndexes(path);
    // The schema additions as the gateway applies them at start: at the first run on a database the
    // day totals are made from its history, which is what a site's first start after the update costs.
    ErrorLog log(std::string(CONSOLE_BENCH_CACHE) + "/error.log");
    const auto started = std::chrono::steady_clock::now();
    if (!bringSchemaUpToDate(path, log)) throw std::runtime_error("schema additions failed, see the error log");
    std::cerr << "schema additions on " << rows << " rows: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    return path;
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

std::string localText(long long t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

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
            s->path = prepareDb(rows);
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

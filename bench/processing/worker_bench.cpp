// Real-time records of 1,000 known, positioned gauges through handleDictToDb against a real
// database file (a copy of the delivered one, with its journal settings), and the cost of each
// statement a record takes.
//
//   processing_bench                       all
//   processing_bench --benchmark_filter=HandleDictToDb
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/blocking_queue.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "processing/handle_data_thread.h"
#include "storage/db_sql_handle.h"
#include "storage/db_util.h"

namespace fs = std::filesystem;
using namespace tankgate;

namespace {

constexpr int kGauges = 1000;

std::string productId(int i) { return "20" + std::to_string(500000 + i); }

// A base folder with a copy of the delivered database and 1,000 gauges at their positions.
struct Station {
    fs::path dir;
    std::unique_ptr<ErrorLog> log;
    std::unique_ptr<DBUtil> db;
    ConfigStore config;
    DataQueue dataQueue;
    AlarmQueue alarmQueue;
    std::unique_ptr<handleDataThread> worker;
    long long time = 1700000000;

    Station() {
        std::string tmpl = (fs::temp_directory_path() / "tankgate-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "log");
        fs::copy_file(TANKGATE_DB, dir / "bin/data.db");
        log = std::make_unique<ErrorLog>((dir / "log/error.log").string());
        db = std::make_unique<DBUtil>((dir / "bin/data.db").string(), *log);
        fill();
        worker = std::make_unique<handleDataThread>(config, dataQueue, alarmQueue, *log, "handleData", *db,
                                                    CloudSeams{});
    }
    ~Station() {
        worker.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void fill() {
        sqlite3* raw = DBUtil::open(db->path());
        std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> c(raw, sqlite3_close_v2);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kGauges; ++i) {
            const std::string pid = productId(i), name = "dev" + pid;
            char pos[8];
            std::snprintf(pos, sizeof pos, "%03d%02d%02d", i % 40, (i / 40) % 25, i / 1000);
            std::string sql =
                "INSERT INTO realtime_data (product_id, device_name, vessol_no, pressure_stand_full, pressure_alarm,"
                " temperature_alarm, capacitance_stand, vessel_type, vessel_diameter, nominal_volume, media,"
                " liquid_alarm, last_fill_time, pressure_status, temperature_status, percent_status,"
                " pressure_confirm, temperature_confirm, percent_confirm, up_numbers)"
                " VALUES ('" + pid + "', '" + name + "', 'V1', 3.5, '0.2,1.6', '-200,-100', '100,200,300', 1, 2400,"
                " 20000, 0, '10,90', 1690000000, 0, 0, 0, 0, 0, 0, 1);"
                "INSERT INTO device_position (device_name, boat_positio_no) VALUES ('" + name + "', '" + pos + "');";
            sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }

    Record report(int i) {
        Record r;
        r.set("uri", "o2");
        r.set("product_id", productId(i));
        r.set("l_sensor_type", 1);
        r.set("l_sensor_val", 150.0 + i % 7);
        r.set("percent", 40.0 + i % 30);
        r.set("pressure", 0.5 + (i % 10) * 0.01);
        r.set("temperature", -150.0);
        r.set("acceleration_xyz", "-3,0,12");
        r.set("cnt", i);
        r.set("lng", "121.5");
        r.set("lat", "31.25");
        r.set("speed", 12.5);
        r.set("signal", 20);
        r.set("time", ++time);
        return r;
    }
};

Station& station() {
    static Station s;
    return s;
}

// The whole real-time path of one record: lookup, statuses, mass, history insert, real-time
// update, confirmation states, the notice thread.
void BM_HandleDictToDb(benchmark::State& state) {
    Station& s = station();
    int i = 0;
    for (auto _ : state) {
        s.worker->handleDictToDb(s.report(i));
        i = (i + 1) % kGauges;
    }
    s.worker->waitForTasks(std::chrono::seconds(10));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("records/s = items_per_second");
}
BENCHMARK(BM_HandleDictToDb)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// ---- the statements of one record, each on its own connection ----

void BM_Statement_DeviceLookup(benchmark::State& state) {
    Station& s = station();
    int i = 0;
    for (auto _ : state) {
        auto rows = s.db->executeQuery(handleDataThread::deviceLookupSql, {productId(i)});
        benchmark::DoNotOptimize(rows);
        i = (i + 1) % kGauges;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Statement_DeviceLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

Record stored(Station& s, int i) {
    Record r = s.report(i);
    r.set("pressure_status", 0);
    r.set("temperature_status", 0);
    r.set("percent_status", 0);
    r.set("quality", "4220.0");
    r.set("quality_status", 0);
    r.set("pressure_confirm", 0);
    r.set("temperature_confirm", 0);
    r.set("percent_confirm", 0);
    return r;
}

void BM_Statement_InsertHisData(benchmark::State& state) {
    Station& s = station();
    DBSqlHandle sql(*s.db);
    int i = 0;
    for (auto _ : state) {
        sql.insertHisData(stored(s, i));
        i = (i + 1) % kGauges;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Statement_InsertHisData)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Statement_UpdateRealtimeData(benchmark::State& state) {
    Station& s = station();
    DBSqlHandle sql(*s.db);
    int i = 0;
    for (auto _ : state) {
        sql.updateRealtimeData(stored(s, i));
        i = (i + 1) % kGauges;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Statement_UpdateRealtimeData)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only after an unconfirmed alarm has cleared.
void BM_Statement_WaitingAlarmCount(benchmark::State& state) {
    Station& s = station();
    for (auto _ : state) {
        auto rows = s.db->executeQuery(
            "SELECT COUNT(*) AS n FROM realtime_data r"
            " WHERE (r.pressure_confirm = 1 OR r.temperature_confirm = 1 OR r.percent_confirm = 1)"
            " AND EXISTS (SELECT 1 FROM device_position p"
            " WHERE p.device_name = r.device_name AND p.boat_positio_no IS NOT NULL)");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Statement_WaitingAlarmCount)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under every statement: a connection with its settings, opened and closed.
void BM_Connection(benchmark::State& state) {
    Station& s = station();
    for (auto _ : state) sqlite3_close_v2(DBUtil::open(s.db->path()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Connection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The short-lived notice thread of every record (no window registered).
void BM_NoticeThread(benchmark::State& state) {
    Station& s = station();
    for (auto _ : state) {
        std::thread([&] { s.worker->sendMessageToWin(1234, false); }).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoticeThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Real-time records of 1,000 known, positioned gauges through handleDictToDb against a real
// database file (a copy of the delivered one, with its journal settings), measured side by side
// with the floor under it; getDownConfig's latency on another thread while the worker writes; the
// cost of each statement a record takes.
//
//   processing_bench                                    all
//   processing_bench --benchmark_filter=WorkerVsFloor   the worker's rate and its floor
//   processing_bench --benchmark_filter=GetDownConfig   the serial thread's configuration look-up
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/reading_journal.h"
#include "processing/handle_data_thread.h"
#include "storage/db_sql_handle.h"
#include "storage/db_util.h"
#include "storage/sqlite_handles.h"
#include "storage/worker_queries.h"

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

using Seconds = std::chrono::duration<double>;

// The floor: a raw loop of single-row commits (one his_data insert each, prepared once) on one
// connection with the gateway's settings (busy wait, synchronous FULL), on the same file.
// recordCommits: the two single-row commits a record takes, raw: its history row and the update
// of its gauge's real-time row.
struct Floor {
    sqlite::Connection db;
    sqlite::Statement insert;
    sqlite::Statement update;
    long long n = 0;
    explicit Floor(const std::string& path)
        : db(DBUtil::open(path)),
          insert(sqlite::prepare(db.get(), "INSERT INTO his_data (product_id, percent, percent_status, quality,"
                                           " quality_status, pressure, pressure_status, temperature,"
                                           " temperature_status, acceleration_xyz, cnt, lng, lat, speed, signal,"
                                           " time, create_time) VALUES ('20500001', 52.3, 0, 4220.0, 0, 0.5, 0,"
                                           " -150.0, 0, '-3,0,12', ?, '121.5', '31.25', '12.5', 20, ?, ?)")),
          update(sqlite::prepare(db.get(), "UPDATE realtime_data SET percent = 52.3, pressure = 0.5,"
                                           " temperature = -150.0, percent_status = 0, pressure_status = 0,"
                                           " temperature_status = 0, quality = 4220.0, cnt = ?,"
                                           " up_numbers = COALESCE(up_numbers, 1) + 1, update_time = ?"
                                           " WHERE product_id = ?")) {}
    void commitOne() {
        ++n;
        sqlite3_bind_int64(insert.get(), 1, n);
        sqlite3_bind_int64(insert.get(), 2, 1700000000 + n);
        sqlite3_bind_int64(insert.get(), 3, 1700000000 + n);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
        sqlite3_reset(insert.get());
    }
    void recordCommits(const std::string& pid) {
        commitOne();
        sqlite3_bind_int64(update.get(), 1, n);
        sqlite3_bind_int64(update.get(), 2, 1700000000 + n);
        sqlite3_bind_text(update.get(), 3, pid.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(update.get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
        sqlite3_reset(update.get());
    }
};

// The worker's durable records per second beside the floor, in alternating rounds of the same
// run so that all see the same machine load. Counters: records_per_s (the worker);
// floor_commits_per_s (single-row commits) and ratio_commit = records_per_s / floor_commits_per_s;
// floor_records_per_s (two single-row commits per record, as a record takes: its history row
// and its real-time row, each its own transaction) and ratio_record.
void BM_WorkerVsFloor(benchmark::State& state) {
    Station& s = station();
    Floor floor(s.db->path());
    constexpr int kRounds = 10, kPerRound = 500;
    Seconds workerTime{0}, floorTime{0}, recordFloorTime{0};
    int i = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < kPerRound; ++k) floor.commitOne();
            auto t1 = std::chrono::steady_clock::now();
            for (int k = 0; k < kPerRound; ++k) floor.recordCommits(productId(k % kGauges));
            auto t2 = std::chrono::steady_clock::now();
            for (int k = 0; k < kPerRound; ++k) {
                s.worker->handleDictToDb(s.report(i));
                i = (i + 1) % kGauges;
            }
            auto t3 = std::chrono::steady_clock::now();
            floorTime += t1 - t0;
            recordFloorTime += t2 - t1;
            workerTime += t3 - t2;
        }
    }
    s.worker->waitForTasks(std::chrono::seconds(10));
    const double records = static_cast<double>(kRounds) * kPerRound * static_cast<double>(state.iterations());
    const double recordsPerS = records / workerTime.count();
    const double floorPerS = records / floorTime.count();
    const double recordFloorPerS = records / recordFloorTime.count();
    state.counters["records_per_s"] = recordsPerS;
    state.counters["floor_commits_per_s"] = floorPerS;
    state.counters["ratio_commit"] = recordsPerS / floorPerS;
    state.counters["floor_records_per_s"] = recordFloorPerS;
    state.counters["ratio_record"] = recordsPerS / recordFloorPerS;
}
BENCHMARK(BM_WorkerVsFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Group commit: the worker with the reading journal stores records in batches (one transaction
// with the journal's mark per batch) beside the per-record floor of BM_WorkerVsFloor, in
// alternating rounds of the same run. args: records per batch. Counters: records_per_s,
// floor_records_per_s, ratio_record.
void BM_GroupCommitVsFloor(benchmark::State& state) {
    Station& s = station();
    const fs::path journalPath = s.dir / "bin/readings.journal";
    ReadingJournal journal(journalPath.string(), *s.log);
    journal.recover(0);
    handleDataThread batched(s.config, s.dataQueue, s.alarmQueue, *s.log, "handleData", *s.db, CloudSeams{});
    batched.useJournal(journal, 0);
    Floor floor(s.db->path());
    const int perBatch = static_cast<int>(state.range(0));
    constexpr int kRounds = 10, kPerRound = 1024;
    Seconds workerTime{0}, recordFloorTime{0};
    int i = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < kPerRound; ++k) floor.recordCommits(productId(k % kGauges));
            auto t1 = std::chrono::steady_clock::now();
            for (int k = 0; k < kPerRound; k += perBatch) {
                std::vector<Record> records;
                for (int b = 0; b < perBatch; ++b) {
                    records.push_back(s.report(i));
                    i = (i + 1) % kGauges;
                }
                batched.storeBatch(std::move(records));
            }
            auto t2 = std::chrono::steady_clock::now();
            recordFloorTime += t1 - t0;
            workerTime += t2 - t1;
        }
    }
    batched.waitForTasks(std::chrono::seconds(10));
    const double records = static_cast<double>(kRounds) * kPerRound * static_cast<double>(state.iterations());
    state.counters["records_per_s"] = records / workerTime.count();
    state.counters["floor_records_per_s"] = records / recordFloorTime.count();
    state.counters["ratio_record"] = recordFloorTime.count() / workerTime.count();
}
BENCHMARK(BM_GroupCommitVsFloor)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records waiting in the reading journal (the database was locked for hours, or the worker fell
// behind a burst): the worker stores them all through the journal's cursor. args: waiting records.
// Counters: seconds, records_per_s, and the peak resident set while they are stored (VmHWM, reset
// before the drain), in MB.
long long residentPeakKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

void BM_StoreWaitingFromJournal(benchmark::State& state) {
    Station& s = station();
    const fs::path journalPath = s.dir / "bin/waiting.journal";
    const auto waiting = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(journalPath);
        ReadingJournal journal(journalPath.string(), *s.log);
        journal.recover(0);
        for (int i = 0; i < waiting; i += 100) {
            std::vector<Record> pass;
            for (int k = 0; k < 100 && i + k < waiting; ++k) pass.push_back(s.report((i + k) % kGauges));
            journal.admit(pass);
        }
        handleDataThread worker(s.config, s.dataQueue, s.alarmQueue, *s.log, "handleData", *s.db, CloudSeams{});
        worker.useJournal(journal, 0, static_cast<std::size_t>(waiting));
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);  // the peak resident set starts again from now
            std::fclose(f);
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        worker.catchUp(std::chrono::hours(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["seconds"] = seconds;
        state.counters["records_per_s"] = waiting / seconds;
        state.counters["peak_rss_mb"] = static_cast<double>(residentPeakKb()) / 1024.0;
        state.counters["left"] = static_cast<double>(journal.waitingInFile());
        worker.waitForTasks(std::chrono::seconds(10));
    }
    fs::remove(journalPath);
}
BENCHMARK(BM_StoreWaitingFromJournal)->Arg(64000)->Arg(640000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// getDownConfig as the serial reader calls it for every real-time report, on its own thread,
// while the worker stores records on another. 100 gauges have a pending entry behind closed
// ones; the rest have nothing waiting. Counters in milliseconds: p50, p99, max.
void BM_GetDownConfigBesideWorker(benchmark::State& state) {
    Station& s = station();
    static bool filled = false;
    if (!filled) {
        filled = true;
        for (int g = 0; g < kGauges; ++g) {
            for (int e = 0; e < 5; ++e)
                s.db->insertOrUpdateOne(
                    "INSERT INTO device_config_log (cloud_id, product_id, uri, col_name, val, status, create_time,"
                    " end_time, creator_id) VALUES (?, ?, 'k0', 'alarm_interval', '30', '3', 1690000000, 1690000100, 1)",
                    {g * 10 + e, productId(g)});
            if (g % 10 == 0)
                s.db->insertOrUpdateOne(
                    "INSERT INTO device_config_log (cloud_id, product_id, uri, col_name, val, status, create_time,"
                    " creator_id) VALUES (?, ?, 's0', 'dataup_interval', '300', '1', 1690000000, 1)",
                    {g * 10 + 9, productId(g)});
        }
    }
    std::atomic<bool> done{false};
    std::thread worker([&] {
        int i = 0;
        while (!done) {
            s.worker->handleDictToDb(s.report(i));
            i = (i + 1) % kGauges;
        }
        DBUtil::closeThreadConnections();
    });
    DBSqlHandle sql(*s.db);
    std::vector<double> ms;
    int g = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto bytes = sql.getDownConfig(productId(g), nullptr);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(bytes);
        g = (g + 1) % kGauges;
    }
    done = true;
    worker.join();
    s.worker->waitForTasks(std::chrono::seconds(10));
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_GetDownConfigBesideWorker)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- the statements of one record, on the thread's connection ----

void BM_Statement_DeviceLookup(benchmark::State& state) {
    Station& s = station();
    int i = 0;
    for (auto _ : state) {
        auto rows = deviceSettings(*s.db, productId(i));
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

// What a connection per statement would add to every statement: one opened and closed.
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

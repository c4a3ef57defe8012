// Costs the alarm tools add: the audible alarm's look at the database (run four times a second on the
// GUI thread: shelf ends due, then the waiting alarms that are not shelved), the worker's shelf
// look-up in every real-time report, and the confirmation index the alarm history builds per
// fill and per export. 1,000 positioned gauges, 100 with a waiting alarm, 20 shelves, 10,000
// confirmations in the trail.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/error_log.h"
#include "storage/alarm_trail.h"
#include "storage/db_util.h"

namespace fs = std::filesystem;
using namespace tankgate;

namespace {

constexpr long long NOW = 1700000000;

std::string position(int i) {
    char pos[16];
    std::snprintf(pos, sizeof pos, "%03d%02d%02d", i / 100, (i / 10) % 10, i % 10);
    return pos;
}

struct Site {
    fs::path dir;
    std::string db;
    std::unique_ptr<ErrorLog> log;

    Site() {
        dir = fs::temp_directory_path() / ("alarm_ops_bench." + std::to_string(getpid()));
        fs::create_directories(dir / "log");
        db = (dir / "data.db").string();
        fs::copy_file(TANKGATE_DB, db, fs::copy_options::overwrite_existing);
        log = std::make_unique<ErrorLog>((dir / "log/error.log").string());
        DBUtil u(db, *log);
        u.insertOrUpdateOne("BEGIN");
        for (int i = 0; i < 1000; ++i) {
            const std::string pid = "20" + std::to_string(100000 + i), name = "C" + pid;
            u.insertOrUpdateOne("INSERT INTO device_position (device_name, boat_positio_no) VALUES (?, ?)",
                                {name, position(i)});
            const bool waiting = i % 10 == 0;
            u.insertOrUpdateOne(
                "INSERT INTO realtime_data (product_id, device_name, vessol_no, pressure, pressure_status,"
                " pressure_confirm, percent_confirm, temperature_confirm) VALUES (?, ?, 'V', 2.5, ?, ?, 0, 0)",
                {pid, name, waiting ? 2 : 0, waiting ? 1 : 0});
        }
        u.insertOrUpdateOne("COMMIT");
        AlarmTrail trail(db, *log);
        for (int i = 0; i < 20; ++i) trail.shelve("20" + std::to_string(100000 + i * 10), "pressure", 8, {"op", ""}, NOW);
        u.insertOrUpdateOne("BEGIN");
        for (int i = 0; i < 10000; ++i) {
            u.insertOrUpdateOne(
                "INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action) VALUES (?, ?, ?, ?, 'confirm')",
                {NOW - 86400 * 30 + i * 250, "20" + std::to_string(100000 + i % 1000), position(i % 1000),
                 i % 2 ? "pressure" : "percent"});
        }
        u.insertOrUpdateOne("COMMIT");
    }
    ~Site() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Site& site() {
    static Site s;
    return s;
}

void BM_AnnunciatorLook(benchmark::State& state) {
    AlarmTrail trail(site().db, *site().log);
    std::size_t waiting = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(trail.endExpiredShelves(NOW + 60));
        waiting = trail.waitingUnshelved(NOW + 60)->size();
    }
    state.counters["waiting"] = static_cast<double>(waiting);  // 100 waiting, 20 of them shelved: 80
}
BENCHMARK(BM_AnnunciatorLook)->Unit(benchmark::kMillisecond);

void BM_ShelfLookupPerReport(benchmark::State& state) {
    AlarmTrail trail(site().db, *site().log);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(trail.shelvedQuantities("20" + std::to_string(100000 + (i++ % 1000)), NOW + 60));
    }
}
BENCHMARK(BM_ShelfLookupPerReport)->Unit(benchmark::kMicrosecond);

void BM_ConfirmationIndex(benchmark::State& state) {
    AlarmTrail trail(site().db, *site().log);
    for (auto _ : state) benchmark::DoNotOptimize(trail.confirmations());
}
BENCHMARK(BM_ConfirmationIndex)->Unit(benchmark::kMillisecond);

// A page of the alarm history: the confirmations at its (up to 15) positions only.
void BM_ConfirmationsOfAPage(benchmark::State& state) {
    AlarmTrail trail(site().db, *site().log);
    std::set<std::string> positions;
    for (int i = 0; i < 15; ++i) positions.insert(position(i * 7));
    // A page of readings of the last week: the month's earlier confirmations are not read.
    for (auto _ : state) benchmark::DoNotOptimize(trail.confirmationsAt(positions, NOW - 7 * 86400));
}
BENCHMARK(BM_ConfirmationsOfAPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

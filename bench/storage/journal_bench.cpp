// What one committed statement costs on a fresh connection, per journal setup: the figures behind
// the delivered file's journal mode and the connections' synchronous setting.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace {

const char* const kJournal[] = {"DELETE", "WAL"};
const char* const kSync[] = {"FULL", "NORMAL"};

std::string makeDb(const std::string& journal) {
    auto path = std::filesystem::temp_directory_path() / ("tankgate-journal-" + journal + ".db");
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    std::filesystem::copy_file(TANKGATE_DELIVERED_DB, path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, ("PRAGMA journal_mode=" + journal).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path.string();
}

// args: journal (0 rollback, 1 WAL), synchronous (0 FULL, 1 NORMAL), checkpoint on close (0/1),
// another connection held open (0/1)
void BM_ConnectionPerStatement(benchmark::State& state) {
    const std::string journal = kJournal[state.range(0)];
    const std::string sync = kSync[state.range(1)];
    const bool ckptOnClose = state.range(2) != 0;
    const std::string path = makeDb(journal);
    sqlite3* held = nullptr;
    if (state.range(3)) sqlite3_open(path.c_str(), &held);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 5000);
        if (!ckptOnClose) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_exec(db, ("PRAGMA synchronous=" + sync).c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, "
                     "temperature, temperature_status, time, create_time) "
                     "VALUES ('2012345678', 52.3, 0, 1.23, 0, -162.5, 0, 1700000000, 1700000000)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    if (held) sqlite3_close(held);
    state.SetLabel(journal + " synchronous=" + sync + (ckptOnClose ? " ckpt-on-close" : " no-ckpt-on-close") +
                   (state.range(3) ? " +reader" : ""));
}

BENCHMARK(BM_ConnectionPerStatement)
    ->Args({0, 0, 1, 0})
    ->Args({1, 0, 1, 0})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 0, 1, 1})
    ->Args({1, 0, 0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

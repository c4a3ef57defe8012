// What one committed single-row insert costs per journal mode, with synchronous FULL: on a
// connection opened for the statement and closed after it, and on a connection held for the life
// of the thread (statement prepared once). "+reader": a second connection that has run a SELECT
// (and so holds the file's shared memory or lock state open) stays open beside the writer, as the
// console's and the other threads' connections do in the running gateway.
//
//   journal_bench                                   all cases
//   journal_bench --benchmark_filter=Held           held connections only
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

const char* const kJournal[] = {"DELETE", "TRUNCATE", "PERSIST", "WAL"};

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

std::string makeDb(const std::string& journal) {
    auto path = std::filesystem::temp_directory_path() / ("tankgate-journal-" + journal + ".db");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path.string() + suffix);
    std::filesystem::copy_file(TANKGATE_DELIVERED_DB, path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, ("PRAGMA journal_mode=" + journal).c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path.string();
}

sqlite3* openWriter(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    sqlite3_busy_timeout(db, 5000);
    check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db);
    return db;
}

constexpr const char* kInsert =
    "INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, "
    "temperature, temperature_status, time, create_time) VALUES (?, 52.3, 0, 1.23, 0, -162.5, 0, ?, ?)";

// A connection that has read the file and stays open without a transaction.
struct Reader {
    sqlite3* db = nullptr;
    explicit Reader(const std::string& path, bool on) {
        if (!on) return;
        check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
        check(sqlite3_exec(db, "SELECT count(*) FROM sysinfo_coap", nullptr, nullptr, nullptr), db);
    }
    ~Reader() { sqlite3_close(db); }
};

void insertOne(sqlite3* db, sqlite3_stmt* stmt, long long i) {
    sqlite3_bind_text(stmt, 1, "2012345678", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, 1700000000 + i);
    sqlite3_bind_int64(stmt, 3, 1700000000 + i);
    check(sqlite3_step(stmt), db);
    sqlite3_reset(stmt);
}

std::string label(int journal, bool reader) {
    return std::string(kJournal[journal]) + " synchronous=FULL" + (reader ? " +reader" : "");
}

// args: journal (index into kJournal), reader (0/1)
void BM_ConnectionPerStatement(benchmark::State& state) {
    const std::string path = makeDb(kJournal[state.range(0)]);
    Reader reader(path, state.range(1) != 0);
    long long i = 0;
    for (auto _ : state) {
        sqlite3* db = openWriter(path);
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr), db);
        insertOne(db, stmt, ++i);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(label(static_cast<int>(state.range(0)), state.range(1) != 0) + " commits/s = items_per_second");
}

void BM_HeldConnection(benchmark::State& state) {
    const std::string path = makeDb(kJournal[state.range(0)]);
    Reader reader(path, state.range(1) != 0);
    sqlite3* db = openWriter(path);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr), db);
    long long i = 0;
    for (auto _ : state) insertOne(db, stmt, ++i);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(label(static_cast<int>(state.range(0)), state.range(1) != 0) + " commits/s = items_per_second");
}

void cases(benchmark::internal::Benchmark* b) {
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < 2; ++r) b->Args({j, r});
    b->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
}

BENCHMARK(BM_ConnectionPerStatement)->Apply(cases);
BENCHMARK(BM_HeldConnection)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();

// What the start-up check of data.db costs, and what `PRAGMA quick_check` would cost at start,
// on databases of 1 and 10 million history rows (the console benchmarks' databases, generated
// on first use under the build folder). Both read the file cold from the page cache or warm as
// it happens; run it twice for the warm figure.
//
//   db_check_bench                                  all sizes
//   db_check_bench --benchmark_filter=/10000000     10 million rows only
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "history_db.h"
#include "storage/db_check.h"

namespace {

void StartCheck(benchmark::State& state) {
    const std::string path = tankgate::bench::prepareDb(TANKGATE_DB, DB_CHECK_BENCH_CACHE, state.range(0));
    for (auto _ : state) tankgate::checkDatabaseFile(path);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void QuickCheck(benchmark::State& state) {
    const std::string path = tankgate::bench::prepareDb(TANKGATE_DB, DB_CHECK_BENCH_CACHE, state.range(0));
    std::string verdict;
    for (auto _ : state) verdict = tankgate::quickCheck(path);
    if (verdict != "ok") state.SkipWithError(("quick_check: " + verdict).c_str());
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

BENCHMARK(StartCheck)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(QuickCheck)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

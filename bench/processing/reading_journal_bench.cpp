// What the reading journal adds to every reply: one reader pass's records appended and made
// durable with one fdatasync before the replies go out. The file lives in the working folder (run
// from the build folder, on the disk the gateway uses; /tmp may be a RAM file system where a sync
// costs nothing). Counters in milliseconds: p50, p99, max per pass.
//
//   reading_journal_bench                       passes of 1 and of 10 real-time records
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/blocking_queue.h"
#include "core/error_log.h"
#include "core/reading_journal.h"

namespace fs = std::filesystem;
using namespace tankgate;

namespace {

Record realtime(int i) {
    Record r;
    r.set("uri", "o2");
    r.set("product_id", "20" + std::to_string(500000 + i));
    r.set("l_sensor_type", 1);
    r.set("l_sensor_val", 150.0 + i % 7);
    r.set("percent", 40.0 + i % 30);
    r.set("pressure", 0.5);
    r.set("temperature", -150.0);
    r.set("acceleration_xyz", "-3,0,12");
    r.set("cnt", i);
    r.set("lng", "121.5");
    r.set("lat", "31.25");
    r.set("speed", 12.5);
    r.set("signal", 20);
    r.set("time", 1700000000 + i);
    return r;
}

// args: records per pass
void BM_JournalPass(benchmark::State& state) {
    const fs::path dir = fs::current_path() / "reading-journal-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ErrorLog log((dir / "error.log").string());
    std::vector<double> ms;
    {
        ReadingJournal journal((dir / "readings.journal").string(), log);
        journal.recover(0);
        int i = 0;
        for (auto _ : state) {
            std::vector<Record> records;
            for (int k = 0; k < state.range(0); ++k) records.push_back(realtime(i++));
            const auto t0 = std::chrono::steady_clock::now();
            journal.admit(records);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (journal.lastSeq() % 2000 == 0) {  // as the worker keeps it small
                while (!journal.next(4096).empty()) journal.stored(journal.lastSeq());
                journal.stored(journal.lastSeq(), true);
            }
        }
    }
    fs::remove_all(dir);
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JournalPass)->Arg(1)->Arg(10)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The voyage report of a full ship: 1,000 positioned tanks, 40 days of readings every 10 minutes
// (5.76 M history rows), a few alarms with confirmations. Prints the time of each of three runs,
// the pages, and the process's peak resident set.
//   voyage_bench [TANKS] [DAYS]
#include <sqlite3.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "console/report/voyage_report.h"

namespace {

constexpr long long kEnd = 1700000000;

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n%s\n", err ? err : "?", sql.c_str());
        std::exit(1);
    }
}

std::string makeDb(int tanks, int days) {
    const std::string dir = VOYAGE_BENCH_CACHE;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/ship-" + std::to_string(tanks) + "x" + std::to_string(days) + ".db";
    if (std::filesystem::exists(path)) return path;
    const std::string part = path + ".part";
    std::filesystem::copy_file(TANKGATE_DB, part, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(part.c_str(), &db);
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; BEGIN");
    const int n = days * 144;
    for (int i = 0; i < tanks; ++i) {
        const std::string id = std::to_string(2000000 + i), name = "TANK" + std::to_string(100000 + i);
        char pos[16];
        std::snprintf(pos, sizeof pos, "%03d%02d%02d", 1 + i / 40, 2 + 2 * (i % 40 / 5), 2 + 2 * (i % 5));
        const std::string p(pos);
        exec(db, "INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer) VALUES ('" +
                     name + "', '" + p + "', '40', '" + p.substr(0, 3) + "', '" + p.substr(3, 2) + "', '" +
                     p.substr(5, 2) + "')");
        exec(db, "INSERT INTO realtime_data (product_id, device_name, media, last_fill_time, pressure_alarm,"
                 " temperature_alarm, liquid_alarm) VALUES ('" + id + "', '" + name + "', 0, " +
                     std::to_string(kEnd - (days + 2) * 86400LL) + ", '0.1,0.8', '-200,-100', '10,95')");
        const double rise = 0.005 + 0.0001 * (i % 50);
        exec(db, "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " + std::to_string(n) +
                     ") INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status,"
                     " temperature, temperature_status, quality_status, cnt, time, create_time) SELECT '" + id +
                     "', 90 - i * 0.0005, 0, round(0.2 + " + std::to_string(rise) +
                     " * i / 144.0 + (abs(random()) % 7) * 0.001, 3), CASE WHEN i % 2000 = 1000 THEN 2 ELSE 0 END,"
                     " -155 + (abs(random()) % 10) * 0.1, 0, 0, i, " + std::to_string(kEnd) + " - (" +
                     std::to_string(n - 1) + " - i) * 600, 0 FROM k");
        exec(db, "INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action, alarm_code, os_user,"
                 " comment) VALUES (" + std::to_string(kEnd - (n - 1 - 1000) * 600LL + 1200) + ", '" + id + "', '" + p +
                     "', 'pressure', 'confirm', 2, 'bench', 'checked')");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
    std::filesystem::rename(part, path);
    return path;
}

long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const int tanks = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int days = argc > 2 ? std::atoi(argv[2]) : 40;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string db = makeDb(tanks, days);
    std::printf("database ready: %d tanks x %d days, peak RSS so far %ld MB\n", tanks, days, peakRssMb());
    tankgate::console::VoyageReportRequest rq;
    rq.dbPath = db;
    rq.from = kEnd - days * 86400LL;
    rq.to = kEnd;
    const QString out = QString::fromStdString(std::string(VOYAGE_BENCH_CACHE) + "/voyage.pdf");
    for (int run = 1; run <= 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto o = tankgate::console::writeVoyageReport(rq, out);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("run %d: %s, %d tanks, %d pages, %.2f s, peak RSS %ld MB, PDF %.1f MB\n", run,
                    o.ok ? "ok" : o.error.toStdString().c_str(), o.tanks, o.pages, s, peakRssMb(),
                    std::filesystem::file_size(out.toStdString()) / 1048576.0);
    }
    return 0;
}

#include "history_db.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace tankgate::bench {

namespace {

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
    // The history goes in without its indexes; they are built afterwards in one sorted pass.
    for (const auto& [name, sql] : db.indexes()) {
        if (sql.find(" his_data") != std::string::npos) db.exec("DROP INDEX " + name);
    }
    // ... and without the day totals, which the schema additions then count from it.
    db.exec("DROP TRIGGER IF EXISTS his_data_gauge_add; DROP TRIGGER IF EXISTS his_data_day_add;"
            " DROP TRIGGER IF EXISTS his_data_alarm_day_add; DROP TABLE IF EXISTS his_data_gauge;"
            " DROP TABLE IF EXISTS his_data_day; DROP TABLE IF EXISTS his_data_alarm_day");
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
void syncIndexes(const std::string& deliveredDb, const std::string& path) {
    const auto wanted = Db(deliveredDb).indexes();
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

}  // namespace

std::string prepareDb(const std::string& deliveredDb, const std::string& cacheFolder, long long rows) {
    fs::create_directories(cacheFolder);
    const std::string path = cacheFolder + "/console-" + std::to_string(rows) + ".db";
    if (!fs::exists(path)) {
        const std::string tmp = path + ".tmp";
        fs::remove(tmp);
        fs::copy_file(deliveredDb, tmp);
        std::cerr << "generating " << rows << " history rows in " << path << "\n";
        generate(tmp, rows);
        fs::rename(tmp, path);
    }
    syncIndexes(deliveredDb, path);
    return path;
}

std::string localText(long long t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace tankgate::bench

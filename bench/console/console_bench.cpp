// console_bench: the dashboard on a stowage plan of 1,024 positions in 20 bays with 1,024 linked
// gauges (about 1 % in alarm, 2.5 % offline) and 10 M his_data rows.
//   1. One updateViewData (summary, bay list, grid of the selected bay, detail panel) on the GUI
//      thread, beside the same refresh's console queries alone.
//   2. The GUI event loop's latency while another thread sends 50075 ten times a second through
//      the window-message layer (each one refreshes the dashboard): how late a 5 ms timer fires.
//   3. The same latency in an alarm flood: 100 gauges' 50076 within 10 s.
// The base folder (with the database) is generated on first use and kept under the build folder
// (bench/console/data/); 10 M rows take about a minute and 1.5 GB.
//   console_bench [--rows=N] [--seconds=S]       (defaults: 10000000, 30)
#include <sqlite3.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QListWidget>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/alerts/alert_dialog.h"
#include "console/dashboard/index.h"
#include "console/main/main_window.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "platform/window_messages.h"
#include "storage/sql_conn.h"

namespace fs = std::filesystem;
using namespace tankgate;

namespace {

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg + " in: " + sql.substr(0, 160));
    }
}

// Positions: 20 bays (001, 003, ... 039) of 52 (13 rows x 4 tiers), the last bay 36. Gauges: one
// per position, reporting every 300 s; history: one row per report, newest at `now`.
void generate(const std::string& path, long long rows, long long now) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -200000; BEGIN");
    exec(db, R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1023)
INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)
SELECT printf('VRNU%07d', i), printf('%03d%02d%02d', (i / 52) * 2 + 1, i % 13 + 1, ((i % 52) / 13) * 2 + 82),
       CASE WHEN i % 3 = 0 THEN '40' ELSE '20' END,
       printf('%03d', (i / 52) * 2 + 1), printf('%02d', i % 13 + 1), printf('%02d', ((i % 52) / 13) * 2 + 82) FROM n)");
    const std::string t = std::to_string(now);
    exec(db, R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1023)
INSERT INTO realtime_data (product_id, device_name, vessol_no, percent, pressure, temperature, signal, quality,
    quality_status, percent_status, pressure_status, temperature_status, percent_confirm, pressure_confirm,
    temperature_confirm, update_time, create_time, dataup_interval, media, liquid_alarm, pressure_alarm,
    temperature_alarm, last_fill_time)
SELECT '20' || (100000000 + i), printf('VRNU%07d', i), printf('T%05d', i), 55.5, 0.45, -150.5, 21, 12000.5, 0,
       CASE WHEN i % 100 = 7 THEN 1 ELSE 0 END, 0, 0, CASE WHEN i % 100 = 7 THEN 1 ELSE 0 END, 0, 0,
       )" + t + R"( - (i % 300) - CASE WHEN i % 40 = 3 THEN 100000 ELSE 0 END, 1700000000, 300, 0,
       '10.0,90.0', '0.1,0.8', '-196.0,-100.0', )" + t + R"( - 86400 * 12 FROM n)");
    const std::string perGauge = std::to_string(rows / 1024 + 1);
    exec(db, R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )" + std::to_string(rows) + R"( - 1)
INSERT INTO his_data (product_id, percent, percent_status, quality, quality_status, pressure, pressure_status,
    temperature, temperature_status, acceleration_xyz, cnt, lng, lat, speed, signal, time, create_time)
SELECT '20' || (100000000 + i % 1024), 55.5, CASE WHEN i % 97 = 0 THEN 1 ELSE 0 END, 12000.5, 0, 0.45, 0,
       -150.5, 0, '1,-2,64', i / 1024 % 65536, '121.473701', '31.230416', 12.5, 21,
       )" + t + " - (" + perGauge + R"( - i / 1024) * 300, 0 FROM n)");
    exec(db, "COMMIT; PRAGMA journal_mode = WAL");
    sqlite3_close(db);
}

// A base folder as installed, with the generated database; made once per size.
std::string prepareBase(long long rows, long long now) {
    const std::string base = std::string(CONSOLE_BENCH_CACHE) + "/base-" + std::to_string(rows);
    const std::string db = base + "/bin/data.db";
    fs::create_directories(base + "/bin");
    fs::create_directories(base + "/conf");
    fs::create_directories(base + "/log");
    if (!fs::exists(db)) {
        const std::string tmp = db + ".tmp";
        fs::remove(tmp);
        fs::copy_file(TANKGATE_DB, tmp);
        std::cerr << "generating " << rows << " history rows in " << db << " (once)\n";
        generate(tmp, rows, now);
        fs::rename(tmp, db);
    }
    fs::copy_file(TANKGATE_CONFIG, base + "/conf/config.ini", fs::copy_options::overwrite_existing);
    fs::copy(TANKGATE_STATIC, base + "/static", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return base;
}

struct Stats {
    double p50, p99, max, mean;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99), v.back(), sum / v.size()};
}

double msSince(const std::chrono::steady_clock::time_point& t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    long long rows = 10'000'000;
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rows=", 0) == 0) rows = std::stoll(a.substr(7));
        else if (a.rfind("--seconds=", 0) == 0) seconds = std::stoi(a.substr(10));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The data's "now" is fixed so that the cached database stays valid: the console's clock
    // stands at it.
    const long long now = 1767225600;  // 2026-01-01 00:00:00 UTC
    ManualClock clock(static_cast<double>(now));
    const std::string base = prepareBase(rows, now);
    ConfigStore config;
    config.load(base + "/conf/config.ini");
    config.setAndWrite({{"DEFAULT", "base_dir_info", base}});
    ErrorLog log(base + "/log/error.log");
    AlarmQueue queue;

    console::Main window(log, config, queue, clock);
    window.resize(1600, 900);
    window.show();
    app.processEvents();
    console::Index& index = *window.index_ui;

    // 1. One refresh, and its queries alone.
    SQLConn sql(base + "/bin/data.db", log, clock);
    std::vector<double> refresh, queries;
    for (int i = 0; i < 200; ++i) {
        auto t = std::chrono::steady_clock::now();
        index.updateViewData();
        refresh.push_back(msSince(t));
        t = std::chrono::steady_clock::now();
        sql.select_count_status();
        sql.select_raw();
        sql.select_col(index.select_row);
        sql.select_layer(index.select_device);
        queries.push_back(msSince(t));
    }

    // 1b. A bay switch, from the click on a bay button to the window painted: the grid of the new
    // bay built and coloured, the panel filled, then one synchronous repaint of the window.
    std::vector<double> switches;
    {
        std::vector<QPushButton*> bays;
        for (const auto& [name, button] : index.button_list) bays.push_back(button);
        for (int i = 0; i < 100 && !bays.empty(); ++i) {
            QPushButton* b = bays[static_cast<std::size_t>(i * 7) % bays.size()];
            const auto t = std::chrono::steady_clock::now();
            b->click();
            window.repaint();
            switches.push_back(msSince(t));
            app.processEvents();  // the replaced grid's widgets go
        }
    }

    // 2. Event-loop latency at 10 notices per second from another thread.
    std::vector<double> lateness, roundTrips;
    QElapsedTimer clockMs;
    clockMs.start();
    qint64 last = clockMs.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 t = clockMs.nsecsElapsed();
        lateness.push_back(std::max(0.0, (t - last) / 1e6 - 5.0));
        last = t;
    });
    probe.start();
    std::atomic<bool> done{false};
    const platform::WindowHandle handle = window.windowHandle();
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < seconds * 10; ++n) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * n));
            const auto t = std::chrono::steady_clock::now();
            platform::sendMessage(handle, console::Main::WM_MODIFYDATA, 0, 0);
            roundTrips.push_back(msSince(t));
        }
        done = true;
    });
    while (!done) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    sender.join();
    probe.stop();

    // 3. An alarm flood: 100 gauges in alarm, one 50076 each within 10 s, each from a short-lived
    // thread as the worker sends them. The pop-ups fold into one summary window; how late the
    // probe timer fires meanwhile, in whichever event loop runs (a pop-up's modal one included).
    std::vector<std::pair<std::string, Record>> saved;
    {
        auto chosen = sql.executeQuery(
            "SELECT r.product_id, r.pressure_status, r.pressure_confirm FROM realtime_data r"
            " JOIN device_position p ON p.device_name = r.device_name WHERE r.vessol_no IS NOT NULL"
            " ORDER BY r.product_id LIMIT 100");
        for (const Record& row : chosen.value_or(Rows{})) saved.emplace_back(row.get("product_id").toText(), row);
        for (const auto& [pid, row] : saved) {
            sql.insertOrUpdateOne(
                "UPDATE realtime_data SET pressure_status = 2, pressure_confirm = 1 WHERE product_id = ?", {pid});
        }
    }
    std::vector<double> floodLateness;
    int windowsSeen = 0;
    QObject::connect(&window, &console::Main::summaryOpened, [&](console::AlarmSummaryDialog*) { ++windowsSeen; });
    last = clockMs.nsecsElapsed();
    QTimer floodProbe;
    floodProbe.setTimerType(Qt::PreciseTimer);
    floodProbe.setInterval(5);
    QObject::connect(&floodProbe, &QTimer::timeout, [&] {
        const qint64 t = clockMs.nsecsElapsed();
        floodLateness.push_back(std::max(0.0, (t - last) / 1e6 - 5.0));
        last = t;
    });
    floodProbe.start();
    std::atomic<int> answered{0};
    std::vector<std::thread> notices;
    std::atomic<bool> floodSent{false};
    std::thread floodSender([&] {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t n = 0; n < saved.size(); ++n) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * n));
            const unsigned long device = std::stoul(saved[n].first.substr(2));
            std::thread([&, device] {
                platform::sendMessage(handle, console::Main::WM_ALARMNOTICE, device, 0);
                ++answered;
            }).detach();
        }
        floodSent = true;
    });
    const auto floodStart = std::chrono::steady_clock::now();
    while (!floodSent || answered < static_cast<int>(saved.size())) {
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (msSince(floodStart) > 60000) break;
    }
    floodSender.join();
    floodProbe.stop();
    const std::size_t popupsLeft = window.popups().size();
    const int listed = window.summary() ? window.summary()->table->rowCount() : 0;
    for (const auto& [pid, row] : saved) {
        sql.insertOrUpdateOne("UPDATE realtime_data SET pressure_status = ?, pressure_confirm = ? WHERE product_id = ?",
                              {row.get("pressure_status"), row.get("pressure_confirm"), pid});
    }
    config.setAndWrite("DATA", "alarm_alert_number", "");

    const Stats r = stats(refresh), q = stats(queries), l = stats(lateness), s = stats(roundTrips);
    const Stats fl = stats(floodLateness);
    const Stats bs = stats(switches);
    std::printf("console_bench: %lld positions in %zu bays, %lld his_data rows, bay %s shown (%zu cells)\n",
                static_cast<long long>(1024), index.button_list.size(), rows, index.select_row.c_str(),
                index.item_row_list.size());
    std::printf("| what | p50 ms | p99 ms | max ms | mean ms | goal |\n|---|---|---|---|---|---|\n");
    std::printf("| updateViewData on the GUI thread (200 refreshes) | %.2f | %.2f | %.2f | %.2f | <= 30 ms |\n", r.p50,
                r.p99, r.max, r.mean);
    std::printf("| its console queries alone (select_count_status, select_raw, select_col, select_layer) | %.2f | %.2f "
                "| %.2f | %.2f | - |\n",
                q.p50, q.p99, q.max, q.mean);
    std::printf("| bay switch, click to painted window (%zu switches, %zu-cell bays) | %.2f | %.2f | %.2f | %.2f | "
                "<= 50 ms |\n",
                switches.size(), index.item_row_list.size(), bs.p50, bs.p99, bs.max, bs.mean);
    std::printf("| GUI event-loop latency at 10 notices/s (%d s, %zu probes of a 5 ms timer) | %.2f | %.2f | %.2f | %.2f "
                "| p99 <= 100 ms |\n",
                seconds, lateness.size(), l.p50, l.p99, l.max, l.mean);
    std::printf("| 50075 round trip, sender blocked until handled (%zu notices) | %.2f | %.2f | %.2f | %.2f | - |\n",
                roundTrips.size(), s.p50, s.p99, s.max, s.mean);
    std::printf("| GUI event-loop latency in an alarm flood (%zu alarms in 10 s: %d summary window, %zu pop-ups left, "
                "%d listed; %zu probes) | %.2f | %.2f | %.2f | %.2f | p99 <= 100 ms, one window |\n",
                saved.size(), windowsSeen, popupsLeft, listed, floodLateness.size(), fl.p50, fl.p99, fl.max, fl.mean);
    const bool ok = r.p99 <= 30.0 && bs.p99 <= 50.0 && l.p99 <= 100.0 && fl.p99 <= 100.0 && windowsSeen <= 1 && popupsLeft == 0;
    std::printf("%s\n", ok ? "goals met" : "GOALS MISSED");
    return ok ? 0 : 1;
}

#include "console_fixture.h"

#include <cstdlib>
#include <filesystem>

#include <QtTest>

#include "core/settings.h"
#include "storage/sql_conn.h"

namespace tankgate::test {

ConsoleBase::ConsoleBase() {
    namespace fs = std::filesystem;
    if (const char* src = std::getenv("TANKGATE_STATIC"); src && fs::exists(src)) {
        fs::copy(src, path() / "static", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    config.load(configPath());
    config.setAndWrite({{"DEFAULT", "base_dir_info", str()}});
    errorLog = std::make_unique<ErrorLog>(errorLogPath());
}

void ConsoleBase::insert(const std::string& table, const Record& values) {
    std::string cols, marks;
    std::vector<Value> params;
    for (const auto& [k, v] : values) {
        cols += (cols.empty() ? "" : ", ") + k;
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(v);
    }
    SQLConn conn(dbPath(), *errorLog);
    QVERIFY2(conn.insertOrUpdateOne("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")", params),
             table.c_str());
}

void ConsoleBase::position(const std::string& name, const std::string& bay, const std::string& row,
                           const std::string& tier, const std::string& model) {
    insert("device_position", {{"device_name", name},
                               {"boat_positio_no", bay + row + tier},
                               {"boat_model", model},
                               {"row", bay},
                               {"col", row},
                               {"layer", tier}});
}

void ConsoleBase::gauge(const std::string& productId, const Value& name, const Record& extra) {
    Record r{{"product_id", productId},
             {"device_name", name},
             {"vessol_no", "T" + productId},
             {"percent", 50.5},
             {"pressure", 0.45},
             {"temperature", -150.5},
             {"signal", 21},
             {"quality", 1234.5},
             {"quality_status", 0},
             {"percent_status", 0},
             {"pressure_status", 0},
             {"temperature_status", 0},
             {"percent_confirm", 0},
             {"pressure_confirm", 0},
             {"temperature_confirm", 0},
             {"update_time", NOW - 60},
             {"dataup_interval", 300}};
    for (const auto& [k, v] : extra) r.set(k, v);
    insert("realtime_data", r);
}

void ConsoleBase::exec(const std::string& sql) {
    SQLConn conn(dbPath(), *errorLog);
    QVERIFY2(conn.insertOrUpdateOne(sql), sql.c_str());
}

std::vector<std::string> ConsoleBase::errorLines() const {
    if (!std::filesystem::exists(errorLogPath())) return {};
    return readLines(errorLogPath());
}

TestHost::TestHost(ConsoleBase& base) : base_(base), baseDir_(base.str()) {}

}  // namespace tankgate::test

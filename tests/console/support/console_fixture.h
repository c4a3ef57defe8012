// Console test fixtures: a base folder with the delivered files and the console's static data,
// and a small ConsoleHost that records page switches and dialog requests.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/dialogs/about_dialog.h"
#include "console/main/console_host.h"
#include "test_support.h"

namespace tankgate::test {

// A dialog timer that runs its timed steps only when told to.
class HeldTimer : public console::DialogTimer {
public:
    void after(int, QObject*, std::function<void()> action) override { held.push_back(std::move(action)); }
    void runAll() {
        auto now = std::move(held);
        held.clear();
        for (auto& a : now) a();
    }
    std::vector<std::function<void()>> held;
};

// A base folder as installed, with static/ copied from the source tree, the configuration loaded
// and base_dir_info pointing at it.
class ConsoleBase : public BaseFolder {
public:
    // The console's now in the tests that inject a clock (ManualClock).
    static constexpr long long NOW = 1700000000;

    ConsoleBase();
    ConfigStore config;
    AlarmQueue alarmQueue;
    std::unique_ptr<ErrorLog> errorLog;

    // Rows written straight into bin/data.db (the test fails on a refused write).
    void insert(const std::string& table, const Record& values);
    // A stowage position: container `name` at bay, row, tier; its number is the three joined.
    void position(const std::string& name, const std::string& bay, const std::string& row, const std::string& tier,
                  const std::string& model = "20");
    // A gauge carried by container `name`, reporting normally and on time (against NOW) unless
    // `extra` says otherwise.
    void gauge(const std::string& productId, const Value& name, const Record& extra = {});
    // Runs one statement on the database (the test fails on an error).
    void exec(const std::string& sql);
    // The error log's lines so far.
    std::vector<std::string> errorLines() const;
};

class TestHost : public QWidget, public console::ConsoleHost {
public:
    explicit TestHost(ConsoleBase& base);
    const std::string& base_dir() const override { return baseDir_; }
    ConfigStore& config() override { return base_.config; }
    AlarmQueue& que() override { return base_.alarmQueue; }
    ErrorLog& error_log() override { return *base_.errorLog; }
    void display(int i) override { displayed.push_back(i); }
    void open_page(const std::string& name, const Record& info = {}) override {
        opened.emplace_back(name, info);
    }
    void refresh_device_list() override { ++deviceListRefreshes; }
    void reload_dashboard() override { ++dashboardReloads; }

    std::vector<int> displayed;
    std::vector<std::pair<std::string, Record>> opened;
    int deviceListRefreshes = 0;
    int dashboardReloads = 0;

private:
    ConsoleBase& base_;
    std::string baseDir_;
};

}  // namespace tankgate::test

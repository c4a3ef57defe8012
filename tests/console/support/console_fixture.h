// Console test fixtures: a base folder with the delivered files and the console's static data,
// and a small ConsoleHost that records page switches and dialog requests.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/console_host.h"
#include "test_support.h"

namespace tankgate::test {

// A base folder as installed, with static/ copied from the source tree, the configuration loaded
// and base_dir_info pointing at it.
class ConsoleBase : public BaseFolder {
public:
    ConsoleBase();
    ConfigStore config;
    AlarmQueue alarmQueue;
    std::unique_ptr<ErrorLog> errorLog;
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

// The gateway's start sequence and what it builds: the logs, the configuration, the queues, the
// serial reader and the processing worker.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/rotating_log.h"

namespace tankgate {

class DBUtil;
class SerialPort;
class handleDataThread;

// The base folder of a program file: its folder, every backslash turned into '/', no trailing '/'.
std::string baseFolderOf(const std::string& programPath);

class Gateway {
public:
    // Makes sure `baseFolder`/log exists and opens the error log: the first thing of every start.
    explicit Gateway(std::string baseFolder, const Clock& clock = Clock::system());
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // The start steps from loading the configuration to starting the processing worker. Throws
    // on the first failure, with the steps before it done (the caller logs and ends the start).
    void start();

    // Orderly shutdown: the worker finishes the records already on data_queue (for at most
    // `drain`), then the reader and the worker stop.
    void stop(std::chrono::milliseconds drain);

    const std::string& baseFolder() const { return base_; }
    ErrorLog& errorLog() { return *errorLog_; }
    ConfigStore& config() { return config_; }
    AlarmQueue& alarmQueue() { return alarmQueue_; }

private:
    std::string base_;
    const Clock& clock_;
    std::unique_ptr<ErrorLog> errorLog_;
    ConfigStore config_;
    DataQueue dataQueue_;
    AlarmQueue alarmQueue_;
    std::unique_ptr<RotatingLog> dataLog_;
    std::unique_ptr<DBUtil> db_;
    std::unique_ptr<SerialPort> reader_;
    std::unique_ptr<handleDataThread> worker_;
};

}  // namespace tankgate

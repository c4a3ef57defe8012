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
#include "platform/process.h"

namespace tankgate {

class CloudLink;
class DBUtil;
class SerialPort;
class handleDataThread;
class ReadingJournal;

// The base folder of a program file: its folder written with '/' (backslashes become '/' only
// where paths use them as separators), no trailing '/'.
std::string baseFolderOf(const std::string& programPath);

class Gateway {
public:
    // The first thing of every start, before anything is written: takes the base folder for this
    // process (throws platform::FolderBusy when another gateway runs there), makes sure
    // `baseFolder`/log exists and opens the error log (throws std::runtime_error with the reason
    // when the folder cannot be made or the log cannot be opened). A write past the file-size
    // limit from then on is a failed write, not the end of the process.
    explicit Gateway(std::string baseFolder, const Clock& clock = Clock::system());
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // The start steps from loading the configuration to starting the processing worker. Throws
    // on the first failure, with the steps before it done (the caller logs and ends the start).
    void start();

    // Orderly shutdown: the reader stops first, then the worker finishes the records already on
    // data_queue (for at most `drain`) and stops, then the cloud link (every forwarded frame not
    // acknowledged is in rowdata_send after it). The destructor stops in the same order.
    void stop(std::chrono::milliseconds drain);

    const std::string& baseFolder() const { return base_; }
    ErrorLog& errorLog() { return *errorLog_; }
    ConfigStore& config() { return config_; }
    AlarmQueue& alarmQueue() { return alarmQueue_; }
    // The reading journal once started (none before): `failing()` tells any thread whether answered
    // reports are kept in memory only because the journal cannot be written.
    const ReadingJournal* readingJournal() const { return journal_.get(); }

private:
    std::string base_;
    const Clock& clock_;
    platform::FolderLock lock_;
    std::unique_ptr<ErrorLog> errorLog_;
    // rs485on while its end is still to be logged; after the error log, so that it goes first.
    std::unique_ptr<platform::ReportedProgram> rs485on_;
    ConfigStore config_;
    DataQueue dataQueue_;
    AlarmQueue alarmQueue_;
    std::unique_ptr<RotatingLog> dataLog_;
    std::unique_ptr<DBUtil> db_;
    // Before the reader and the worker, so it outlives both.
    std::unique_ptr<ReadingJournal> journal_;
    // Before the reader and the worker, which use its seams, so that it goes after them.
    std::unique_ptr<CloudLink> cloud_;
    std::unique_ptr<SerialPort> reader_;
    std::unique_ptr<handleDataThread> worker_;
};

}  // namespace tankgate

// SerialPort: the serial reader, the thread that owns the concentrator's serial port. Every 0.1 s
// it gathers the waiting bytes into a frame, answers requests through the resource handlers,
// forwards accepted reports to the cloud, and on idle passes sends downlink commands.
//
// A port that fails while in use (the adapter was unplugged) is closed and reopened by name with
// a back-off of 1 s doubling to 30 s. The error log gets one line per episode:
//   "<source> [line:N] - serial port <device> failed, reopening: <reason>"
// and one line when the port is back:
//   "serial port <device> reopened"
// after which the reader goes on with an empty receive buffer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "core/rotating_log.h"
#include "link/downlink.h"
#include "link/frame.h"
#include "link/handlers.h"
#include "platform/serial_line.h"

namespace tankgate {

class SerialPort {
public:
    using Opener = std::function<std::unique_ptr<platform::SerialLine>(const std::string& device,
                                                                       long long baudrate)>;

    // Opens `[SERVER] serial_port` at `[SERVER] baudrate`. Throws platform::SerialError when the
    // port cannot be opened, ConfigError when a key is missing or no whole number.
    SerialPort(ConfigStore& config, DataQueue& dataQueue, AlarmQueue& alarmQueue, RotatingLog& dataLog,
               ErrorLog& errorLog, std::string threadName, CloudSeams seams,
               const Clock& clock = Clock::system(), Opener opener = platform::openSerialLine);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Runs the poll loop on the reader's own thread.
    void start();
    // Ends the loop after the current pass and joins the thread. The gateway itself never stops
    // the reader; this serves an orderly shutdown and tests.
    void stop();

    // One pass of the poll loop, without its 0.1 s sleep. Call it only while the thread is not
    // running (tests drive the reader this way); the same holds for the two inspectors below.
    void pollOnce();

    // Writes the bytes to the port and the "out:" line to the data log; a failure is logged and
    // the bytes are not sent again.
    void send_data(const Bytes& bytes);

    const std::string& name() const { return threadName_; }
    // Bytes held for the next pass.
    std::size_t bufferedBytes() const { return buffer_.size(); }
    // Whether the port is open (false while it is being reopened after a failure).
    bool isOpen() const { return line_ != nullptr; }

private:
    struct Reply {
        bool due = false;  // a request whose reply tail was formed
        frame::ResponseCode code = frame::NOT_ACCEPTABLE;
        Bytes tail;     // message id, 0xFF, up to 4 payload bytes
        Bytes content;  // configuration bytes of a 2.05 reply
    };

    void run();
    void inputSteps(std::size_t count, Reply& reply);
    void handleRequest(const Bytes& frame, Reply& reply);
    void forwardRealtime(const Bytes& frame);
    void sendReply(const Reply& reply);
    void portFailed(const std::exception& failure);
    void tryReopen();

    ConfigStore& config_;
    RotatingLog& dataLog_;
    ErrorLog& errorLog_;
    std::string threadName_;
    CloudSeams seams_;
    const Clock& clock_;
    Opener opener_;
    std::string device_;
    long long baudrate_;

    std::unique_ptr<platform::SerialLine> line_;
    Bytes buffer_;
    ResourceHandlers handlers_;
    DownlinkChannel downlink_;

    // Reopening after a failure.
    double reopenAt_ = 0;
    double backoff_ = 0;

    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
};

}  // namespace tankgate

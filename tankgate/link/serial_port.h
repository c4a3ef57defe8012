// SerialPort: the serial reader, the thread that owns the concentrator's serial port. It waits on
// the port and takes what arrived as one pass once the line has been quiet for `[SERVER]
// frame_gap_ms` (30 ms when the key is missing; a line that never pauses is cut into passes of
// the gap or 100 ms, whichever is longer); it wakes at least every 100 ms. A pass logs the whole receive buffer as one
// "in:" line, applies the hold rules, answers requests through the resource handlers, forwards
// accepted reports to the cloud, and then sends a waiting downlink command, busy line or not.
//
// Bytes that arrived together are cut into frames wherever a complete request header stands,
// and behind a whole version report or command acknowledgement (link/framing.h); each frame is
// answered in order in the same pass. Refused or damaged bytes (noise, a torn frame) are a frame
// of their own up to the next header, so the frames behind them are answered as if they had come
// alone. When a whole frame has the header of the next one behind it, the pass is cut there and
// the whole one answered at once, without waiting for the line to go quiet. What a pass cut while
// the line was still delivering leaves at its end is held for the next pass, never judged by the
// time since the last read.
//
// A reply or command that the port does not take within the bytes' time at the line's speed
// plus 1 s (a peer that stopped reading) is dropped; the error log gets one line per episode:
//   "<source> [line:N] - serial port <device> takes no bytes, dropping what is sent to it until it does: ..."
// and until a write goes through again, nothing sent waits for room.
//
// A port that fails while in use (the adapter was unplugged) is closed and reopened by name with
// a back-off of 1 s doubling to 30 s on the monotonic clock (a step of the wall clock neither
// delays nor skips a reopen). The error log gets one line per episode:
//   "<source> [line:N] - serial port <device> failed, reopening: <reason>"
// and one line when the port is back:
//   "serial port <device> reopened"
// after which the reader goes on with an empty receive buffer. The episode, and with it the
// back-off, ends only once the reopened port has read bytes and stayed open for 10 s; a port
// that opens and fails at once stays in its episode and is retried ever more slowly, silently.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/reading_journal.h"
#include "core/record.h"
#include "core/rotating_log.h"
#include "link/downlink.h"
#include "link/frame.h"
#include "link/handlers.h"
#include "platform/serial_line.h"

namespace tankgate {

class SerialPort {
public:
    // A pass reads at most this much: frames are tens of bytes, and a flood of line noise is taken
    // in pieces of this size instead of one buffer (and one "in:" line) of everything waiting.
    static constexpr std::size_t MAX_PASS_BYTES = 4096;
    // The held rest of a busy pass is at most this long; a longer one is no frame still arriving.
    static constexpr std::size_t MAX_HELD_BYTES = 512;
    // A note quotes at most this much of a frame.
    static constexpr std::size_t MAX_QUOTED_BYTES = 256;

    using Opener = std::function<std::unique_ptr<platform::SerialLine>(const std::string& device,
                                                                       long long baudrate)>;

    // Opens `[SERVER] serial_port` at `[SERVER] baudrate`. Throws platform::SerialError when the
    // port cannot be opened, ConfigError when a key is missing or no whole number, or when
    // `[SERVER] frame_gap_ms` (optional) is not a whole number from 0 to 1000.
    SerialPort(ConfigStore& config, DataQueue& dataQueue, AlarmQueue& alarmQueue, RotatingLog& dataLog,
               ErrorLog& errorLog, std::string threadName, CloudSeams seams,
               const Clock& clock = Clock::system(), Opener opener = platform::openSerialLine);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Journals every accepted record of a pass (one sync for the pass) before the pass's replies
    // go out; the worker takes them from the journal (data_queue is not used then). Call before
    // start.
    void useJournal(ReadingJournal& journal) { journal_ = &journal; }

    // Runs the reader on its own thread.
    void start();
    // Ends the loop after the current pass and joins the thread. The gateway itself never stops
    // the reader; this serves an orderly shutdown and tests.
    void stop();

    // One pass over the bytes waiting now, without waiting for the line to go quiet; one that finds
    // nothing after a pass cut while the line was delivering takes what that pass held. Call it
    // only while the thread is not running (tests drive the reader this way); the same holds for
    // the inspectors below.
    void pollOnce();

    // Writes the bytes to the port and the "out:" line to the data log; a failure is logged and
    // the bytes are not sent again.
    void send_data(const Bytes& bytes);

    const std::string& name() const { return threadName_; }
    // Bytes held for the next pass.
    std::size_t bufferedBytes() const { return buffer_.size(); }
    // Whether the port is open (false while it is being reopened after a failure).
    bool isOpen() const { return line_ != nullptr; }
    // The quiet time that ends a frame.
    std::chrono::milliseconds frameGap() const { return frameGap_; }

private:
    struct Reply {
        bool due = false;  // a request whose reply tail was formed
        frame::ResponseCode code = frame::NOT_ACCEPTABLE;
        Bytes tail;     // message id, 0xFF, up to 4 payload bytes
        Bytes content;  // configuration bytes of a 2.05 reply
    };

    void run();
    void waitAndPass();
    Bytes collectUntilQuiet(bool& lineBusy);
    // `lineBusy`: the bytes were cut off behind a whole frame while the next one was arriving.
    // `flushHeld`: the line stayed quiet after such a pass, so what it left held is taken now.
    void pass(const Bytes& got, bool lineBusy = false, bool flushHeld = false);
    void inputSteps(const Bytes& got, bool lineBusy);
    void handleFrame(Bytes frame, std::size_t count);
    void classify(Bytes& frame, std::size_t count, Reply& reply);
    void handleRequest(const Bytes& frame, Reply& reply);
    void forwardRealtime(const Bytes& frame);
    void sendReply(const Reply& reply);
    // The end of a pass's frames: their records journalled and handed on, then their replies.
    void settlePass();
    void portFailed(const std::exception& failure);
    void tryReopen();
    void noteWorking();
    std::chrono::milliseconds writeLimit(std::size_t bytes) const;

    ConfigStore& config_;
    RotatingLog& dataLog_;
    ErrorLog& errorLog_;
    std::string threadName_;
    CloudSeams seams_;
    const Clock& clock_;
    Opener opener_;
    std::string device_;
    long long baudrate_;
    std::chrono::milliseconds frameGap_;

    std::unique_ptr<platform::SerialLine> line_;
    Bytes buffer_;
    bool resume_ = false;     // the last pass was cut behind a whole frame; its rest is held
    bool writeStalled_ = false;  // the last write found no room in time
    DataQueue& dataQueue_;
    DataQueue staged_;  // the records of the pass being handled
    std::vector<Reply> pendingReplies_;
    ReadingJournal* journal_ = nullptr;
    // The pass's frames to be forwarded to the cloud (with the journal): journalled with the pass.
    std::vector<Bytes> outbox_;
    void forward(Bytes frame);
    ResourceHandlers handlers_;
    DownlinkChannel downlink_;

    // Reopening after a failure, on the monotonic clock. An episode runs from a failure until the
    // port has worked again.
    bool inEpisode_ = false;
    bool reopenLogged_ = false;
    double reopenAt_ = 0;
    double backoff_ = 0;
    double openedAt_ = 0;
    bool readSinceOpen_ = false;

    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
};

}  // namespace tankgate

#include "link/serial_port.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <pthread.h>

#include "core/link_status.h"

namespace tankgate {

namespace {

// The reader wakes at least this often for downlink commands, and a line that never pauses is
// cut into passes of at most this long (or of the frame gap, when that is longer).
constexpr auto WAKE_PERIOD = std::chrono::milliseconds(100);
constexpr long long DEFAULT_FRAME_GAP_MS = 30;  // USB adapters deliver in packets up to 16 ms apart
constexpr long long MAX_FRAME_GAP_MS = 1000;
constexpr double STALE_AFTER = 1.0;  // seconds of silence after which held bytes are dropped

constexpr double FIRST_BACKOFF = 1.0;  // seconds before the first reopen after a failure
constexpr double MAX_BACKOFF = 30.0;
constexpr double WORKING_AFTER = 10.0;  // seconds a reopened port that reads must stay up

constexpr std::size_t REALTIME_FRAME_BYTES = 48;  // as the concentrator delivers it
constexpr std::size_t TIMED_REALTIME_FRAME_BYTES = 52;  // with the 4 time bytes
constexpr std::size_t VERSION_REPORT_BYTES = 20;
constexpr std::size_t MIN_ACK_BYTES = 6;
constexpr std::size_t MIN_REQUEST_BYTES = 11;  // a request has more than 10 bytes
constexpr std::size_t PRODUCT_ID_BYTES = 4;

bool startsWith(const Bytes& b, std::uint8_t first, std::uint8_t second) {
    return b.size() >= 2 && b[0] == first && b[1] == second;
}

// Byte 4 to 6 (and 7) of a real-time report: Uri-Path "o2" (and the payload marker).
bool realtimeHeader(const Bytes& b, bool withMarker) {
    return startsWith(b, frame::COAP_CON, frame::METHOD_POST) && b.size() >= 8 &&
           b[4] == frame::URI_PATH_2 && b[5] == 'o' && b[6] == '2' &&
           (!withMarker || b[7] == frame::PAYLOAD_MARKER);
}

// The two hold rules: the start of a PUT request, the start of a real-time report.
bool heldForMoreBytes(const Bytes& b) {
    if (b.size() >= 2 && b.size() <= 8 && startsWith(b, frame::COAP_CON, frame::METHOD_PUT)) return true;
    if (b.size() >= 8 && b.size() <= 47 && realtimeHeader(b, true)) return true;
    return false;
}

std::chrono::milliseconds frameGapOf(const ConfigStore& config) {
    if (!config.has("SERVER", "frame_gap_ms")) return std::chrono::milliseconds(DEFAULT_FRAME_GAP_MS);
    const long long ms = config.getInt("SERVER", "frame_gap_ms");
    if (ms < 0 || ms > MAX_FRAME_GAP_MS)
        throw ConfigError("[SERVER] frame_gap_ms must be a whole number from 0 to " +
                          std::to_string(MAX_FRAME_GAP_MS) + ", not " + std::to_string(ms));
    return std::chrono::milliseconds(ms);
}

}  // namespace

SerialPort::SerialPort(ConfigStore& config, DataQueue& dataQueue, AlarmQueue& alarmQueue,
                       RotatingLog& dataLog, ErrorLog& errorLog, std::string threadName, CloudSeams seams,
                       const Clock& clock, Opener opener)
    : config_(config),
      dataLog_(dataLog),
      errorLog_(errorLog),
      threadName_(std::move(threadName)),
      seams_(std::move(seams)),
      clock_(clock),
      opener_(std::move(opener)),
      device_(config.get("SERVER", "serial_port")),
      baudrate_(config.getInt("SERVER", "baudrate")),
      frameGap_(frameGapOf(config)),
      handlers_(dataQueue, errorLog, seams_.getDownConfig),
      downlink_(alarmQueue, config, clock, [this](const Bytes& b) { send_data(b); }) {
    line_ = opener_(device_, baudrate_);
    if (!line_) throw platform::SerialError("cannot open serial port " + device_);
    LinkStatus::global().setPortOpen(true);
}

SerialPort::~SerialPort() { stop(); }

void SerialPort::start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
    ::pthread_setname_np(thread_.native_handle(), threadName_.substr(0, 15).c_str());
}

void SerialPort::stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialPort::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(stopMutex_);
            if (stopping_) return;
        }
        try {
            waitAndPass();
        } catch (...) {
            // Passes keep their failures; nothing may end the reader.
        }
    }
}

void SerialPort::waitAndPass() {
    if (!line_) {
        {
            std::unique_lock<std::mutex> lock(stopMutex_);
            if (stopCv_.wait_for(lock, WAKE_PERIOD, [this] { return stopping_; })) return;
        }
        pollOnce();  // reopens when the back-off has run out
        return;
    }
    Bytes got;
    try {
        if (line_->waitReadable(WAKE_PERIOD)) got = collectUntilQuiet();
    } catch (const platform::SerialError& e) {
        portFailed(e);
        return;
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
    pass(got);
}

// Reads until the line has been quiet for the frame gap, or for at most max(gap, 100 ms).
Bytes SerialPort::collectUntilQuiet() {
    using std::chrono::steady_clock;
    const auto cutAt = steady_clock::now() + std::max<std::chrono::milliseconds>(frameGap_, WAKE_PERIOD);
    Bytes got;
    for (;;) {
        if (const std::size_t count = line_->bytesWaiting(); count > 0) {
            const Bytes more = line_->read(count);
            got.insert(got.end(), more.begin(), more.end());
        }
        const auto now = steady_clock::now();
        if (now >= cutAt) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(cutAt - now);
        if (!line_->waitReadable(std::min(frameGap_, left))) break;
    }
    return got;
}

void SerialPort::pollOnce() {
    if (!line_) {
        tryReopen();
        if (!line_) return;
    }
    Bytes got;
    try {
        if (const std::size_t count = line_->bytesWaiting(); count > 0) got = line_->read(count);
    } catch (const platform::SerialError& e) {
        portFailed(e);
        return;
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
    pass(got);
}

void SerialPort::pass(const Bytes& got) {
    if (!got.empty()) {
        readSinceOpen_ = true;
        try {
            inputSteps(got);
        } catch (const std::exception& e) {
            errorLog_.errorLog(e);
        }
    }
    noteWorking();
    // After the replies of this pass, whatever else is waiting on the line: an alarm light must
    // not wait for a quiet moment that a busy line never has.
    try {
        downlink_.step();
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
}

void SerialPort::inputSteps(const Bytes& got) {
    const double now = clock_.now();
    if (!buffer_.empty() && now - lastBytesAt_ > STALE_AFTER) {
        errorLog_.infoLog("held bytes dropped, no more came for over 1 s: " + toHex(buffer_));
        buffer_.clear();
    }
    buffer_.insert(buffer_.end(), got.begin(), got.end());
    lastBytesAt_ = now;
    dataLog_.write("in:" + toHex(buffer_));

    // A complete real-time report at the start of a longer buffer is a frame of its own (a
    // buffer of exactly 52 bytes stays whole: a report that carries its own time).
    while (buffer_.size() > REALTIME_FRAME_BYTES && buffer_.size() != TIMED_REALTIME_FRAME_BYTES &&
           realtimeHeader(buffer_, true)) {
        Bytes report(buffer_.begin(), buffer_.begin() + REALTIME_FRAME_BYTES);
        buffer_.erase(buffer_.begin(), buffer_.begin() + REALTIME_FRAME_BYTES);
        handleFrame(std::move(report), got.size());
    }

    if (heldForMoreBytes(buffer_)) return;

    Bytes frame;
    frame.swap(buffer_);
    handleFrame(std::move(frame), got.size());
}

// One frame: classified and handled; a request whose reply tail was formed is answered, with
// 4.06 when its handling failed.
void SerialPort::handleFrame(Bytes frame, std::size_t count) {
    LinkStatus::global().frameRead(clock_.now());
    Reply reply;
    try {
        classify(frame, count, reply);
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
        reply.code = frame::NOT_ACCEPTABLE;
        reply.content.clear();
    }
    if (reply.due) sendReply(reply);
}

void SerialPort::classify(Bytes& frame, std::size_t count, Reply& reply) {
    if (frame.size() == REALTIME_FRAME_BYTES && realtimeHeader(frame, false)) {
        if (frame[7] != frame::PAYLOAD_MARKER) {
            errorLog_.infoLog("data parse error in:" + toHex(frame));
            return;
        }
        const auto now = static_cast<std::uint32_t>(static_cast<long long>(std::floor(clock_.now())));
        frame::appendU32(frame, now);
    }

    if (frame.size() == VERSION_REPORT_BYTES && frame[0] == 'D' && frame[1] == '2') {
        if (!frame::isValidUtf8(frame))
            throw std::runtime_error("the concentrator's version report is not valid UTF-8: " +
                                     frame::escapedForm(frame));
        config_.setAndWrite("DEFAULT", "lora_version",
                            std::string(reinterpret_cast<const char*>(frame.data()), frame.size()));
        return;
    }
    if (frame.size() >= MIN_ACK_BYTES && startsWith(frame, frame::CREATED[0], frame::CREATED[1])) {
        downlink_.acknowledge(frame::u16At(frame, 2), frame[5]);
        return;
    }
    if (frame.size() >= MIN_REQUEST_BYTES && frame[0] == frame::COAP_CON) {
        handleRequest(frame, reply);
        return;
    }
    errorLog_.infoLog(" NOT_ACCEPTABLE count:" + std::to_string(count) + " 内容为:" +
                      frame::escapedForm(frame));
}

void SerialPort::handleRequest(const Bytes& frame, Reply& reply) {
    std::size_t nameEnd, payloadStart;
    if (frame[4] == frame::URI_PATH_2) {
        nameEnd = 7;
        payloadStart = 8;
    } else if (frame[4] == frame::URI_PATH_3) {
        nameEnd = 8;
        payloadStart = 9;
    } else {
        throw std::runtime_error("unknown option byte " + toHex(Bytes{frame[4]}) + " in request " +
                                 toHex(frame));
    }
    if (!frame::isValidUtf8(frame, 5, nameEnd))
        throw std::runtime_error("the resource name is not valid text: " + toHex(frame));
    const std::string resource(reinterpret_cast<const char*>(frame.data() + 5), nameEnd - 5);
    const Bytes payload(frame.begin() + static_cast<std::ptrdiff_t>(payloadStart), frame.end());

    const std::uint8_t method = frame[1];
    std::string name;
    if (method == frame::METHOD_POST) name = "post_" + resource;
    else if (method == frame::METHOD_GET) name = "get_" + resource;
    else if (method == frame::METHOD_PUT) name = "put_" + resource;

    reply.tail = {frame[2], frame[3], frame::PAYLOAD_MARKER};
    reply.tail.insert(reply.tail.end(), payload.begin(),
                      payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), PRODUCT_ID_BYTES)));
    reply.due = true;

    std::optional<HandlerResult> result;
    if (!name.empty()) result = handlers_.call(name, payload);
    if (!result) {
        // The name comes from the peer: written escaped, so a NUL or a line break stays visible
        // and cannot cut the line.
        errorLog_.infoLog("no  method_name is " + frame::escapedForm(Bytes(name.begin(), name.end())));
        return;
    }
    const bool refused = std::holds_alternative<bool>(*result) && !std::get<bool>(*result);

    if (method == frame::METHOD_POST) {
        if (refused) {
            reply.code = frame::NOT_ACCEPTABLE;
            errorLog_.infoLog(" NOT_ACCEPTABLE parse data error:" + frame::escapedForm(frame));
            return;
        }
        if (resource == "o2") forwardRealtime(frame);
        if (const Bytes* config = std::get_if<Bytes>(&*result)) {
            reply.code = frame::CONTENT;
            reply.content = *config;
        } else {
            reply.code = frame::CHANGED;
        }
    } else if (method == frame::METHOD_PUT) {
        if (refused) {
            reply.code = frame::NOT_ACCEPTABLE;
            return;
        }
        seams_.sendToCloud(frame, std::nullopt);
        reply.code = frame::CREATED;
    }
}

void SerialPort::forwardRealtime(const Bytes& frame) {
    const std::string machex = config_.get("DEFAULT", "machex");
    Bytes out(frame.begin(), frame.begin() + 5);
    out.push_back('0');
    out.push_back('5');
    out.insert(out.end(), frame.begin() + 7, frame.end());
    out.insert(out.end(), machex.begin(), machex.end());
    seams_.sendToCloud(out, std::nullopt);
}

void SerialPort::sendReply(const Reply& reply) {
    Bytes out(reply.code.begin(), reply.code.end());
    out.insert(out.end(), reply.tail.begin(), reply.tail.end());
    if (reply.code == frame::CONTENT) out.insert(out.end(), reply.content.begin(), reply.content.end());
    send_data(out);
}

void SerialPort::send_data(const Bytes& bytes) {
    try {
        if (!line_) throw platform::SerialError("serial port " + device_ + " is not open");
        line_->write(bytes);
        dataLog_.write("out:" + toHex(bytes));
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
}

void SerialPort::portFailed(const std::exception& failure) {
    if (!inEpisode_) {
        errorLog_.errorLog("serial port " + device_ + " failed, reopening: " + failure.what());
        inEpisode_ = true;
        reopenLogged_ = false;
        backoff_ = FIRST_BACKOFF;
    } else {
        // Failed again before it had worked: the same episode, retried more slowly.
        backoff_ = std::min(backoff_ * 2, MAX_BACKOFF);
    }
    line_.reset();
    LinkStatus::global().setPortOpen(false);
    buffer_.clear();
    reopenAt_ = clock_.now() + backoff_;
}

void SerialPort::tryReopen() {
    const double now = clock_.now();
    if (now < reopenAt_) return;
    try {
        line_ = opener_(device_, baudrate_);
    } catch (const std::exception&) {
        line_.reset();
    }
    if (!line_) {
        backoff_ = std::min(backoff_ * 2, MAX_BACKOFF);
        reopenAt_ = now + backoff_;
        return;
    }
    buffer_.clear();
    LinkStatus::global().setPortOpen(true);
    openedAt_ = now;
    readSinceOpen_ = false;
    if (!reopenLogged_) {
        errorLog_.infoLog("serial port " + device_ + " reopened");
        reopenLogged_ = true;
    }
}

// Ends the failure episode once the reopened port has read bytes and stayed up for a while.
void SerialPort::noteWorking() {
    if (inEpisode_ && readSinceOpen_ && clock_.now() - openedAt_ >= WORKING_AFTER) {
        inEpisode_ = false;
        backoff_ = 0;
    }
}

}  // namespace tankgate

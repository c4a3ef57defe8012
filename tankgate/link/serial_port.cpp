#include "link/serial_port.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <pthread.h>

namespace tankgate {

namespace {

constexpr auto POLL_PERIOD = std::chrono::milliseconds(100);
constexpr double FIRST_BACKOFF = 1.0;  // seconds before the first reopen after a failure
constexpr double MAX_BACKOFF = 30.0;

constexpr std::size_t REALTIME_FRAME_BYTES = 48;  // as the concentrator delivers it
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
      handlers_(dataQueue, errorLog, seams_.getDownConfig),
      downlink_(alarmQueue, config, clock, [this](const Bytes& b) { send_data(b); }) {
    line_ = opener_(device_, baudrate_);
    if (!line_) throw platform::SerialError("cannot open serial port " + device_);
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
            std::unique_lock<std::mutex> lock(stopMutex_);
            if (stopCv_.wait_for(lock, POLL_PERIOD, [this] { return stopping_; })) return;
        }
        try {
            pollOnce();
        } catch (...) {
            // pollOnce keeps its failures; nothing may end the reader.
        }
    }
}

void SerialPort::pollOnce() {
    if (!line_) {
        tryReopen();
        if (!line_) return;
    }

    Reply reply;
    try {
        std::size_t count;
        try {
            count = line_->bytesWaiting();
        } catch (const platform::SerialError& e) {
            portFailed(e);
            return;
        }
        if (count == 0) {
            downlink_.step();
            return;
        }
        inputSteps(count, reply);
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
        reply.code = frame::NOT_ACCEPTABLE;
        reply.content.clear();
    }
    if (reply.due) sendReply(reply);
}

void SerialPort::inputSteps(std::size_t count, Reply& reply) {
    Bytes got;
    try {
        got = line_->read(count);
    } catch (const platform::SerialError& e) {
        portFailed(e);
        return;
    }
    buffer_.insert(buffer_.end(), got.begin(), got.end());
    dataLog_.write("in:" + toHex(buffer_));

    if (heldForMoreBytes(buffer_)) return;

    Bytes frame;
    frame.swap(buffer_);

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
    errorLog_.infoLog(" NOT_ACCEPTABLE count:" + std::to_string(got.size()) + " 内容为:" +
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
    errorLog_.errorLog("serial port " + device_ + " failed, reopening: " + failure.what());
    line_.reset();
    buffer_.clear();
    backoff_ = FIRST_BACKOFF;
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
    errorLog_.infoLog("serial port " + device_ + " reopened");
}

}  // namespace tankgate

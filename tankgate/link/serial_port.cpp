#include "link/serial_port.h"

#include "platform/service_notify.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <pthread.h>

#include "core/link_status.h"
#include "link/framing.h"

namespace tankgate {

namespace {

// The reader wakes at least this often for downlink commands, and a line that never pauses is
// cut into passes of at most this long (or of the frame gap, when that is longer).
constexpr auto WAKE_PERIOD = std::chrono::milliseconds(100);
constexpr long long DEFAULT_FRAME_GAP_MS = 30;  // USB adapters deliver in packets up to 16 ms apart
constexpr long long MAX_FRAME_GAP_MS = 1000;

constexpr double FIRST_BACKOFF = 1.0;  // seconds before the first reopen after a failure
constexpr double MAX_BACKOFF = 30.0;
constexpr double WORKING_AFTER = 10.0;  // seconds a reopened port that reads must stay up
constexpr auto WRITE_MARGIN = std::chrono::milliseconds(1000);  // beyond the bytes' time on the line

using framing::MIN_REQUEST_BYTES;
using framing::REALTIME_FRAME_BYTES;
using framing::VERSION_REPORT_BYTES;
constexpr std::size_t MIN_ACK_BYTES = framing::ACK_BYTES;  // an acknowledgement has at least these
constexpr std::size_t PRODUCT_ID_BYTES = 4;

constexpr std::size_t MAX_PASS_BYTES = SerialPort::MAX_PASS_BYTES;
constexpr std::size_t MAX_QUOTED_BYTES = SerialPort::MAX_QUOTED_BYTES;
constexpr std::size_t MAX_HELD_BYTES = SerialPort::MAX_HELD_BYTES;

std::string lengthNote(std::size_t size) { return "\xE2\x80\xA6 (" + std::to_string(size) + " bytes)"; }

// The frame's first MAX_QUOTED_BYTES bytes in hex or escaped form, and its length when longer.
std::string hexQuote(const Bytes& b) {
    if (b.size() <= MAX_QUOTED_BYTES) return toHex(b);
    return toHex(Bytes(b.begin(), b.begin() + MAX_QUOTED_BYTES)) + lengthNote(b.size());
}
std::string escapedQuote(const Bytes& b) {
    if (b.size() <= MAX_QUOTED_BYTES) return frame::escapedForm(b);
    return frame::escapedForm(Bytes(b.begin(), b.begin() + MAX_QUOTED_BYTES)) + lengthNote(b.size());
}

bool startsWith(const Bytes& b, std::uint8_t first, std::uint8_t second) {
    return b.size() >= 2 && b[0] == first && b[1] == second;
}

// Byte 0 to 6 of a real-time report: POST, Uri-Path "o2" (its payload marker not examined).
bool realtimeStart(const Bytes& b) {
    return startsWith(b, frame::COAP_CON, frame::METHOD_POST) && b.size() >= 8 && b[4] == frame::URI_PATH_2 &&
           b[5] == 'o' && b[6] == '2';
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
      dataQueue_(dataQueue),
      handlers_(staged_, errorLog, seams_.getDownConfig),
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
        platform::serviceAlive(platform::ServiceLoop::serialReader);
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
    bool lineBusy = false;
    // After a pass that took frames while the next one was still arriving, the rest of the
    // buffer waits only for the gap: a line that stays quiet that long has delivered it whole.
    const bool resuming = resume_;
    resume_ = false;
    try {
        if (line_->waitReadable(resuming ? frameGap_ : WAKE_PERIOD)) got = collectUntilQuiet(lineBusy);
    } catch (const platform::SerialError& e) {
        portFailed(e);
        return;
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
    resume_ = lineBusy;
    pass(got, lineBusy, resuming);
}

// Reads until the line has been quiet for the frame gap, or for at most max(gap, 100 ms), or
// until a frame that is whole by its own length has the first bytes of the next one behind it
// (`lineBusy`): that frame is answered at once rather than after the line goes quiet.
Bytes SerialPort::collectUntilQuiet(bool& lineBusy) {
    using std::chrono::steady_clock;
    const auto cutAt = steady_clock::now() + std::max<std::chrono::milliseconds>(frameGap_, WAKE_PERIOD);
    Bytes got;
    lineBusy = false;
    for (;;) {
        if (const std::size_t count = line_->bytesWaiting(); count > 0) {
            const Bytes more = line_->read(std::min(count, MAX_PASS_BYTES - got.size()));
            got.insert(got.end(), more.begin(), more.end());
            if (got.size() >= MAX_PASS_BYTES) {
                lineBusy = true;  // the rest waits on the line for the next pass
                break;
            }
            Bytes all = buffer_;
            all.insert(all.end(), got.begin(), got.end());
            if (!framing::split(all, true, MAX_HELD_BYTES).frames.empty()) {
                lineBusy = true;
                break;
            }
        }
        const auto now = steady_clock::now();
        if (now >= cutAt) {
            lineBusy = true;  // the line never went quiet: what is still arriving waits
            break;
        }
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
    // After a pass cut while the line was delivering, a pass with nothing new takes the rest.
    const bool resuming = resume_;
    resume_ = false;
    Bytes got;
    bool lineBusy = false;
    try {
        if (const std::size_t count = line_->bytesWaiting(); count > 0) {
            got = line_->read(std::min(count, MAX_PASS_BYTES));
            // A full pass, or more waiting: what is held goes on in the bytes behind.
            lineBusy = got.size() >= MAX_PASS_BYTES || line_->bytesWaiting() > 0;
        }
    } catch (const platform::SerialError& e) {
        portFailed(e);
        return;
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
    resume_ = lineBusy;
    pass(got, lineBusy, resuming && got.empty());
}

void SerialPort::pass(const Bytes& got, bool lineBusy, bool flushHeld) {
    if (!got.empty() || (flushHeld && !buffer_.empty())) {
        if (!got.empty()) readSinceOpen_ = true;
        try {
            inputSteps(got, lineBusy);
        } catch (const std::exception& e) {
            errorLog_.errorLog(e);
        }
        settlePass();
    }
    noteWorking();
    errorLog_.closeEndedEpisodes();  // a flood of notes that has ended gets its count line now
    // After the replies of this pass, whatever else is waiting on the line: an alarm light must
    // not wait for a quiet moment that a busy line never has.
    try {
        downlink_.step();
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
}

void SerialPort::inputSteps(const Bytes& got, bool lineBusy) {
    if (!got.empty()) {
        buffer_.insert(buffer_.end(), got.begin(), got.end());
        dataLog_.write("in:" + toHex(buffer_));
    }
    // Bytes read in this pass, or, when the held rest of a busy pass is taken, the rest itself.
    const std::size_t count = got.empty() ? buffer_.size() : got.size();

    // Every frame, answered in order; refused or damaged bytes end where the next frame starts.
    const framing::Frames found = framing::split(buffer_, lineBusy, MAX_HELD_BYTES);
    for (const framing::Span& f : found.frames)
        handleFrame(Bytes(buffer_.begin() + static_cast<std::ptrdiff_t>(f.begin),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(f.end)),
                    count);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(found.heldFrom));
}

// One frame: classified and handled; a request whose reply tail was formed is answered, with
// 4.06 when its handling failed.
void SerialPort::handleFrame(Bytes frame, std::size_t count) {
    LinkStatus::global().frameRead(clock_.now());
    Reply reply;
    try {
        classify(frame, count, reply);
    } catch (const std::exception& e) {
        errorLog_.boundedErrorLog(e);
        reply.code = frame::NOT_ACCEPTABLE;
        reply.content.clear();
    }
    if (reply.due) pendingReplies_.push_back(std::move(reply));  // sent once the pass is journalled
}

void SerialPort::classify(Bytes& frame, std::size_t count, Reply& reply) {
    if (frame.size() == REALTIME_FRAME_BYTES && realtimeStart(frame)) {
        if (frame[7] != frame::PAYLOAD_MARKER) {
            errorLog_.boundedNote("data parse error in:" + hexQuote(frame));
            return;
        }
        const auto now = static_cast<std::uint32_t>(static_cast<long long>(std::floor(clock_.now())));
        frame::appendU32(frame, now);
    }

    if (frame.size() == VERSION_REPORT_BYTES && frame[0] == 'D' && frame[1] == '2') {
        if (!frame::isValidUtf8(frame))
            throw std::runtime_error("the concentrator's version report is not valid UTF-8: " + escapedQuote(frame));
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
    // Bounded per count: a flood repeats one note, and each other refusal keeps its own line.
    const std::string note = " NOT_ACCEPTABLE count:" + std::to_string(count);
    errorLog_.boundedNote(note + " 内容为:" + escapedQuote(frame), note);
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
        throw std::runtime_error("unknown option byte " + toHex(Bytes{frame[4]}) + " in request " + hexQuote(frame));
    }
    if (!frame::isValidUtf8(frame, 5, nameEnd))
        throw std::runtime_error("the resource name is not valid text: " + hexQuote(frame));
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
        errorLog_.boundedNote("no  method_name is " + frame::escapedForm(Bytes(name.begin(), name.end())));
        return;
    }
    const bool refused = std::holds_alternative<bool>(*result) && !std::get<bool>(*result);

    if (method == frame::METHOD_POST) {
        if (refused) {
            reply.code = frame::NOT_ACCEPTABLE;
            errorLog_.boundedNote(" NOT_ACCEPTABLE parse data error:" + escapedQuote(frame));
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
        forward(frame);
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
    forward(std::move(out));
}

void SerialPort::forward(Bytes frame) {
    // With the journal the frame is journalled with the pass and sent by the worker once it is in
    // the cloud outbox; a crash then sends it again rather than never.
    if (journal_) outbox_.push_back(std::move(frame));
    else seams_.sendToCloud(frame, std::nullopt);
}

void SerialPort::sendReply(const Reply& reply) {
    Bytes out(reply.code.begin(), reply.code.end());
    out.insert(out.end(), reply.tail.begin(), reply.tail.end());
    if (reply.code == frame::CONTENT) out.insert(out.end(), reply.content.begin(), reply.content.end());
    send_data(out);
}

void SerialPort::settlePass() {
    std::vector<Record> records;
    while (auto r = staged_.tryTake()) records.push_back(std::move(*r));
    for (Bytes& frame : outbox_) records.push_back(Record{{std::string(ReadingJournal::cloudFrameKey), std::move(frame)}});
    outbox_.clear();
    try {
        if (journal_) journal_->admit(records);  // the worker takes them from the journal
        else
            for (Record& r : records) dataQueue_.put(std::move(r));
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
    // An answered reading is on disk (or, while the journal fails, at least kept in memory) before its
    // reply.
    std::vector<Reply> replies;
    replies.swap(pendingReplies_);
    for (const Reply& reply : replies) sendReply(reply);
}

void SerialPort::send_data(const Bytes& bytes) {
    try {
        if (!line_) throw platform::SerialError("serial port " + device_ + " is not open");
        // While the peer takes nothing, the next bytes do not wait: they go out if there is room
        // at once, else they are dropped as well.
        const auto limit = writeStalled_ ? std::chrono::milliseconds(0) : writeLimit(bytes.size());
        line_->write(bytes, limit);
        writeStalled_ = false;
        dataLog_.write("out:" + toHex(bytes));
    } catch (const platform::SerialWriteTimeout& e) {
        if (!writeStalled_)
            errorLog_.errorLog("serial port " + device_ + " takes no bytes, dropping what is sent to it until it does: " +
                               e.what());
        writeStalled_ = true;
    } catch (const std::exception& e) {
        errorLog_.errorLog(e);
    }
}

// The bytes' time on the line at its speed (10 bits a byte) and a margin of a second.
std::chrono::milliseconds SerialPort::writeLimit(std::size_t bytes) const {
    const double seconds = static_cast<double>(bytes) * 10.0 / static_cast<double>(std::max(baudrate_, 1LL));
    return WRITE_MARGIN + std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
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
    reopenAt_ = clock_.monotonic() + backoff_;
}

void SerialPort::tryReopen() {
    const double now = clock_.monotonic();  // a step of the wall clock neither delays nor skips it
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
    if (inEpisode_ && readSinceOpen_ && clock_.monotonic() - openedAt_ >= WORKING_AFTER) {
        inEpisode_ = false;
        backoff_ = 0;
    }
}

}  // namespace tankgate

// The serial reader's whole pass, from byte chunks to replies, records and frames for the cloud,
// through a fake line: chunks arrive, idle passes run, time passes, the port fails and is reopened.
// Every input is a list of steps; the low 3 bits of a step's byte choose it:
//   0-3  a chunk arrives: the next byte's count (0-127) of bytes, then a pass
//   4    an idle pass
//   5    the clock moves on by the next byte times 50 ms
//   6    the port fails at its next use, then a pass
//   7    by the next byte: reopening fails or works again, writes fail or work again, or 31 s pass
// After every pass the reader holds at most a partial request or report (47 bytes), every reply
// has a response code and the request's message id, every record is a parameter or real-time one,
// and every frame for the cloud is a report or a forwarded request.
//
// The same bytes also drive a second run, the alignment property: a noise prefix followed by N
// valid frames, written in pieces of any size while the line keeps delivering; at least N - 1 of
// the frames get the reply and the cloud frame they get when they come alone. Its layout:
//   noise length (0-255), the noise, N - 1 (0-11, mod 12), one byte per frame choosing its kind,
//   then the piece sizes (1-64, mod 64 plus 1), the last piece taking whatever is left.
#include <algorithm>
#include <deque>
#include <memory>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/rotating_log.h"
#include "fuzz_support.h"
#include "link/frame.h"
#include "link/serial_port.h"

using namespace tankgate;

namespace {

constexpr const char* MACHEX = "a0b1c2d3e4f5";

struct LineState {
    Bytes waiting;
    bool failNext = false;
    bool failWrites = false;
    bool openFails = false;
    std::vector<Bytes> written;
};

class FakeLine : public platform::SerialLine {
public:
    explicit FakeLine(std::shared_ptr<LineState> s) : s_(std::move(s)) {}

    bool waitReadable(std::chrono::milliseconds) override {
        check();
        return !s_->waiting.empty();
    }
    std::size_t bytesWaiting() override {
        check();
        return s_->waiting.size();
    }
    std::vector<std::uint8_t> read(std::size_t count) override {
        check();
        const std::size_t n = std::min(count, s_->waiting.size());
        Bytes out(s_->waiting.begin(), s_->waiting.begin() + static_cast<std::ptrdiff_t>(n));
        s_->waiting.erase(s_->waiting.begin(), s_->waiting.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }
    void write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds) override {
        check();
        if (s_->failWrites) throw platform::SerialError("write failed: input/output error");
        s_->written.push_back(bytes);
    }

private:
    void check() {
        if (s_->failNext) {
            s_->failNext = false;
            dead_ = true;
        }
        if (dead_) throw platform::SerialError("the adapter was removed");
    }
    std::shared_ptr<LineState> s_;
    bool dead_ = false;
};

// A line that is still delivering: `waiting` has come, `coming` is on its way, and the count of
// waiting bytes includes both, so a pass ends as on a busy line.
struct StreamState {
    Bytes waiting;
    Bytes coming;
    std::vector<Bytes> written;
};

class StreamLine : public platform::SerialLine {
public:
    explicit StreamLine(std::shared_ptr<StreamState> s) : s_(std::move(s)) {}
    bool waitReadable(std::chrono::milliseconds) override { return !s_->waiting.empty(); }
    std::size_t bytesWaiting() override { return s_->waiting.size() + s_->coming.size(); }
    std::vector<std::uint8_t> read(std::size_t count) override {
        const std::size_t n = std::min(count, s_->waiting.size());
        Bytes out(s_->waiting.begin(), s_->waiting.begin() + static_cast<std::ptrdiff_t>(n));
        s_->waiting.erase(s_->waiting.begin(), s_->waiting.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }
    void write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds) override {
        s_->written.push_back(bytes);
    }

private:
    std::shared_ptr<StreamState> s_;
};

struct Fixture {
    Fixture() {
        config.load(fuzz::base().configPath());
        config.setAndWrite("SERVER", "serial_port", "/dev/fuzz-line");
        config.setAndWrite("DEFAULT", "machex", MACHEX);
    }
    ConfigStore config;
    RotatingLog dataLog{fuzz::base().dataLogPath(), Rotation("D", 7), RotatingLog::Style::Data};
    ErrorLog errorLog{fuzz::base().errorLogPath()};
};

bool isReply(const Bytes& out) {
    if (out.size() < 5 || out[0] != 0x60) return false;
    const frame::ResponseCode code{out[0], out[1]};
    if (code != frame::NOT_ACCEPTABLE && code != frame::CREATED && code != frame::CHANGED && code != frame::CONTENT)
        return false;
    return out[4] == frame::PAYLOAD_MARKER && (code == frame::CONTENT || out.size() <= 9);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes requestFrame(std::uint8_t method, std::uint16_t mid, std::string_view resource, const Bytes& payload) {
    Bytes b{frame::COAP_CON, method};
    frame::appendU16(b, mid);
    b.push_back(static_cast<std::uint8_t>(0xB0 + resource.size()));
    b.insert(b.end(), resource.begin(), resource.end());
    b.push_back(frame::PAYLOAD_MARKER);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A valid frame of the kind `kind` chooses, with its own message id and gauge.
Bytes validFrame(std::uint8_t kind, std::size_t index) {
    const auto mid = static_cast<std::uint16_t>(0xA000 + index);
    Bytes gauge;
    frame::appendU32(gauge, static_cast<std::uint32_t>(123456 + index));
    Bytes realtime = gauge;
    for (std::uint8_t i = 0; i < 36; ++i) realtime.push_back(static_cast<std::uint8_t>(kind * 37 + i * 11));
    switch (kind % 6) {
        case 0: return requestFrame(frame::METHOD_POST, mid, "o2", realtime);
        case 1: return requestFrame(frame::METHOD_POST, mid, "o2", realtime + Bytes{0x65, 0x53, 0xF1, 0x00});
        case 2: return requestFrame(frame::METHOD_PUT, mid, "k0", gauge + Bytes{0x00, 0x1E});
        case 3: return requestFrame(frame::METHOD_PUT, mid, "p10", gauge + Bytes{0, 1, 0, 2, 0, 3});
        case 4: return requestFrame(frame::METHOD_PUT, mid, "s4", gauge + Bytes{'v', '1', '.', '2'});
        default: return requestFrame(frame::METHOD_GET, mid, "zz", gauge);
    }
}

struct Outcome {
    std::vector<Bytes> replies;
    std::vector<Bytes> toCloud;
};

// The reader's replies and cloud frames for `stream` delivered in `pieces` (the line busy until
// the last one), then one pass with nothing new.
Outcome runStream(Fixture& f, const Bytes& stream, const std::vector<std::size_t>& pieces) {
    DataQueue records;
    AlarmQueue alarms;
    ManualClock clock(1700000000.25);
    auto line = std::make_shared<StreamState>();
    line->coming = stream;
    Outcome out;
    CloudSeams seams;
    seams.sendToCloud = [&](const Bytes& frame, std::optional<long long>) { out.toCloud.push_back(frame); };
    seams.getDownConfig = [](const std::string&) -> std::optional<Bytes> { return std::nullopt; };
    auto opener = [line](const std::string&, long long) -> std::unique_ptr<platform::SerialLine> {
        return std::make_unique<StreamLine>(line);
    };
    SerialPort port(f.config, records, alarms, f.dataLog, f.errorLog, "serialReader", seams, clock, opener);
    for (std::size_t piece : pieces) {
        const std::size_t n = std::min(piece, line->coming.size());
        line->waiting.insert(line->waiting.end(), line->coming.begin(), line->coming.begin() + static_cast<std::ptrdiff_t>(n));
        line->coming.erase(line->coming.begin(), line->coming.begin() + static_cast<std::ptrdiff_t>(n));
        port.pollOnce();
    }
    port.pollOnce();
    for (const Bytes& w : line->written)
        if (!w.empty() && w[0] == 0x60) out.replies.push_back(w);
    return out;
}

bool takeOne(std::vector<Bytes>& from, const Bytes& item) {
    const auto it = std::find(from.begin(), from.end(), item);
    if (it == from.end()) return false;
    from.erase(it);
    return true;
}

void alignmentProperty(Fixture& f, const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const Bytes noise = in.bytes(in.u8());
    const std::size_t n = in.u8() % 12 + 1;
    std::vector<Bytes> frames;
    Bytes stream = noise;
    for (std::size_t i = 0; i < n; ++i) {
        frames.push_back(validFrame(in.u8(), i));
        stream.insert(stream.end(), frames.back().begin(), frames.back().end());
    }
    std::vector<std::size_t> pieces;
    for (std::size_t given = 0; given < stream.size() && !in.empty(); given += pieces.back()) pieces.push_back(in.u8() % 64 + 1);
    pieces.push_back(stream.size());

    Outcome all = runStream(f, stream, pieces);
    std::size_t alike = 0;
    for (const Bytes& frame : frames) {
        const Outcome alone = runStream(f, frame, {frame.size()});
        FUZZ_CHECK(alone.replies.size() == 1, "a valid frame alone got " + std::to_string(alone.replies.size()) + " replies");
        bool same = takeOne(all.replies, alone.replies[0]);
        for (const Bytes& c : alone.toCloud) same = takeOne(all.toCloud, c) && same;
        alike += same ? 1 : 0;
    }
    FUZZ_CHECK(alike + 1 >= n, std::to_string(alike) + " of " + std::to_string(n) + " frames behind " +
                                   std::to_string(noise.size()) + " bytes of noise answered as alone: " + toHex(stream));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    fuzz::keepLogsSmall();
    alignmentProperty(f, data, size);
    DataQueue records;
    AlarmQueue alarms;
    ManualClock clock(1700000000.25);
    auto line = std::make_shared<LineState>();
    std::vector<Bytes> toCloud;
    std::vector<std::string> configAsked;

    CloudSeams seams;
    seams.sendToCloud = [&](const Bytes& frame, std::optional<long long> rowId) {
        FUZZ_CHECK(!rowId, "a first send with a row id");
        toCloud.push_back(frame);
    };
    seams.getDownConfig = [&](const std::string& productId) -> std::optional<Bytes> {
        configAsked.push_back(productId);
        if (productId.size() % 3 == 0) return Bytes{0x01, 0x02, 0x03};
        return std::nullopt;
    };
    auto opener = [line](const std::string&, long long) -> std::unique_ptr<platform::SerialLine> {
        if (line->openFails) throw platform::SerialError("no such device");
        return std::make_unique<FakeLine>(line);
    };
    SerialPort port(f.config, records, alarms, f.dataLog, f.errorLog, "serialReader", seams, clock, opener);

    // The message ids of every request the line delivered, for the replies.
    std::vector<Bytes> sent;
    fuzz::Input in(data, size);
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        const std::uint8_t step = in.u8();
        bool pass = true;
        switch (step & 7) {
            case 0: case 1: case 2: case 3: {
                const Bytes chunk = in.bytes(in.u8() & 0x7F);
                line->waiting.insert(line->waiting.end(), chunk.begin(), chunk.end());
                sent.push_back(chunk);
                break;
            }
            case 4: break;
            case 5:
                clock.advance(in.u8() * 0.05);
                pass = false;
                break;
            case 6: line->failNext = true; break;
            case 7:
                switch (in.u8() % 3) {
                    case 0: line->openFails = !line->openFails; break;
                    case 1: line->failWrites = !line->failWrites; break;
                    default: clock.advance(31); break;
                }
                pass = false;
                break;
        }
        if (!pass) continue;
        const bool wasOpen = port.isOpen();
        const bool failing = line->failNext;
        port.pollOnce();
        if (wasOpen && failing) FUZZ_CHECK(!port.isOpen(), "a failed port stays open");
        if (port.isOpen()) FUZZ_CHECK(line->waiting.empty(), "a pass left bytes on the line");
        FUZZ_CHECK(port.bufferedBytes() <= 47, "holds " + std::to_string(port.bufferedBytes()) + " bytes");
    }

    Bytes all;
    for (const auto& c : sent) all.insert(all.end(), c.begin(), c.end());
    for (const Bytes& out : line->written) {
        if (out.empty() || out[0] != 0x60) continue;  // a downlink command
        FUZZ_CHECK(isReply(out), "malformed reply " + toHex(out));
        // The reply's message id and product id came from the line.
        bool found = false;
        for (std::size_t i = 0; i + 4 <= all.size() && !found; ++i)
            found = all[i] == frame::COAP_CON && all[i + 2] == out[2] && all[i + 3] == out[3];
        FUZZ_CHECK(found, "a reply to a request that never came: " + toHex(out));
    }
    while (auto r = records.tryTake()) {
        const Value* uri = r->find("uri");
        FUZZ_CHECK(uri && uri->isText() && r->has("product_id"), r->repr());
    }
    for (const Bytes& frame : toCloud) {
        FUZZ_CHECK(frame.size() >= 8 && frame[0] == frame::COAP_CON, "to the cloud: " + toHex(frame));
        if (frame[1] == frame::METHOD_POST) {
            // A real-time report: "05" as its resource, the time and the gateway's machex at the end.
            FUZZ_CHECK(frame[5] == '0' && frame[6] == '5', toHex(frame));
            FUZZ_CHECK(std::string(frame.end() - 12, frame.end()) == MACHEX, toHex(frame));
        } else {
            FUZZ_CHECK(frame[1] == frame::METHOD_PUT, "to the cloud: " + toHex(frame));
        }
    }
    return 0;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    fuzz::keepLogsSmall();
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

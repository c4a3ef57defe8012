#include "link/downlink.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "link/frame.h"

namespace tankgate {

namespace {

constexpr long long REPEAT_AFTER = 2;       // seconds, a light order is repeated once after this
constexpr long long SELF_CHECK_AFTER = 6;   // seconds, an unanswered self-check gives "4"

// The command's number; -1 for a value that is no whole number (such a command sends nothing).
long long commandValue(const Value& v) {
    if (v.isInt()) return v.asInt();
    if (v.isDouble() && std::floor(v.asDouble()) == v.asDouble() && std::abs(v.asDouble()) < 1e9)
        return static_cast<long long>(v.asDouble());
    return -1;
}

bool isLightOrder(const Record& command) {
    const Value* alarm = command.find("alarm");
    if (!alarm) return false;
    const long long v = commandValue(*alarm);
    return v == 0 || v == 1;
}

}  // namespace

DownlinkChannel::DownlinkChannel(AlarmQueue& alarmQueue, ConfigStore& config, const Clock& clock, Send send)
    : alarmQueue_(alarmQueue), config_(config), clock_(clock), send_(std::move(send)) {}

Bytes DownlinkChannel::commandFrame(std::uint16_t messageId, const char* resource,
                                    std::optional<std::uint8_t> value) {
    Bytes b{frame::COAP_CON, frame::METHOD_PUT};
    frame::appendU16(b, messageId);
    b.push_back(frame::URI_PATH_2);
    b.push_back(static_cast<std::uint8_t>(resource[0]));
    b.push_back(static_cast<std::uint8_t>(resource[1]));
    b.push_back(frame::PAYLOAD_MARKER);
    if (value) b.push_back(*value);
    return b;
}

long long DownlinkChannel::nowSeconds() const { return static_cast<long long>(std::floor(clock_.monotonic())); }

Record DownlinkChannel::timedOrder(int alarm, double now, double seconds) {
    return Record{{"alarm", alarm}, {EXPIRES, now + seconds}};
}

bool DownlinkChannel::expired(const Record& command) const {
    const Value* expires = command.find(EXPIRES);
    return expires && expires->isNumber() && !isLightOrder(command) && clock_.monotonic() > expires->asDouble();
}

std::optional<Record> DownlinkChannel::nextCommand() {
    while (std::optional<Record> command = alarmQueue_.tryTake()) waiting_.push_back(std::move(*command));
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [this](const Record& c) { return expired(c); }),
                   waiting_.end());
    if (waiting_.empty()) return std::nullopt;
    auto pick = std::find_if(waiting_.begin(), waiting_.end(), isLightOrder);
    if (pick == waiting_.end()) pick = waiting_.begin();
    Record command = std::move(*pick);
    waiting_.erase(pick);
    return command;
}

void DownlinkChannel::step() {
    if (std::optional<Record> command = nextCommand()) {
        const Value* alarm = command->find("alarm");
        if (!alarm) throw std::runtime_error("downlink command without alarm: " + command->repr());
        const std::uint16_t id = counter_;
        switch (commandValue(*alarm)) {
            case 1:
                send_(commandFrame(id, "o3", 0x01));
                on_ = id;
                off_.reset();
                break;
            case 0:
                send_(commandFrame(id, "o3", 0x00));
                off_ = id;
                on_.reset();
                break;
            case 2:
                send_(commandFrame(id, "o4", std::nullopt));
                manCheck_ = id;
                break;
            case 3:
                send_(commandFrame(id, "o5", 0x00));
                mode_ = id;
                break;
            case 4:
                send_(commandFrame(id, "o5", 0x01));
                mode_ = id;
                break;
            default:
                break;
        }
        counter_ = counter_ == 0xFFFF ? 1 : static_cast<std::uint16_t>(counter_ + 1);
        lastCommandTime_ = nowSeconds();
    }

    const long long elapsed = lastCommandTime_ ? nowSeconds() - *lastCommandTime_ : 0;
    if (elapsed > REPEAT_AFTER) {
        if (off_) {
            const std::uint16_t id = *off_;
            off_.reset();
            send_(commandFrame(id, "o3", 0x00));
        } else if (on_) {
            const std::uint16_t id = *on_;
            on_.reset();
            send_(commandFrame(id, "o3", 0x01));
        }
    }
    if (elapsed > SELF_CHECK_AFTER && manCheck_) {
        manCheck_.reset();
        config_.setAndWrite("DATA", "lora_check_result", "4");
    }
}

void DownlinkChannel::acknowledge(std::uint16_t messageId, std::uint8_t result) {
    if (manCheck_ == messageId) {
        manCheck_.reset();
        config_.setAndWrite("DATA", "lora_check_result", static_cast<long long>(result));
    } else if (off_ == messageId) {
        off_.reset();
    } else if (on_ == messageId) {
        on_.reset();
    } else if (mode_ == messageId) {
        mode_.reset();
        config_.setAndWrite("DATA", "mode", static_cast<long long>(result));
    }
}

}  // namespace tankgate

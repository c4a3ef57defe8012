// The downlink command channel: orders to the concentrator (alarm light, self-check, work/test
// mode) taken from alarm_queue, one after every pass of the serial reader, light orders before
// the others; the single repeat of a light order, the self-check time-out, and the results the
// concentrator acknowledges.
//
// Used only from the serial reader's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/record.h"

namespace tankgate {

class DownlinkChannel {
public:
    using Send = std::function<void(const Bytes&)>;

    DownlinkChannel(AlarmQueue& alarmQueue, ConfigStore& config, const Clock& clock, Send send);

    // One pass: at most one command (the oldest light order waiting, else the oldest other
    // command), then the repeat and the time-out. A command whose `expires` has passed is dropped
    // unsent (every such one waiting), never sent late.
    // Throws for a command without `alarm` (the command is lost, the counter stays) and for a
    // configuration write that fails.
    void step();

    // An acknowledgement 0x60 0x41 from the concentrator. Throws for a configuration write that
    // fails (the slot is already empty).
    void acknowledge(std::uint16_t messageId, std::uint8_t result);

    // An order of the console (2 self-check, 3 work mode, 4 test mode) that must reach the line
    // within `seconds` of `now` or not at all: the dialog that gave it waits only so long for the
    // answer, and an order sent after it gave up (the link was down, say) would change the
    // concentrator behind the operator's back. Light orders never expire. `now` is the monotonic
    // time of the clock the channel is given (Clock::system() in the program), so that a step of
    // the wall clock neither drops an order in time nor sends one late.
    static Record timedOrder(int alarm, double now, double seconds);
    static constexpr const char* EXPIRES = "expires";  // monotonic seconds

    // The message id the next command will carry.
    std::uint16_t nextMessageId() const { return counter_; }

    // The 8- or 9-byte PUT frame of resource `resource` ("o3", "o4", "o5").
    static Bytes commandFrame(std::uint16_t messageId, const char* resource,
                              std::optional<std::uint8_t> value);

private:
    // Whole seconds of the monotonic clock: the repeat and the self-check's time-out.
    long long nowSeconds() const;
    std::optional<Record> nextCommand();
    bool expired(const Record& command) const;

    AlarmQueue& alarmQueue_;
    ConfigStore& config_;
    const Clock& clock_;
    Send send_;

    std::deque<Record> waiting_;  // taken from the queue, not yet sent
    std::uint16_t counter_ = 1;
    std::optional<std::uint16_t> off_, on_, manCheck_, mode_;
    std::optional<long long> lastCommandTime_;
};

}  // namespace tankgate

// The cloud link's senders: a fixed set of threads, each with a UDP socket, that run the uplink
// exchanges. How many run at once is the window (cloud/send_window.h): it grows while the cloud
// answers and shrinks when answers stop or too many datagrams are lost, bounded by
// [CLOUD] max_in_flight. Live frames (forwarded reports, "i0" results, restart notices) go before
// the re-sends of stored frames (three of every four places while both wait). A live frame that finds the waiting line full, or comes after the
// stop, is kept in rowdata_send at once, so no frame handed to the pool is lost. A sender whose
// wait ended without its frame's acknowledgement closes its socket and takes a new one, so a late
// acknowledgement can never pass for a later frame's (message ids repeat). The failures of a link
// in trouble are told per episode (cloud/outage_log.h), not per frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cloud/outage_log.h"
#include "cloud/send_window.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "storage/db_util.h"

namespace tankgate {

class OutboxBatch;

class SenderPool {
public:
    struct Limits {
        // The window's bound: frames in flight at most, one thread and socket each; 0:
        // [CLOUD] max_in_flight.
        int senders = 0;
        // Live frames that may wait while every sender is busy; past it a frame is kept for the
        // re-send.
        std::size_t liveWaiting = 16;
        // The longest wait for an acknowledgement (the window shortens it from the round trips
        // it measures).
        std::chrono::milliseconds replyWait{2000};
        // The clock of the outage log's periods; none: the system's.
        const Clock* clock = nullptr;
        // Where acknowledged outbox rows are settled; none: one statement each, at once.
        OutboxBatch* outbox = nullptr;
    };

    // [CLOUD] max_in_flight: kDefaultInFlight when missing; ConfigError for a value that is no
    // whole number from 1 to kMostInFlight.
    static int maxInFlight(const ConfigStore& config);

    // One frame to send. `done` is called once with the outcome (true: acknowledged and
    // handled), on a sender thread, or on the caller's thread when the frame never went out.
    struct Job {
        Bytes frame;
        std::optional<long long> rowId;  // the rowdata_send row of a stored frame
        std::function<void(bool answered)> done;
    };

    // The log, the store and the database access must outlive the pool.
    SenderPool(ErrorLog& log, ConfigStore& config, const DBUtil& db, Limits limits);
    // Stops (see stop).
    ~SenderPool();
    SenderPool(const SenderPool&) = delete;
    SenderPool& operator=(const SenderPool&) = delete;

    // Queues a live frame ahead of every stored one; returns at once. With the waiting line full
    // or the pool stopped, the frame is recorded as not sent on the caller's thread (one
    // error-log line per episode of a full line).
    void sendLive(Job job);
    // Queues the re-send of a stored frame; false (and nothing queued) once the pool has stopped.
    bool sendStored(Job job);

    // Takes no more frames; live frames still waiting are kept in rowdata_send, stored frames
    // still waiting stay where they are (their rows); the exchanges in flight finish (at most
    // one reply wait) and record their outcome; then every sender thread is joined. Idempotent.
    void stop();

    // Exchanges running now, and the most seen at once.
    int busy() const;
    int mostBusy() const;
    // Frames the window lets be in flight now.
    int allowed() const;
    // The limits, with the window's bound as taken from the setting.
    const Limits& limits() const { return limits_; }
    // Ends an episode of the outage log once it has been quiet (see OutageLog::tick).
    void tick(bool draining) { outages_.tick(draining); }
    bool inTrouble() const { return outages_.open(); }

private:
    void senderLoop();
    void keep(Job& job) const;
    // Frames that may still wait while the window is full.
    bool roomLocked() const;

    ErrorLog& log_;
    ConfigStore& config_;
    const DBUtil& db_;
    const Limits limits_;
    OutageLog outages_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> live_, stored_;
    bool stopping_ = false;
    SendWindow window_;
    static constexpr int kLivePerStored = 3;
    int liveInRow_ = 0;  // live frames taken since the last stored one
    std::vector<std::thread> threads_;
    std::mutex stopM_;  // one stop at a time
};

}  // namespace tankgate

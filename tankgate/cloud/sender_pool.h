// The cloud link's senders: a fixed set of threads, each with a UDP socket it keeps, that run the
// uplink exchanges. Live frames (forwarded reports, "i0" results, restart notices) go before the
// re-sends of stored frames. A live frame that finds the waiting line full, or comes after the
// stop, is kept in rowdata_send at once, so no frame handed to the pool is lost.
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

#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "storage/db_util.h"

namespace tankgate {

class SenderPool {
public:
    struct Limits {
        // Exchanges at once (threads and sockets of the pool).
        int senders = 16;
        // Live frames that may wait while every sender is busy; past it a frame is kept for the
        // re-send.
        std::size_t liveWaiting = 64;
        // The wait for each acknowledgement.
        std::chrono::milliseconds replyWait{2000};
    };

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
    const Limits& limits() const { return limits_; }

private:
    void senderLoop();
    void keep(Job& job) const;

    ErrorLog& log_;
    ConfigStore& config_;
    const DBUtil& db_;
    const Limits limits_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> live_, stored_;
    bool stopping_ = false;
    bool lineFull_ = false;  // an episode of a full waiting line has been logged
    int busy_ = 0, mostBusy_ = 0;
    std::vector<std::thread> threads_;
    std::mutex stopM_;  // one stop at a time
};

}  // namespace tankgate

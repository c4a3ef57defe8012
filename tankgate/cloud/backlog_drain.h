// The re-send of uplink frames that never reached the cloud (the rows of rowdata_send).
//
// The backlog is re-sent in rounds, newest frame first. A round sends every stored frame at most
// once; it starts with a few frames and goes on only once the cloud has answered one of them, so a
// silent cloud gets those few and nothing more. While the cloud answers, one round follows the
// next without a pause, at a bounded rate and with a bounded number of frames in flight, leaving
// room for live traffic; after a round in which nothing was answered (or nothing was left to
// send) the next one waits for the idle period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "storage/db_util.h"

namespace tankgate {

class BacklogDrain {
public:
    struct Limits {
        // Seconds from a round in which nothing was answered to the next round.
        double idlePeriod = 300;
        // Frames a round sends before the cloud has answered one.
        int probeFrames = 5;
        // Unanswered frames in a row that end a round (the cloud has gone away again).
        int missesToEnd = 5;
        // Frames in flight at once (each a sender thread of the round).
        int inFlight = 16;
        // Least time between two frames sent: 50 ms is at most 20 frames a second.
        std::chrono::milliseconds spacing{50};
    };

    struct RoundResult {
        int sent = 0;
        int answered = 0;
    };

    // The log, the store and the database access must outlive the drain.
    BacklogDrain(ErrorLog& log, ConfigStore& config, const DBUtil& db);
    BacklogDrain(ErrorLog& log, ConfigStore& config, const DBUtil& db, Limits limits);
    // Ends a running round: no frame is started any more, frames in flight finish (at most the
    // reply wait of one exchange).
    ~BacklogDrain();
    BacklogDrain(const BacklogDrain&) = delete;
    BacklogDrain& operator=(const BacklogDrain&) = delete;

    // Called on every pass of the worker with its clock's time (Unix seconds). The first call
    // starts the idle period; a round that is due starts on a thread of its own, and this returns
    // at once.
    void poll(double now);

    // True while a round runs.
    bool busy() const;
    // The outcome of the last finished round, and the number of finished rounds.
    RoundResult lastRound() const;
    int rounds() const;

private:
    void round();
    void sender();
    // The next stored frame below the round's cursor (newest first), or none at the end. Called
    // with m_ held.
    std::optional<std::pair<long long, Bytes>> nextFrameLocked();

    ErrorLog& log_;
    ConfigStore& config_;
    const DBUtil& db_;
    const Limits limits_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread round_;
    bool running_ = false;   // a round thread is working
    bool stopping_ = false;  // the drain is being destroyed
    std::optional<double> nextRound_;  // time the next round is due; none before the first poll
    bool accounted_ = true;            // the last finished round has been turned into nextRound_
    RoundResult last_;
    int rounds_ = 0;

    // The running round.
    long long cursor_ = 0;  // frames below this id are still to be sent
    std::deque<std::pair<long long, Bytes>> batch_;
    bool exhausted_ = false;
    int launched_ = 0, answered_ = 0, inFlight_ = 0, misses_ = 0;
    std::chrono::steady_clock::time_point nextSend_;
};

}  // namespace tankgate

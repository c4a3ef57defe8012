// The re-send of uplink frames that never reached the cloud (the rows of rowdata_send).
//
// The backlog is re-sent in rounds, newest frame first, on the cloud link's senders. A round sends
// every stored frame at most once; it starts with a few frames and goes on only once the cloud has
// answered one of them, so a silent cloud gets those few and nothing more. While the cloud
// answers, one round follows the next without a pause, with at most a window of frames in flight
// (the senders take live frames first, so live traffic keeps its room, and their window decides
// how many go out at once); after a round in which nothing was answered (or nothing was left to
// send) the next one waits for the idle period, or until a live frame is answered again after the
// cloud was silent. Periods run on the monotonic clock: a step of the wall clock neither delays
// nor brings forward a round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cloud/sender_pool.h"
#include "core/clock.h"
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
        // Stored frames handed to the senders at once; 0: the bound of the senders' window.
        int inFlight = 0;
        // The clock of the idle period; none: the system's.
        const Clock* clock = nullptr;
    };

    struct RoundResult {
        int sent = 0;
        int answered = 0;
    };

    // The log, the database access and the senders must outlive the drain.
    BacklogDrain(ErrorLog& log, const DBUtil& db, SenderPool& senders);
    BacklogDrain(ErrorLog& log, const DBUtil& db, SenderPool& senders, Limits limits);
    // Stops (see stop).
    ~BacklogDrain();
    BacklogDrain(const BacklogDrain&) = delete;
    BacklogDrain& operator=(const BacklogDrain&) = delete;

    // Called on every pass of the worker. The first call starts the idle period (on the monotonic
    // clock); a round that is due starts on a thread of its own, and this returns at once. It also
    // lets the senders' outage log end a quiet episode.
    void poll();
    // The same, for the worker's seam, which passes its wall-clock time: not used, so that a
    // step of the wall clock cannot move a round.
    void poll(double /*wallClock*/) { poll(); }
    // The outcome of a live frame. The first one answered after the cloud was silent (or after the
    // start, when a backlog of an earlier run may wait) starts a round at once, unless one runs.
    void liveOutcome(bool answered);
    // Ends a running round: no frame is started any more, frames in flight finish (at most the
    // reply wait of one exchange); no round starts after it. Idempotent.
    void stop();

    // True while a round runs.
    bool busy() const;
    // The outcome of the last finished round, and the number of finished rounds.
    RoundResult lastRound() const;
    int rounds() const;

private:
    int missesToEnd() const;
    // Starts a round thread (m_ held); false when none could be started.
    bool startRoundLocked();
    void round();
    // The next stored frame below the round's cursor (newest first), or none at the end. Called
    // with m_ held.
    std::optional<std::pair<long long, Bytes>> nextFrameLocked();

    ErrorLog& log_;
    const DBUtil& db_;
    SenderPool& senders_;
    const Limits limits_;
    const Clock& clock_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread round_;
    bool running_ = false;   // a round thread is working
    bool stopping_ = false;  // the drain is being destroyed
    std::optional<double> nextRound_;  // monotonic time the next round is due; none before the first poll
    bool accounted_ = true;            // the last finished round has been turned into nextRound_
    bool cloudSilent_ = true;          // no frame answered since the start or since the last miss
    RoundResult last_;
    int rounds_ = 0;

    // The running round.
    long long cursor_ = 0;  // frames below this id are still to be sent
    std::deque<std::pair<long long, Bytes>> batch_;
    bool exhausted_ = false;
    int launched_ = 0, answered_ = 0, inFlight_ = 0, misses_ = 0;
};

}  // namespace tankgate

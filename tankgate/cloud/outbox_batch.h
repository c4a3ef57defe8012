// The settling of the cloud outbox's rows, gathered: an acknowledged frame's row goes and an
// unanswered live frame's row becomes a stored frame ('N'), both written a batch at a time from a
// thread of their own (every 100 ms, and once more at the stop), so that a busy line costs two
// statements a tenth of a second, not one transaction per frame on the senders' and the worker's
// threads. Until its batch is written a row stays as it was: a crash then sends an acknowledged
// frame once more (at least once, never zero times) and the next start releases rows in flight.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error_log.h"
#include "storage/db_util.h"

namespace tankgate {

class OutboxBatch {
public:
    OutboxBatch(const DBUtil& db, ErrorLog& log);
    ~OutboxBatch();
    OutboxBatch(const OutboxBatch&) = delete;
    OutboxBatch& operator=(const OutboxBatch&) = delete;

    // The row's frame was acknowledged: the row goes.
    void acknowledged(long long rowId);
    // The row's live frame found no acknowledgement (or no sender): it waits for the re-send.
    void released(long long rowId);
    // Writes what is gathered (once) and ends the thread; later rows are written at once.
    void stop();

private:
    void loop();
    // Writes the gathered rows; what the database did not take is kept for the next time.
    void flush(std::unique_lock<std::mutex>& lock);

    const DBUtil& db_;
    ErrorLog& log_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<long long> acknowledged_, released_;
    bool stopping_ = false;
    bool failing_ = false;  // a failure has been logged; the next success ends the episode
    std::thread thread_;
};

}  // namespace tankgate

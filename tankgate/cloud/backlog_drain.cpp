#include "cloud/backlog_drain.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "storage/db_sql_handle.h"

namespace tankgate {

namespace {
// Stored frames read from the table at a time.
constexpr long long kBatchRows = 64;
}  // namespace

BacklogDrain::BacklogDrain(ErrorLog& log, const DBUtil& db, SenderPool& senders)
    : BacklogDrain(log, db, senders, Limits{}) {}

BacklogDrain::BacklogDrain(ErrorLog& log, const DBUtil& db, SenderPool& senders, Limits limits)
    : log_(log), db_(db), senders_(senders), limits_(limits), clock_(limits.clock ? *limits.clock : Clock::system()) {}

BacklogDrain::~BacklogDrain() { stop(); }

void BacklogDrain::stop() {
    std::thread round;
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
        round.swap(round_);
    }
    cv_.notify_all();
    if (round.joinable()) round.join();
}

void BacklogDrain::poll() {
    const double now = clock_.monotonic();
    std::lock_guard<std::mutex> lock(m_);
    senders_.tick(running_);
    if (!nextRound_) {
        nextRound_ = now + limits_.idlePeriod;
        return;
    }
    if (running_ || stopping_) return;
    if (!accounted_) {
        accounted_ = true;
        nextRound_ = last_.answered > 0 ? now : now + limits_.idlePeriod;
    }
    if (now < *nextRound_) return;
    if (!startRoundLocked()) nextRound_ = now + limits_.idlePeriod;
}

void BacklogDrain::liveOutcome(bool answered) {
    std::lock_guard<std::mutex> lock(m_);
    if (!answered) {
        cloudSilent_ = true;
        return;
    }
    if (!cloudSilent_) return;
    cloudSilent_ = false;
    if (running_ || stopping_) return;
    // The cloud is back: the backlog goes out now, not at the end of the idle period.
    accounted_ = true;
    startRoundLocked();
}

bool BacklogDrain::startRoundLocked() {
    if (round_.joinable()) round_.join();  // finished: it only has to return
    cursor_ = std::numeric_limits<long long>::max();
    batch_.clear();
    exhausted_ = false;
    launched_ = answered_ = inFlight_ = misses_ = 0;
    running_ = true;
    try {
        round_ = std::thread(&BacklogDrain::round, this);
        return true;
    } catch (const std::exception& e) {
        running_ = false;
        log_.errorLog(e);
        return false;
    }
}

int BacklogDrain::missesToEnd() const {
    // A loss here and there is a lossy link, not a cloud gone away: a round ends on a run of
    // misses as long as the senders' window at least.
    return std::max(limits_.missesToEnd, senders_.allowed());
}

bool BacklogDrain::busy() const {
    std::lock_guard<std::mutex> lock(m_);
    return running_;
}

BacklogDrain::RoundResult BacklogDrain::lastRound() const {
    std::lock_guard<std::mutex> lock(m_);
    return last_;
}

int BacklogDrain::rounds() const {
    std::lock_guard<std::mutex> lock(m_);
    return rounds_;
}

void BacklogDrain::round() {
    std::unique_lock<std::mutex> lock(m_);
    const int window = std::max(1, limits_.inFlight > 0 ? limits_.inFlight : senders_.limits().senders);
    for (;;) {
        // Wait until this round may send another frame, or is over.
        bool over = false;
        for (;;) {
            if (stopping_ || exhausted_ || misses_ >= missesToEnd()) {
                over = true;
                break;
            }
            const bool mayGoOn = answered_ > 0 || launched_ < limits_.probeFrames;
            if (mayGoOn && inFlight_ < window) break;
            if (!mayGoOn && inFlight_ == 0) {  // the first frames all went unanswered
                over = true;
                break;
            }
            cv_.wait(lock);
        }
        if (over) break;
        auto frame = nextFrameLocked();
        if (!frame) {
            exhausted_ = true;
            break;
        }
        ++launched_;
        ++inFlight_;
        lock.unlock();
        // The exchange records its outcome: an answered frame's row is removed, an unanswered
        // one stays for a later round.
        const bool queued = senders_.sendStored({std::move(frame->second), frame->first, [this](bool answered) {
                                                     std::lock_guard<std::mutex> l(m_);
                                                     --inFlight_;
                                                     if (answered) {
                                                         ++answered_;
                                                         misses_ = 0;
                                                     } else {
                                                         ++misses_;
                                                     }
                                                     cv_.notify_all();
                                                 }});
        lock.lock();
        if (!queued) {
            --inFlight_;
            --launched_;
            break;
        }
    }
    cv_.wait(lock, [this] { return inFlight_ == 0; });
    last_ = {launched_, answered_};
    ++rounds_;
    // The senders' outage log counts the re-sends: no line per round.
    if (launched_ > 0 && answered_ == 0) cloudSilent_ = true;
    if (misses_ >= missesToEnd()) cloudSilent_ = true;
    accounted_ = false;
    running_ = false;
}

std::optional<std::pair<long long, Bytes>> BacklogDrain::nextFrameLocked() {
    while (batch_.empty()) {
        auto rows = DBSqlHandle(db_).storedFramesBelow(cursor_, kBatchRows);
        if (!rows || rows->empty()) return std::nullopt;  // a failed query is logged by DBUtil
        for (const Record& row : *rows) {
            const long long id = row.get("id").asInt();
            cursor_ = std::min(cursor_, id);
            const Value& content = row.get("content");
            auto frame = content.isText() ? fromHex(content.asText()) : std::nullopt;
            if (!frame) {
                log_.errorLog("rowdata_send row " + std::to_string(id) +
                              " does not hold a frame in hexadecimal: " + content.repr());
                continue;
            }
            batch_.emplace_back(id, std::move(*frame));
        }
    }
    auto next = std::move(batch_.front());
    batch_.pop_front();
    return next;
}

}  // namespace tankgate

#include "cloud/backlog_drain.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "cloud/send_coap_data_thread.h"

namespace tankgate {

namespace {
// Stored frames read from the table at a time.
constexpr long long kBatchRows = 64;
}  // namespace

BacklogDrain::BacklogDrain(ErrorLog& log, ConfigStore& config, const DBUtil& db)
    : BacklogDrain(log, config, db, Limits{}) {}

BacklogDrain::BacklogDrain(ErrorLog& log, ConfigStore& config, const DBUtil& db, Limits limits)
    : log_(log), config_(config), db_(db), limits_(limits) {}

BacklogDrain::~BacklogDrain() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (round_.joinable()) round_.join();
}

void BacklogDrain::poll(double now) {
    std::lock_guard<std::mutex> lock(m_);
    if (!nextRound_) {
        nextRound_ = now + limits_.idlePeriod;
        return;
    }
    if (running_ || stopping_) return;
    if (round_.joinable()) round_.join();  // finished: it only has to return
    if (!accounted_) {
        accounted_ = true;
        nextRound_ = last_.answered > 0 ? now : now + limits_.idlePeriod;
    }
    if (now < *nextRound_) return;

    cursor_ = std::numeric_limits<long long>::max();
    batch_.clear();
    exhausted_ = false;
    launched_ = answered_ = inFlight_ = misses_ = 0;
    nextSend_ = std::chrono::steady_clock::now();
    running_ = true;
    try {
        round_ = std::thread(&BacklogDrain::round, this);
    } catch (const std::exception& e) {
        running_ = false;
        nextRound_ = now + limits_.idlePeriod;
        log_.errorLog(e);
    }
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
    std::vector<std::thread> senders;
    for (int i = 0; i < std::max(1, limits_.inFlight); ++i) {
        try {
            senders.emplace_back(&BacklogDrain::sender, this);
        } catch (const std::exception& e) {
            log_.errorLog(e);  // fewer frames in flight
            break;
        }
    }
    for (std::thread& t : senders) t.join();

    std::lock_guard<std::mutex> lock(m_);
    last_ = {launched_, answered_};
    ++rounds_;
    if (launched_ > 0)
        log_.infoLog("re-send of stored frames: " + std::to_string(launched_) + " sent, " +
                     std::to_string(answered_) + " answered");
    accounted_ = false;
    running_ = false;
}

void BacklogDrain::sender() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        // Wait until this round may send another frame, or is over.
        for (;;) {
            if (stopping_ || exhausted_ || misses_ >= limits_.missesToEnd) return;
            if (answered_ > 0 || launched_ < limits_.probeFrames) break;
            if (inFlight_ == 0) return;  // the first frames all went unanswered
            cv_.wait(lock);
        }
        auto frame = nextFrameLocked();
        if (!frame) {
            exhausted_ = true;
            cv_.notify_all();
            return;
        }
        ++launched_;
        ++inFlight_;
        const auto slot = std::max(std::chrono::steady_clock::now(), nextSend_);
        nextSend_ = slot + limits_.spacing;
        if (cv_.wait_until(lock, slot, [this] { return stopping_; })) {
            --inFlight_;
            cv_.notify_all();
            return;
        }
        lock.unlock();
        bool answered = false;
        try {
            // The exchange records its outcome: an answered frame's row is removed, an unanswered
            // one stays for a later round.
            answered = SendCoapDataThread(std::move(frame->second), log_, config_, db_, frame->first).run();
        } catch (const std::exception& e) {
            log_.errorLog(e);
        }
        lock.lock();
        --inFlight_;
        if (answered) {
            ++answered_;
            misses_ = 0;
        } else {
            ++misses_;
        }
        cv_.notify_all();
    }
}

std::optional<std::pair<long long, Bytes>> BacklogDrain::nextFrameLocked() {
    while (batch_.empty()) {
        auto rows = db_.executeQuery("SELECT id, content FROM rowdata_send WHERE id < ? ORDER BY id DESC LIMIT ?",
                                     {Value(cursor_), Value(kBatchRows)});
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

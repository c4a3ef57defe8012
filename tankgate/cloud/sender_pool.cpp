#include "cloud/sender_pool.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "cloud/cloud_exchange.h"
#include <stdexcept>

namespace tankgate {

namespace {
void report(const SenderPool::Job& job, bool answered, ErrorLog& log) {
    if (!job.done) return;
    try {
        job.done(answered);
    } catch (const std::exception& e) {
        log.errorLog(e);
    }
}
}  // namespace

SenderPool::SenderPool(ErrorLog& log, ConfigStore& config, const DBUtil& db, Limits limits)
    : log_(log), config_(config), db_(db), limits_(limits) {
    const int n = std::max(1, limits_.senders);
    threads_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        try {
            threads_.emplace_back(&SenderPool::senderLoop, this);
        } catch (const std::exception& e) {
            log_.errorLog(e);  // fewer senders
            break;
        }
    }
    if (threads_.empty()) throw std::runtime_error("the cloud link could not start a single sender thread");
}

SenderPool::~SenderPool() { stop(); }

void SenderPool::sendLive(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Taken while every frame can have a sender or a place in the waiting line.
        if (!stopping_ && static_cast<std::size_t>(busy_) + live_.size() < threads_.size() + limits_.liveWaiting) {
            // The episode ends with a frame that finds a sender free.
            if (static_cast<std::size_t>(busy_) + live_.size() < threads_.size()) lineFull_ = false;
            live_.push_back(std::move(job));
            cv_.notify_one();
            return;
        }
        if (!stopping_ && !lineFull_) {
            lineFull_ = true;
            log_.errorLog("all " + std::to_string(threads_.size()) + " cloud senders are busy and " +
                          std::to_string(limits_.liveWaiting) +
                          " frames wait: further frames are kept in rowdata_send for the re-send");
        }
    }
    keep(job);
}

bool SenderPool::sendStored(Job job) {
    std::lock_guard<std::mutex> lock(m_);
    if (stopping_) return false;
    stored_.push_back(std::move(job));
    cv_.notify_one();
    return true;
}

void SenderPool::keep(Job& job) const {
    CloudExchange(job.frame, log_, config_, db_, job.rowId).keepForRetry();
    report(job, false, log_);
}

void SenderPool::stop() {
    std::lock_guard<std::mutex> stopLock(stopM_);
    std::deque<Job> live, stored;
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
        live.swap(live_);
        stored.swap(stored_);
    }
    cv_.notify_all();
    for (Job& job : live) keep(job);
    for (Job& job : stored) report(job, false, log_);  // its row stays for the next round
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

int SenderPool::busy() const {
    std::lock_guard<std::mutex> lock(m_);
    return busy_;
}

int SenderPool::mostBusy() const {
    std::lock_guard<std::mutex> lock(m_);
    return mostBusy_;
}

void SenderPool::senderLoop() {
    std::unique_ptr<UdpSocket> socket;
    try {
        socket = std::make_unique<UdpSocket>();
    } catch (const std::exception& e) {
        log_.errorLog(e);  // each exchange of this sender tries a socket of its own
    }
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !live_.empty() || !stored_.empty(); });
        if (live_.empty() && stored_.empty()) return;  // stopping, nothing left
        std::deque<Job>& from = live_.empty() ? stored_ : live_;
        Job job = std::move(from.front());
        from.pop_front();
        mostBusy_ = std::max(mostBusy_, ++busy_);
        lock.unlock();
        bool answered = false;
        try {
            answered = CloudExchange(job.frame, log_, config_, db_, job.rowId)
                           .replyWait(limits_.replyWait)
                           .run(socket.get());
        } catch (const std::exception& e) {
            log_.errorLog(e);
        }
        report(job, answered, log_);
        lock.lock();
        --busy_;
    }
}

}  // namespace tankgate

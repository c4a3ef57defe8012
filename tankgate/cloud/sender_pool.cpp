#include "cloud/sender_pool.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "cloud/cloud_exchange.h"
#include "core/settings.h"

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

SenderPool::Limits resolved(SenderPool::Limits limits, const ConfigStore& config) {
    if (limits.senders <= 0) limits.senders = SenderPool::maxInFlight(config);
    if (!limits.clock) limits.clock = &Clock::system();
    return limits;
}
}  // namespace

int SenderPool::maxInFlight(const ConfigStore& config) {
    const long long most = config.getIntOr("CLOUD", "max_in_flight", settings::CLOUD_IN_FLIGHT);
    if (most < 1 || most > settings::CLOUD_IN_FLIGHT_MAX)
        throw ConfigError("[CLOUD] max_in_flight must be a whole number of frames from 1 to " +
                          std::to_string(settings::CLOUD_IN_FLIGHT_MAX) + ": " + std::to_string(most));
    return static_cast<int>(most);
}

SenderPool::SenderPool(ErrorLog& log, ConfigStore& config, const DBUtil& db, Limits limits)
    : log_(log),
      config_(config),
      db_(db),
      limits_(resolved(limits, config)),
      outages_(log, *limits_.clock),
      window_(limits_.senders, limits_.replyWait) {
    const int n = limits_.senders;
    threads_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        try {
            threads_.emplace_back(&SenderPool::senderLoop, this);
        } catch (const std::exception& e) {
            log_.errorLog(e);  // fewer senders: the window never finds more than these
            break;
        }
    }
    if (threads_.empty()) throw std::runtime_error("the cloud link could not start a single sender thread");
}

SenderPool::~SenderPool() { stop(); }

bool SenderPool::roomLocked() const {
    const std::size_t senders = std::min<std::size_t>(static_cast<std::size_t>(window_.allowed()), threads_.size());
    // In an outage nothing waits: a frame finds the probe's place free or is kept at once, and
    // the re-send after the outage takes it, newest first, without a queue of stale frames
    // before it.
    const std::size_t waiting = window_.outage() ? 0 : limits_.liveWaiting;
    return static_cast<std::size_t>(window_.inFlight()) + live_.size() < senders + waiting;
}

void SenderPool::sendLive(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Taken while every frame can have a place in the window or in the waiting line.
        if (!stopping_ && roomLocked()) {
            live_.push_back(std::move(job));
            cv_.notify_one();
            return;
        }
        if (!stopping_)
            outages_.keptAtOnce("all " + std::to_string(window_.allowed()) +
                                " cloud senders are busy (the window now, of " + std::to_string(limits_.senders) +
                                " at most) and " + std::to_string(limits_.liveWaiting) +
                                " frames wait: further frames are kept in rowdata_send for the re-send");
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
    outages_.finish();
}

int SenderPool::busy() const {
    std::lock_guard<std::mutex> lock(m_);
    return window_.inFlight();
}

int SenderPool::mostBusy() const {
    std::lock_guard<std::mutex> lock(m_);
    return window_.mostInFlight();
}

int SenderPool::allowed() const {
    std::lock_guard<std::mutex> lock(m_);
    return window_.allowed();
}

void SenderPool::senderLoop() {
    std::unique_ptr<UdpSocket> socket;
    const auto freshSocket = [&] {
        // The new socket is made before the old one is closed, so it cannot get the old one's port.
        try {
            auto fresh = std::make_unique<UdpSocket>();
            socket = std::move(fresh);
        } catch (const std::exception&) {
            socket.reset();  // the exchange tries a socket of its own and reports the failure
        }
    };
    freshSocket();
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || ((!live_.empty() || !stored_.empty()) && window_.hasRoom()); });
        if (live_.empty() && stored_.empty()) return;  // stopping, nothing left
        if (!window_.hasRoom()) continue;
        // Live frames first; while both wait, every fourth place goes to a stored frame, so that
        // the re-send after an outage starts while the window is still small.
        const bool storedTurn = live_.empty() || (!stored_.empty() && liveInRow_ >= kLivePerStored);
        liveInRow_ = storedTurn ? 0 : liveInRow_ + 1;
        std::deque<Job>& from = storedTurn ? stored_ : live_;
        Job job = std::move(from.front());
        from.pop_front();
        const SendWindow::Ticket ticket = window_.open();
        const std::chrono::milliseconds wait = window_.replyWait();
        lock.unlock();
        CloudExchange::Result result;
        try {
            result = CloudExchange(job.frame, log_, config_, db_, job.rowId)
                         .replyWait(wait)
                         .settleInto(limits_.outbox)
                         .attempt(socket.get());
        } catch (const std::exception& e) {
            log_.errorLog(e);
        }
        // A re-send is a frame of the stored queue; a live frame may carry its outbox row too.
        outages_.outcome(result, job.frame, storedTurn, wait.count());
        // A wait that ended without this frame's acknowledgement may still see it arrive later, on
        // this socket, with a message id that a later frame can share: the socket goes.
        if (!result.acknowledged()) freshSocket();
        report(job, result.sent(), log_);
        lock.lock();
        // A server error is the cloud saying it cannot take more now: a loss to the window.
        if (result.acknowledged() && result.outcome != CloudExchange::Outcome::ServerError)
            window_.answered(ticket, result.rttSeconds);
        else
            window_.unanswered(ticket);
        cv_.notify_all();
    }
}

}  // namespace tankgate

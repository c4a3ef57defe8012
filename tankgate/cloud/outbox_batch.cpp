#include "cloud/outbox_batch.h"

#include <chrono>

#include "storage/db_sql_handle.h"

namespace tankgate {

OutboxBatch::OutboxBatch(const DBUtil& db, ErrorLog& log) : db_(db), log_(log) {
    thread_ = std::thread([this] { loop(); });
}

OutboxBatch::~OutboxBatch() { stop(); }

void OutboxBatch::acknowledged(long long rowId) {
    std::unique_lock<std::mutex> lock(m_);
    acknowledged_.push_back(rowId);
    if (stopping_) flush(lock);
}

void OutboxBatch::released(long long rowId) {
    std::unique_lock<std::mutex> lock(m_);
    released_.push_back(rowId);
    if (stopping_) flush(lock);
}

void OutboxBatch::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) return;
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::unique_lock<std::mutex> lock(m_);
    flush(lock);
}

void OutboxBatch::loop() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stopping_) {
        cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
        if (!stopping_) flush(lock);
    }
}

void OutboxBatch::flush(std::unique_lock<std::mutex>& lock) {
    if (acknowledged_.empty() && released_.empty()) return;
    std::vector<long long> acknowledged, released;
    acknowledged.swap(acknowledged_);
    released.swap(released_);
    lock.unlock();
    const auto kept = DBSqlHandle(db_).settleOutbox(acknowledged, released);
    lock.lock();
    if (kept.error.empty()) {
        if (failing_) log_.infoLog("the cloud outbox's rows are settled again");
        failing_ = false;
        return;
    }
    // Kept for the next time, in front of what came meanwhile.
    acknowledged_.insert(acknowledged_.begin(), kept.acknowledged.begin(), kept.acknowledged.end());
    released_.insert(released_.begin(), kept.released.begin(), kept.released.end());
    if (!failing_) {
        failing_ = true;
        log_.errorLog("the cloud outbox's rows cannot be settled (" + kept.error +
                      "): tried again every 100 ms; until then acknowledged frames may be sent again");
    }
}

}  // namespace tankgate

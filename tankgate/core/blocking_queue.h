// Thread-safe first-in first-out queue: the hand-over between the gateway's threads. `put` always
// adds; `offer` adds only below the capacity (unbounded unless set), for a producer that has
// somewhere else to keep what does not fit.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "core/record.h"

namespace tankgate {

template <typename T>
class BlockingQueue {
public:
    void put(T item) {
        {
            std::lock_guard<std::mutex> lock(m_);
            items_.push_back(std::move(item));
        }
        cv_.notify_one();
    }

    // Adds the item when fewer than the capacity wait; otherwise false and `item` is left as it was.
    bool offer(T& item) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (items_.size() >= capacity_) return false;
            items_.push_back(std::move(item));
        }
        cv_.notify_one();
        return true;
    }
    void setCapacity(std::size_t capacity) {
        std::lock_guard<std::mutex> lock(m_);
        capacity_ = capacity;
    }

    // Waits up to `timeout` for an item; none when the time ran out.
    template <typename Rep, typename Period>
    std::optional<T> take(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::mutex> lock(m_);
        if (!cv_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
        return popLocked();
    }

    // Returns at once: the oldest item, or none when the queue is empty.
    std::optional<T> tryTake() {
        std::lock_guard<std::mutex> lock(m_);
        if (items_.empty()) return std::nullopt;
        return popLocked();
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_);
        return items_.size();
    }
    bool empty() const { return size() == 0; }

private:
    T popLocked() {
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> items_;
    std::size_t capacity_ = static_cast<std::size_t>(-1);
};

// data_queue: parameter and real-time records from the serial reader to the worker.
using DataQueue = BlockingQueue<Record>;
// The bound the gateway gives data_queue; what is past it waits in the reading journal.
inline constexpr std::size_t kDataQueueBound = 10000;
// alarm_queue: downlink commands ({alarm: n}) to the serial reader.
using AlarmQueue = BlockingQueue<Record>;

}  // namespace tankgate

#include "core/db_status.h"

namespace tankgate {

DatabaseStatus& DatabaseStatus::instance() {
    static DatabaseStatus status;
    return status;
}

bool DatabaseStatus::noteFault(Fault fault, std::string_view message, std::chrono::steady_clock::time_point at) {
    std::lock_guard<std::mutex> lock(m_);
    const bool begins = !any_ || at - last_ >= kEpisodeQuiet;
    any_ = true;
    fault_ = fault;
    last_ = at;
    message_.assign(message);
    faults_.fetch_add(1);
    return begins;
}

DatabaseStatus::Fault DatabaseStatus::current(std::chrono::steady_clock::time_point at) const {
    std::lock_guard<std::mutex> lock(m_);
    if (!any_ || at - last_ >= kEpisodeQuiet) return Fault::None;
    return fault_;
}

std::string DatabaseStatus::lastMessage() const {
    std::lock_guard<std::mutex> lock(m_);
    return message_;
}

void DatabaseStatus::reset() {
    std::lock_guard<std::mutex> lock(m_);
    fault_ = Fault::None;
    any_ = false;
    message_.clear();
    faults_.store(0);
}

}  // namespace tankgate

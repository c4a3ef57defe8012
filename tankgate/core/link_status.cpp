#include "core/link_status.h"

namespace tankgate {

LinkStatus& LinkStatus::global() {
    static LinkStatus status;
    return status;
}

void LinkStatus::setPortOpen(bool open) {
    std::lock_guard lock(m_);
    s_.portOpen = open;
}

void LinkStatus::frameRead(double when) {
    std::lock_guard lock(m_);
    s_.lastFrame = when;
}

void LinkStatus::cloudAcknowledged(double when) {
    std::lock_guard lock(m_);
    s_.lastCloudAck = when;
}

void LinkStatus::setProblem(Problem which, bool raised, const std::string& text) {
    if (which == Problem::Count) return;
    std::lock_guard lock(m_);
    auto& p = s_.problems[static_cast<std::size_t>(which)];
    p.raised = raised;
    p.text = raised ? text : std::string();
}

LinkStatus::Snapshot LinkStatus::snapshot() const {
    std::lock_guard lock(m_);
    return s_;
}

void LinkStatus::reset() {
    std::lock_guard lock(m_);
    s_ = Snapshot{};
}

const char* LinkStatus::problemName(Problem which) {
    switch (which) {
        case Problem::Database: return "数据库";
        case Problem::Journal: return "日志";
        case Problem::Count: break;
    }
    return "";
}

}  // namespace tankgate

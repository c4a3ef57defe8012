#include "console/alerts/alarm_annunciator.h"

#include <algorithm>

#include "console/main/slot_guard.h"

namespace tankgate::console {

AlarmAnnunciator::AlarmAnnunciator(const std::string& dbPath, const QString& soundFile, ErrorLog& log,
                                   const Clock& clock, QObject* parent)
    : QObject(parent), trail_(dbPath, log, clock), sound_(soundFile, log, this), log_(log), clock_(clock) {
    timer_.setInterval(CHECK_MS);
    connect(&timer_, &QTimer::timeout, this, &AlarmAnnunciator::check);
    timer_.start();
}

void AlarmAnnunciator::check() {
    guarded(log_, [&] {
        const long long now = wholeSeconds(clock_);
        const auto ended = trail_.endExpiredShelves(now);
        auto waiting = trail_.waitingUnshelved(now);
        if (!waiting) return;
        const bool fresh = std::any_of(waiting->begin(), waiting->end(),
                                       [&](const auto& alarm) { return !waiting_.count(alarm); });
        waiting_ = std::move(*waiting);
        if (fresh && muted_) {
            muted_ = false;
            emit mutedChanged(false);
        }
        apply();
        if (ended && *ended > 0) emit shelvesEnded();
    });
}

void AlarmAnnunciator::setMuted(bool muted) {
    guarded(log_, [&] {
        if (muted == muted_) return;
        muted_ = muted;
        apply();
        emit mutedChanged(muted_);
    });
}

void AlarmAnnunciator::apply() { sound_.setOn(!waiting_.empty() && !muted_); }

}  // namespace tankgate::console

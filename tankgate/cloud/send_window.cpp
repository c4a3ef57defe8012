#include "cloud/send_window.h"

#include <algorithm>
#include <cmath>

namespace tankgate {

namespace {
constexpr double kStart = 1;
// Weight of one outcome in the loss rate: about the last 32 frames.
constexpr double kLossWeight = 1.0 / 32;
constexpr double kLossToShrink = 0.3;
constexpr int kShortestOutage = 4;
constexpr std::chrono::milliseconds kShortestWait{500};
}  // namespace

SendWindow::SendWindow(int most, std::chrono::milliseconds replyWait)
    : most_(std::max(1, most)),
      longestWait_(replyWait),
      slowAnswer_(std::chrono::duration<double>(replyWait).count() / 2),
      lateAnswer_(std::chrono::duration<double>(replyWait).count() * 3 / 4),
      window_(std::min<double>(kStart, most_)),
      threshold_(most_) {}

std::chrono::milliseconds SendWindow::replyWait() const {
    if (srtt_ <= 0) return longestWait_;
    const double wait = std::max(2 * srtt_, srtt_ + 4 * rttvar_);
    const auto ms = std::chrono::milliseconds(static_cast<long long>(std::ceil(wait * 1000)));
    return std::clamp(ms, std::min(kShortestWait, longestWait_), longestWait_);
}

bool SendWindow::outage() const { return missesInRow_ >= kShortestOutage; }

int SendWindow::allowed() const {
    return std::clamp(static_cast<int>(std::floor(window_)), 1, most_);
}

SendWindow::Ticket SendWindow::open() {
    ++inFlight_;
    mostInFlight_ = std::max(mostInFlight_, inFlight_);
    if (inFlight_ >= allowed()) lastFullSeq_ = nextSeq_;
    return {nextSeq_++};
}

void SendWindow::cancel(Ticket) { --inFlight_; }

void SendWindow::answered(Ticket ticket, double rttSeconds) {
    // Grown only by a window in use (full when this frame or a later one went out): live traffic
    // alone into a fast cloud leaves it where it is.
    const bool used = ticket.seq <= lastFullSeq_;
    --inFlight_;
    // The first answer after an outage: the losses of the outage say nothing about the link now.
    if (outage()) lossRate_ = 0;
    missesInRow_ = 0;
    lossRate_ *= 1 - kLossWeight;
    if (srtt_ <= 0) {
        srtt_ = rttSeconds;
        rttvar_ = rttSeconds / 2;
    } else {
        rttvar_ = 0.75 * rttvar_ + 0.25 * std::fabs(srtt_ - rttSeconds);
        srtt_ = 0.875 * srtt_ + 0.125 * rttSeconds;
    }
    if (rttSeconds > lateAnswer_) {
        window_ = std::max(1.0, window_ - 1);
        return;
    }
    if (rttSeconds > slowAnswer_ || !used) return;
    if (window_ < threshold_) {
        window_ += 1;
    } else if (++answeredAbove_ >= allowed()) {  // one frame more per window of answers
        answeredAbove_ = 0;
        window_ += 1;
    }
    window_ = std::min<double>(window_, most_);
}

void SendWindow::unanswered(Ticket ticket) {
    --inFlight_;
    ++missesInRow_;
    lossRate_ = lossRate_ * (1 - kLossWeight) + kLossWeight;
    if (missesInRow_ >= std::max(kShortestOutage, allowed() / 2)) {
        if (window_ > kStart) shrinkTo(kStart, true);
        // A cloud coming back, or one slower than the round trips measured, gets the whole wait.
        srtt_ = rttvar_ = 0;
        return;
    }
    if (ticket.seq <= recoverUntil_) return;  // sent before the last cut: counted there
    if (lossRate_ > kLossToShrink) shrinkTo(std::max(1.0, window_ / 2), false);
}

void SendWindow::shrinkTo(double window, bool outage) {
    // An outage says nothing about what the link carries: the threshold stays where the losses
    // before it left it.
    if (!outage) threshold_ = std::max(2.0, window);
    window_ = window;
    answeredAbove_ = 0;
    recoverUntil_ = nextSeq_ - 1;
}

}  // namespace tankgate

#include "cloud/outage_log.h"

#include <algorithm>
#include <cmath>

namespace tankgate {

OutageLog::OutageLog(ErrorLog& log, const Clock& clock) : log_(log), clock_(clock) {}

bool OutageLog::open() const {
    std::lock_guard<std::mutex> lock(m_);
    return open_;
}

void OutageLog::outcome(const CloudExchange::Result& result, const Bytes& frame, bool stored, long long replyWaitMs) {
    using Outcome = CloudExchange::Outcome;
    std::lock_guard<std::mutex> lock(m_);
    std::string why;
    switch (result.outcome) {
    case Outcome::NoReply:
        why = "no reply from the cloud within " + std::to_string(replyWaitMs) + " ms";
        break;
    case Outcome::Refused:
        why = "the cloud refused the frame with code " + CloudExchange::codeOf(result.reply) + ": " + toHex(frame);
        break;
    case Outcome::ServerError:
        why = "the cloud could not take the frame: code " + CloudExchange::codeOf(result.reply);
        break;
    case Outcome::SocketError:
        why = result.note;
        break;
    case Outcome::Answered:
    case Outcome::Failed:  // logged where it happened
        break;
    }
    if (why.empty() && result.ignored > 0)
        why = std::to_string(result.ignored) + " datagram(s) from the cloud that did not acknowledge frame " +
              toHex(frame);
    if (why.empty() && stored) why = "-";  // a re-send alone: no trouble to name
    if (why.empty()) return;  // a live frame answered: nothing to tell

    if (!open_) startLocked(why);
    lastEvent_ = clock_.monotonic();
    ignored_ += result.ignored;
    if (stored) {
        ++resent_;
        if (result.sent()) ++resentAnswered_;
    }
    switch (result.outcome) {
    case Outcome::NoReply:
        shortestWaitMs_ = noReply_ == 0 ? replyWaitMs : std::min(shortestWaitMs_, replyWaitMs);
        longestWaitMs_ = noReply_ == 0 ? replyWaitMs : std::max(longestWaitMs_, replyWaitMs);
        ++noReply_;
        break;
    case Outcome::Refused: {
        ++refused_;
        const std::string code = CloudExchange::codeOf(result.reply);
        ++refusedCodes_[code];
        if (quoted_.size() < kQuotedFrames) quoted_.push_back(code + ": " + toHex(frame));
        break;
    }
    case Outcome::ServerError:
        ++serverErrors_;
        ++serverCodes_[CloudExchange::codeOf(result.reply)];
        break;
    case Outcome::SocketError:
        if (socketErrors_++ == 0) firstSocketError_ = result.note;
        break;
    case Outcome::Answered:
    case Outcome::Failed:
        break;
    }
}

void OutageLog::keptAtOnce(const std::string& why) {
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) startLocked(why);
    lastEvent_ = clock_.monotonic();
    ++keptAtOnce_;
}

void OutageLog::startLocked(const std::string& why) {
    open_ = true;
    started_ = lastReport_ = clock_.monotonic();
    resent_ = resentAnswered_ = noReply_ = refused_ = serverErrors_ = socketErrors_ = ignored_ = keptAtOnce_ = 0;
    shortestWaitMs_ = longestWaitMs_ = 0;
    refusedCodes_.clear();
    serverCodes_.clear();
    quoted_.clear();
    firstSocketError_.clear();
    const std::string until = std::to_string(static_cast<long long>(kQuietSeconds));
    if (why == "-")
        log_.errorLog("the cloud link re-sends the stored frames the cloud did not acknowledge; they are counted until "
                      "it has been quiet for " + until + " s");
    else
        log_.errorLog("the cloud link is in trouble: " + why + "; further failures are counted until it has worked for " +
                      until + " s");
}

namespace {
std::string codesText(const std::map<std::string, long long>& codes) {
    std::string out;
    for (const auto& [code, n] : codes) out += (out.empty() ? "" : ", ") + code + " x" + std::to_string(n);
    return out;
}
}  // namespace

std::string OutageLog::countsLocked() const {
    std::string out = std::to_string(resent_) + " stored frames re-sent (" + std::to_string(resentAnswered_) +
                      " answered), " + std::to_string(noReply_) + " frames with no reply from the cloud";
    if (noReply_ > 0)
        out += shortestWaitMs_ == longestWaitMs_
                   ? " within " + std::to_string(longestWaitMs_) + " ms"
                   : " within their wait (" + std::to_string(shortestWaitMs_) + " to " + std::to_string(longestWaitMs_) +
                         " ms)";
    if (refused_ > 0) {
        out += ", " + std::to_string(refused_) + " refused (" + codesText(refusedCodes_) + "; ";
        for (std::size_t i = 0; i < quoted_.size(); ++i) out += (i ? ", " : "") + quoted_[i];
        if (refused_ > static_cast<long long>(quoted_.size()))
            out += " and " + std::to_string(refused_ - static_cast<long long>(quoted_.size())) + " more";
        out += ")";
    }
    if (serverErrors_ > 0)
        out += ", " + std::to_string(serverErrors_) + " not taken (" + codesText(serverCodes_) + ")";
    if (socketErrors_ > 0)
        out += ", " + std::to_string(socketErrors_) + " socket failures (the first: " + firstSocketError_ + ")";
    if (ignored_ > 0) out += ", " + std::to_string(ignored_) + " datagrams that acknowledged no frame";
    if (keptAtOnce_ > 0)
        out += ", " + std::to_string(keptAtOnce_) + " live frames kept at once while every sender was busy";
    return out;
}

void OutageLog::finish() {
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return;
    open_ = false;
    log_.errorLog("the cloud link stops in trouble after " +
                  std::to_string(static_cast<long long>(std::floor(clock_.monotonic() - started_))) +
                  " s: " + countsLocked());
}

void OutageLog::tick(bool draining) {
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return;
    const double now = clock_.monotonic();
    const auto seconds = [&] { return std::to_string(static_cast<long long>(std::floor(now - started_))); };
    if (!draining && now - lastEvent_ >= kQuietSeconds) {
        open_ = false;
        log_.errorLog("the cloud link is quiet again after " + seconds() + " s: " + countsLocked());
        return;
    }
    if (now - lastReport_ >= kReportSeconds) {
        lastReport_ = now;
        log_.errorLog("the cloud link is still in trouble after " + seconds() + " s: " + countsLocked());
    }
}

}  // namespace tankgate

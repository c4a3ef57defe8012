// The error log's account of the cloud link's bad times: an outage, a cloud that refuses or
// cannot take frames, and the re-send of the stored frames after it. One line when such an
// episode starts, one with its counts when it ends (once the link has gone kQuietSeconds without
// a failure or a re-send and no re-send round runs, or at the stop), and for an episode longer
// than an hour its counts once an hour between: an outage and the drain of its 24,000 frames
// are two lines, not 24,000.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud_exchange.h"
#include "core/clock.h"
#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

class OutageLog {
public:
    static constexpr double kQuietSeconds = 60;
    static constexpr double kReportSeconds = 3600;
    // Refused frames quoted in the end line (code and hexadecimal), the rest counted.
    static constexpr std::size_t kQuotedFrames = 3;

    // The log and the clock must outlive this.
    OutageLog(ErrorLog& log, const Clock& clock);

    // The outcome of one exchange of `frame`; `stored`: the re-send of a stored frame.
    void outcome(const CloudExchange::Result& result, const Bytes& frame, bool stored, long long replyWaitMs);
    // A live frame kept in rowdata_send at once, without an exchange, because every sender the
    // window allows was busy and the waiting line full; `why` says so for the episode's start.
    void keptAtOnce(const std::string& why);
    // Ends an episode that has been quiet long enough while no re-send round runs (`draining`
    // false); writes the counts of a long one once an hour. Called with the worker's passes.
    void tick(bool draining);
    // At the stop: the counts of an open episode.
    void finish();
    // True while an episode is open.
    bool open() const;

private:
    void startLocked(const std::string& why);
    std::string countsLocked() const;

    ErrorLog& log_;
    const Clock& clock_;
    mutable std::mutex m_;
    bool open_ = false;
    double started_ = 0, lastEvent_ = 0, lastReport_ = 0;
    long long shortestWaitMs_ = 0, longestWaitMs_ = 0;  // of the frames with no reply
    long long keptAtOnce_ = 0;
    long long resent_ = 0, resentAnswered_ = 0, noReply_ = 0, refused_ = 0, serverErrors_ = 0, socketErrors_ = 0,
              ignored_ = 0;
    std::map<std::string, long long> refusedCodes_, serverCodes_;
    std::vector<std::string> quoted_;  // "4.04: 4002..." of the first refused frames
    std::string firstSocketError_;
};

}  // namespace tankgate

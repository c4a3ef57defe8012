// The cloud link as the start sequence owns it and as the device link and the processing worker
// see it (through its seams).
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "cloud/backlog_drain.h"
#include "cloud/outbox_batch.h"
#include "cloud/sender_pool.h"
#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "storage/db_util.h"

namespace tankgate {

class CloudLink {
public:
    // The re-send period when [CLOUD] resend_period_s is missing, and the longest one taken.
    static constexpr long long kDefaultResendPeriod = 300;
    static constexpr long long kMaxResendPeriod = 86400;

    struct Options {
        SenderPool::Limits senders;
        // Seconds between re-send rounds while the cloud is silent; none: [CLOUD] resend_period_s.
        std::optional<double> resendPeriod;
    };

    // [CLOUD] resend_period_s: kDefaultResendPeriod when missing; ConfigError for a value that is
    // no whole number of seconds from 1 to kMaxResendPeriod.
    static long long resendPeriod(const ConfigStore& config);

    // Starts the senders. Throws ConfigError for a bad resend_period_s. The store, the log and the
    // database access must outlive the link.
    CloudLink(ConfigStore& config, ErrorLog& log, const DBUtil& db);
    CloudLink(ConfigStore& config, ErrorLog& log, const DBUtil& db, Options options);
    // Stops (see stop).
    ~CloudLink();
    CloudLink(const CloudLink&) = delete;
    CloudLink& operator=(const CloudLink&) = delete;

    // The seams for the running gateway: frames go out on the link's senders (live frames first),
    // frames that found no answer are re-sent by its BacklogDrain, the next configuration comes
    // from DBSqlHandle::getDownConfig (a restart notice goes out as a live frame), and the two
    // fetches call the HTTPS services. The seams refer to this link: whoever holds them must be
    // stopped before the link goes.
    CloudSeams seams();

    // The orderly end: no frame is started any more; every frame handed over and not
    // acknowledged is in rowdata_send when this returns (those in flight after their reply wait,
    // at most SenderPool::Limits::replyWait); every thread of the link is joined. Frames handed
    // over later are stored at once. Idempotent.
    void stop();

    SenderPool& senders() { return senders_; }
    BacklogDrain& drain() { return drain_; }

private:
    void sendLive(const Bytes& frame, std::optional<long long> rowId);

    ConfigStore& config_;
    ErrorLog& log_;
    const DBUtil& db_;
    OutboxBatch outbox_;  // before the senders, which settle their rows into it
    SenderPool senders_;
    BacklogDrain drain_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tankgate

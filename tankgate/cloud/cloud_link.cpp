#include "cloud/cloud_link.h"

#include <string>

#include "cloud/cloud_https.h"
#include "storage/db_sql_handle.h"

namespace tankgate {

long long CloudLink::resendPeriod(const ConfigStore& config) {
    const long long period = config.getIntOr("CLOUD", "resend_period_s", kDefaultResendPeriod);
    if (period < 1 || period > kMaxResendPeriod)
        throw ConfigError("[CLOUD] resend_period_s must be a whole number of seconds from 1 to " +
                          std::to_string(kMaxResendPeriod) + ": " + std::to_string(period));
    return period;
}

namespace {
BacklogDrain::Limits drainLimits(const ConfigStore& config, const CloudLink::Options& options) {
    BacklogDrain::Limits limits;
    limits.idlePeriod = options.resendPeriod ? *options.resendPeriod
                                             : static_cast<double>(CloudLink::resendPeriod(config));
    limits.inFlight = options.senders.senders;
    return limits;
}
SenderPool::Limits withOutbox(SenderPool::Limits limits, OutboxBatch* outbox) {
    limits.outbox = outbox;
    return limits;
}
}  // namespace

CloudLink::CloudLink(ConfigStore& config, ErrorLog& log, const DBUtil& db)
    : CloudLink(config, log, db, Options{}) {}

CloudLink::CloudLink(ConfigStore& config, ErrorLog& log, const DBUtil& db, Options options)
    : config_(config),
      log_(log),
      db_(db),
      outbox_(db, log),
      senders_(log, config, db, withOutbox(options.senders, &outbox_)),
      drain_(log, db, senders_, drainLimits(config, options)) {}

CloudLink::~CloudLink() { stop(); }

void CloudLink::stop() {
    stopping_ = true;
    // The senders first: what waits is stored, what is in flight finishes and records itself.
    // A round of re-sends then finds no sender and ends.
    senders_.stop();
    drain_.stop();
    outbox_.stop();
}

void CloudLink::sendLive(const Bytes& frame, std::optional<long long> rowId) {
    senders_.sendLive({frame, rowId, [this, rowId](bool answered) {
                           // A frame of the outbox that found no acknowledgement (or no sender) waits
                           // for the re-send like any other; at a stop it stays in flight, and the
                           // next start hands it to the re-send.
                           if (!answered && rowId && !stopping_) outbox_.released(*rowId);
                           drain_.liveOutcome(answered);
                       }});
}

CloudSeams CloudLink::seams() {
    CloudSeams seams;
    seams.sendToCloud = [this](const Bytes& frame, std::optional<long long> rowId) { sendLive(frame, rowId); };
    seams.retryUnsent = [this](double now) { drain_.poll(now); };
    seams.getDownConfig = [this](const std::string& productId) {
        return DBSqlHandle(db_).getDownConfig(productId, [this](const Bytes& notice) { sendLive(notice, std::nullopt); });
    };
    // The fetches run on the worker's own short-lived threads and need only the program's
    // store, log and database access, not the link.
    seams.getBasicDataFromCloud = [&config = config_, &log = log_, &db = db_](const std::string& productId) {
        getBasicDataFromCloud(productId, log, config, db);
    };
    seams.getLastFillTimeBytime = [&config = config_, &log = log_, &db = db_](const std::string& productId,
                                                                             long long reportTime) {
        getLastFillTimeBytime(productId, reportTime, log, config, db);
    };
    return seams;
}

}  // namespace tankgate

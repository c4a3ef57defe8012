// One uplink exchange with the cloud CoAP server: one frame out as one UDP datagram, at most one
// reply back, the reply acted on and the outcome recorded so that unanswered frames are re-sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "storage/db_util.h"

namespace tankgate {

class SendCoapDataThread {
public:
    // Longest reply taken; a longer datagram from the server is a failure.
    static constexpr std::size_t kMaxReplyBytes = 20480;
    static constexpr std::chrono::milliseconds kReplyWait{2000};
    // Senders started by `start` that may run at once. A ship's live traffic needs a few (one
    // frame every 0.3 s, each sender living at most 2 s in an outage); past the bound a frame is
    // not sent but kept in rowdata_send for the re-send, so nothing is lost.
    static constexpr int kMaxRunningSenders = 16;

    // `rowId`: the rowdata_send row the frame came from, for a retry; none for a first send. The
    // log, the store and the database access must outlive the exchange (they are the program's).
    SendCoapDataThread(Bytes frame, ErrorLog& log, ConfigStore& config, const DBUtil& db,
                       std::optional<long long> rowId = std::nullopt);

    // Runs the exchange on a thread of its own and returns at once; nobody waits for it. With
    // kMaxRunningSenders already running, the frame is recorded as not sent instead (stored in
    // rowdata_send, or left there for a retry); one error-log line per such episode.
    void start() const;
    // Senders started by `start` that are running now.
    static int runningSenders();
    // The exchange on the caller's thread; true when a reply came back and was handled.
    bool run() const;

private:
    // The reply datagram, or none after the wait. Throws on a socket failure.
    std::optional<Bytes> exchange() const;
    // Records the frame as not sent without an exchange.
    void keepForRetry() const;
    void handleReply(const Bytes& reply) const;
    void closeServerEntries(const std::string& identifier) const;
    void storeRecordList(std::string_view text) const;
    void checkVersionOffer(const std::string& productId, const std::string& version) const;

    Bytes frame_;
    ErrorLog& log_;
    ConfigStore& config_;
    const DBUtil& db_;
    std::optional<long long> rowId_;
};

}  // namespace tankgate

// One uplink exchange with the cloud CoAP server: one frame out as one UDP datagram, its
// acknowledgement back, the reply acted on and the outcome recorded so that unanswered frames are
// re-sent. Exchanges run on the cloud link's senders (cloud/sender_pool.h), each with a socket it
// keeps until an exchange ends without its acknowledgement.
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

class OutboxBatch;

// An IPv4 UDP socket (close-on-exec), closed with the object.
class UdpSocket {
public:
    // Throws std::system_error when no socket can be had.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }
    // Reads and drops every datagram waiting (late replies to earlier exchanges).
    void discardWaiting() const;

private:
    int fd_;
};

class CloudExchange {
public:
    // Longest reply taken; a longer datagram from the server is a failure.
    static constexpr std::size_t kMaxReplyBytes = 20480;
    static constexpr std::chrono::milliseconds kReplyWait{2000};

    // `rowId`: the rowdata_send row the frame came from, for a retry; none for a first send. The
    // log, the store and the database access must outlive the exchange (they are the program's).
    CloudExchange(Bytes frame, ErrorLog& log, ConfigStore& config, const DBUtil& db,
                       std::optional<long long> rowId = std::nullopt);

    // How long the exchange waits for the acknowledgement (kReplyWait unless set).
    CloudExchange& replyWait(std::chrono::milliseconds wait) {
        replyWait_ = wait;
        return *this;
    }

    // Where an acknowledged frame's outbox row goes (gathered and deleted a batch at a time);
    // none: deleted at once.
    CloudExchange& settleInto(OutboxBatch* outbox) {
        outbox_ = outbox;
        return *this;
    }

    // How an exchange ended.
    enum class Outcome {
        Answered,     // acknowledged and the reply handled
        Refused,      // a client error (4.xx): handled, not kept (sending it again would not help)
        ServerError,  // a server error (5.xx): kept for the re-send
        NoReply,      // no acknowledgement within the wait: kept
        SocketError,  // the datagram could not go out or the socket failed: kept
        Failed,       // a bad setting, or a reply that could not be handled (logged): kept
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        Bytes reply;            // the acknowledgement, when one came
        double rttSeconds = 0;  // from the send to the acknowledgement
        int ignored = 0;        // datagrams from the server that acknowledged nothing of this frame
        std::string note;       // the socket failure's text
        bool sent() const { return outcome == Outcome::Answered || outcome == Outcome::Refused; }
        // True when this frame's acknowledgement came: the socket holds nothing late of it.
        bool acknowledged() const { return sent() || outcome == Outcome::ServerError || !reply.empty(); }
    };

    // The exchange on the caller's thread, its outcome recorded. The routine outcomes of a link in
    // trouble (no reply, an error code, a socket failure, datagrams that acknowledge nothing) are
    // returned, not logged: the sender pool counts them per episode. `socket` is the sender's own
    // UDP socket; none: one for this exchange alone.
    Result attempt(const UdpSocket* socket = nullptr) const;
    // attempt() with one error-log line for each of those outcomes; true when the frame was
    // acknowledged and the reply handled.
    bool run(const UdpSocket* socket = nullptr) const;
    // Records the frame as not sent without an exchange (stored in rowdata_send, or left there for
    // a retry).
    void keepForRetry() const;

    // True when `reply` is a well-formed CoAP acknowledgement of `frame`: version 1, type ACK, the
    // frame's token and message id, and a response code (class 2, 4 or 5). Any other datagram
    // (another message id, a reset, an empty acknowledgement, a request, garbage) is not.
    static bool acknowledges(const Bytes& reply, const Bytes& frame);
    // The response code of a reply as CoAP writes it ("4.04"); empty for less than two bytes.
    static std::string codeOf(const Bytes& reply);

private:
    // The acknowledgement, or none after the wait; the round trip and the datagrams ignored go to
    // `result`. Throws std::system_error on a socket failure.
    std::optional<Bytes> exchange(const UdpSocket& socket, Result& result) const;
    void handleReply(const Bytes& reply) const;
    void closeServerEntries(const std::string& identifier) const;
    void storeRecordList(std::string_view text) const;
    void checkVersionOffer(const std::string& productId, const std::string& version) const;

    Bytes frame_;
    ErrorLog& log_;
    ConfigStore& config_;
    const DBUtil& db_;
    std::optional<long long> rowId_;
    std::chrono::milliseconds replyWait_ = kReplyWait;
    OutboxBatch* outbox_ = nullptr;
};

}  // namespace tankgate

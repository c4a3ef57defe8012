#include "cloud/cloud_exchange.h"

#include "cloud/outbox_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "cloud/cloud_https.h"
#include "cloud/record_list.h"
#include "core/clock.h"
#include "core/link_status.h"
#include "core/utf8.h"
#include "storage/config_entry.h"
#include "storage/db_sql_handle.h"

namespace tankgate {

UdpSocket::UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create a UDP socket");
}

UdpSocket::~UdpSocket() { ::close(fd_); }

void UdpSocket::discardWaiting() const {
    std::uint8_t scratch[1];
    for (int i = 0; i < 100000; ++i) {
        if (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) return;
    }
}

namespace {

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

const Value& required(const Record& r, std::string_view key) {
    const Value* v = r.find(key);
    if (!v) throw std::invalid_argument("configuration record without " + std::string(key) + ": " + r.repr());
    return *v;
}

std::string requiredText(const Record& r, std::string_view key) {
    const Value& v = required(r, key);
    if (!v.isText()) throw std::invalid_argument("configuration record with a " + std::string(key) +
                                                 " that is not a text: " + r.repr());
    return trimmed(v.asText());
}

long long cloudId(const Record& r) {
    const Value& v = required(r, "id");
    if (v.isInt()) return v.asInt();
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (std::floor(d) == d && std::fabs(d) < 9.0e18) return static_cast<long long>(d);
    }
    throw std::invalid_argument("configuration record with an id that is not a whole number: " + r.repr());
}

std::string productIdText(const Record& r) {
    const Value& v = required(r, "product_id");
    if (v.isText()) return v.asText();
    if (v.isNumber()) return v.toText();
    throw std::invalid_argument("configuration record with a product_id of the wrong form: " + r.repr());
}

}  // namespace

CloudExchange::CloudExchange(Bytes frame, ErrorLog& log, ConfigStore& config, const DBUtil& db,
                                       std::optional<long long> rowId)
    : frame_(std::move(frame)), log_(log), config_(config), db_(db), rowId_(rowId) {}

void CloudExchange::keepForRetry() const {
    try {
        DBSqlHandle(db_).insertSendCloudRes(frame_, false, std::nullopt, rowId_);
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

namespace {
// The code class of a CoAP message (version 1, of any type) that carries a client (4) or server
// (5) error code; 0 for any other datagram.
int errorClass(const Bytes& reply) {
    if (reply.size() < 2 || (reply[0] & 0xC0) != 0x40) return 0;
    const int codeClass = reply[1] >> 5;
    return codeClass == 4 || codeClass == 5 ? codeClass : 0;
}

std::string codeText(const Bytes& reply) {
    const int detail = reply[1] & 0x1F;
    return std::to_string(reply[1] >> 5) + "." + std::to_string(detail / 10) + std::to_string(detail % 10);
}
}  // namespace

bool CloudExchange::acknowledges(const Bytes& reply, const Bytes& frame) {
    if (reply.size() < 4 || frame.size() < 4) return false;
    // Version 1, type acknowledgement (2), the request's token length.
    if ((reply[0] & 0xF0) != 0x60 || (reply[0] & 0x0F) != (frame[0] & 0x0F)) return false;
    const std::size_t tokenLength = frame[0] & 0x0F;
    if (tokenLength > 8 || reply.size() < 4 + tokenLength || frame.size() < 4 + tokenLength) return false;
    const int codeClass = reply[1] >> 5;
    if (codeClass != 2 && codeClass != 4 && codeClass != 5) return false;
    if (reply[2] != frame[2] || reply[3] != frame[3]) return false;
    return std::equal(reply.begin() + 4, reply.begin() + 4 + static_cast<std::ptrdiff_t>(tokenLength), frame.begin() + 4);
}

CloudExchange::Result CloudExchange::attempt(const UdpSocket* socket) const {
    Result result;
    try {
        std::optional<UdpSocket> own;
        if (!socket) socket = &own.emplace();
        auto answer = exchange(*socket, result);
        if (!answer) {
            result.outcome = Outcome::NoReply;
        } else if (const int errorCodeClass = errorClass(*answer); errorCodeClass == 5) {
            // A server error: the cloud could not take the frame now, so it is kept for the
            // worker's retries like an unanswered one.
            result.outcome = Outcome::ServerError;
            result.reply = std::move(*answer);
        } else if (errorCodeClass == 4) {
            // A client error: the cloud says the frame itself is wrong. Sending it again would be
            // refused again, so it counts as handled and is not kept.
            result.outcome = Outcome::Refused;
            result.reply = std::move(*answer);
        } else {
            result.reply = std::move(*answer);
            handleReply(result.reply);
            result.outcome = Outcome::Answered;
        }
    } catch (const std::system_error& e) {
        result.outcome = Outcome::SocketError;
        result.note = e.what();
    } catch (const std::exception& e) {
        log_.errorLog(e);
        result.outcome = Outcome::Failed;
    }
    const bool sent = result.sent();
    if (sent) LinkStatus::global().cloudAcknowledged(Clock::system().now());
    try {
        if (sent && rowId_ && outbox_)
            outbox_->acknowledged(*rowId_);
        else
            DBSqlHandle(db_).insertSendCloudRes(frame_, sent, sent ? std::optional<Bytes>(result.reply) : std::nullopt,
                                                rowId_);
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
    return result;
}

bool CloudExchange::run(const UdpSocket* socket) const {
    const Result result = attempt(socket);
    if (result.ignored > 0)
        log_.infoLog("ignored " + std::to_string(result.ignored) +
                     " datagram(s) from the cloud that did not acknowledge frame " + toHex(frame_));
    switch (result.outcome) {
    case Outcome::NoReply:
        log_.errorLog("no reply from the cloud within " + std::to_string(replyWait_.count()) + " ms");
        break;
    case Outcome::ServerError:
        log_.errorLog("the cloud could not take the frame: code " + codeText(result.reply));
        break;
    case Outcome::Refused:
        log_.errorLog("the cloud refused the frame with code " + codeText(result.reply) + ": " + toHex(frame_));
        break;
    case Outcome::SocketError:
        log_.errorLog(result.note);
        break;
    case Outcome::Answered:
    case Outcome::Failed:
        break;
    }
    return result.sent();
}

std::string CloudExchange::codeOf(const Bytes& reply) {
    return reply.size() < 2 ? std::string() : codeText(reply);
}

std::optional<Bytes> CloudExchange::exchange(const UdpSocket& sock, Result& result) const {
    const std::string host = config_.get("CLOUD", "coap_host");
    const long long port = config_.getInt("CLOUD", "coap_port");
    if (port < 1 || port > 65535) throw std::invalid_argument("coap_port out of range: " + std::to_string(port));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &server.sin_addr) != 1)
        throw std::invalid_argument("coap_host is not an IPv4 address: " + host);

    // A reply that came after an earlier exchange's wait must not pass for this frame's.
    sock.discardWaiting();
    const auto deadline = std::chrono::steady_clock::now() + replyWait_;
    const auto sentAt = std::chrono::steady_clock::now();
    if (::sendto(sock.fd(), frame_.data(), frame_.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                 sizeof server) != static_cast<ssize_t>(frame_.size()))
        throw std::system_error(errno, std::generic_category(), "sending to the cloud failed");

    Bytes buffer(kMaxReplyBytes);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{sock.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "waiting for the cloud's reply failed");
        }
        if (ready == 0) continue;  // the deadline is checked above
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(sock.fd(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw std::system_error(errno, std::generic_category(), "reading the cloud's reply failed");
        }
        if (fromLen < sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != server.sin_addr.s_addr ||
            from.sin_port != server.sin_port)
            continue;  // not the server: ignored
        const std::size_t kept = std::min(static_cast<std::size_t>(n), buffer.size());
        Bytes reply(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
        if (!acknowledges(reply, frame_)) {
            ++result.ignored;  // not this frame's acknowledgement: the wait goes on
            continue;
        }
        if (static_cast<std::size_t>(n) > kMaxReplyBytes)
            throw std::length_error("cloud reply of " + std::to_string(n) + " bytes is longer than " +
                                    std::to_string(kMaxReplyBytes));
        result.rttSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt).count();
        return reply;
    }
}

void CloudExchange::handleReply(const Bytes& reply) const {
    if (reply.size() < 2 || reply[0] != 0x60 || reply[1] != 0x45) return;  // not 2.05 Content: nothing to do
    std::size_t marker = 4;
    while (marker < reply.size() && reply[marker] != 0xFF) ++marker;
    if (marker >= reply.size()) return;  // no payload
    const std::string payload(reply.begin() + static_cast<std::ptrdiff_t>(marker) + 1, reply.end());
    if (payload.size() == 12) closeServerEntries(payload);
    else storeRecordList(payload);
}

void CloudExchange::closeServerEntries(const std::string& identifier) const {
    if (!isValidUtf8(identifier)) throw std::invalid_argument("identifier in the cloud's reply is not UTF-8");
    if (!ConfigEntries(db_).closeByServer(identifier, wholeSeconds()))
        throw std::runtime_error("closing the entries of " + identifier + " failed");
}

void CloudExchange::storeRecordList(std::string_view text) const {
    const Rows records = readRecordList(text);
    for (const Record& r : records) {
        const long long id = cloudId(r);
        const std::string productId = productIdText(r);
        const std::string uri = requiredText(r, "uri");
        const std::string param = requiredText(r, "param");
        const std::string val = requiredText(r, "val");
        if (param == "hullwatch_back") checkVersionOffer(productId, val);
        if (!ConfigEntries(db_).offer({id, productId, uri, param, val}, wholeSeconds()))
            throw std::runtime_error("storing the configuration entry " + std::to_string(id) + " failed");
    }
}

void CloudExchange::checkVersionOffer(const std::string& productId, const std::string& version) const {
    const std::string machex = config_.get("DEFAULT", "machex");
    if (productId != machex) {
        log_.infoLog("the different server config machex\xEF\xBC\x9A" + productId + " ,the pc machex:" + machex +
                     "\n\t\t\t\t\t\t\t\t\t");
        return;
    }
    if (version == config_.get("DEFAULT", "version")) {
        log_.infoLog("\n\t\t\t\t\t\t\t\t\t\tthe server config the same version:" + version + " ");
        return;
    }
    config_.setAndWrite({{"URL", "about_file", "static/image/about_update.png"}, {"GRADEUP", "to_version", version}});
    if (auto url = getVersionFileUrl(machex, version, log_, config_)) {
        config_.setAndWrite("GRADEUP", "version_file_url", *url);
    }
}

}  // namespace tankgate

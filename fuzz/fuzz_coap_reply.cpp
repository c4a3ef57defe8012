// The cloud exchange with any reply datagram, against a real data.db in a temporary base folder:
// the frame goes out to a UDP peer on 127.0.0.1, which answers with the fuzzer's datagram.
//   byte 0    bit 0: the frame is a retry of a stored rowdata_send row
//   the rest  the reply datagram
// Nothing is lost: a frame whose exchange did not end in a handled reply is in rowdata_send (a
// first send) or stays there (a retry); a handled retry's row is gone. Every configuration entry
// of a handled record list is in device_config_log.
#include <chrono>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "cloud/record_list.h"
#include "cloud/cloud_exchange.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "fuzz_support.h"
#include "storage/db_util.h"

using namespace tankgate;

namespace {

constexpr const char* MACHEX = "a0b1c2d3e4f5";

// A UDP peer on 127.0.0.1 that answers every datagram with the current reply.
class ReplyPeer {
public:
    ReplyPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            fuzz::fault(__FILE__, __LINE__, "cannot bind a UDP socket on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        int big = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        thread_ = std::thread([this] { serve(); });
        thread_.detach();  // lives as long as the process
    }
    int port() const { return port_; }
    void setReply(Bytes reply) {
        std::lock_guard<std::mutex> lock(m_);
        reply_ = std::move(reply);
    }

private:
    void serve() {
        std::vector<std::uint8_t> buf(65536);
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            std::lock_guard<std::mutex> lock(m_);
            ::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::mutex m_;
    Bytes reply_;
    std::thread thread_;
};

struct Fixture {
    Fixture() {
        config.load(fuzz::base().configPath());
        config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"},
                            {"CLOUD", "coap_port", std::to_string(peer.port())},
                            // A version offer asks for its download address: refused at once.
                            {"CLOUD", "https_base", "https://127.0.0.1:9"},
                            {"DEFAULT", "machex", MACHEX}});
    }
    ReplyPeer peer;
    ConfigStore config;
    ErrorLog log{fuzz::base().errorLogPath()};
    DBUtil db{fuzz::base().dbPath(), log};
};

long long count(const DBUtil& db, const std::string& sql, const std::vector<Value>& params = {}) {
    const auto rows = db.executeQuery(sql, params);
    FUZZ_CHECK(rows && rows->size() == 1, "query failed: " + sql);
    return rows->front().entries().front().second.asInt();
}

// 5.xx: the cloud could not take the frame now.
bool isServerError(const Bytes& reply) {
    return reply.size() >= 2 && (reply[0] & 0xC0) == 0x40 && (reply[1] >> 5) == 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    fuzz::keepLogsSmall();
    fuzz::Input in(data, size);
    const bool retry = in.u8() & 1;
    const Bytes reply = in.rest();
    f.peer.setReply(reply);

    const Bytes frame{0x40, 0x02, 0x12, 0x34, 0xB2, '0', '5', 0xFF, 0x00, 0x01, 0xE2, 0x40};
    const std::string content = toHex(frame);
    FUZZ_CHECK(f.db.insertOrUpdateOne("DELETE FROM rowdata_send") && f.db.insertOrUpdateOne("DELETE FROM device_config_log"),
               "cannot empty the tables");
    std::optional<long long> rowId;
    if (retry) {
        const auto w = f.db.write("INSERT INTO rowdata_send (content, is_send, create_time, send_time, res) "
                                  "VALUES (?, 'N', 1700000000, 1700000000, '')",
                                  {Value(content)});
        FUZZ_CHECK(w.has_value(), "cannot store the frame");
        rowId = w->lastRowId;
    }

    // A reply that acknowledges nothing leaves the exchange waiting: a short wait keeps the
    // harness fast (the peer answers at once).
    const bool handled =
        CloudExchange(frame, f.log, f.config, f.db, rowId).replyWait(std::chrono::milliseconds(50)).run();

    if (reply.size() > CloudExchange::kMaxReplyBytes || isServerError(reply))
        FUZZ_CHECK(!handled, "a server error or an oversized reply counted as handled");
    const long long stored = count(f.db, "SELECT COUNT(*) FROM rowdata_send WHERE content = ?", {Value(content)});
    if (handled) FUZZ_CHECK(stored == 0, "a handled frame is still stored");
    else FUZZ_CHECK(stored == 1, "a frame without a handled reply was lost (" + std::to_string(stored) + " rows)");

    // A handled record list: every entry stored.
    if (handled && reply.size() >= 2 && reply[0] == 0x60 && reply[1] == 0x45) {
        std::size_t marker = 4;
        while (marker < reply.size() && reply[marker] != 0xFF) ++marker;
        if (marker + 1 < reply.size() && reply.size() - marker - 1 != 12) {
            const std::string payload(reply.begin() + static_cast<std::ptrdiff_t>(marker) + 1, reply.end());
            Rows records;
            try {
                records = readRecordList(payload);
            } catch (const RecordListError& e) {
                FUZZ_CHECK(false, std::string("a refused record list counted as handled: ") + e.what());
            }
            for (const Record& r : records) {
                const Value& id = r.get("id");
                FUZZ_CHECK(count(f.db, "SELECT COUNT(*) FROM device_config_log WHERE cloud_id = ?",
                                 {Value(id.isInt() ? id.asInt() : static_cast<long long>(id.asDouble()))}) == 1,
                           "entry " + r.repr() + " not stored");
            }
        }
    }
    static unsigned runs = 0;
    if (++runs % 2048 == 0) {
        const auto ok = f.db.executeQuery("PRAGMA integrity_check");
        FUZZ_CHECK(ok && ok->size() == 1 && ok->front().entries().front().second.isText() &&
                       ok->front().entries().front().second.asText() == "ok",
                   "data.db is damaged");
    }
    return 0;
}

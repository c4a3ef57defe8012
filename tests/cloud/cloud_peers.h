// Test-side counterparts of the cloud: a gateway site in a fresh base folder, a UDP peer standing
// in for the CoAP server, and a TLS server for the HTTPS services, all on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <mutex>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "storage/db_util.h"
#include "test_support.h"

namespace tankgate::test {

// One gateway's files and shared objects, as the program has them.
struct CloudSite {
    static constexpr const char* kMachex = "a1b2c3d4e5f6";

    BaseFolder base;
    ErrorLog log{base.errorLogPath()};
    ConfigStore config;
    DBUtil db{base.dbPath(), log};

    CloudSite();
    // Rows of a query (fails the test when the query fails).
    Rows query(const std::string& sql, const std::vector<Value>& params = {}) const;
    void exec(const std::string& sql, const std::vector<Value>& params = {}) const;
    std::string errorLogText() const { return readFile(base.errorLogPath()); }
    // The messages of the error log (time stamp and " - " removed); multi-line messages are split.
    std::vector<std::string> errorLogLines() const;
};

// A UDP socket on 127.0.0.1 that plays the cloud CoAP server for one exchange.
class UdpPeer {
public:
    struct Reply {
        Bytes bytes;
        bool fromOtherPort = false;  // sent from a second socket on another port
    };

    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits (on a thread of its own, up to 10 s) for one datagram and answers it with `replies`
    // in order.
    void serveOnce(std::vector<Reply> replies);
    // The datagram received by the last serveOnce (joins its thread); none if none came.
    std::optional<Bytes> received();

private:
    int fd_ = -1;
    int otherFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::optional<Bytes> received_;
};

// A UDP socket on 127.0.0.1 that plays the cloud CoAP server for any number of exchanges: every
// datagram is recorded and, while answering, acknowledged with 2.04 Changed and its message id.
// How it answers is set before the traffic starts, and changes only with the traffic itself
// (budgets of datagrams), never with when the test thread gets to run.
class UdpCloud {
public:
    UdpCloud();
    ~UdpCloud();
    UdpCloud(const UdpCloud&) = delete;
    UdpCloud& operator=(const UdpCloud&) = delete;

    std::uint16_t port() const { return port_; }
    void answer(bool on) { budget_ = on ? kUnlimited : 0; }
    // Answers the next `n` datagrams, then stays silent: the cloud going away at a point fixed by
    // the traffic itself, not by when the test thread gets to run.
    void answerOnly(long n) { budget_ = n; }
    // The first `n` datagrams go unanswered (an outage), the budget counts from there.
    void ignoreFirst(long n) { ignore_ = n; }
    // Each answer goes `delay` after its datagram came (a long round trip, or a late answer).
    void answerAfter(std::chrono::milliseconds delay) {
        std::lock_guard<std::mutex> lock(m_);
        delay_ = delay;
    }
    // One datagram at a time, `each` for every one, in the order they came: a cloud that can
    // answer only so many.
    void answerOneAtATime(std::chrono::milliseconds each) {
        std::lock_guard<std::mutex> lock(m_);
        each_ = each;
    }
    // Datagrams with this message id are answered 4.04 Not Found.
    void refuse(int messageId) { refused_ = messageId; }
    // Every datagram received so far, in arrival order.
    std::vector<Bytes> received() const;
    // The most datagrams it had received and not yet answered at once (of those it answers).
    long mostOutstanding() const { return mostOutstanding_; }

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        sockaddr_in to;
        Bytes reply;
    };
    void receive();
    void replyLoop();

    int fd_ = -1;
    std::uint16_t port_ = 0;
    static constexpr long kUnlimited = -1;
    std::atomic<long> budget_{kUnlimited};
    std::atomic<long> ignore_{0};
    std::atomic<int> refused_{-1};
    std::chrono::milliseconds delay_{0}, each_{0};  // under m_
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Bytes> received_;
    std::deque<Due> due_;  // in the order they fall due
    std::chrono::steady_clock::time_point lastDue_{};
    long outstanding_ = 0;
    std::atomic<long> mostOutstanding_{0};
    std::thread thread_, replier_;
};

// A CA and server certificates made with the openssl tool, once per test process.
struct TestPki {
    std::string caCert;          // the trusted CA
    std::string otherCaCert;     // a CA that signed nothing the servers use
    std::string serverCert, serverKey;        // for 127.0.0.1, signed by the CA
    std::string wrongNameCert, wrongNameKey;  // for another host name, signed by the CA

    static const TestPki& get();
};

// A small HTTPS server (tls_peer.py) on a free port of 127.0.0.1. Replies are set per path; every
// request is recorded.
class TlsPeer {
public:
    struct Request {
        std::string method, path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::optional<std::string> header(const std::string& name) const;
    };

    TlsPeer(const std::string& cert, const std::string& key);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The reply for `path`: the status and the body text.
    void reply(const std::string& path, int status, const std::string& body);
    // A request on `path` is read and never answered.
    void hang(const std::string& path);
    std::vector<Request> requests() const;

private:
    void writeScript() const;

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    nlohmann::json script_ = nlohmann::json::object();
};

// Points the site's [CLOUD] section at the peers.
void useCoapPeer(CloudSite& site, const UdpPeer& peer);
void useCoapPeer(CloudSite& site, const UdpCloud& peer);
void useHttpsPeer(CloudSite& site, const TlsPeer& peer, const std::string& caFile = TestPki::get().caCert);

Bytes bytesOf(const std::string& text);

}  // namespace tankgate::test

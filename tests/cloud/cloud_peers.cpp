#include "cloud_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tankgate::test {

namespace {

int boundUdpSocket(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

}  // namespace

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------------

CloudSite::CloudSite() {
    config.load(base.configPath());
    config.setAndWrite("DEFAULT", "machex", kMachex);
    // Nothing listens here unless a test sets a peer.
    config.setAndWrite("CLOUD", "https_base", "https://127.0.0.1:1");
}

Rows CloudSite::query(const std::string& sql, const std::vector<Value>& params) const {
    auto rows = db.executeQuery(sql, params);
    EXPECT_TRUE(rows.has_value()) << sql;
    return rows.value_or(Rows{});
}

void CloudSite::exec(const std::string& sql, const std::vector<Value>& params) const {
    ASSERT_TRUE(db.insertOrUpdateOne(sql, params)) << sql;
}

std::vector<std::string> CloudSite::errorLogLines() const {
    std::vector<std::string> out;
    for (const std::string& line : readLines(base.errorLogPath())) {
        // "YYYY-MM-DD HH:MM:SS - " starts a message; continuation lines stand as they are.
        if (line.size() >= 22 && line[4] == '-' && line[10] == ' ' && line.compare(19, 3, " - ") == 0)
            out.push_back(line.substr(22));
        else
            out.push_back(line);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

UdpPeer::UdpPeer() {
    fd_ = boundUdpSocket(port_);
    std::uint16_t other = 0;
    otherFd_ = boundUdpSocket(other);
}

UdpPeer::~UdpPeer() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(otherFd_);
}

void UdpPeer::serveOnce(std::vector<Reply> replies) {
    if (thread_.joinable()) thread_.join();
    received_.reset();
    thread_ = std::thread([this, replies = std::move(replies)] {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;
        Bytes buf(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        buf.resize(static_cast<std::size_t>(n));
        received_ = buf;
        for (const Reply& r : replies) {
            ::sendto(r.fromOtherPort ? otherFd_ : fd_, r.bytes.data(), r.bytes.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), len);
        }
    });
}

std::optional<Bytes> UdpPeer::received() {
    if (thread_.joinable()) thread_.join();
    return received_;
}

// ---------------------------------------------------------------------------------------------

UdpCloud::UdpCloud() {
    fd_ = boundUdpSocket(port_);
    thread_ = std::thread([this] { receive(); });
    replier_ = std::thread([this] { replyLoop(); });
}

void UdpCloud::receive() {
    Bytes buf(65536);
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        Bytes frame(buf.begin(), buf.begin() + n);
        {
            std::lock_guard<std::mutex> lock(m_);
            received_.push_back(frame);
        }
        long skip = ignore_.load();
        while (skip > 0 && !ignore_.compare_exchange_weak(skip, skip - 1)) {
        }
        if (skip > 0) continue;
        long left = budget_.load();
        while (left > 0 && !budget_.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0 || frame.size() < 4) continue;
        const int mid = frame[2] << 8 | frame[3];
        const std::uint8_t code = mid == refused_ ? 0x84 : 0x44;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_);
        auto at = now + delay_;
        if (each_.count() > 0) {
            at = std::max(now, lastDue_) + each_;
            lastDue_ = at;
        }
        due_.push_back({at, from, {0x60, code, frame[2], frame[3]}});
        mostOutstanding_ = std::max(mostOutstanding_.load(), ++outstanding_);
        cv_.notify_all();
    }
}

void UdpCloud::replyLoop() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
        if (due_.empty()) {
            cv_.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        // Each answer falls due in the order the datagrams came (one delay for all, or one at a
        // time), so the first is the next.
        if (cv_.wait_until(lock, due_.front().at, [this] { return bool(stop_); })) break;
        if (due_.empty() || due_.front().at > std::chrono::steady_clock::now()) continue;
        const Due d = std::move(due_.front());
        due_.pop_front();
        --outstanding_;  // under the lock, before a next datagram can be counted
        ::sendto(fd_, d.reply.data(), d.reply.size(), 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
    }
}

UdpCloud::~UdpCloud() {
    stop_ = true;
    cv_.notify_all();
    thread_.join();
    replier_.join();
    ::close(fd_);
}

std::vector<Bytes> UdpCloud::received() const {
    std::lock_guard<std::mutex> lock(m_);
    return received_;
}

// ---------------------------------------------------------------------------------------------

const TestPki& TestPki::get() {
    static const TestPki pki = [] {
        static TempDir dir;  // lives as long as the process
        const std::string d = dir.str();
        TestPki k;
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        auto makeCa = [&](const std::string& name) {
            run("openssl req -x509 " + ec + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
                ".pem -days 2 -subj /CN=" + name);
            return d + "/" + name + ".pem";
        };
        auto makeServer = [&](const std::string& name, const std::string& san) {
            run("openssl req " + ec + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
                ".csr -subj /CN=" + name + " -addext subjectAltName=" + san);
            run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                "/ca.key -CAcreateserial -days 2 -copy_extensions copy -out " + d + "/" + name + ".pem");
        };
        k.caCert = makeCa("ca");
        k.otherCaCert = makeCa("otherca");
        makeServer("server", "IP:127.0.0.1");
        makeServer("wrongname", "DNS:elsewhere.invalid");
        k.serverCert = d + "/server.pem";
        k.serverKey = d + "/server.key";
        k.wrongNameCert = d + "/wrongname.pem";
        k.wrongNameKey = d + "/wrongname.key";
        return k;
    }();
    return pki;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> TlsPeer::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < k.size(); ++i) same = same && std::tolower(k[i]) == std::tolower(name[i]);
        if (same) return v;
    }
    return std::nullopt;
}

TlsPeer::TlsPeer(const std::string& cert, const std::string& key) {
    writeScript();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = TLS_PEER_SCRIPT;
    const std::string dir = dir_.str();
    std::vector<std::string> args = {"/usr/bin/python3", script, cert, key, dir + "/script.json", dir + "/requests.jsonl"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the TLS peer");
    }
    // The peer prints its port once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 15000) == 1) {
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the TLS peer did not start");
    }
}

TlsPeer::~TlsPeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void TlsPeer::writeScript() const {
    const std::string path = dir_.str() + "/script.json";
    writeFile(path + ".tmp", script_.dump());
    std::rename((path + ".tmp").c_str(), path.c_str());
}

void TlsPeer::reply(const std::string& path, int status, const std::string& body) {
    script_[path] = {{"status", status}, {"body_hex", toHex(bytesOf(body))}};
    writeScript();
}

void TlsPeer::hang(const std::string& path) {
    script_[path] = {{"hang", true}};
    writeScript();
}

std::vector<TlsPeer::Request> TlsPeer::requests() const {
    std::vector<Request> out;
    for (const std::string& line : readLines(dir_.str() + "/requests.jsonl")) {
        const auto j = nlohmann::json::parse(line);
        Request r;
        r.method = j.at("method");
        r.path = j.at("path");
        for (const auto& h : j.at("headers")) r.headers.emplace_back(h.at(0), h.at(1));
        const std::string hex = j.at("body");
        auto bytes = fromHex(hex);
        if (bytes) r.body.assign(bytes->begin(), bytes->end());
        out.push_back(std::move(r));
    }
    return out;
}

void useCoapPeer(CloudSite& site, const UdpPeer& peer) {
    site.config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(peer.port())}});
}

void useCoapPeer(CloudSite& site, const UdpCloud& peer) {
    site.config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(peer.port())}});
}

void useHttpsPeer(CloudSite& site, const TlsPeer& peer, const std::string& caFile) {
    site.config.setAndWrite({{"CLOUD", "https_base", peer.base()}, {"CLOUD", "ca_file", caFile}});
}

}  // namespace tankgate::test

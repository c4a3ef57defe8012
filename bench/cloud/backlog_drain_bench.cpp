// The cloud backlog after an outage: the frames of a 1-hour outage at 1,000 gauges (24,000) stored
// in rowdata_send (a copy of the delivered database), live traffic of that ship (24,000 frames an
// hour) going on through the cloud link's senders while a UDP cloud on 127.0.0.1 is silent for a
// few seconds, then answers every frame. Between the link and the cloud runs tools/udp-relay,
// which adds the round trip and drops datagrams (--loss, each way). Prints one table row per
// round-trip time: the first re-send after the cloud's return, the drain time, the live frames,
// the window; then (unless --drain-only) the senders during an outage, and a flood of datagrams
// that acknowledge nothing.
//
//   backlog_drain_bench [--loss P] [--drain-only] [backlog frames, default 24000]
//                       [round-trip ms ..., default 0 100 600]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_link.h"
#include "core/settings.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "storage/db_util.h"

namespace fs = std::filesystem;
using namespace tankgate;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double kOutageFrames = 24000;      // a 1-hour outage at 1,000 gauges
constexpr double kLivePerSecond = 24000.0 / 3600;
constexpr double kGoalSeconds = 10 * 60;

// A 64-byte forwarded report; byte 8 tells live frames (1) from stored ones (0).
Bytes reportFrame(int n, bool live) {
    Bytes f = {0x40, 0x02, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0xB2, '0', '5', 0xFF};
    f.push_back(live ? 1 : 0);
    while (f.size() < 64) f.push_back(static_cast<std::uint8_t>(n + f.size()));
    return f;
}

// The cloud: answers every datagram with 2.04 after `rtt`; a negative `rtt` answers nothing.
class DelayedCloud {
public:
    explicit DelayedCloud(std::chrono::milliseconds rtt) : rtt_(rtt) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        receiver_ = std::thread([this] { receive(); });
        replier_ = std::thread([this] { reply(); });
    }
    ~DelayedCloud() {
        stop_ = true;
        receiver_.join();
        replier_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    long long live() const { return live_; }
    // Datagrams from the cloud's own address and port that acknowledge nothing the gateway sent
    // (another message id, a reset, an empty acknowledgement, garbage, empty), `perSecond` of them
    // spread over every sender socket seen so far, until `until`.
    long long flood(int perSecond, Steady::time_point until) {
        long long sent = 0;
        auto next = Steady::now();
        const auto gap = std::chrono::nanoseconds(1000000000LL / perSecond);
        std::size_t k = 0;
        while (Steady::now() < until) {
            std::vector<sockaddr_in> to;
            int mid;
            {
                std::lock_guard<std::mutex> lock(m_);
                to = peers_;
                mid = lastMid_;
            }
            if (!to.empty()) {
                // A message id no frame of the bench uses (their ids stay below 0x8000).
                const int other = mid | 0x8000;
                const std::uint8_t kinds[5][5] = {{0x60, 0x44, static_cast<std::uint8_t>(other >> 8),
                                                   static_cast<std::uint8_t>(other), 0},
                                                  {0x70, 0x00, static_cast<std::uint8_t>(mid >> 8),
                                                   static_cast<std::uint8_t>(mid), 0},
                                                  {0x60, 0x00, static_cast<std::uint8_t>(mid >> 8),
                                                   static_cast<std::uint8_t>(mid), 0},
                                                  {0x13, 0x37, 0xC0, 0xDE, 0x00},
                                                  {0, 0, 0, 0, 0}};
                const std::size_t lengths[5] = {4, 4, 4, 5, 0};
                const sockaddr_in& a = to[k % to.size()];
                ::sendto(fd_, kinds[k % 5], lengths[k % 5], 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
                ++k;
                ++sent;
            }
            next += gap;
            std::this_thread::sleep_until(next);
        }
        return sent;
    }
    // While silent nothing is answered.
    void silent(bool on) { silent_ = on; }
    // Stored frames received while answering; distinct live frames answered.
    long long stored() const { return stored_; }
    long long liveAnswered() const {
        std::lock_guard<std::mutex> lock(m_);
        return static_cast<long long>(liveAnswered_.size());
    }

private:
    struct Due {
        sockaddr_in to;
        std::uint8_t reply[4];
    };
    void receive() {
        std::uint8_t buf[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            Due d{};
            socklen_t len = sizeof d.to;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&d.to), &len);
            if (n < 9) continue;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (peers_.size() < 64 &&
                    std::none_of(peers_.begin(), peers_.end(), [&](const sockaddr_in& a) {
                        return a.sin_port == d.to.sin_port && a.sin_addr.s_addr == d.to.sin_addr.s_addr;
                    }))
                    peers_.push_back(d.to);
                lastMid_ = buf[2] << 8 | buf[3];
            }
            if (buf[8] == 1) ++live_;
            if (rtt_.count() < 0 || silent_) continue;  // a silent cloud
            if (buf[8] == 1) {
                std::lock_guard<std::mutex> lock(m_);
                liveAnswered_.insert(buf[2] << 8 | buf[3]);
            } else {
                ++stored_;
            }
            d.reply[0] = 0x60;
            d.reply[1] = 0x44;
            d.reply[2] = buf[2];
            d.reply[3] = buf[3];
            std::lock_guard<std::mutex> lock(m_);
            auto at = Steady::now() + rtt_;
            if (serial_.count() > 0) {  // one at a time, each `serial_` after the one before
                at = std::max(Steady::now(), lastDue_) + serial_;
                lastDue_ = at;
                late_ += at - Steady::now() > std::chrono::milliseconds(2000);
            }
            due_.emplace(at, d);
        }
    }
    void reply() {
        while (!stop_) {
            std::vector<Due> now;
            {
                std::lock_guard<std::mutex> lock(m_);
                while (!due_.empty() && due_.begin()->first <= Steady::now()) {
                    now.push_back(due_.begin()->second);
                    due_.erase(due_.begin());
                }
            }
            for (const Due& d : now)
                ::sendto(fd_, d.reply, sizeof d.reply, 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::chrono::milliseconds rtt_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> live_{0};
    std::atomic<bool> silent_{false};
    std::atomic<long long> stored_{0};
    std::set<int> liveAnswered_;
    std::vector<sockaddr_in> peers_;
    int lastMid_ = 0;
    mutable std::mutex m_;
    std::multimap<Steady::time_point, Due> due_;
    Steady::time_point lastDue_{};
    std::atomic<long long> late_{0};

public:
    // Answers one datagram at a time, `each` for every one: a cloud that can answer only so many.
    std::chrono::milliseconds serial_{0};
    // Datagrams it could answer only after the gateway's longest wait (2 s).
    long long late() const { return late_; }

private:
    std::thread receiver_, replier_;
};

// tools/udp-relay in front of the cloud, as a child process; stopped with the object.
class Relay {
public:
    Relay(std::uint16_t cloudPort, int rttMs, double loss, int seed) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(TANKGATE_TOOLS_DIR) + "/udp-relay";
        const std::string to = "127.0.0.1:" + std::to_string(cloudPort);
        const std::string rtt = std::to_string(rttMs), lossText = std::to_string(loss), seedText = std::to_string(seed);
        std::vector<const char*> argv = {"/usr/bin/python3", script.c_str(), "--to", to.c_str(), "--rtt-ms",
                                         rtt.c_str(), "--loss", lossText.c_str(), "--seed", seedText.c_str(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
            throw std::runtime_error("cannot start " + script);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        out_ = out[0];
        const auto at = line.find("127.0.0.1:");
        if (at == std::string::npos) throw std::runtime_error("udp-relay said: " + line);
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + at + 10));
    }
    ~Relay() {
        ::kill(pid_, SIGTERM);
        std::string rest;
        char buf[512];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0) rest.append(buf, static_cast<std::size_t>(n));
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
        summary = rest;
    }
    std::uint16_t port() const { return port_; }
    std::string summary;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::uint16_t port_ = 0;
};

struct Result {
    double firstResendSeconds = -1;  // from the cloud's return to the first frame of the backlog it got
    double firstRoundSeconds = -1;   // from the cloud's return to the start of the first re-send round
    double drainSeconds = -1;        // from the cloud's return to an empty rowdata_send
    long long liveSent = 0, liveAnswered = 0, liveKept = 0;
    long long liveSentAfter = 0;  // after the return
    int maxSenders = 0;
    long long logLines = 0;  // error.log at the end
    double meanWindow = 0;   // while draining
};

long long countLines(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return -1;
    long long n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    std::fclose(f);
    return n;
}

fs::path freshSite() {
    std::string tmpl = (fs::temp_directory_path() / "tankgate-drain-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    const fs::path dir = tmpl;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "conf");
    fs::create_directories(dir / "log");
    fs::copy_file(TANKGATE_DB, dir / "bin/data.db");
    fs::copy_file(TANKGATE_CONFIG, dir / "conf/config.ini");
    return dir;
}

long long count(const DBUtil& db, const char* sql) {
    auto rows = db.executeQuery(sql);
    return rows && !rows->empty() ? (*rows)[0].get("n").asInt() : -1;
}

constexpr double kSilentSeconds = 5;  // the end of the outage that the bench sees

Result run(int backlog, std::chrono::milliseconds rtt, double loss, int seed) {
    const fs::path dir = freshSite();
    Result result;
    {
        ErrorLog log((dir / "log/error.log").string());
        DBUtil db((dir / "bin/data.db").string(), log);
        ConfigStore config;
        config.load((dir / "conf/config.ini").string());
        DelayedCloud cloud(std::chrono::milliseconds(0));
        cloud.silent(true);
        Relay relay(cloud.port(), static_cast<int>(rtt.count()), loss, seed);
        config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(relay.port())}});

        // The outage's frames, in one transaction (the bench's own set-up, not the gateway's path).
        {
            std::string values;
            for (int i = 1; i <= backlog; ++i) {
                if (!values.empty()) values += ",";
                values += "('" + toHex(reportFrame(i, false)) + "','N',0,0,'')";
                if (i % 500 == 0 || i == backlog) {
                    db.insertOrUpdateOne("INSERT INTO rowdata_send (content, is_send, create_time, send_time, res) VALUES " +
                                         values);
                    values.clear();
                }
            }
        }

        CloudLink link(config, log, db);
        CloudSeams seams = link.seams();
        std::atomic<bool> done{false};
        std::atomic<bool> returned{false};
        // Live traffic at the ship's rate, through the link's senders.
        std::thread live([&] {
            auto next = Steady::now();
            int n = 0;
            while (!done) {
                seams.sendToCloud(reportFrame(++n, true), std::nullopt);
                ++result.liveSent;
                if (returned) ++result.liveSentAfter;
                next += std::chrono::microseconds(static_cast<long long>(1e6 / kLivePerSecond));
                std::this_thread::sleep_until(next);
            }
        });
        // The worker's passes, every 0.5 s, with the real clock.
        std::thread worker([&] {
            while (!done) {
                seams.retryUnsent(Clock::system().now());
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });

        std::this_thread::sleep_for(std::chrono::duration<double>(kSilentSeconds));
        // The window while the backlog drains, sampled every 100 ms.
        std::thread sampler([&] {
            long long sum = 0, n = 0;
            while (!done) {
                if (returned) {
                    const int w = link.senders().allowed();
                    sum += w;
                    ++n;
                    if (std::getenv("DRAIN_BENCH_TRACE") && (n % 10 == 0 || n < 70))
                        std::fprintf(stderr, "t=%.1f window %d busy %d left %lld\n", n / 10.0, w,
                                     link.senders().busy(), count(db, "SELECT count(*) AS n FROM rowdata_send"));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            result.meanWindow = n ? static_cast<double>(sum) / n : 0;
        });
        const long long liveBefore = cloud.live();
        returned = true;
        const auto t0 = Steady::now();
        cloud.silent(false);
        const auto limit = t0 + std::chrono::minutes(20);
        while (Steady::now() < limit) {
            if (result.firstResendSeconds < 0 && cloud.stored() > 0)
                result.firstResendSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
            if (result.firstRoundSeconds < 0 && link.drain().busy())
                result.firstRoundSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
            // Frames sent into the silence may still be waiting for their reply: not before that.
            if (Steady::now() - t0 > std::chrono::milliseconds(2500) &&
                count(db, "SELECT count(*) AS n FROM rowdata_send") == 0) {
                result.drainSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done = true;
        live.join();
        worker.join();
        sampler.join();
        link.stop();
        result.liveAnswered = cloud.liveAnswered();
        (void)liveBefore;
        result.liveKept = count(db, "SELECT count(*) AS n FROM rowdata_send WHERE substr(content, 17, 2) = '01'");
        result.maxSenders = link.senders().mostBusy();
        result.logLines = countLines(dir / "log/error.log");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

// A cloud that answers one frame at a time, `eachMs` for every one, and `frames` stored frames:
// the window must not send it more than it can answer within the wait.
struct SlowResult {
    long long received = 0, late = 0, left = 0;
    int maxInFlight = 0;
    double seconds = 0;
};

SlowResult slowCloud(int frames, int eachMs) {
    const fs::path dir = freshSite();
    SlowResult result;
    {
        ErrorLog log((dir / "log/error.log").string());
        DBUtil db((dir / "bin/data.db").string(), log);
        ConfigStore config;
        config.load((dir / "conf/config.ini").string());
        DelayedCloud cloud(std::chrono::milliseconds(0));
        cloud.serial_ = std::chrono::milliseconds(eachMs);
        config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(cloud.port())}});
        for (int i = 1; i <= frames; ++i)
            db.insertOrUpdateOne("INSERT INTO rowdata_send (content, is_send, create_time, send_time, res) VALUES ('" +
                                 toHex(reportFrame(i, false)) + "','N',0,0,'')");
        CloudLink link(config, log, db);
        const auto t0 = Steady::now();
        link.drain().liveOutcome(true);  // as if a live frame had just been answered
        while (count(db, "SELECT count(*) AS n FROM rowdata_send") > 0 &&
               Steady::now() - t0 < std::chrono::seconds(frames * eachMs / 1000 * 3 + 30))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result.seconds = std::chrono::duration<double>(Steady::now() - t0).count();
        link.stop();
        result.received = cloud.stored();
        result.late = cloud.late();
        result.left = count(db, "SELECT count(*) AS n FROM rowdata_send");
        result.maxInFlight = link.senders().mostBusy();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

// Live traffic alone into a silent cloud for `seconds` at 40 frames/s (a burst of parameter
// reports on top of the real-time rate): the senders stay bounded and every frame is kept.
Result outage(double seconds) {
    const fs::path dir = freshSite();
    Result result;
    {
        ErrorLog log((dir / "log/error.log").string());
        DBUtil db((dir / "bin/data.db").string(), log);
        ConfigStore config;
        config.load((dir / "conf/config.ini").string());
        DelayedCloud cloud(std::chrono::milliseconds(0));
        cloud.silent(true);
        config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(cloud.port())}});
        CloudLink link(config, log, db);
        CloudSeams seams = link.seams();
        const auto until = Steady::now() + std::chrono::duration<double>(seconds);
        auto next = Steady::now();
        int n = 0;
        while (Steady::now() < until) {
            seams.sendToCloud(reportFrame(++n, true), std::nullopt);
            ++result.liveSent;
            next += std::chrono::milliseconds(25);
            std::this_thread::sleep_until(next);
        }
        link.stop();  // what is still waiting or in flight is stored
        result.liveKept = count(db, "SELECT count(*) AS n FROM rowdata_send");
        result.maxSenders = link.senders().mostBusy();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

// Live traffic into a cloud that never acknowledges a frame but floods the senders with
// datagrams that acknowledge nothing, then the stop: every frame must be kept.
struct FloodResult {
    long long liveSent = 0, kept = 0, datagrams = 0;
};

FloodResult flood(double seconds, int perSecond) {
    const fs::path dir = freshSite();
    FloodResult result;
    {
        ErrorLog log((dir / "log/error.log").string());
        DBUtil db((dir / "bin/data.db").string(), log);
        ConfigStore config;
        config.load((dir / "conf/config.ini").string());
        DelayedCloud cloud(std::chrono::milliseconds(0));
        cloud.silent(true);
        config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(cloud.port())}});
        CloudLink link(config, log, db);
        CloudSeams seams = link.seams();
        const auto until =
            Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
        std::thread flooder([&] { result.datagrams = cloud.flood(perSecond, until); });
        auto next = Steady::now();
        int n = 0;
        while (Steady::now() < until) {
            seams.sendToCloud(reportFrame(++n, true), std::nullopt);
            ++result.liveSent;
            next += std::chrono::microseconds(static_cast<long long>(1e6 / kLivePerSecond));
            std::this_thread::sleep_until(next);
        }
        flooder.join();
        link.stop();
        result.kept = count(db, "SELECT count(*) AS n FROM rowdata_send");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    double loss = 0;
    bool drainOnly = false;
    int seed = 1;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--loss" && i + 1 < argc) loss = std::atof(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = std::atoi(argv[++i]);
        else if (a == "--drain-only") drainOnly = true;
        else numbers.push_back(std::atoi(argv[i]));
    }
    const int backlog = numbers.empty() ? static_cast<int>(kOutageFrames) : numbers[0];
    std::vector<int> rtts(numbers.size() > 1 ? numbers.begin() + 1 : numbers.end(), numbers.end());
    if (rtts.empty()) rtts = {0, 100, 600};

    std::printf("backlog drain: %d stored frames, live traffic %.2f frames/s, the cloud silent for the first %.0f s; "
                "goal: first re-send <= 30 s and %.0f frames drained <= %.0f min after the return\n\n",
                backlog, kLivePerSecond, kSilentSeconds, kOutageFrames, kGoalSeconds / 60);
    std::printf("| round trip | loss each way | re-send starts / first frame of the backlog, after the return | drained after the return | drain rate "
                "| 24,000 frames drain in | live sent / answered / kept | window (mean while draining; most in flight; bound) "
                "| error.log lines |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int rtt : rtts) {
        const Result r = run(backlog, std::chrono::milliseconds(rtt), loss, seed);
        const double rate = r.drainSeconds > 0 ? backlog / r.drainSeconds : 0;
        std::printf("| %d ms | %.0f %% | %.2f s / %.2f s | %.1f s | %.0f frames/s | %.1f min | %lld / %lld / %lld | %.1f; %d; %d | %lld |\n",
                    rtt, loss * 100, r.firstRoundSeconds, r.firstResendSeconds, r.drainSeconds, rate,
                    rate > 0 ? kOutageFrames / rate / 60 : -1.0, r.liveSent, r.liveAnswered, r.liveKept, r.meanWindow, r.maxSenders,
                    settings::CLOUD_IN_FLIGHT, r.logLines);
        std::fflush(stdout);
    }
    if (drainOnly) return 0;

    const SlowResult s = slowCloud(60, 1000);
    std::printf("\nslow cloud: 60 stored frames, the cloud answering one frame at a time, 1 s each: %lld received, "
                "%lld of them answerable only after the 2 s wait, %lld left in rowdata_send after %.0f s, at most %d "
                "in flight\n",
                s.received, s.late, s.left, s.seconds, s.maxInFlight);
    std::fflush(stdout);

    const Result o = outage(20);
    std::printf("\noutage: 20 s of live frames at 40 frames/s into a silent cloud, then the stop: %lld sent, %lld kept "
                "in rowdata_send, senders busy at most %d\n",
                o.liveSent, o.liveKept, o.maxSenders);
    std::fflush(stdout);

    const FloodResult f = flood(60, 10000);
    std::printf("flood: 60 s of live frames at %.2f/s into a cloud that acknowledges none but sends %lld datagrams "
                "(%.0f/s) that acknowledge nothing, then the stop: %lld sent, %lld kept in rowdata_send\n",
                kLivePerSecond, f.datagrams, f.datagrams / 60.0, f.liveSent, f.kept);
    return 0;
}

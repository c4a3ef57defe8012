// Drain rate of the cloud backlog: a compressed outage's frames stored in rowdata_send (a copy of
// the delivered database), drained by the BacklogDrain against a UDP cloud on 127.0.0.1 that
// answers every frame after a set round-trip time, while live traffic of a 1,000-gauge ship
// (24,000 frames an hour) goes on through the live senders. Prints one table row per round-trip
// time, with the figure extrapolated to the backlog of a 1-hour outage; then the live senders
// during an outage.
//
//   backlog_drain_bench [backlog frames, default 1200] [round-trip ms ..., default 0 100 600]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cloud/backlog_drain.h"
#include "cloud/send_coap_data_thread.h"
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
constexpr double kGoalSeconds = 30 * 60;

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
            if (buf[8] == 1) ++live_;
            if (rtt_.count() < 0) continue;  // a silent cloud
            d.reply[0] = 0x60;
            d.reply[1] = 0x44;
            d.reply[2] = buf[2];
            d.reply[3] = buf[3];
            std::lock_guard<std::mutex> lock(m_);
            due_.emplace(Steady::now() + rtt_, d);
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
    std::mutex m_;
    std::multimap<Steady::time_point, Due> due_;
    std::thread receiver_, replier_;
};

struct Result {
    double drainSeconds = 0;
    long long liveSent = 0, liveAnswered = 0, liveKept = 0;
    int maxSenders = 0;
};

Result run(int backlog, std::chrono::milliseconds rtt) {
    std::string tmpl = (fs::temp_directory_path() / "tankgate-drain-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    const fs::path dir = tmpl;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "conf");
    fs::create_directories(dir / "log");
    fs::copy_file(TANKGATE_DB, dir / "bin/data.db");
    fs::copy_file(TANKGATE_CONFIG, dir / "conf/config.ini");

    Result result;
    {
        ErrorLog log((dir / "log/error.log").string());
        DBUtil db((dir / "bin/data.db").string(), log);
        ConfigStore config;
        config.load((dir / "conf/config.ini").string());
        DelayedCloud cloud(rtt);
        config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(cloud.port())}});

        for (int i = 1; i <= backlog; ++i)
            db.insertOrUpdateOne("INSERT INTO rowdata_send (content, is_send, create_time, send_time, res) "
                                 "VALUES (?, 'N', 0, 0, '')",
                                 {Value(toHex(reportFrame(i, false)))});

        BacklogDrain drain(log, config, db);
        const double start = Clock::system().now();
        drain.poll(start);  // the idle period starts; the bench skips it below
        std::atomic<bool> done{false};
        std::atomic<int> maxSenders{0};
        // Live traffic at the ship's rate, through the live senders.
        std::thread live([&] {
            auto next = Steady::now();
            int n = 0;
            while (!done) {
                SendCoapDataThread(reportFrame(++n, true), log, config, db).start();
                ++result.liveSent;
                int running = SendCoapDataThread::runningSenders();
                if (running > maxSenders) maxSenders = running;
                next += std::chrono::microseconds(static_cast<long long>(1e6 / kLivePerSecond));
                std::this_thread::sleep_until(next);
            }
        });

        const auto t0 = Steady::now();
        for (;;) {
            // The worker's passes, at most every 0.5 s, with the idle period already over.
            drain.poll(Clock::system().now() + 300);
            auto rows = db.executeQuery("SELECT count(*) AS n FROM rowdata_send WHERE substr(content, 17, 2) = '00'");
            if (rows && (*rows)[0].get("n").asInt() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        result.drainSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
        done = true;
        live.join();
        while (SendCoapDataThread::runningSenders() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result.liveAnswered = rtt.count() < 0 ? 0 : cloud.live();
        auto kept = db.executeQuery("SELECT count(*) AS n FROM rowdata_send WHERE substr(content, 17, 2) = '01'");
        result.liveKept = kept ? (*kept)[0].get("n").asInt() : -1;
        result.maxSenders = maxSenders;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

// Live traffic alone into a silent cloud for `seconds`: the live senders stay bounded and every
// frame is kept for the re-send.
Result outage(double seconds) {
    std::string tmpl = (fs::temp_directory_path() / "tankgate-drain-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    const fs::path dir = tmpl;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "conf");
    fs::create_directories(dir / "log");
    fs::copy_file(TANKGATE_DB, dir / "bin/data.db");
    fs::copy_file(TANKGATE_CONFIG, dir / "conf/config.ini");
    Result result;
    {
        ErrorLog log((dir / "log/error.log").string());
        DBUtil db((dir / "bin/data.db").string(), log);
        ConfigStore config;
        config.load((dir / "conf/config.ini").string());
        DelayedCloud cloud(std::chrono::milliseconds(-1));
        config.setAndWrite({{"CLOUD", "coap_host", "127.0.0.1"}, {"CLOUD", "coap_port", std::to_string(cloud.port())}});
        // A burst of parameter reports on top of the real-time rate: 40 frames/s.
        const auto until = Steady::now() + std::chrono::duration<double>(seconds);
        auto next = Steady::now();
        int n = 0;
        while (Steady::now() < until) {
            SendCoapDataThread(reportFrame(++n, true), log, config, db).start();
            ++result.liveSent;
            result.maxSenders = std::max(result.maxSenders, SendCoapDataThread::runningSenders());
            next += std::chrono::milliseconds(25);
            std::this_thread::sleep_until(next);
        }
        while (SendCoapDataThread::runningSenders() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto kept = db.executeQuery("SELECT count(*) AS n FROM rowdata_send");
        result.liveKept = kept ? (*kept)[0].get("n").asInt() : -1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int backlog = argc > 1 ? std::atoi(argv[1]) : 1200;
    std::vector<int> rtts;
    for (int i = 2; i < argc; ++i) rtts.push_back(std::atoi(argv[i]));
    if (rtts.empty()) rtts = {0, 100, 600};

    std::printf("backlog drain: %d stored frames, live traffic %.2f frames/s, goal: %.0f frames in <= %.0f min\n\n",
                backlog, kLivePerSecond, kOutageFrames, kGoalSeconds / 60);
    std::printf("| round trip | drain rate | 24,000 frames drain in | + idle period (worst) | goal | live sent / "
                "answered / kept | live senders (max) |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int rtt : rtts) {
        const Result r = run(backlog, std::chrono::milliseconds(rtt));
        const double rate = backlog / r.drainSeconds;
        const double full = kOutageFrames / rate;
        std::printf("| %d ms | %.1f frames/s | %.1f min | %.1f min | <= %.0f min | %lld / %lld / %lld | %d |\n", rtt,
                    rate, full / 60, (full + 300) / 60, kGoalSeconds / 60, r.liveSent, r.liveAnswered, r.liveKept,
                    r.maxSenders);
        std::fflush(stdout);
    }

    const Result o = outage(20);
    std::printf("\noutage: 20 s of live frames at 40 frames/s into a silent cloud: %lld sent, %lld kept in "
                "rowdata_send, live senders at most %d (bound %d)\n",
                o.liveSent, o.liveKept, o.maxSenders, SendCoapDataThread::kMaxRunningSenders);
    return 0;
}

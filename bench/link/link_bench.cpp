// Reply latency and exchanges per second of the serial reader against a peer on a real pty that
// waits for each reply before it sends the next real-time report (as the concentrator does), and
// how many reports a peer that sends several back to back gets answered.
//
// Rows, all in one run:
//   frame_gap_ms = 30 (shipped), frame_gap_ms = 100, and the old reader (one pass every 0.1 s,
//   driven here through pollOnce) as the floor.
// Latency: from the moment the report's last byte is handed to the pty until the reply's last
// byte is read on the peer's side.
//
//   link_bench [exchanges per row, default 300] [disk]
// With "disk", only the two rows with the journal (quiet disk, busy disk) are run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.h"
#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/rotating_log.h"
#include "link/frame.h"
#include "core/reading_journal.h"
#include "link/serial_port.h"

namespace fs = std::filesystem;
using namespace tankgate;
using Steady = std::chrono::steady_clock;

namespace {

class Pty {
public:
    Pty() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        path_ = ::ttyname(slave_);
    }
    ~Pty() {
        ::close(master_);
        ::close(slave_);
    }
    const std::string& path() const { return path_; }
    void write(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(master_, b.data() + done, b.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else if (errno != EINTR && errno != EAGAIN) throw std::runtime_error("pty write");
        }
    }
    // Reads exactly `count` bytes; false when they do not come within `timeout`.
    bool read(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = Steady::now() + timeout;
        std::size_t got = 0;
        std::uint8_t buf[512];
        while (got < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got));
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

Bytes report(std::uint16_t messageId, std::uint32_t gauge) {
    Bytes b{frame::COAP_CON, frame::METHOD_POST};
    frame::appendU16(b, messageId);
    b.insert(b.end(), {frame::URI_PATH_2, 'o', '2', frame::PAYLOAD_MARKER});
    frame::appendU32(b, gauge);
    b.resize(48, 0x00);
    b[13] = 0x01;  // level sensor type 1
    return b;
}

// A base folder with the delivered configuration, the port the pty's slave.
struct Station {
    fs::path dir;
    Pty pty;
    ConfigStore config;
    DataQueue data;
    AlarmQueue alarms;
    std::unique_ptr<RotatingLog> dataLog;
    std::unique_ptr<ErrorLog> errorLog;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<ReadingJournal> journal;

    // `withJournal`: every pass's records appended and synced to a reading journal before the
    // replies, as the gateway runs.
    explicit Station(long long gapMs, bool withJournal = false) {
        std::string tmpl = (fs::temp_directory_path() / "tankgate-link-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        fs::create_directories(dir / "conf");
        fs::create_directories(dir / "log");
        fs::copy_file(TANKGATE_CONFIG, dir / "conf/config.ini");
        config.load((dir / "conf/config.ini").string());
        config.setAndWrite({{"SERVER", "serial_port", pty.path()},
                            {"SERVER", "frame_gap_ms", std::to_string(gapMs)},
                            {"DEFAULT", "machex", "a0b1c2d3e4f5"}});
        dataLog = std::make_unique<RotatingLog>((dir / "log/data.log").string(), Rotation("D", 7),
                                                RotatingLog::Style::Data);
        errorLog = std::make_unique<ErrorLog>((dir / "log/error.log").string());
        CloudSeams seams;
        seams.sendToCloud = [](const Bytes&, std::optional<long long>) {};
        seams.getDownConfig = [](const std::string&) -> std::optional<Bytes> { return std::nullopt; };
        port = std::make_unique<SerialPort>(config, data, alarms, *dataLog, *errorLog, "serialReader", seams);
        if (withJournal) {
            journal = std::make_unique<ReadingJournal>((dir / "readings.journal").string(), *errorLog);
            journal->recover(0);
            port->useJournal(*journal);
        }
    }
    ~Station() {
        port.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Runs the reader as the gateway does, or as the old reader did: a pass every 0.1 s.
struct Runner {
    Station& s;
    bool oldPoll;
    std::atomic<bool> stop{false};
    std::thread thread;
    Runner(Station& station, bool old) : s(station), oldPoll(old) {
        if (!oldPoll) {
            s.port->start();
            return;
        }
        thread = std::thread([this] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                s.port->pollOnce();
            }
        });
    }
    ~Runner() {
        stop = true;
        if (thread.joinable()) thread.join();
        s.port->stop();
    }
};

struct Row {
    std::string what;
    double p50 = 0, p99 = 0, perSecond = 0;
    int lost = 0, answered = 0, sent = 0, burstAnswered = 0, burstSent = 0;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// Another process beside the gateway that keeps the disk busy: it writes 32 MB to a file in
// `dir` and syncs it, again and again, until it is ended.
struct BusyDisk {
    pid_t pid = -1;
    explicit BusyDisk(const fs::path& dir) {
        pid = ::fork();
        if (pid != 0) return;
        const std::string path = (dir / "busy-disk.bin").string();
        const std::string chunk(1 << 20, 'x');
        for (;;) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) ::_exit(1);
            for (int i = 0; i < 32; ++i)
                if (::write(fd, chunk.data(), chunk.size()) < 0) ::_exit(1);
            ::fsync(fd);
            ::close(fd);
        }
    }
    ~BusyDisk() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

Row measure(const std::string& what, long long gapMs, bool oldPoll, int exchanges, bool withJournal = false,
            bool busyDisk = false) {
    Station s(gapMs, withJournal);
    std::optional<BusyDisk> busy;
    if (busyDisk) busy.emplace(s.dir);
    Runner runner(s, oldPoll);
    Row row{what};
    std::vector<double> ms;
    const auto start = Steady::now();
    for (int i = 0; i < exchanges; ++i) {
        s.pty.write(report(static_cast<std::uint16_t>(i + 1), 100000 + static_cast<std::uint32_t>(i % 1000)));
        const auto sent = Steady::now();
        ++row.sent;
        if (!s.pty.read(9, std::chrono::milliseconds(2000))) {
            ++row.lost;
            continue;
        }
        ++row.answered;
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
        s.data.tryTake();
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    row.perSecond = row.answered / seconds;
    if (!ms.empty()) {
        row.p50 = percentile(ms, 0.50);
        row.p99 = percentile(ms, 0.99);
    }
    // Bursts: five reports in one write, 20 times; every report should be answered. (The old
    // reader's row shows its timing only: its passes take frames as the reader does today.)
    if (oldPoll) return row;
    for (int burst = 0; burst < 20; ++burst) {
        Bytes all;
        for (int k = 0; k < 5; ++k) {
            const Bytes r = report(static_cast<std::uint16_t>(50000 + burst * 5 + k), 200000 + static_cast<std::uint32_t>(k));
            all.insert(all.end(), r.begin(), r.end());
        }
        s.pty.write(all);
        row.burstSent += 5;
        for (int k = 0; k < 5; ++k)
            if (s.pty.read(9, std::chrono::milliseconds(2000))) ++row.burstAnswered;
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const int exchanges = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const bool diskOnly = argc > 2 && std::strcmp(argv[2], "disk") == 0;
    std::vector<Row> rows;
    if (!diskOnly) rows.push_back(measure("frame_gap_ms = 30 (shipped)", 30, false, exchanges));
    rows.push_back(measure("frame_gap_ms = 30, reading journal", 30, false, exchanges, true));
    rows.push_back(measure("gap 30, journal, beside a busy disk", 30, false, exchanges, true, true));
    if (!diskOnly) {
        rows.push_back(measure("frame_gap_ms = 100", 100, false, exchanges));
        rows.push_back(measure("old reader: a pass every 0.1 s (floor)", 100, true, exchanges));
    }

    std::printf("%d exchanges per row; a pty peer that waits for each reply (48-byte real-time reports)\n\n",
                exchanges);
    std::printf("| %-40s | %9s | %9s | %12s | %8s | %14s |\n", "reader", "p50 ms", "p99 ms", "exchanges/s",
                "no reply", "burst answered");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(14, '-').c_str(), std::string(10, '-').c_str(),
                std::string(16, '-').c_str());
    for (const auto& r : rows) {
        const std::string burst =
            r.burstSent ? std::to_string(r.burstAnswered) + " of " + std::to_string(r.burstSent) : "-";
        std::printf("| %-40s | %9.1f | %9.1f | %12.2f | %8d | %14s |\n", r.what.c_str(), r.p50, r.p99,
                    r.perSecond, r.lost, burst.c_str());
    }
    std::printf("\ngoals: p99 <= gap + 10 ms, >= 25 exchanges/s at the shipped gap; every burst report answered\n");
    return 0;
}

// Shared pieces of the device-link tests: a real pty pair with the test as the concentrator on
// the master side, a recording fake of the cloud seams, frame builders, and a fixture that runs
// SerialPort on a fresh base folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "core/rotating_log.h"
#include "link/frame.h"
#include "link/serial_port.h"
#include "test_support.h"

namespace tankgate::test {

// A pty pair; the slave is opened by its path by the code under test.
class Pty {
public:
    Pty() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        slavePath_ = ::ttyname(slave_);
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { closeAll(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // The far end goes away: the slave side is hung up.
    void closeAll() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        master_ = slave_ = -1;
    }

    // The concentrator writes; returns once all bytes wait on the slave side, so that the next
    // pass of the reader sees them together.
    void send(const Bytes& bytes, std::size_t alreadyWaiting = 0) {
        write(bytes);
        waitWaiting(alreadyWaiting + bytes.size());
    }

    // The concentrator writes, for a reader that runs on its own thread.
    void write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR) throw std::runtime_error("pty write failed");
        }
    }

    std::size_t waiting() const {
        int count = 0;
        ::ioctl(slave_, FIONREAD, &count);
        return static_cast<std::size_t>(count);
    }

    void waitWaiting(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (waiting() != count) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the bytes never arrived on the slave side");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // What the gateway wrote: up to `count` bytes, waiting at most `timeout`.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// The cloud seams as a recording fake.
class FakeCloud {
public:
    CloudSeams seams() {
        CloudSeams s;
        s.sendToCloud = [this](const Bytes& frame, std::optional<long long> rowId) {
            std::lock_guard<std::mutex> lock(m);
            if (failSend) throw std::runtime_error("the cloud sender cannot be started");
            sent.push_back(frame);
            rowIds.push_back(rowId);
        };
        s.getDownConfig = [this](const std::string& productId) -> std::optional<Bytes> {
            std::lock_guard<std::mutex> lock(m);
            asked.push_back(productId);
            if (failConfig) throw std::runtime_error("device_config_log cannot be read");
            return config;
        };
        return s;
    }
    std::vector<Bytes> sentFrames() {
        std::lock_guard<std::mutex> lock(m);
        return sent;
    }

    std::mutex m;
    std::vector<Bytes> sent;
    std::vector<std::optional<long long>> rowIds;
    std::vector<std::string> asked;
    std::optional<Bytes> config;
    bool failSend = false;
    bool failConfig = false;
};

inline constexpr std::uint32_t GAUGE = 123456;  // product id text "20123456"
inline const Bytes GAUGE_BYTES{0x00, 0x01, 0xE2, 0x40};

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes textBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A request frame: 0x40, method, message id, Uri-Path option of the resource's length, 0xFF,
// payload.
inline Bytes request(std::uint8_t method, std::uint16_t messageId, std::string_view resource,
                     const Bytes& payload) {
    Bytes b{0x40, method};
    frame::appendU16(b, messageId);
    b.push_back(static_cast<std::uint8_t>(0xB0 + resource.size()));
    b.insert(b.end(), resource.begin(), resource.end());
    b.push_back(0xFF);
    return b + payload;
}

// The fields of a real-time payload as the gauge sends them (40 bytes, no time).
struct RealtimeFields {
    std::uint32_t gauge = GAUGE;
    std::uint8_t sensorType = 0;
    std::int16_t sensor = 1000;
    std::int16_t level = 523;
    std::int16_t pressure = 1234;
    std::int16_t temperature = -1625;
    std::int8_t ax = -3, ay = 0, az = 12;
    std::uint16_t cnt = 77;
    double lng = 121.4737;
    double lat = 31.2304;
    float speed = 12.5f;
    std::uint8_t signal = 21;
};

inline Bytes realtimePayload(const RealtimeFields& f) {
    Bytes b;
    frame::appendU32(b, f.gauge);
    b.push_back(0x00);
    b.push_back(f.sensorType);
    frame::appendU16(b, static_cast<std::uint16_t>(f.sensor));
    frame::appendU16(b, static_cast<std::uint16_t>(f.level));
    frame::appendU16(b, static_cast<std::uint16_t>(f.pressure));
    frame::appendU16(b, static_cast<std::uint16_t>(f.temperature));
    b.push_back(static_cast<std::uint8_t>(f.ax));
    b.push_back(static_cast<std::uint8_t>(f.ay));
    b.push_back(static_cast<std::uint8_t>(f.az));
    frame::appendU16(b, f.cnt);
    auto f64 = [&](double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        frame::appendU32(b, static_cast<std::uint32_t>(v >> 32));
        frame::appendU32(b, static_cast<std::uint32_t>(v));
    };
    f64(f.lng);
    f64(f.lat);
    std::uint32_t s;
    std::memcpy(&s, &f.speed, 4);
    frame::appendU32(b, s);
    b.push_back(f.signal);
    return b;
}

inline Bytes f32Bytes(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    Bytes b;
    frame::appendU32(b, v);
    return b;
}

inline Bytes u16Bytes(std::uint16_t v) {
    Bytes b;
    frame::appendU16(b, v);
    return b;
}

inline Bytes u32Bytes(std::uint32_t v) {
    Bytes b;
    frame::appendU32(b, v);
    return b;
}

// The messages of a log file, without their time stamps.
inline std::vector<std::string> logMessages(const std::string& path, std::string_view separator) {
    std::vector<std::string> out;
    for (const auto& line : readLines(path)) {
        const auto at = line.find(separator);
        out.push_back(at == std::string::npos ? line : line.substr(at + separator.size()));
    }
    return out;
}

// SerialPort on a fresh base folder, its port the slave of a pty, the clock a manual one.
class LinkTest : public ::testing::Test {
protected:
    static constexpr const char* MACHEX = "a0b1c2d3e4f5";

    void SetUp() override {
        config.load(base.configPath());
        config.setAndWrite("SERVER", "serial_port", portPath());
        config.setAndWrite("DEFAULT", "machex", MACHEX);
        dataLog = std::make_unique<RotatingLog>(base.dataLogPath(), Rotation("D", 7), RotatingLog::Style::Data);
        errorLog = std::make_unique<ErrorLog>(base.errorLogPath());
        port = makePort();
    }

    virtual std::string portPath() { return pty.slavePath(); }
    virtual std::unique_ptr<SerialPort> makePort() {
        return std::make_unique<SerialPort>(config, data, alarms, *dataLog, *errorLog, "serialReader",
                                            cloud.seams(), clock);
    }

    // The concentrator sends `bytes`; one pass of the reader follows.
    void concentratorSends(const Bytes& bytes) {
        pty.send(bytes);
        port->pollOnce();
    }
    // One idle pass (nothing waiting): the downlink step.
    void idlePass() {
        ASSERT_EQ(pty.waiting(), 0u);
        port->pollOnce();
    }

    std::vector<std::string> dataLogLines() { return logMessages(base.dataLogPath(), " ==== "); }
    std::vector<std::string> errorLines() { return logMessages(base.errorLogPath(), " - "); }
    std::vector<std::string> outLines() {
        std::vector<std::string> out;
        for (auto& l : dataLogLines())
            if (l.rfind("out:", 0) == 0) out.push_back(l.substr(4));
        return out;
    }
    std::vector<std::string> inLines() {
        std::vector<std::string> out;
        for (auto& l : dataLogLines())
            if (l.rfind("in:", 0) == 0) out.push_back(l.substr(3));
        return out;
    }
    std::vector<Record> queued() {
        std::vector<Record> out;
        while (auto r = data.tryTake()) out.push_back(std::move(*r));
        return out;
    }
    // The configuration as a fresh start would read it from the file.
    std::string storedConfig(const char* section, const char* key) {
        ConfigStore fresh;
        fresh.load(base.configPath());
        return fresh.get(section, key);
    }

    BaseFolder base;
    Pty pty;
    ConfigStore config;
    DataQueue data;
    AlarmQueue alarms;
    std::unique_ptr<RotatingLog> dataLog;
    std::unique_ptr<ErrorLog> errorLog;
    ManualClock clock{1700000000.25};
    FakeCloud cloud;
    std::unique_ptr<SerialPort> port;
};

}  // namespace tankgate::test

// A worker on a fresh base folder, with a manual clock, a recording cloud and a fake main window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"
#include "core/settings.h"
#include "platform/window_messages.h"
#include "processing/handle_data_thread.h"
#include "storage/db_util.h"
#include "test_support.h"

namespace tankgate {
// Readable values in test failures.
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.repr(); }
inline void PrintTo(const Record& r, std::ostream* os) { *os << r.repr(); }
}  // namespace tankgate

namespace tankgate::test {

// Records every call of the cloud seams.
class FakeCloud {
public:
    struct Sent {
        Bytes frame;
        std::optional<long long> rowId;
    };

    CloudSeams seams() {
        CloudSeams s;
        s.sendToCloud = [this](const Bytes& frame, std::optional<long long> rowId) {
            std::lock_guard<std::mutex> lock(m_);
            sent_.push_back({frame, rowId});
        };
        s.retryUnsent = [this](double now) {
            std::lock_guard<std::mutex> lock(m_);
            retries_.push_back(now);
        };
        s.getDownConfig = [](const std::string&) { return std::optional<Bytes>(); };
        s.getBasicDataFromCloud = [this](const std::string& pid) {
            std::lock_guard<std::mutex> lock(m_);
            basic_.push_back(pid);
        };
        s.getLastFillTimeBytime = [this](const std::string& pid, long long t) {
            std::lock_guard<std::mutex> lock(m_);
            fill_.emplace_back(pid, t);
        };
        return s;
    }

    std::vector<Sent> sent() {
        std::lock_guard<std::mutex> lock(m_);
        return sent_;
    }
    std::vector<std::string> basic() {
        std::lock_guard<std::mutex> lock(m_);
        return basic_;
    }
    std::vector<std::pair<std::string, long long>> fill() {
        std::lock_guard<std::mutex> lock(m_);
        return fill_;
    }
    // The times handed to the re-send of unsent frames.
    std::vector<double> retries() {
        std::lock_guard<std::mutex> lock(m_);
        return retries_;
    }

private:
    std::mutex m_;
    std::vector<Sent> sent_;
    std::vector<double> retries_;
    std::vector<std::string> basic_;
    std::vector<std::pair<std::string, long long>> fill_;
};

// A stand-in for the console's main window: findable as "Varno-Cloud", records its messages.
class FakeMainWindow {
public:
    struct Message {
        unsigned message;
        platform::WParam wParam;
        platform::LParam lParam;
        bool operator==(const Message&) const = default;
    };

    FakeMainWindow()
        : window_(kMainWindowTitle, [this](unsigned msg, platform::WParam w, platform::LParam l) {
              std::lock_guard<std::mutex> lock(m_);
              messages_.push_back({msg, w, l});
              return platform::MessageResult(0);
          }) {}

    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(m_);
        return messages_;
    }
    std::vector<unsigned> ids() {
        std::vector<unsigned> out;
        for (const auto& m : messages()) out.push_back(m.message);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_);
        messages_.clear();
    }

private:
    std::mutex m_;
    std::vector<Message> messages_;
    platform::MessageWindow window_;
};

class WorkerTest : public ::testing::Test {
protected:
    static constexpr double kStart = 1700000000.0;

    WorkerTest()
        : log_(base_.errorLogPath()),
          db_(base_.dbPath(), log_),
          clock_(kStart),
          worker_(loadedConfig(), dataQueue_, alarmQueue_, log_, "handleData", db_, cloud_.seams(), clock_) {}

    ConfigStore& loadedConfig() {
        config_.load(base_.configPath());
        return config_;
    }

    // Waits for the notices and fetches the worker started.
    void settle() { ASSERT_TRUE(worker_.waitForTasks(std::chrono::seconds(10))); }

    void exec(const std::string& sql, const std::vector<Value>& params = {}) {
        ASSERT_TRUE(db_.insertOrUpdateOne(sql, params)) << sql;
    }
    Rows query(const std::string& sql, const std::vector<Value>& params = {}) {
        auto rows = db_.executeQuery(sql, params);
        EXPECT_TRUE(rows.has_value()) << sql;
        return rows.value_or(Rows{});
    }
    Value scalar(const std::string& sql, const std::vector<Value>& params = {}) {
        Rows rows = query(sql, params);
        if (rows.empty() || rows.front().size() == 0) return {};
        return rows.front().begin()->second;
    }

    // A realtime_data row (with the given settings columns) and, when a position is given, its
    // device_position row.
    void addDevice(const std::string& productId, const Record& settings = {},
                   std::optional<std::string> position = "0010203") {
        const std::string name = "dev" + productId;
        std::string cols = "product_id, device_name", marks = "?, ?";
        std::vector<Value> params{productId, name};
        for (const auto& [k, v] : settings) {
            cols += ", " + k;
            marks += ", ?";
            params.push_back(v);
        }
        exec("INSERT INTO realtime_data (" + cols + ") VALUES (" + marks + ")", params);
        if (position) exec("INSERT INTO device_position (device_name, boat_positio_no) VALUES (?, ?)", {name, *position});
    }

    Record rowOf(const std::string& productId) {
        Rows rows = query("SELECT * FROM realtime_data WHERE product_id = ?", {productId});
        return rows.empty() ? Record{} : rows.front();
    }

    // A real-time record as the serial reader queues it.
    static Record o2(const std::string& productId, double percent = 50.0, double pressure = 0.5,
                     double temperature = -150.0, int sensorType = 1, double sensorVal = 150.0,
                     long long time = 1700000100) {
        Record r;
        r.set("uri", "o2");
        r.set("product_id", productId);
        r.set("l_sensor_type", sensorType);
        r.set("l_sensor_val", sensorVal);
        r.set("percent", percent);
        r.set("pressure", pressure);
        r.set("temperature", temperature);
        r.set("acceleration_xyz", "-3,0,12");
        r.set("cnt", 7);
        r.set("lng", "121.5");
        r.set("lat", "31.25");
        r.set("speed", 12.5);
        r.set("signal", 20);
        r.set("time", time);
        return r;
    }

    // A parameter record as the serial reader queues it.
    static Record param(const std::string& uri, const std::string& productId, Value val) {
        const auto* e = settings::findUri(uri);
        Record r;
        r.set("uri", uri);
        r.set("col_name", e ? std::string(e->column) : std::string());
        r.set("col_type", e ? std::string(e->type) : std::string());
        r.set("product_id", productId);
        r.set("val", std::move(val));
        return r;
    }

    // Runs one record through the worker's lookup and processing, and waits for its threads.
    void process(Record record) {
        worker_.handleDictToDb(std::move(record));
        settle();
    }

    std::vector<long long> alarmCommands() {
        std::vector<long long> out;
        while (auto c = alarmQueue_.tryTake()) out.push_back(c->get("alarm").asInt());
        return out;
    }

    std::string errorLogText() { return readFile(base_.errorLogPath()); }

    BaseFolder base_;
    ErrorLog log_;
    DBUtil db_;
    ConfigStore config_;
    DataQueue dataQueue_;
    AlarmQueue alarmQueue_;
    ManualClock clock_;
    FakeCloud cloud_;
    handleDataThread worker_;
};

}  // namespace tankgate::test

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cloud_peers.h"
#include "storage/db_sql_handle.h"

namespace tankgate {
namespace {

using test::CloudSite;

constexpr const char* kPid = "2012345678";

struct Entry {
    Entry(long long id, std::string uri, std::string colName, std::string val, std::string status = "1",
          std::optional<long long> endTime = std::nullopt, std::string productId = kPid)
        : id(id), uri(std::move(uri)), colName(std::move(colName)), val(std::move(val)), status(std::move(status)),
          endTime(endTime), productId(std::move(productId)) {}
    long long id;
    std::string uri, colName, val, status;
    std::optional<long long> endTime;
    std::string productId;
};

class DownConfigTest : public ::testing::Test {
protected:
    void add(CloudSite& site, const Entry& e) {
        site.exec(
            "INSERT INTO device_config_log (id, cloud_id, product_id, uri, col_name, val, status, create_time, "
            "end_time, creator_id) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, 1)",
            {Value(e.id), Value(e.id + 1000), Value(e.productId), Value(e.uri), Value(e.colName), Value(e.val),
             Value(e.status), e.endTime ? Value(*e.endTime) : Value()});
    }
    std::optional<Bytes> next(CloudSite& site) {
        return DBSqlHandle(site.db).getDownConfig(kPid, [this](const Bytes& n) { notices.push_back(n); });
    }
    std::string status(CloudSite& site, long long id) {
        auto rows = site.query("SELECT status FROM device_config_log WHERE id = ?", {Value(id)});
        return rows.empty() ? "" : rows[0].get("status").toText();
    }
    // The three failure lines: the message, this file's name, the line.
    bool hasThreeFailureLines(CloudSite& site) {
        const auto lines = site.errorLogLines();
        for (std::size_t i = 1; i + 1 < lines.size(); ++i)
            if (lines[i] == "down_config.cpp" && !lines[i + 1].empty() &&
                lines[i + 1].find_first_not_of("0123456789") == std::string::npos)
                return true;
        return false;
    }

    std::vector<Bytes> notices;
};

Bytes header(const std::string& uri) {
    Bytes b(uri.begin(), uri.end());
    b.resize(4, 0);
    return b;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DownConfigTest, PacksEveryRule) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::optional<Bytes> expected;  // none: a failure (three lines), the entry stays open
    };
    const std::vector<Case> cases = {
        // No packing code for p4: two floats 0.2 and 1.6, 12 bytes in all.
        {"p4 floats", {{1, "p4", "pressure_alarm", "0.2,1.6"}},
         cat(header("p4"), {0x3E, 0x4C, 0xCC, 0xCD, 0x3F, 0xCC, 0xCC, 0xCD})},
        {"t4 signed", {{1, "t4", "temperature_alarm", "-40,60"}}, cat(header("t4"), {0xFF, 0xD8, 0x00, 0x3C})},
        {"t4 limits", {{1, "t4", "temperature_alarm", "-32768, 32767"}}, cat(header("t4"), {0x80, 0x00, 0x7F, 0xFF})},
        {"k1 text", {{1, "k1", "config_kestrel", "  kestrel 配置 "}}, cat(header("k1"), test::bytesOf("kestrel 配置"))},
        {"i0 text", {{1, "i0", "userips", "10.0.0.1:5683"}}, cat(header("i0"), test::bytesOf("10.0.0.1:5683"))},
        {"p13 three characters", {{1, "p13", "out_pressure_alarm", "1.5,2.5"}},
         cat(Bytes{'p', '1', '3', 0x00}, {0x3F, 0xC0, 0x00, 0x00, 0x40, 0x20, 0x00, 0x00})},
        {"k0 code H", {{1, "k0", "alarm_interval", " 300 "}}, cat(header("k0"), {0x01, 0x2C})},
        {"a0 code B", {{1, "a0", "motion_switch", "255"}}, cat(header("a0"), {0xFF})},
        {"s8 code I", {{1, "s8", "sys_switch", "4294967295"}}, cat(header("s8"), {0xFF, 0xFF, 0xFF, 0xFF})},
        {"d2 code f", {{1, "d2", "diffpressure_stand", "-2"}}, cat(header("d2"), {0xC0, 0x00, 0x00, 0x00})},
        {"c1 three floats", {{1, "c1", "capacitance_stand", "1,2,0.5"}},
         cat(header("c1"), {0x3F, 0x80, 0, 0, 0x40, 0x00, 0, 0, 0x3F, 0x00, 0, 0})},
        {"d3 five floats", {{1, "d3", "diffpressure_d3", "0,1,2,-1,4"}},
         cat(header("d3"), {0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0xBF, 0x80, 0, 0, 0x40, 0x80, 0, 0})},
        {"l6 two bytes", {{1, "l6", "liquid_alarm", "10,90"}}, cat(header("l6"), {0x0A, 0x5A})},
        {"p2 three shorts", {{1, "p2", "pressure_stand", "1,256,65535"}},
         cat(header("p2"), {0x00, 0x01, 0x01, 0x00, 0xFF, 0xFF})},
        {"p10 three shorts", {{1, "p10", "out_pressure_stand", "0,0,1"}},
         cat(Bytes{'p', '1', '0', 0}, {0, 0, 0, 0, 0, 1})},
        {"t2 four shorts", {{1, "t2", "temperature_stand", "1,2,3,4"}}, cat(header("t2"), {0, 1, 0, 2, 0, 3, 0, 4})},
        {"other resource: header alone", {{1, "w0", "imei", "123"}}, header("w0")},
        {"first entry by id", {{7, "k0", "alarm_interval", "2"}, {3, "a0", "motion_switch", "1"}},
         cat(header("a0"), {0x01})},
        {"closed and foreign entries are not offered",
         {{1, "a0", "motion_switch", "1", "3"},
          {2, "a0", "motion_switch", "2", "2"},
          {3, "a0", "motion_switch", "3", "1", 1700000000},
          {4, "a0", "motion_switch", "4", "1", std::nullopt, "2099999999"},
          {5, "a0", "motion_switch", "5"}},
         cat(header("a0"), {0x05})},
        // Values that do not fit their packing.
        {"B too big", {{1, "a0", "motion_switch", "256"}}, std::nullopt},
        {"B negative", {{1, "a0", "motion_switch", "-1"}}, std::nullopt},
        {"H too big", {{1, "k0", "alarm_interval", "65536"}}, std::nullopt},
        {"I too big", {{1, "s8", "sys_switch", "4294967296"}}, std::nullopt},
        {"I negative", {{1, "s8", "sys_switch", "-1"}}, std::nullopt},
        {"whole number with a fraction", {{1, "k0", "alarm_interval", "1.5"}}, std::nullopt},
        {"not a number", {{1, "k0", "alarm_interval", "abc"}}, std::nullopt},
        {"empty value", {{1, "k0", "alarm_interval", ""}}, std::nullopt},
        {"f too big", {{1, "d2", "diffpressure_stand", "1e39"}}, std::nullopt},
        {"f not finite", {{1, "d2", "diffpressure_stand", "nan"}}, std::nullopt},
        {"t4 below signed 16", {{1, "t4", "temperature_alarm", "-32769,0"}}, std::nullopt},
        {"t4 above signed 16", {{1, "t4", "temperature_alarm", "0,32768"}}, std::nullopt},
        {"l6 above a byte", {{1, "l6", "liquid_alarm", "10,256"}}, std::nullopt},
        {"p2 above 16 bits", {{1, "p2", "pressure_stand", "1,2,70000"}}, std::nullopt},
        {"t2 negative", {{1, "t2", "temperature_stand", "1,2,-3,4"}}, std::nullopt},
        // Wrong numbers of parts.
        {"p4 three parts", {{1, "p4", "pressure_alarm", "1,2,3"}}, std::nullopt},
        {"p4 one part", {{1, "p4", "pressure_alarm", "1"}}, std::nullopt},
        {"c1 two parts", {{1, "c1", "capacitance_stand", "1,2"}}, std::nullopt},
        {"d3 six parts", {{1, "d3", "diffpressure_d3", "1,2,3,4,5,6"}}, std::nullopt},
        {"t2 empty part", {{1, "t2", "temperature_stand", "1,,3,4"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSite site;
        for (const Entry& e : c.entries) add(site, e);
        notices.clear();
        EXPECT_EQ(next(site), c.expected);
        EXPECT_TRUE(notices.empty());
        for (const Entry& e : c.entries) {
            if (!c.expected && &e == &c.entries.front()) {
                // Cannot be packed: closed as failed, so it holds back nothing behind it.
                EXPECT_TRUE(hasThreeFailureLines(site)) << site.errorLogText();
                EXPECT_EQ(status(site, e.id), "7");
            } else {
                // Whatever was offered stays open until the gauge reports it.
                EXPECT_EQ(status(site, e.id), e.status);
            }
        }
    }
}

TEST_F(DownConfigTest, NothingOpenGivesNone) {
    CloudSite site;
    EXPECT_EQ(next(site), std::nullopt);
    add(site, {1, "k0", "alarm_interval", "5", "3"});
    EXPECT_EQ(next(site), std::nullopt);
    EXPECT_EQ(site.errorLogText(), "");
}

TEST_F(DownConfigTest, ResourceNameOfAnotherLengthIsLoggedAndClosed) {
    CloudSite site;
    add(site, {1, "abcd", "x", "1"});
    EXPECT_EQ(next(site), std::nullopt);
    const std::string log = site.errorLogText();
    EXPECT_NE(log.find("getDownConfig(2012345678) coninfo:"), std::string::npos) << log;
    EXPECT_NE(log.find("abcd"), std::string::npos) << log;
    EXPECT_EQ(status(site, 1), "7");
}

TEST_F(DownConfigTest, RestartGoesFirstOnceWithItsNoticeThenTheRest) {
    CloudSite site;
    add(site, {5, "k0", "alarm_interval", "300"});
    add(site, {9, "01", "restart", "1"});
    add(site, {11, "01", "restart", "1"});  // a second open restart is closed with the first

    EXPECT_EQ(next(site), cat(header("01"), {0x01}));
    EXPECT_EQ(status(site, 9), "3");
    EXPECT_EQ(status(site, 11), "3");
    EXPECT_EQ(status(site, 5), "1");
    auto closed = site.query("SELECT end_time FROM device_config_log WHERE id = 9");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0].get("end_time").isInt());
    // 2012345678 without its "20": device number 12345678 = 0x00BC614E.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Bytes{0x40, 0x01, 0x11, 0x11, 0xB2, '0', '0', 0xFF, 0x00, 0xBC, 0x61, 0x4E}));

    EXPECT_EQ(next(site), cat(header("k0"), {0x01, 0x2C}));
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(status(site, 5), "1");
}

TEST_F(DownConfigTest, EntryThatCannotBePackedIsClosedOnceAndTheNextOneGoesInTheSameCall) {
    struct Case {
        std::string name;
        std::vector<Entry> bad;  // in front of the good k0 (id 20)
    };
    const std::vector<Case> cases = {
        {"restart with 300", {{9, "01", "restart", "300"}}},  // "01" packs one unsigned byte
        {"value out of range", {{3, "a0", "motion_switch", "256"}}},
        {"resource name of a wrong length", {{3, "k", "alarm_interval", "5"}}},
        {"three bad ones", {{3, "abcd", "x", "1"}, {4, "t4", "temperature_alarm", "1,2,3"}, {9, "01", "restart", "-1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSite site;
        for (const Entry& e : c.bad) add(site, e);
        add(site, {20, "k0", "alarm_interval", "300"});
        notices.clear();

        const auto k0 = cat(header("k0"), {0x01, 0x2C});
        EXPECT_EQ(next(site), k0);
        for (const Entry& e : c.bad) {
            EXPECT_EQ(status(site, e.id), "7");
            auto closed = site.query("SELECT end_time FROM device_config_log WHERE id = ?", {Value(e.id)});
            EXPECT_GE(closed.at(0).get("end_time").asInt(), 1700000000);
        }
        EXPECT_EQ(status(site, 20), "1");
        EXPECT_TRUE(notices.empty());

        // Logged once: the next report gets k0 again and writes nothing.
        const std::string logged = site.errorLogText();
        EXPECT_FALSE(logged.empty());
        EXPECT_EQ(next(site), k0);
        EXPECT_EQ(site.errorLogText(), logged);
    }
}

TEST_F(DownConfigTest, DatabaseFailureGivesNone) {
    CloudSite site;
    add(site, {1, "k0", "alarm_interval", "5"});
    site.exec("DROP TABLE sysinfo_coap");
    EXPECT_EQ(next(site), std::nullopt);
    EXPECT_NE(site.errorLogText().find("db_util.cpp"), std::string::npos);
    EXPECT_EQ(status(site, 1), "1");
}

}  // namespace
}  // namespace tankgate

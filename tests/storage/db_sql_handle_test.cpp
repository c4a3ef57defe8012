#include <cmath>

#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

class DBSqlHandleTest : public StorageTest {
protected:
    Record realtimeRecord(double quality) {
        Record r{{"uri", "o2"},         {"product_id", "2012345678"}, {"l_sensor_type", 1},
                 {"l_sensor_val", 123.4}, {"percent", 52.3},          {"pressure", 1.23},
                 {"temperature", -162.5}, {"acceleration_xyz", "-3,0,12"}, {"cnt", 7},
                 {"lng", "121.4737"},    {"lat", "31.2304"},          {"speed", 0.5},
                 {"signal", 200},        {"time", 1700000000}};
        r.set("percent_status", 0);
        r.set("pressure_status", 0);
        r.set("temperature_status", 0);
        r.set("quality_status", 0);
        r.set("quality", std::isnan(quality) ? Value() : Value(quality));
        r.set("deviceDict", "{'media': 0}");
        return r;
    }
    Record row(const std::string& sql) {
        auto rows = query(sql);
        EXPECT_EQ(rows.size(), 1u) << sql;
        return rows.empty() ? Record{} : rows[0];
    }
};

TEST_F(DBSqlHandleTest, InsertRealtimeDataSkipsNamesThatAreNotColumns) {
    handle.insertRealtimeData(realtimeRecord(1234.5));
    const Record r = row("SELECT * FROM realtime_data");
    EXPECT_EQ(r.get("product_id").asText(), "2012345678");
    EXPECT_EQ(r.get("percent").asDouble(), 52.3);
    EXPECT_EQ(r.get("lng").asText(), "121.4737");
    EXPECT_EQ(r.get("quality").asDouble(), 1234.5);
    EXPECT_TRUE(r.get("up_numbers").isNull());
    EXPECT_GT(r.get("create_time").asInt(), 1700000000);
    const auto lines = logMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "uri not in db_dict"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "deviceDict not in db_dict"), 1);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("INSERT INTO realtime_data ("); }));
}

TEST_F(DBSqlHandleTest, UpdateRealtimeDataCountsReportsAndStampsTheReportTime) {
    handle.insertRealtimeData(Record{{"product_id", "2012345678"}, {"percent", 10.0}});
    Record update = realtimeRecord(std::nan(""));
    update.set("time", 1700000300);
    handle.updateRealtimeData(update);
    Record r = row("SELECT up_numbers, update_time, quality, percent, media FROM realtime_data");
    EXPECT_EQ(r.get("up_numbers").asInt(), 2);  // the insert was the first report
    EXPECT_EQ(r.get("update_time").asInt(), 1700000300);
    EXPECT_TRUE(r.get("quality").isNull());
    EXPECT_EQ(r.get("percent").asDouble(), 52.3);

    ASSERT_TRUE(db.insertOrUpdateOne("UPDATE realtime_data SET up_numbers = 7, quality = 5"));
    handle.updateRealtimeData(update);
    r = row("SELECT up_numbers, quality FROM realtime_data");
    EXPECT_EQ(r.get("up_numbers").asInt(), 8);
    EXPECT_TRUE(r.get("quality").isNull());  // no computed mass stores NULL
    EXPECT_EQ(query("SELECT count(*) AS n FROM realtime_data")[0].get("n").asInt(), 1);
}

TEST_F(DBSqlHandleTest, InsertHisDataWritesTheFixedColumnsAndNeedsThemAll) {
    handle.insertHisData(realtimeRecord(std::nan("")));
    Record r = row("SELECT * FROM his_data");
    EXPECT_EQ(r.get("product_id").asText(), "2012345678");
    EXPECT_TRUE(r.get("quality").isNull());
    EXPECT_EQ(r.get("acceleration_xyz").asText(), "-3,0,12");
    EXPECT_EQ(r.get("cnt").asInt(), 7);
    EXPECT_EQ(r.get("lat").asText(), "31.2304");
    EXPECT_EQ(r.get("speed").asDouble(), 0.5);
    EXPECT_EQ(r.get("time").asInt(), 1700000000);
    EXPECT_GT(r.get("create_time").asInt(), 1700000000);

    Record incomplete = realtimeRecord(1.0);
    incomplete.erase("cnt");
    handle.insertHisData(incomplete);
    EXPECT_EQ(query("SELECT count(*) AS n FROM his_data")[0].get("n").asInt(), 1);
    const auto lines = logMessages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "his_data record has no cnt");
}

TEST_F(DBSqlHandleTest, TextThatIsNoNumberFailsTheWholeWrite) {
    handle.insertRealtimeData(Record{{"product_id", "2012345678"}, {"percent", 10.0}});
    handle.updateRealtimeBaseConf(Record{{"product_id", "2012345678"}, {"media", "LNG"}, {"vessol_no", "X1"}});
    Record r = row("SELECT media, vessol_no FROM realtime_data");
    EXPECT_TRUE(r.get("media").isNull());
    EXPECT_TRUE(r.get("vessol_no").isNull());
    handle.updateRealtimeBaseConf(Record{{"product_id", "2012345678"}, {"media", "3"}, {"vessol_no", 42}});
    r = row("SELECT media, vessol_no FROM realtime_data");
    EXPECT_EQ(r.get("media").asInt(), 3);
    EXPECT_EQ(r.get("vessol_no").asText(), "42");
}

TEST_F(DBSqlHandleTest, UpdateRealtimeBaseConfWritesOnlyColumnsOfTheNamedProduct) {
    handle.insertRealtimeData(Record{{"product_id", "2012345678"}});
    handle.insertRealtimeData(Record{{"product_id", "2087654321"}});
    handle.updateRealtimeBaseConf(Record{{"product_id", "2012345678"},
                                         {"device_name", "TANK0001"},
                                         {"vessel_type", 2},
                                         {"nominal_volume", nullptr},
                                         {"vessel_no", "V-1"},
                                         {"unknown_key", "x"}});
    Record r = row("SELECT device_name, vessel_type, nominal_volume FROM realtime_data WHERE product_id = '2012345678'");
    EXPECT_EQ(r.get("device_name").asText(), "TANK0001");
    EXPECT_EQ(r.get("vessel_type").asInt(), 2);
    EXPECT_TRUE(r.get("nominal_volume").isNull());
    EXPECT_TRUE(row("SELECT device_name FROM realtime_data WHERE product_id = '2087654321'").get("device_name").isNull());

    const auto before = logMessages().size();
    handle.updateRealtimeBaseConf(Record{{"device_name", "TANK0002"}});  // no product_id
    EXPECT_EQ(logMessages().size(), before + 3);
    EXPECT_EQ(query("SELECT count(*) AS n FROM realtime_data WHERE device_name = 'TANK0002'")[0].get("n").asInt(), 0);
}

TEST_F(DBSqlHandleTest, MissingTableIsALoggedFailure) {
    ASSERT_TRUE(db.insertOrUpdateOne("DROP TABLE realtime_data"));
    handle.insertRealtimeData(Record{{"product_id", "2012345678"}});
    const auto lines = logMessages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "no such table: realtime_data");
}

TEST_F(DBSqlHandleTest, SendOutcomesKeepRowdataSendInStep) {
    const Bytes frame = {0x40, 0x02, 0x12, 0x34, 0xB2, 0x30, 0x35, 0xFF, 0xAB};
    // sent, first send: nothing stored
    handle.insertSendCloudRes(frame, true, Bytes{0x60, 0x44}, std::nullopt);
    EXPECT_TRUE(query("SELECT * FROM rowdata_send").empty());
    // not sent, first send: stored once
    handle.insertSendCloudRes(frame, false, std::nullopt, std::nullopt);
    Record r = row("SELECT * FROM rowdata_send");
    EXPECT_EQ(r.get("content").asText(), "40021234b23035ffab");
    EXPECT_EQ(r.get("is_send").asText(), "N");
    EXPECT_EQ(r.get("res").asText(), "");
    EXPECT_EQ(r.get("create_time"), r.get("send_time"));
    const long long id = r.get("id").asInt();
    // not sent, retry: left as it was, no second row
    handle.insertSendCloudRes(frame, false, std::nullopt, id);
    EXPECT_EQ(row("SELECT * FROM rowdata_send"), r);
    // sent, retry: removed
    handle.insertSendCloudRes(frame, true, Bytes{0x60, 0x44}, id);
    EXPECT_TRUE(query("SELECT * FROM rowdata_send").empty());
    // No line per re-send: a drain of thousands of frames would fill the log.
    EXPECT_TRUE(logMessages().empty());
}

}  // namespace

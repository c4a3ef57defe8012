#include <filesystem>
#include <utility>

#include "core/settings.h"
#include "storage/schema_steps.h"
#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

using SchemaTest = StorageTest;

TEST_F(SchemaTest, RealtimeDataHasAColumnForEveryResourceTypedByItsKind) {
    auto cols = handle.columns("realtime_data");
    ASSERT_TRUE(cols);
    for (const auto& e : settings::uriTocolnameDict) {
        auto it = std::find_if(cols->begin(), cols->end(), [&](const auto& c) { return c.first == e.column; });
        ASSERT_NE(it, cols->end()) << e.column;
        if (e.type == "varchar") {
            EXPECT_EQ(it->second, "varchar") << e.column;
        } else {
            EXPECT_TRUE(DBSqlHandle::isNumericType(it->second)) << e.column;
        }
        if (e.type == "float") {
            EXPECT_TRUE(it->second == "float" || it->second == "real") << e.column;
        }
    }
}

TEST_F(SchemaTest, EveryColumnHasOneOfTheDeclaredTypesAsTheDatabaseReportsIt) {
    for (const char* table : {"device_position", "realtime_data", "his_data", "device_config_log",
                              "device_auto_log", "rowdata_send", "sysinfo_coap"}) {
        for (const auto& row : query("SELECT name, type FROM pragma_table_info(?)", {table})) {
            const std::string name = row.get("name").asText(), type = row.get("type").asText();
            if (name == "id") {
                EXPECT_EQ(type, "INTEGER") << table;
                continue;
            }
            EXPECT_TRUE(type == "varchar" || DBSqlHandle::isNumericType(type)) << table << "." << name << " " << type;
        }
    }
}

TEST_F(SchemaTest, DeliveredFileHoldsOnlyPackingCodes) {
    for (const char* table : {"device_position", "realtime_data", "his_data", "device_config_log",
                              "device_auto_log", "rowdata_send"}) {
        EXPECT_EQ(query(std::string("SELECT count(*) AS n FROM ") + table)[0].get("n").asInt(), 0) << table;
    }
    const struct {
        const char* uri;
        const char* code;
    } codes[] = {{"01", "B"}, {"k0", "H"}, {"s8", "I"}, {"m1", "f"}, {"v1", "I"}, {"a0", "B"}, {"s0", "H"}};
    for (const auto& c : codes) {
        auto rows = query("SELECT pack_code FROM sysinfo_coap WHERE uri = ?", {c.uri});
        ASSERT_EQ(rows.size(), 1u) << c.uri;
        EXPECT_EQ(rows[0].get("pack_code").asText(), c.code) << c.uri;
    }
    // composite and text parameters are packed by name
    for (const char* uri : {"c1", "d3", "i0", "i1", "k1", "l6", "p2", "p4", "p10", "p13", "t2", "t4", "s4"}) {
        EXPECT_TRUE(query("SELECT 1 FROM sysinfo_coap WHERE uri = ?", {uri}).empty()) << uri;
    }
    EXPECT_EQ(query("PRAGMA journal_mode")[0].get("journal_mode").asText(), "wal");
}

TEST_F(SchemaTest, KeysHoldAsTheGatewayRelies) {
    EXPECT_TRUE(db.insertOrUpdateOne("INSERT INTO realtime_data (product_id) VALUES ('2012345678')"));
    EXPECT_FALSE(db.insertOrUpdateOne("INSERT INTO realtime_data (product_id) VALUES ('2012345678')"));
    EXPECT_TRUE(db.insertOrUpdateOne("INSERT INTO device_config_log (cloud_id, status) VALUES (77, '1')"));
    EXPECT_FALSE(db.insertOrUpdateOne("INSERT INTO device_config_log (cloud_id, status) VALUES (77, '1')"));
    EXPECT_TRUE(db.insertOrUpdateOne("INSERT OR IGNORE INTO device_config_log (cloud_id, status) VALUES (77, '1')"));
    EXPECT_EQ(query("SELECT count(*) AS n FROM device_config_log")[0].get("n").asInt(), 1);
}

}  // namespace

namespace {

// A site's data.db from before the later schema additions gets them at start, rows kept; a file
// that has them already is left as it is. The history's insert triggers of the first form (under
// their first names) are replaced, not kept beside the new ones (which would count a row twice).
TEST_F(SchemaTest, SchemaStepsBringAnOlderFileUpToDateAndKeepItsRows) {
    ASSERT_TRUE(db.insertOrUpdateOne("DROP INDEX his_data_time"));
    for (const auto& [now, first] : {std::pair{"his_data_day_add", "his_data_day_count"},
                                     std::pair{"his_data_alarm_day_add", "his_data_alarm_day_count"},
                                     std::pair{"his_summary_hour_merge", "his_summary_merge"}}) {
        const Rows rows = query("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", {std::string(now)});
        ASSERT_EQ(rows.size(), 1u) << now;
        std::string sql = rows.front().get("sql").asText();
        sql.replace(sql.find(now), std::string(now).size(), first);
        ASSERT_TRUE(db.insertOrUpdateOne(std::string("DROP TRIGGER ") + now));
        ASSERT_TRUE(db.insertOrUpdateOne(sql));
    }
    ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO his_data (product_id, time) VALUES ('201', 1700000000)"));
    auto objects = [&] { return query("SELECT type, name, sql FROM sqlite_master ORDER BY name"); };
    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log));
    const Rows upgraded = objects();
    auto fresh = [&] {
        TempDir dir;
        const std::string path = dir.str() + "/data.db";
        std::filesystem::copy_file(deliveredDb(), path);
        DBUtil other(path, log);
        return other.executeQuery("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    }();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(upgraded, *fresh);
    EXPECT_EQ(query("SELECT product_id, time FROM his_data"), (Rows{{{"product_id", "201"}, {"time", 1700000000}}}));

    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log));
    EXPECT_EQ(objects(), upgraded);
    EXPECT_TRUE(logMessages().empty());
    // A reading after the update counts once in its day and its hour.
    ASSERT_TRUE(db.insertOrUpdateOne(
        "INSERT INTO his_data (product_id, pressure, pressure_status, time) VALUES ('202', 0.5, 3, 1700003600)"));
    EXPECT_EQ(query("SELECT n, alarm_n FROM his_data_day WHERE product_id = '202'"), (Rows{{{"n", 1}, {"alarm_n", 1}}}));
    EXPECT_EQ(query("SELECT n FROM his_data_alarm_day WHERE day = 1700003600 / 86400"), (Rows{{{"n", 1}}}));
    EXPECT_EQ(query("SELECT pressure_lo, pressure_bad_s FROM his_summary WHERE product_id = '202'"),
              (Rows{{{"pressure_lo", nullptr}, {"pressure_bad_s", 3}}}));
}

}  // namespace

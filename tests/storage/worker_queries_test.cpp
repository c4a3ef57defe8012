// The background threads' reads: a gauge's settings row, the count of waiting alarms, the stored
// frames of the re-send.
#include <optional>
#include <string>
#include <vector>

#include "storage/worker_queries.h"
#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

class WorkerQueriesTest : public StorageTest {
protected:
    // `position`: the device_position row's boat_positio_no (NULL: a row without a number), or no row.
    void gauge(const std::string& productId, const std::string& deviceName, const std::optional<Value>& position,
               int pressureConfirm = 0, int temperatureConfirm = 0, int percentConfirm = 0) {
        ASSERT_TRUE(db.insertOrUpdateOne(
            "INSERT INTO realtime_data (product_id, device_name, pressure_confirm, temperature_confirm,"
            " percent_confirm, pressure_status, temperature_status, percent_status, pressure_stand)"
            " VALUES (?, ?, ?, ?, ?, 1, 2, 3, '1,2,3')",
            {Value(productId), Value(deviceName), Value(pressureConfirm), Value(temperatureConfirm),
             Value(percentConfirm)}));
        if (position) {
            ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO device_position (device_name, boat_positio_no) VALUES (?, ?)",
                                             {Value(deviceName), *position}));
        }
    }
};

TEST_F(WorkerQueriesTest, DeviceSettingsGiveTheOldStatusesUnderTheirOwnNamesAndThePosition) {
    gauge("2000000001", "TANK-1", Value("010203"));
    gauge("2000000002", "TANK-2", std::nullopt);

    const auto placed = deviceSettings(db, Value("2000000001"));
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->size(), 1u);
    const Record& r = placed->front();
    EXPECT_EQ(r.get("oldp_status").asInt(), 1);
    EXPECT_EQ(r.get("oldt_status").asInt(), 2);
    EXPECT_EQ(r.get("oldl_status").asInt(), 3);
    EXPECT_EQ(r.get("pressure_stand").toText(), "1,2,3");
    EXPECT_EQ(r.get("device_name").toText(), "TANK-1");
    EXPECT_EQ(r.get("boat_positio_no").toText(), "010203");
    EXPECT_EQ(r.size(), 25u);  // every key of the settings row, nothing else

    const auto unplaced = deviceSettings(db, Value("2000000002"));
    ASSERT_TRUE(unplaced && unplaced->size() == 1u);
    EXPECT_TRUE(unplaced->front().get("boat_positio_no").isNull());

    const auto unknown = deviceSettings(db, Value("2000000003"));
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
}

TEST_F(WorkerQueriesTest, StoredFramesComeNewestFirstBelowTheCursorInBatches) {
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO rowdata_send (id, content, is_send) VALUES (?, ?, 'N')",
                                         {Value(i * 10), Value("4" + std::to_string(i))}));
    auto ids = [&](long long below, long long limit) {
        std::vector<long long> out;
        const auto rows = handle.storedFramesBelow(below, limit);
        EXPECT_TRUE(rows);
        for (const Record& r : rows.value_or(Rows{})) {
            out.push_back(r.get("id").asInt());
            EXPECT_EQ(r.get("content").toText(), "4" + std::to_string(out.back() / 10));
        }
        return out;
    };
    EXPECT_EQ(ids(1000, 2), (std::vector<long long>{50, 40}));
    EXPECT_EQ(ids(40, 2), (std::vector<long long>{30, 20}));
    EXPECT_EQ(ids(20, 2), (std::vector<long long>{10}));
    EXPECT_TRUE(ids(10, 2).empty());
    ASSERT_TRUE(db.insertOrUpdateOne("DROP TABLE rowdata_send"));
    EXPECT_FALSE(handle.storedFramesBelow(1000, 2));
}

}  // namespace

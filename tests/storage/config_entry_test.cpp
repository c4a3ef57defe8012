// The configuration entries' life: each operation against entries in every state, on a real
// database file.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/config_entry.h"
#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

constexpr const char* kGauge = "2012345678";
constexpr const char* kOther = "2087654321";
constexpr long long kNow = 1800000000;
constexpr long long kEarlier = 1700000000;

struct Entry {
    long long cloudId;
    std::string productId, uri, colName, val, status;
    std::optional<long long> endTime;
};

class ConfigEntryTest : public StorageTest {
public:
    ConfigEntries entries{db};

    // Row id `id`, or cloudId + 100.
    void add(const Entry& e, std::optional<long long> id = std::nullopt) {
        ASSERT_TRUE(db.insertOrUpdateOne(
            "INSERT INTO device_config_log (id, cloud_id, product_id, uri, col_name, val, status, create_time, "
            "end_time, creator_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
            {Value(id.value_or(e.cloudId + 100)), Value(e.cloudId), Value(e.productId), Value(e.uri), Value(e.colName),
             Value(e.val), Value(e.status), Value(kEarlier), e.endTime ? Value(*e.endTime) : Value()}));
    }
    // Each entry's status and whether its end_time is the operation's now, by row id.
    std::vector<std::pair<std::string, bool>> states() {
        std::vector<std::pair<std::string, bool>> out;
        for (const Record& r : query("SELECT status, end_time FROM device_config_log ORDER BY id"))
            out.emplace_back(r.get("status").toText(), r.get("end_time") == Value(kNow));
        return out;
    }
    void run(const EntryWrites& writes) {
        for (const std::string& sql : writes.statements) ASSERT_TRUE(db.insertOrUpdateOne(sql, writes.params)) << sql;
    }
};

TEST(ConfigEntryState, EveryStateHasItsStoredTextAndBack) {
    const std::vector<std::pair<ConfigEntryState, std::string>> texts{
        {ConfigEntryState::Offered, "1"}, {ConfigEntryState::OfferedOther, "2"}, {ConfigEntryState::Done, "3"},
        {ConfigEntryState::Failed, "7"},  {ConfigEntryState::ClosedByServer, "server"}};
    for (const auto& [state, text] : texts) {
        EXPECT_EQ(configEntryStatus(state), text);
        EXPECT_EQ(configEntryState(text), state);
    }
    for (const char* unknown : {"", "0", "4", "Server", " 1"})
        EXPECT_EQ(configEntryState(unknown), std::nullopt) << unknown;
}

// Every closing against the same entries: which ones it closes, to which status, with end_time now.
TEST_F(ConfigEntryTest, ClosingsChangeOnlyTheEntriesTheirRuleNames) {
    // Row ids 1..10, in this order in every expectation.
    const std::vector<Entry> start{
        {1, kGauge, "k0", "alarm_interval", "300", "1", {}},
        {2, kGauge, "k0", "alarm_interval", "600", "2", {}},
        {3, kGauge, "01", "restart", "1", "1", {}},
        {4, kGauge, "01", "restart", "1", "2", {}},
        {5, kGauge, "k0", "alarm_interval", "300", "3", kEarlier},
        {6, kGauge, "k0", "alarm_interval", "300", "1", kEarlier},  // "1" but already ended
        {7, kOther, "k0", "alarm_interval", "300", "1", {}},
        {8, kOther, "v1", "hullwatch_back", "2.1.0", "1", kEarlier},
        {9, kGauge, "i0", "upgrade", "1", "1", {}},
        {0, kGauge, "a0", "motion_switch", "1", "1", {}},  // not from the cloud
    };
    using Pairs = std::vector<std::pair<std::string, bool>>;
    const std::pair<std::string, bool> kept1{"1", false}, kept2{"2", false}, kept3{"3", false};
    struct Case {
        std::string name;
        std::function<void(ConfigEntryTest&)> operation;
        Pairs expected;
    };
    const std::vector<Case> cases{
        {"closed by the server: open entries of the gauge, \"1\" or \"2\"",
         [](ConfigEntryTest& t) { EXPECT_TRUE(t.entries.closeByServer(kGauge, kNow)); },
         {{"server", true}, {"server", true}, {"server", true}, {"server", true}, kept3, kept1, kept1, kept1,
          {"server", true}, kept1}},
        {"restart delivered: the gauge's open restart entries",
         [](ConfigEntryTest& t) { EXPECT_TRUE(t.entries.closeRestarts(kGauge, kNow)); },
         {kept1, kept2, {"3", true}, {"3", true}, kept3, kept1, kept1, kept1, kept1, kept1}},
        {"cannot be packed: that one \"1\" entry",
         [](ConfigEntryTest& t) {
             EXPECT_TRUE(t.entries.closeAsFailed(Value(1), kNow));
             EXPECT_TRUE(t.entries.closeAsFailed(Value(2), kNow));  // "2" is not offered for delivery
         },
         {{"7", true}, kept2, kept1, kept2, kept3, kept1, kept1, kept1, kept1, kept1}},
        {"offered version runs: any gauge, ended or not",
         [](ConfigEntryTest& t) { EXPECT_TRUE(t.entries.closeUpgradeOffer("2.1.0", kNow)); },
         {kept1, kept2, kept1, kept2, kept3, kept1, kept1, {"3", true}, kept1, kept1}},
        {"another version runs", [](ConfigEntryTest& t) { EXPECT_TRUE(t.entries.closeUpgradeOffer("2.0.9", kNow)); },
         {kept1, kept2, kept1, kept2, kept3, kept1, kept1, kept1, kept1, kept1}},
        {"gauge reports a pending value: its open \"1\" entries of the resource",
         [](ConfigEntryTest& t) { t.run(ConfigEntries::reportedValueWrites(kGauge, "k0", "300", kNow)); },
         {{"3", true}, kept2, kept1, kept2, kept3, kept1, kept1, kept1, kept1, kept1}},
        {"gauge reports a value no \"1\" entry has (\"2\" holds it)",
         [](ConfigEntryTest& t) { t.run(ConfigEntries::reportedValueWrites(kGauge, "k0", "600", kNow)); },
         {kept1, kept2, kept1, kept2, kept3, kept1, kept1, kept1, kept1, kept1}},
        {"\"i0\" taken", [](ConfigEntryTest& t) { t.run(ConfigEntries::resultWrites(kGauge, true, kNow)); },
         {kept1, kept2, kept1, kept2, kept3, kept1, kept1, kept1, {"3", true}, kept1}},
        {"\"i0\" refused", [](ConfigEntryTest& t) { t.run(ConfigEntries::resultWrites(kGauge, false, kNow)); },
         {kept1, kept2, kept1, kept2, kept3, kept1, kept1, kept1, {"7", true}, kept1}},
        {"\"i0\" of another gauge", [](ConfigEntryTest& t) { t.run(ConfigEntries::resultWrites(kOther, true, kNow)); },
         {kept1, kept2, kept1, kept2, kept3, kept1, kept1, kept1, kept1, kept1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.insertOrUpdateOne("DELETE FROM device_config_log"));
        for (std::size_t i = 0; i < start.size(); ++i) add(start[i], static_cast<long long>(i + 1));
        c.operation(*this);
        EXPECT_EQ(states(), c.expected);
    }
}

TEST_F(ConfigEntryTest, ReportedValueIsLoggedOnlyWhenNoPendingEntryExplainsIt) {
    add({1, kGauge, "k0", "alarm_interval", "300", "1", {}});
    add({2, kGauge, "k0", "alarm_interval", "600", "2", {}});
    run(ConfigEntries::reportedValueWrites(kGauge, "k0", "300", kNow));  // explained: entry 1 closes
    run(ConfigEntries::reportedValueWrites(kGauge, "k0", "300", kNow));  // entry 1 is closed now
    run(ConfigEntries::reportedValueWrites(kGauge, "k0", "600", kNow));  // a "2" entry explains nothing
    const Rows logged = query("SELECT product_id, uri, val, create_time FROM device_auto_log ORDER BY rowid");
    ASSERT_EQ(logged.size(), 2u);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].get("product_id").toText(), kGauge);
        EXPECT_EQ(logged[i].get("uri").toText(), "k0");
        EXPECT_EQ(logged[i].get("create_time").asInt(), kNow);
    }
    EXPECT_EQ(logged[0].get("val").toText(), "300");
    EXPECT_EQ(logged[1].get("val").toText(), "600");
}

TEST_F(ConfigEntryTest, OfferIsStoredOpenOnceAndWaitsForDeliveryInIdOrder) {
    EXPECT_TRUE(entries.offer({41, kGauge, "k0", "alarm_interval", "300"}, kNow));
    EXPECT_TRUE(entries.offer({41, kGauge, "k0", "alarm_interval", "900"}, kNow + 5));  // the cloud sends it again
    EXPECT_TRUE(entries.offer({40, kGauge, "c1", "calibration", "1,2,3"}, kNow));
    EXPECT_TRUE(entries.offer({42, kOther, "k0", "alarm_interval", "60"}, kNow));
    add({3, kGauge, "a0", "motion_switch", "1", "2", {}});  // open, but not offered for delivery

    const Rows stored = query(
        "SELECT cloud_id, val, status, create_time, end_time, creator_id FROM device_config_log WHERE cloud_id = 41");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].get("val").toText(), "300");
    EXPECT_EQ(stored[0].get("status").toText(), "1");
    EXPECT_EQ(stored[0].get("create_time").asInt(), kNow);
    EXPECT_TRUE(stored[0].get("end_time").isNull());
    EXPECT_EQ(stored[0].get("creator_id").asInt(), 1);

    const auto waiting = entries.waitingForDelivery(kGauge);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->size(), 2u);
    EXPECT_EQ((*waiting)[0].get("uri").toText(), "k0");  // stored first
    EXPECT_EQ((*waiting)[0].get("pack_code").toText(), "H");
    EXPECT_EQ((*waiting)[0].get("col_name").toText(), "alarm_interval");
    EXPECT_EQ((*waiting)[1].get("uri").toText(), "c1");
    EXPECT_TRUE((*waiting)[1].get("pack_code").isNull());  // packed by its resource name
    EXPECT_EQ((*waiting)[1].get("val").toText(), "1,2,3");
}

TEST_F(ConfigEntryTest, EveryOperationFailsCleanlyWithoutItsTable) {
    ASSERT_TRUE(db.insertOrUpdateOne("DROP TABLE device_config_log"));
    EXPECT_FALSE(entries.offer({1, kGauge, "k0", "alarm_interval", "300"}, kNow));
    EXPECT_FALSE(entries.waitingForDelivery(kGauge));
    EXPECT_FALSE(entries.closeAsFailed(Value(1), kNow));
    EXPECT_FALSE(entries.closeRestarts(kGauge, kNow));
    EXPECT_FALSE(entries.closeByServer(kGauge, kNow));
    EXPECT_FALSE(entries.closeUpgradeOffer("2.1.0", kNow));
    EXPECT_NE(logMessages().size(), 0u);
}

}  // namespace

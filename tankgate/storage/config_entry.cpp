#include "storage/config_entry.h"

#include <array>

namespace tankgate {

namespace {

constexpr std::array<std::pair<ConfigEntryState, std::string_view>, 5> kStatuses{{
    {ConfigEntryState::Offered, "1"},
    {ConfigEntryState::OfferedOther, "2"},
    {ConfigEntryState::Done, "3"},
    {ConfigEntryState::Failed, "7"},
    {ConfigEntryState::ClosedByServer, "server"},
}};

// The state as an SQL text literal.
std::string literal(ConfigEntryState state) { return "'" + std::string(configEntryStatus(state)) + "'"; }

// The condition of an open entry, with the open statuses a closing rule accepts.
std::string openAs(bool acceptOther) {
    const std::string status = acceptOther ? "status IN (" + literal(ConfigEntryState::Offered) + ", " +
                                                 literal(ConfigEntryState::OfferedOther) + ")"
                                           : "status = " + literal(ConfigEntryState::Offered);
    return status + " AND end_time IS NULL";
}

std::string closeTo(ConfigEntryState state) {
    return "UPDATE device_config_log SET status = " + literal(state) + ", end_time = ";
}

}  // namespace

std::string_view configEntryStatus(ConfigEntryState state) {
    for (const auto& [s, text] : kStatuses)
        if (s == state) return text;
    return {};
}

std::optional<ConfigEntryState> configEntryState(std::string_view status) {
    for (const auto& [s, text] : kStatuses)
        if (text == status) return s;
    return std::nullopt;
}

bool ConfigEntries::offer(const ConfigOffer& entry, long long now) const {
    static const std::string sql =
        "INSERT INTO device_config_log (cloud_id, product_id, uri, col_name, val, status, create_time, "
        "creator_id, end_time) VALUES (?, ?, ?, ?, ?, " +
        literal(ConfigEntryState::Offered) + ", ?, 1, NULL) ON CONFLICT (cloud_id) DO NOTHING";
    return db_.insertOrUpdateOne(sql, {Value(entry.cloudId), Value(entry.productId), Value(entry.uri),
                                       Value(entry.param), Value(entry.val), Value(now)});
}

QueryResult ConfigEntries::waitingForDelivery(const std::string& productId) const {
    static const std::string sql =
        "SELECT l.id AS id, l.uri AS uri, l.val AS val, l.col_name AS col_name, s.pack_code AS pack_code "
        "FROM device_config_log l LEFT JOIN sysinfo_coap s ON s.uri = l.uri "
        "WHERE l.product_id = ? AND l.status = " +
        literal(ConfigEntryState::Offered) + " AND l.end_time IS NULL ORDER BY l.id ASC";
    return db_.executeQuery(sql, {Value(productId)});
}

bool ConfigEntries::closeAsFailed(const Value& entryId, long long now) const {
    static const std::string sql = closeTo(ConfigEntryState::Failed) + "? WHERE id = ? AND " + openAs(false);
    return db_.insertOrUpdateOne(sql, {Value(now), entryId});
}

bool ConfigEntries::closeRestarts(const std::string& productId, long long now) const {
    static const std::string sql =
        closeTo(ConfigEntryState::Done) + "? WHERE product_id = ? AND col_name = 'restart' AND " + openAs(true);
    return db_.insertOrUpdateOne(sql, {Value(now), Value(productId)});
}

bool ConfigEntries::closeByServer(const std::string& productId, long long now) const {
    static const std::string sql = closeTo(ConfigEntryState::ClosedByServer) +
                                   "? WHERE product_id = ? AND cloud_id > 0 AND " + openAs(true);
    return db_.insertOrUpdateOne(sql, {Value(now), Value(productId)});
}

bool ConfigEntries::closeUpgradeOffer(const std::string& runningVersion, long long now) const {
    static const std::string sql = closeTo(ConfigEntryState::Done) +
                                   "? WHERE col_name = 'hullwatch_back' AND status = " +
                                   literal(ConfigEntryState::Offered) + " AND val = ?";
    return db_.insertOrUpdateOne(sql, {Value(now), Value(runningVersion)});
}

EntryWrites ConfigEntries::reportedValueWrites(const std::string& productId, const std::string& uri,
                                               const std::string& valueText, long long now) {
    // Values: ?1 product id, ?2 resource, ?3 value text, ?4 now.
    static const std::string confirming = "SELECT 1 FROM device_config_log WHERE product_id = ?1 AND uri = ?2 AND " +
                                          openAs(false) + " AND val = ?3";
    static const std::array<std::string, 2> statements{
        "INSERT INTO device_auto_log (product_id, uri, val, create_time) SELECT ?1, ?2, ?3, ?4"
        " WHERE NOT EXISTS (" + confirming + ")",
        closeTo(ConfigEntryState::Done) + "?4 WHERE uri = ?2 AND product_id = ?1 AND " + openAs(false) +
            " AND EXISTS (" + confirming + ")"};
    return {statements, {Value(productId), Value(uri), Value(valueText), Value(now)}};
}

EntryWrites ConfigEntries::resultWrites(const std::string& productId, bool taken, long long now) {
    // Values: ?1 product id, ?2 "i0", ?3 the new status, ?4 now.
    static const std::array<std::string, 1> statements{
        "UPDATE device_config_log SET status = ?3, end_time = ?4 WHERE product_id = ?1 AND uri = ?2 AND " +
        openAs(false)};
    const ConfigEntryState state = taken ? ConfigEntryState::Done : ConfigEntryState::Failed;
    return {statements, {Value(productId), Value("i0"), Value(std::string(configEntryStatus(state))), Value(now)}};
}

}  // namespace tankgate

// The life of a configuration entry (a row of device_config_log): offered by the cloud, then
// closed once, by the gauge's report, as failed, or by the cloud. Every statement that creates or
// changes an entry is here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "storage/db_util.h"

namespace tankgate {

// The states an entry's `status` text stands for.
enum class ConfigEntryState {
    Offered,         // "1": stored from the cloud, not yet done
    OfferedOther,    // "2": open as "1"; read by the closing rules, never written here
    Done,            // "3": the gauge took the value, a restart went out, the offered version runs
    Failed,          // "7": the gauge refused an "i0" value, or the entry cannot be packed
    ClosedByServer,  // "server": the cloud closed the gauge's entries
};

// The stored text of a state, and the state of a stored text (none for an unknown text).
std::string_view configEntryStatus(ConfigEntryState state);
std::optional<ConfigEntryState> configEntryState(std::string_view status);

// An entry as the cloud sends it.
struct ConfigOffer {
    long long cloudId = 0;
    std::string productId;
    std::string uri;
    std::string param;  // stored as col_name
    std::string val;
};

// Statements with their bound values, for a caller that runs them later and in order.
struct EntryWrites {
    std::span<const std::string> statements;
    std::vector<Value> params;
};

// The operations on entries. An entry is open while its status is "1" or "2" and its end_time is
// NULL; each closing sets the status and end_time (`now`, Unix seconds) and looks only at open
// entries. Every write returns false on failure (logged by DBUtil).
class ConfigEntries {
public:
    explicit ConfigEntries(const DBUtil& db) : db_(db) {}

    // Stores an offered entry (creator 1); an entry already stored under its cloud id is left as it is.
    bool offer(const ConfigOffer& entry, long long now) const;
    // The gauge's entries waiting for delivery ("1" and open), by id: id, uri, val, col_name and
    // the uri's pack_code from sysinfo_coap (NULL when it has none). None on failure.
    QueryResult waitingForDelivery(const std::string& productId) const;
    // Closes one "1" entry as failed.
    bool closeAsFailed(const Value& entryId, long long now) const;
    // Closes every open restart entry of the gauge as done (a restart is delivered once).
    bool closeRestarts(const std::string& productId, long long now) const;
    // Closes the gauge's open entries that came from the cloud (cloud_id above 0), on its order.
    bool closeByServer(const std::string& productId, long long now) const;
    // Closes the upgrade offers ("hullwatch_back", "1") of the running version as done, whatever
    // their gauge or end_time.
    bool closeUpgradeOffer(const std::string& runningVersion, long long now) const;

    // A parameter report's writes, decided when they run: the device_auto_log row when no "1"
    // open entry of the resource has the reported value, else each such entry of the resource
    // closed as done.
    static EntryWrites reportedValueWrites(const std::string& productId, const std::string& uri,
                                           const std::string& valueText, long long now);
    // The "i0" result: the gauge's "1" open "i0" entries closed as done when it took the value,
    // else as failed.
    static EntryWrites resultWrites(const std::string& productId, bool taken, long long now);

private:
    const DBUtil& db_;
};

}  // namespace tankgate

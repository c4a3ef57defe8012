// What the voyage report reads besides the readings (storage/trend_query.h): the tanks on board
// with their medium and last filling, and the acknowledgement trail of a period. Read only: the
// connection refuses writes, so the report can run beside a working gateway. A failure throws
// std::runtime_error with the reason (the report has nothing to show without these).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tankgate {

struct VoyageTank {
    std::string product_id;
    std::string device_name;
    std::string boat_positio_no;
    std::optional<int> media;                  // the medium's code
    std::optional<long long> last_fill_time;   // Unix seconds
    std::string pressure_alarm, temperature_alarm, liquid_alarm;  // "low,high" settings
};

// One row of the acknowledgement trail.
struct TrailEntry {
    long long time = 0;
    std::string product_id, boat_positio_no, quantity, action;
    std::optional<long long> alarm_code;
    std::optional<double> alarm_value;
    std::string os_user, comment;
    std::optional<long long> shelved_until;
};

class VoyageQuery {
public:
    explicit VoyageQuery(std::string dbPath) : path_(std::move(dbPath)) {}

    // Every positioned tank whose gauge has reported, by position.
    std::vector<VoyageTank> tanks() const;
    // The trail's rows with from <= time <= to, oldest first.
    std::vector<TrailEntry> trail(long long from, long long to) const;

private:
    std::string path_;
};

}  // namespace tankgate

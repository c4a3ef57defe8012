#include "storage/voyage_query.h"

#include <sqlite3.h>

#include <stdexcept>

#include "storage/db_util.h"
#include "storage/sqlite_handles.h"

namespace tankgate {

using namespace sqlite;

namespace {

std::string text(sqlite3_stmt* s, int col) {
    const auto* p = sqlite3_column_text(s, col);
    return p ? reinterpret_cast<const char*>(p) : std::string();
}

template <typename T>
std::optional<T> whole(sqlite3_stmt* s, int col) {
    const int type = sqlite3_column_type(s, col);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return static_cast<T>(sqlite3_column_int64(s, col));
    if (type == SQLITE_TEXT) {
        const std::string t = text(s, col);
        try {
            std::size_t used = 0;
            const long long v = std::stoll(t, &used);
            if (used == t.size()) return static_cast<T>(v);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<double> real(sqlite3_stmt* s, int col) {
    const int type = sqlite3_column_type(s, col);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return sqlite3_column_double(s, col);
}

Connection readOnly(const std::string& path) {
    Connection db(DBUtil::open(path));
    execute(db.get(), "PRAGMA query_only = 1");
    return db;
}

template <typename Row>
void each(sqlite3* db, sqlite3_stmt* stmt, Row row) {
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) row(stmt);
        else if (rc == SQLITE_DONE) return;
        else throw sqlite::Error(db);
    }
}

}  // namespace

std::vector<VoyageTank> VoyageQuery::tanks() const {
    Connection db = readOnly(path_);
    Statement stmt = prepare(db.get(),
                             "SELECT r.product_id, p.device_name, p.boat_positio_no, r.media, r.last_fill_time,"
                             " r.pressure_alarm, r.temperature_alarm, r.liquid_alarm"
                             " FROM device_position p JOIN realtime_data r ON r.device_name = p.device_name"
                             " WHERE r.product_id IS NOT NULL ORDER BY p.boat_positio_no, p.rowid, r.rowid");
    std::vector<VoyageTank> out;
    each(db.get(), stmt.get(), [&](sqlite3_stmt* s) {
        out.push_back({text(s, 0), text(s, 1), text(s, 2), whole<int>(s, 3), whole<long long>(s, 4), text(s, 5),
                       text(s, 6), text(s, 7)});
    });
    return out;
}

std::vector<TrailEntry> VoyageQuery::trail(long long from, long long to) const {
    Connection db = readOnly(path_);
    Statement stmt = prepare(db.get(),
                             "SELECT time, product_id, boat_positio_no, quantity, action, alarm_code, alarm_value,"
                             " os_user, comment, shelved_until FROM alarm_trail"
                             " WHERE time BETWEEN ? AND ? ORDER BY time, id");
    sqlite3_bind_int64(stmt.get(), 1, from);
    sqlite3_bind_int64(stmt.get(), 2, to);
    std::vector<TrailEntry> out;
    each(db.get(), stmt.get(), [&](sqlite3_stmt* s) {
        out.push_back({sqlite3_column_int64(s, 0), text(s, 1), text(s, 2), text(s, 3), text(s, 4),
                       whole<long long>(s, 5), real(s, 6), text(s, 7), text(s, 8), whole<long long>(s, 9)});
    });
    return out;
}

}  // namespace tankgate

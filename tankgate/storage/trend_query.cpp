#include "storage/trend_query.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "storage/db_util.h"
#include "storage/sqlite_handles.h"

namespace tankgate {

using namespace sqlite;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double number(sqlite3_stmt* s, int col) {
    const int type = sqlite3_column_type(s, col);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return kNaN;
    const double v = sqlite3_column_double(s, col);
    return v == -32768 ? kNaN : v;
}

int status(sqlite3_stmt* s, int col) {
    const int type = sqlite3_column_type(s, col);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return -1;
    return sqlite3_column_int(s, col);
}

std::string text(sqlite3_stmt* s, int col) {
    const auto* p = sqlite3_column_text(s, col);
    return p ? reinterpret_cast<const char*>(p) : std::string();
}

void step(sqlite3* db, sqlite3_stmt* stmt, const auto& row) {
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) row(stmt);
        else if (rc == SQLITE_DONE) return;
        else throw sqlite::Error(db);
    }
}

}  // namespace

std::optional<std::vector<TrendGauge>> TrendQuery::gauges(const std::string& where, const std::string& value) const {
    try {
        Connection db(DBUtil::open(path_));
        Statement stmt = prepare(db.get(),
                                 "SELECT r.product_id, p.device_name, p.boat_positio_no, r.pressure_alarm,"
                                 " r.temperature_alarm, r.liquid_alarm"
                                 " FROM device_position p LEFT JOIN realtime_data r ON r.device_name = p.device_name" +
                                     where + " ORDER BY p.boat_positio_no, p.rowid, r.rowid");
        if (!value.empty()) DBUtil::bind(stmt.get(), {Value(value)});
        std::vector<TrendGauge> out;
        step(db.get(), stmt.get(), [&](sqlite3_stmt* s) {
            out.push_back({text(s, 0), text(s, 1), text(s, 2), text(s, 3), text(s, 4), text(s, 5)});
        });
        return out;
    } catch (const std::exception& e) {
        DBUtil(path_, log_).logFailure(std::string("trend gauges: ") + e.what());
        return std::nullopt;
    }
}

std::optional<TrendGauge> TrendQuery::gaugeAt(const std::string& position) const {
    auto list = gauges(" WHERE p.boat_positio_no = ?", position.empty() ? std::string(" ") : position);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

std::optional<TrendGauge> TrendQuery::gaugeNamed(const std::string& deviceName) const {
    auto list = gauges(" WHERE p.device_name = ?", deviceName.empty() ? std::string(" ") : deviceName);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

std::optional<std::vector<TrendGauge>> TrendQuery::positionedGauges() const {
    auto list = gauges(" WHERE r.product_id IS NOT NULL", "");
    return list;
}

std::optional<TrendSeries> TrendQuery::readings(const std::string& productId, double from, double to) const {
    return series(productId, from, to, true);
}

std::optional<TrendSeries> TrendQuery::readingsBefore(const std::string& productId, double from, double before) const {
    return series(productId, from, before, false);
}

std::optional<TrendSeries> TrendQuery::series(const std::string& productId, double from, double to, bool withEnd) const {
    try {
        Connection db(DBUtil::open(path_));
        Statement stmt = prepare(db.get(),
                                 std::string("SELECT time, percent, pressure, temperature, percent_status, pressure_status,"
                                             " temperature_status FROM his_data"
                                             " WHERE product_id = ? AND time >= ? AND time ") +
                                     (withEnd ? "<=" : "<") + " ? ORDER BY time");
        DBUtil::bind(stmt.get(), {Value(productId), Value(from), Value(to)});
        TrendSeries out;
        step(db.get(), stmt.get(), [&](sqlite3_stmt* s) {
            out.t.push_back(sqlite3_column_double(s, 0));
            out.percent.push_back(number(s, 1));
            out.pressure.push_back(number(s, 2));
            out.temperature.push_back(number(s, 3));
            out.percent_status.push_back(status(s, 4));
            out.pressure_status.push_back(status(s, 5));
            out.temperature_status.push_back(status(s, 6));
        });
        return out;
    } catch (const std::exception& e) {
        DBUtil(path_, log_).logFailure(std::string("trend readings: ") + e.what());
        return std::nullopt;
    }
}

std::optional<double> TrendQuery::firstTime(const std::string& productId) const {
    try {
        Connection db(DBUtil::open(path_));
        Statement stmt = prepare(db.get(), "SELECT min(time) FROM his_data WHERE product_id = ?");
        DBUtil::bind(stmt.get(), {Value(productId)});
        std::optional<double> out;
        step(db.get(), stmt.get(), [&](sqlite3_stmt* s) {
            if (sqlite3_column_type(s, 0) == SQLITE_INTEGER || sqlite3_column_type(s, 0) == SQLITE_FLOAT)
                out = sqlite3_column_double(s, 0);
        });
        return out;
    } catch (const std::exception& e) {
        DBUtil(path_, log_).logFailure(std::string("trend first reading: ") + e.what());
        return std::nullopt;
    }
}

std::optional<TrendSummary> TrendQuery::summary(const std::string& productId, double from, double to) const {
    try {
        Connection db(DBUtil::open(path_));
        TrendSummary out;
        {
            // Complete from the first hour on, or all of it once the backfill has done the gauge.
            Statement stmt = prepare(db.get(),
                                     "SELECT CASE WHEN gauge IS NOT NULL AND ? <= gauge THEN 0 ELSE hour END"
                                     " FROM his_summary_from WHERE id = 1");
            DBUtil::bind(stmt.get(), {Value(productId)});
            step(db.get(), stmt.get(), [&](sqlite3_stmt* s) { out.complete_from = 3600.0 * sqlite3_column_double(s, 0); });
        }
        const double firstHour = std::isfinite(from) ? std::floor(std::max(from, 0.0) / 3600) : 0.0;
        const double lastHour = std::isfinite(to) ? std::floor(to / 3600) : 9e18;
        Statement stmt = prepare(db.get(),
                                 "SELECT percent_lo, percent_lo_t, percent_hi, percent_hi_t, percent_bad_t, percent_bad_v,"
                                 " percent_bad_s, pressure_lo, pressure_lo_t, pressure_hi, pressure_hi_t, pressure_bad_t,"
                                 " pressure_bad_v, pressure_bad_s, temperature_lo, temperature_lo_t, temperature_hi,"
                                 " temperature_hi_t, temperature_bad_t, temperature_bad_v, temperature_bad_s"
                                 " FROM his_summary WHERE product_id = ? AND hour BETWEEN ? AND ? ORDER BY hour");
        DBUtil::bind(stmt.get(), {Value(productId), Value(static_cast<long long>(firstHour)),
                                   Value(static_cast<long long>(lastHour))});
        TrendExtremes* q[3] = {&out.percent, &out.pressure, &out.temperature};
        step(db.get(), stmt.get(), [&](sqlite3_stmt* s) {
            for (int k = 0; k < 3; ++k) {
                const int c = 7 * k;
                TrendExtremes& e = *q[k];
                if (sqlite3_column_type(s, c) != SQLITE_NULL) {
                    const double lo = sqlite3_column_double(s, c), loT = sqlite3_column_double(s, c + 1);
                    const double hi = sqlite3_column_double(s, c + 2), hiT = sqlite3_column_double(s, c + 3);
                    const bool loFirst = loT <= hiT;
                    e.t.push_back(loFirst ? loT : hiT);
                    e.v.push_back(loFirst ? lo : hi);
                    if (loT != hiT) {
                        e.t.push_back(loFirst ? hiT : loT);
                        e.v.push_back(loFirst ? hi : lo);
                    }
                }
                if (sqlite3_column_type(s, c + 4) != SQLITE_NULL) {
                    e.bad_t.push_back(sqlite3_column_double(s, c + 4));
                    e.bad_v.push_back(sqlite3_column_type(s, c + 5) == SQLITE_NULL ? kNaN : sqlite3_column_double(s, c + 5));
                    e.bad_status.push_back(sqlite3_column_int(s, c + 6));
                }
            }
        });
        return out;
    } catch (const std::exception& e) {
        DBUtil(path_, log_).logFailure(std::string("trend summary: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::vector<PressureReading>> TrendQuery::pressures(const std::string& productId, double from) const {
    try {
        Connection db(DBUtil::open(path_));
        Statement stmt = prepare(db.get(),
                                 "SELECT time, pressure, pressure_status FROM his_data"
                                 " WHERE product_id = ? AND time >= ? ORDER BY time");
        DBUtil::bind(stmt.get(), {Value(productId), Value(from)});
        std::vector<PressureReading> out;
        step(db.get(), stmt.get(), [&](sqlite3_stmt* s) {
            const double v = number(s, 1);
            out.push_back({sqlite3_column_double(s, 0), std::isnan(v) ? -32768.0 : v, status(s, 2)});
        });
        return out;
    } catch (const std::exception& e) {
        DBUtil(path_, log_).logFailure(std::string("holding pressures: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace tankgate

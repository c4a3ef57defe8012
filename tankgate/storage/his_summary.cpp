#include "storage/his_summary.h"

#include "storage/sqlite_handles.h"

#include <string>

namespace tankgate {

using namespace sqlite;

namespace {

void runStep(sqlite3* db, Statement& stmt) {
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw sqlite::Error(db);
    }
    sqlite3_reset(stmt.get());
}

std::optional<long long> single(sqlite3* db, const char* sql) {
    Statement stmt = prepare(db, sql);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) throw sqlite::Error(db);
    if (sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt.get(), 0);
}

// A number as SQLite holds it (integer or real), or none.
struct Num {
    bool set = false;
    bool isInt = false;
    long long i = 0;
    double d = 0;
    double value() const { return isInt ? static_cast<double>(i) : d; }
};

Num column(sqlite3_stmt* s, int c) {
    Num n;
    const int type = sqlite3_column_type(s, c);
    if (type == SQLITE_INTEGER) {
        n.set = n.isInt = true;
        n.i = sqlite3_column_int64(s, c);
    } else if (type == SQLITE_FLOAT) {
        n.set = true;
        n.d = sqlite3_column_double(s, c);
    }
    return n;
}

void bind(sqlite3_stmt* s, int idx, const Num& n) {
    if (!n.set) sqlite3_bind_null(s, idx);
    else if (n.isInt) sqlite3_bind_int64(s, idx, n.i);
    else sqlite3_bind_double(s, idx, n.d);
}

// The rules of the merge trigger (schema_steps.sql), for the backfill's own pass over a gauge.
bool fault(const Num& s) {
    if (!s.set) return false;
    const double v = s.value();
    for (double code : {3.0, 5.0, 8.0, 9.0, 21.0, 22.0, 23.0, 24.0, 103.0})
        if (v == code) return true;
    return (v >= 110 && v <= 116) || (v >= 120 && v <= 122) || (v >= 130 && v <= 132);
}
bool abnormal(const Num& s, bool temperature) {
    if (!s.set) return false;
    const double v = s.value();
    return v >= 0 && v != 0 && v != 4 && !(temperature && v == 132);
}

struct Quantity {
    Num lo, loT, hi, hiT, badT, badV, badS;
    void add(const Num& t, const Num& v, const Num& s, bool temperature) {
        Num shown;
        if (v.set && v.value() != -32768 && !fault(s)) shown = v;
        if (shown.set) {
            if (!lo.set || shown.value() < lo.value() || (shown.value() == lo.value() && t.value() < loT.value())) {
                lo = shown;
                loT = t;
            }
            if (!hi.set || shown.value() > hi.value() || (shown.value() == hi.value() && t.value() < hiT.value())) {
                hi = shown;
                hiT = t;
            }
        }
        if (abnormal(s, temperature) && (!badT.set || t.value() < badT.value())) {
            badT = t;
            badV = shown;
            badS = s;
        }
    }
};

}  // namespace

void HisSummaryBackfill::feedGauge(const std::string& gauge, long long before) const {
    if (!read_) {
        read_ = prepare(db_,
                        "SELECT time, percent, percent_status, pressure, pressure_status, temperature, temperature_status"
                        " FROM his_data INDEXED BY his_data_product_time"
                        " WHERE product_id = ?1 AND time >= 0 AND time < ?2 * 3600 ORDER BY time");
        insert_ = prepare(db_, "INSERT INTO his_summary VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
                               " ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23) ON CONFLICT (product_id, hour) DO NOTHING");
        // An hour that has a row already (a reading stored since with an older time): its readings
        // go through the trigger's merge instead.
        merge_ = prepare(db_,
                         "INSERT INTO his_summary_feed (product_id, time, percent, percent_status, pressure,"
                         " pressure_status, temperature, temperature_status)"
                         " SELECT product_id, time, percent, percent_status, pressure, pressure_status, temperature,"
                         " temperature_status FROM his_data INDEXED BY his_data_product_time"
                         " WHERE product_id = ?1 AND time >= ?2 * 3600 AND time < (?2 + 1) * 3600");
    }
    sqlite3_bind_text(read_.get(), 1, gauge.data(), static_cast<int>(gauge.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(read_.get(), 2, before);
    long long hour = -1;
    Quantity q[3];
    auto flush = [&] {
        if (hour < 0) return;
        sqlite3_stmt* s = insert_.get();
        sqlite3_bind_text(s, 1, gauge.data(), static_cast<int>(gauge.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, hour);
        for (int k = 0; k < 3; ++k) {
            const Quantity& x = q[k];
            const int c = 3 + 7 * k;
            bind(s, c, x.lo);
            bind(s, c + 1, x.loT);
            bind(s, c + 2, x.hi);
            bind(s, c + 3, x.hiT);
            bind(s, c + 4, x.badT);
            bind(s, c + 5, x.badV);
            bind(s, c + 6, x.badS);
        }
        runStep(db_, insert_);
        if (sqlite3_changes(db_) == 0) {
            sqlite3_bind_text(merge_.get(), 1, gauge.data(), static_cast<int>(gauge.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(merge_.get(), 2, hour);
            runStep(db_, merge_);
        }
        for (Quantity& x : q) x = Quantity{};
    };
    for (;;) {
        const int rc = sqlite3_step(read_.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(read_.get());
            throw sqlite::Error(db_);
        }
        const Num t = column(read_.get(), 0);
        if (!t.set) continue;
        const long long h = (t.isInt ? t.i : static_cast<long long>(t.d)) / 3600;
        if (h != hour) {
            flush();
            hour = h;
        }
        for (int k = 0; k < 3; ++k) q[k].add(t, column(read_.get(), 1 + 2 * k), column(read_.get(), 2 + 2 * k), k == 2);
    }
    sqlite3_reset(read_.get());
    flush();
}

long long HisSummaryBackfill::run(std::chrono::milliseconds budget) const {
    if (!single(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'his_summary_from'").value_or(0))
        return 0;
    const auto hour = single(db_, "SELECT hour FROM his_summary_from WHERE id = 1");
    if (!hour || *hour <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // An hour merged through the trigger is one statement whose rollback journal holds the pages
    // it changes: kept in memory, not spilled to a temporary file.
    if (sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) throw sqlite::Error(db_);
    Statement next = prepare(db_,
                             "SELECT g.product_id FROM his_data_gauge g, his_summary_from f"
                             " WHERE f.id = 1 AND (f.gauge IS NULL OR g.product_id > f.gauge) ORDER BY g.product_id LIMIT 1");
    Statement left = prepare(db_,
                             "SELECT count(*) FROM his_data_gauge g, his_summary_from f"
                             " WHERE f.id = 1 AND (f.gauge IS NULL OR g.product_id > f.gauge)");
    Statement mark = prepare(db_, "UPDATE his_summary_from SET gauge = ? WHERE id = 1");
    Statement done = prepare(db_, "UPDATE his_summary_from SET hour = 0, gauge = NULL WHERE id = 1");
    Statement begin = prepare(db_, "BEGIN IMMEDIATE");
    Statement commit = prepare(db_, "COMMIT");
    for (;;) {
        std::string gauge;
        const int rc = sqlite3_step(next.get());
        if (rc == SQLITE_ROW) gauge = reinterpret_cast<const char*>(sqlite3_column_text(next.get(), 0));
        else if (rc != SQLITE_DONE) throw sqlite::Error(db_);
        sqlite3_reset(next.get());
        if (rc == SQLITE_DONE) {
            runStep(db_, done);
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        runStep(db_, begin);
        try {
            // The readings before the hour from which the trigger has fed them all.
            feedGauge(gauge, *hour);
            sqlite3_bind_text(mark.get(), 1, gauge.data(), static_cast<int>(gauge.size()), SQLITE_TRANSIENT);
            runStep(db_, mark);
            runStep(db_, commit);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    const int rc = sqlite3_step(left.get());
    if (rc != SQLITE_ROW) throw sqlite::Error(db_);
    return sqlite3_column_int64(left.get(), 0);
}

}  // namespace tankgate

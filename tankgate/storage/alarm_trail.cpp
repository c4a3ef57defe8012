#include "storage/alarm_trail.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "storage/db_util.h"
#include "storage/sqlite_handles.h"

namespace tankgate {

bool isAlarmQuantity(std::string_view quantity) {
    return std::find(std::begin(kAlarmQuantities), std::end(kAlarmQuantities), quantity) != std::end(kAlarmQuantities);
}

void ConfirmationIndex::add(const std::string& position, const std::string& quantity, long long time) {
    auto& v = times_[position][quantity];
    v.insert(std::upper_bound(v.begin(), v.end(), time), time);
}

std::optional<long long> ConfirmationIndex::firstAtOrAfter(const std::string& position,
                                                           const std::vector<std::string>& quantities,
                                                           long long time) const {
    const auto at = times_.find(position);
    if (at == times_.end()) return std::nullopt;
    std::optional<long long> first;
    for (const std::string& q : quantities) {
        const auto times = at->second.find(q);
        if (times == at->second.end()) continue;
        const auto it = std::lower_bound(times->second.begin(), times->second.end(), time);
        if (it != times->second.end() && (!first || *it < *first)) first = *it;
    }
    return first;
}

namespace {

// A gauge that stands at a position (the alarm list's rows).
constexpr const char* kPositioned =
    " EXISTS (SELECT 1 FROM device_position p WHERE p.device_name = r.device_name"
    " AND p.boat_positio_no IS NOT NULL)";
// The gauge's position text.
constexpr const char* kPositionOf =
    "(SELECT p.boat_positio_no FROM device_position p WHERE p.device_name = r.device_name"
    " AND p.boat_positio_no IS NOT NULL ORDER BY p.rowid LIMIT 1)";

// The trail row of one quantity of the realtime_data rows `where` selects; the quantity is one of
// the three fixed names, so its columns are too.
std::string trailInsert(const std::string& quantity, const std::string& where) {
    return "INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action, alarm_code,"
           " alarm_value, os_user, comment)"
           " SELECT ?1, r.product_id, " + std::string(kPositionOf) + ", '" + quantity + "', 'confirm', r." + quantity +
           "_status, r." + quantity + ", ?2, ?3 FROM realtime_data r WHERE " + where;
}

Value textOrNull(const std::string& s) { return s.empty() ? Value() : Value(s); }

// One connection, one immediate transaction: `body` runs its statements, and everything is
// committed or nothing is.
class Transaction {
public:
    explicit Transaction(const std::string& path) : db_(DBUtil::open(path)) { exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec("COMMIT");
        done_ = true;
    }
    // Runs one statement to its end; the number of rows it changed.
    long long run(const std::string& sql, const std::vector<Value>& params = {}) {
        sqlite::Statement stmt = sqlite::prepare(db_.get(), sql);
        DBUtil::bind(stmt.get(), params);
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) throw sqlite::Error(db_.get());
        return sqlite3_changes(db_.get());
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw sqlite::Error(db_.get());
    }
    sqlite::Connection db_;
    bool done_ = false;
};

}  // namespace

AlarmTrail::AlarmTrail(std::string dbPath, ErrorLog& log) : path_(std::move(dbPath)), log_(log) {}

bool AlarmTrail::recordConfirm(const std::string& productId, const std::string& quantity, const TrailActor& actor,
                               long long now) const {
    if (!isAlarmQuantity(quantity)) {
        log_.errorLog("trail: no alarm quantity '" + quantity + "'");
        return false;
    }
    DBUtil db(path_, log_);
    auto written = db.write(trailInsert(quantity, "r.product_id = ?4 AND r." + quantity + "_confirm = 1"),
                            {now, textOrNull(actor.user), textOrNull(actor.comment), productId});
    return written && written->changes > 0;
}

std::optional<long long> AlarmTrail::confirmAll(const TrailActor& actor, long long now) const {
    try {
        Transaction t(path_);
        long long confirmed = 0;
        for (std::string_view q : kAlarmQuantities) {
            const std::string quantity(q);
            const std::string waiting = "r." + quantity + "_confirm = 1 AND" + kPositioned;
            t.run(trailInsert(quantity, waiting), {now, textOrNull(actor.user), textOrNull(actor.comment)});
            confirmed += t.run("UPDATE realtime_data AS r SET " + quantity + "_confirm = 2 WHERE " + waiting);
        }
        t.commit();
        return confirmed;
    } catch (const std::exception& e) {
        log_.failureLines(std::string("confirm all: ") + e.what());
        return std::nullopt;
    }
}

bool AlarmTrail::shelve(const std::string& productId, const std::string& quantity, int hours, const TrailActor& actor,
                        long long now) const {
    if (!isAlarmQuantity(quantity) ||
        std::find(std::begin(kShelveHours), std::end(kShelveHours), hours) == std::end(kShelveHours)) {
        log_.errorLog("shelve: refused quantity '" + quantity + "' or period " + std::to_string(hours) + " h");
        return false;
    }
    try {
        const long long until = now + hours * 3600LL;
        Transaction t(path_);
        t.run("INSERT INTO alarm_shelf (product_id, quantity, since, until) VALUES (?1, ?2, ?3, ?4)"
              " ON CONFLICT (product_id, quantity) DO UPDATE SET since = excluded.since, until = excluded.until",
              {productId, quantity, now, until});
        t.run("INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action, alarm_code, alarm_value,"
              " os_user, comment, shelved_until)"
              " SELECT ?1, ?2, " + std::string(kPositionOf) + ", ?3, 'shelve', r." + quantity + "_status, r." +
                  quantity + ", ?4, ?5, ?6"
                  " FROM (SELECT 1) LEFT JOIN realtime_data r ON r.product_id = ?2",
              {now, productId, quantity, textOrNull(actor.user), textOrNull(actor.comment), until});
        t.commit();
        return true;
    } catch (const std::exception& e) {
        log_.failureLines("shelve " + productId + " " + quantity + ": " + e.what());
        return false;
    }
}

bool AlarmTrail::unshelve(const std::string& productId, const std::string& quantity, const TrailActor& actor,
                          long long now) const {
    if (!isAlarmQuantity(quantity)) {
        log_.errorLog("unshelve: no alarm quantity '" + quantity + "'");
        return false;
    }
    try {
        Transaction t(path_);
        // The trail row first, while the shelf still names its end.
        const long long rows = t.run(
            "INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action, alarm_code, alarm_value,"
            " os_user, comment, shelved_until)"
            " SELECT ?1, s.product_id, " + std::string(kPositionOf) + ", s.quantity, 'unshelve', r." + quantity +
                "_status, r." + quantity + ", ?4, ?5, s.until"
                " FROM alarm_shelf s LEFT JOIN realtime_data r ON r.product_id = s.product_id"
                " WHERE s.product_id = ?2 AND s.quantity = ?3 AND s.until > ?1",
            {now, productId, quantity, textOrNull(actor.user), textOrNull(actor.comment)});
        t.run("DELETE FROM alarm_shelf WHERE product_id = ?1 AND quantity = ?2", {productId, quantity});
        t.commit();
        return rows > 0;
    } catch (const std::exception& e) {
        log_.failureLines("unshelve " + productId + " " + quantity + ": " + e.what());
        return false;
    }
}

std::optional<long long> AlarmTrail::endExpiredShelves(long long now) const {
    // Asked several times a second: the write transaction only when a shelf has run out, so the
    // console does not take the writers' lock for nothing.
    {
        DBUtil db(path_, log_);
        auto due = db.executeQuery("SELECT 1 FROM alarm_shelf WHERE until <= ? LIMIT 1", {now});
        if (!due) return std::nullopt;
        if (due->empty()) return 0;
    }
    try {
        Transaction t(path_);
        long long ended = 0;
        for (std::string_view q : kAlarmQuantities) {
            const std::string quantity(q);
            ended += t.run(
                "INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action, alarm_code,"
                " alarm_value, shelved_until)"
                " SELECT s.until, s.product_id, " + std::string(kPositionOf) + ", s.quantity, 'shelf_end', r." +
                    quantity + "_status, r." + quantity + ", s.until"
                    " FROM alarm_shelf s LEFT JOIN realtime_data r ON r.product_id = s.product_id"
                    " WHERE s.quantity = ?2 AND s.until <= ?1 ORDER BY s.until, s.product_id",
                {now, quantity});
        }
        t.run("DELETE FROM alarm_shelf WHERE until <= ?1", {now});
        t.commit();
        return ended;
    } catch (const std::exception& e) {
        log_.failureLines(std::string("shelf ends: ") + e.what());
        return std::nullopt;
    }
}

std::vector<Shelf> AlarmTrail::shelves(long long now) const {
    DBUtil db(path_, log_);
    auto rows = db.executeQuery(
        "SELECT product_id, quantity, since, until FROM alarm_shelf WHERE until > ? ORDER BY product_id, quantity",
        {now});
    std::vector<Shelf> out;
    if (!rows) return out;
    for (const Record& r : *rows) {
        out.push_back({r.get("product_id").toText(), r.get("quantity").toText(), r.get("since").asInt(),
                       r.get("until").asInt()});
    }
    return out;
}

std::set<std::string> AlarmTrail::shelvedQuantities(const std::string& productId, long long now) const {
    DBUtil db(path_, log_);
    auto rows = db.executeQuery("SELECT quantity FROM alarm_shelf WHERE product_id = ? AND until > ?", {productId, now});
    std::set<std::string> out;
    if (rows) {
        for (const Record& r : *rows) out.insert(r.get("quantity").toText());
    }
    return out;
}

std::optional<std::set<std::pair<std::string, std::string>>> AlarmTrail::waitingUnshelved(long long now) const {
    std::string sql;
    for (std::string_view q : kAlarmQuantities) {
        const std::string quantity(q);
        if (!sql.empty()) sql += " UNION ALL ";
        sql += "SELECT r.product_id AS product_id, '" + quantity + "' AS quantity FROM realtime_data r WHERE r." +
               quantity + "_confirm = 1 AND" + kPositioned +
               " AND NOT EXISTS (SELECT 1 FROM alarm_shelf s WHERE s.product_id = r.product_id AND s.quantity = '" +
               quantity + "' AND s.until > ?1)";
    }
    DBUtil db(path_, log_);
    auto rows = db.executeQuery(sql, {now});
    if (!rows) return std::nullopt;
    std::set<std::pair<std::string, std::string>> out;
    for (const Record& r : *rows) out.emplace(r.get("product_id").toText(), r.get("quantity").toText());
    return out;
}

namespace {

// The confirmations of a query's rows (boat_positio_no, quantity, time); none when it failed.
std::optional<ConfirmationIndex> indexOf(const std::optional<Rows>& rows) {
    if (!rows) return std::nullopt;
    ConfirmationIndex index;
    for (const Record& r : *rows) {
        if (!r.get("time").isInt()) continue;
        index.add(r.get("boat_positio_no").toText(), r.get("quantity").toText(), r.get("time").asInt());
    }
    return index;
}

}  // namespace

std::optional<ConfirmationIndex> AlarmTrail::confirmations() const {
    DBUtil db(path_, log_);
    auto rows = db.executeQuery(
        "SELECT boat_positio_no, quantity, time FROM alarm_trail WHERE action = 'confirm'"
        " AND boat_positio_no IS NOT NULL");
    return indexOf(rows);
}

std::optional<ConfirmationIndex> AlarmTrail::confirmationsAt(const std::set<std::string>& positions,
                                                             long long since) const {
    if (positions.empty()) return ConfirmationIndex{};
    std::string marks;
    std::vector<Value> params{since};
    for (const std::string& p : positions) {
        marks += marks.empty() ? "?" + std::to_string(params.size() + 1) : ", ?" + std::to_string(params.size() + 1);
        params.emplace_back(p);
    }
    DBUtil db(path_, log_);
    auto rows = db.executeQuery(
        "SELECT boat_positio_no, quantity, time FROM alarm_trail INDEXED BY alarm_trail_position"
        " WHERE action = 'confirm' AND boat_positio_no IN (" + marks + ") AND time >= ?1", params);
    return indexOf(rows);
}

std::optional<Rows> AlarmTrail::rows() const {
    DBUtil db(path_, log_);
    return db.executeQuery(
        "SELECT time, product_id, boat_positio_no, quantity, action, alarm_code, alarm_value, os_user, comment,"
        " shelved_until FROM alarm_trail ORDER BY id");
}

}  // namespace tankgate

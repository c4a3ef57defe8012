#include "storage/alarm_trail.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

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

// The monotonic ends of the shelves, for the whole process. A shelf is known by its database, its
// gauge and quantity and its stored end (shelving again stores a new end: a new shelf), and by the
// clock that judges it, whose monotonic origin is its own.
class ShelfEnds {
public:
    static ShelfEnds& global() {
        static ShelfEnds ends;
        return ends;
    }
    void made(const Clock* clock, const std::string& path, const std::string& productId, const std::string& quantity,
              long long until, double monoEnd) {
        std::lock_guard<std::mutex> lock(m_);
        ends_[Key{clock, path, productId, quantity}] = End{until, monoEnd};
    }
    // A shelf holds while its stored end is ahead of `now` and its monotonic end ahead of `mono`.
    bool holds(const Clock* clock, const std::string& path, const std::string& productId, const std::string& quantity,
               long long until, long long now, double mono) {
        std::lock_guard<std::mutex> lock(m_);
        const Key key{clock, path, productId, quantity};
        if (now >= until) {
            ends_.erase(key);
            return false;
        }
        auto it = ends_.find(key);
        if (it == ends_.end() || it->second.until != until)
            it = ends_.insert_or_assign(key, End{until, mono + static_cast<double>(until - now)}).first;
        return mono < it->second.monoEnd;
    }
    void forget(const Clock* clock, const std::string& path, const std::string& productId, const std::string& quantity) {
        std::lock_guard<std::mutex> lock(m_);
        ends_.erase(Key{clock, path, productId, quantity});
    }

private:
    using Key = std::tuple<const Clock*, std::string, std::string, std::string>;
    struct End {
        long long until;
        double monoEnd;
    };
    std::mutex m_;
    std::map<Key, End> ends_;
};

}  // namespace

AlarmTrail::AlarmTrail(std::string dbPath, ErrorLog& log, const Clock& clock)
    : path_(std::move(dbPath)), log_(log), clock_(&clock) {}

bool AlarmTrail::holds(const std::string& productId, const std::string& quantity, long long until,
                       long long now) const {
    return ShelfEnds::global().holds(clock_, path_, productId, quantity, until, now, clock_->monotonic());
}

bool AlarmTrail::confirm(const std::string& productId, const std::string& quantity, const TrailActor& actor,
                         long long now) const {
    if (!isAlarmQuantity(quantity)) {
        log_.errorLog("confirm: no alarm quantity '" + quantity + "'");
        return false;
    }
    try {
        Transaction t(path_);
        // The trail row first, while the stored state still says the alarm waits.
        t.run(trailInsert(quantity, "r.product_id = ?4 AND r." + quantity + "_confirm = 1"),
              {now, textOrNull(actor.user), textOrNull(actor.comment), productId});
        const long long rows =
            t.run("UPDATE realtime_data SET " + quantity + "_confirm = 2 WHERE product_id = ?1", {productId});
        t.commit();
        return rows > 0;
    } catch (const std::exception& e) {
        log_.failureLines("confirm " + productId + " " + quantity + ": " + e.what());
        return false;
    }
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
        ShelfEnds::global().made(clock_, path_, productId, quantity, until, clock_->monotonic() + hours * 3600.0);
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
    // A shelf whose time has run out is ended by endExpiredShelves, not by the operator.
    DBUtil db(path_, log_);
    const auto found = db.executeQuery("SELECT until FROM alarm_shelf WHERE product_id = ? AND quantity = ?",
                                       {productId, quantity});
    if (!found) return false;
    if (found->empty() || !found->front().get("until").isInt() ||
        !holds(productId, quantity, found->front().get("until").asInt(), now))
        return false;
    try {
        Transaction t(path_);
        // The trail row first, while the shelf still names its end.
        const long long rows = t.run(
            "INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action, alarm_code, alarm_value,"
            " os_user, comment, shelved_until)"
            " SELECT ?1, s.product_id, " + std::string(kPositionOf) + ", s.quantity, 'unshelve', r." + quantity +
                "_status, r." + quantity + ", ?4, ?5, s.until"
                " FROM alarm_shelf s LEFT JOIN realtime_data r ON r.product_id = s.product_id"
                " WHERE s.product_id = ?2 AND s.quantity = ?3",
            {now, productId, quantity, textOrNull(actor.user), textOrNull(actor.comment)});
        t.run("DELETE FROM alarm_shelf WHERE product_id = ?1 AND quantity = ?2", {productId, quantity});
        t.commit();
        ShelfEnds::global().forget(clock_, path_, productId, quantity);
        return rows > 0;
    } catch (const std::exception& e) {
        log_.failureLines("unshelve " + productId + " " + quantity + ": " + e.what());
        return false;
    }
}

std::optional<long long> AlarmTrail::endExpiredShelves(long long now) const {
    // Asked several times a second: the write transaction only when a shelf has run out, so the
    // console does not take the writers' lock for nothing.
    struct Ended {
        std::string productId, quantity;
        long long until;
    };
    std::vector<Ended> ended;
    {
        DBUtil db(path_, log_);
        auto rows = db.executeQuery("SELECT product_id, quantity, until FROM alarm_shelf ORDER BY until, product_id");
        if (!rows) return std::nullopt;
        for (const Record& r : *rows) {
            Ended e{r.get("product_id").toText(), r.get("quantity").toText(), 0};
            if (!isAlarmQuantity(e.quantity) || !r.get("until").isInt()) continue;  // none of ours
            e.until = r.get("until").asInt();
            if (!holds(e.productId, e.quantity, e.until, now)) ended.push_back(std::move(e));
        }
    }
    if (ended.empty()) return 0;
    try {
        Transaction t(path_);
        long long count = 0;
        for (const Ended& e : ended) {
            // The end's time: the stored one, or now when the monotonic period ran out first.
            count += t.run(
                "INSERT INTO alarm_trail (time, product_id, boat_positio_no, quantity, action, alarm_code,"
                " alarm_value, shelved_until)"
                " SELECT ?1, s.product_id, " + std::string(kPositionOf) + ", s.quantity, 'shelf_end', r." +
                    e.quantity + "_status, r." + e.quantity + ", s.until"
                    " FROM alarm_shelf s LEFT JOIN realtime_data r ON r.product_id = s.product_id"
                    " WHERE s.product_id = ?2 AND s.quantity = ?3 AND s.until = ?4",
                {std::min(now, e.until), e.productId, e.quantity, e.until});
            t.run("DELETE FROM alarm_shelf WHERE product_id = ?1 AND quantity = ?2 AND until = ?3",
                  {e.productId, e.quantity, e.until});
        }
        t.commit();
        for (const Ended& e : ended) ShelfEnds::global().forget(clock_, path_, e.productId, e.quantity);
        return count;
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
        Shelf s{r.get("product_id").toText(), r.get("quantity").toText(), r.get("since").asInt(), r.get("until").asInt()};
        if (holds(s.productId, s.quantity, s.until, now)) out.push_back(std::move(s));
    }
    return out;
}

std::set<std::string> AlarmTrail::shelvedQuantities(const std::string& productId, long long now) const {
    DBUtil db(path_, log_);
    auto rows = db.executeQuery("SELECT quantity, until FROM alarm_shelf WHERE product_id = ? AND until > ?",
                                {productId, now});
    std::set<std::string> out;
    if (rows) {
        for (const Record& r : *rows) {
            const std::string quantity = r.get("quantity").toText();
            if (r.get("until").isInt() && holds(productId, quantity, r.get("until").asInt(), now)) out.insert(quantity);
        }
    }
    return out;
}

std::optional<std::set<std::pair<std::string, std::string>>> AlarmTrail::waitingUnshelved(long long now) const {
    std::string sql;
    for (std::string_view q : kAlarmQuantities) {
        const std::string quantity(q);
        if (!sql.empty()) sql += " UNION ALL ";
        sql += "SELECT r.product_id AS product_id, '" + quantity + "' AS quantity, s.until AS shelf_until"
               " FROM realtime_data r LEFT JOIN alarm_shelf s ON s.product_id = r.product_id AND s.quantity = '" +
               quantity + "' AND s.until > ?1 WHERE r." + quantity + "_confirm = 1 AND" + kPositioned;
    }
    DBUtil db(path_, log_);
    auto rows = db.executeQuery(sql, {now});
    if (!rows) return std::nullopt;
    std::set<std::pair<std::string, std::string>> out;
    for (const Record& r : *rows) {
        std::string productId = r.get("product_id").toText(), quantity = r.get("quantity").toText();
        const Value& until = r.get("shelf_until");
        if (until.isInt() && holds(productId, quantity, until.asInt(), now)) continue;
        out.emplace(std::move(productId), std::move(quantity));
    }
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

// Shelving and the acknowledgement trail against real database files: the schema step on an
// older file, the rows each operation writes, what counts as waiting, and refused input.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/alarm_trail.h"
#include "storage/schema_steps.h"
#include "storage_fixture.h"

namespace tankgate::test {
namespace {

constexpr long long T0 = 1700000000;

class AlarmTrailTest : public StorageTest {
protected:
    AlarmTrail trail{base.dbPath(), log};

    void exec(const std::string& sql, const std::vector<Value>& params = {}) {
        ASSERT_TRUE(db.insertOrUpdateOne(sql, params)) << sql;
    }
    // A gauge on container "C<pid>" with the given columns; at `position` unless it is empty.
    void gauge(const std::string& pid, const std::string& position, const Record& columns) {
        std::string cols = "product_id, device_name", marks = "?, ?";
        std::vector<Value> params{pid, "C" + pid};
        for (const auto& [k, v] : columns) {
            cols += ", " + k;
            marks += ", ?";
            params.push_back(v);
        }
        exec("INSERT INTO realtime_data (" + cols + ") VALUES (" + marks + ")", params);
        if (!position.empty())
            exec("INSERT INTO device_position (device_name, boat_positio_no) VALUES (?, ?)", {"C" + pid, position});
    }
    Rows trailRows() { return trail.rows().value_or(Rows{}); }
};

TEST_F(AlarmTrailTest, SchemaStepGivesAnOlderFileTheTablesAndKeepsItsRows) {
    exec("DROP TABLE alarm_trail");
    exec("DROP TABLE alarm_shelf");
    gauge("201", "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
    // Before the step, the operations fail cleanly.
    EXPECT_FALSE(trail.shelve("201", "pressure", 1, {"op", ""}, T0));
    EXPECT_FALSE(trail.confirmAll({"op", ""}, T0).has_value());

    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log));
    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log));  // a second start changes nothing
    EXPECT_TRUE(trail.confirm("201", "pressure", {"op", "seen"}, T0));
    const Rows rows = trailRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("boat_positio_no"), Value("0010101"));
    EXPECT_EQ(query("SELECT pressure_confirm FROM realtime_data").at(0).get("pressure_confirm"), Value(2));
}

TEST_F(AlarmTrailTest, ConfirmationRowCarriesTheAlarmAsStoredOnlyWhileItWaits) {
    gauge("201", "0010101", {{"percent", 95.5}, {"percent_status", 2}, {"percent_confirm", 1}, {"pressure_confirm", 2}});
    EXPECT_TRUE(trail.confirm("201", "percent", {"alice", "vented"}, T0));
    // Pressed again: stored as confirmed, no second row.
    EXPECT_TRUE(trail.confirm("201", "percent", {"alice", ""}, T0 + 5));
    EXPECT_TRUE(trail.confirm("201", "pressure", {"alice", ""}, T0 + 5));  // already confirmed
    EXPECT_FALSE(trail.confirm("201", "quality", {"alice", ""}, T0 + 5));  // no alarm quantity
    EXPECT_FALSE(trail.confirm("209", "percent", {"alice", ""}, T0 + 5));  // no such gauge
    EXPECT_EQ(trailRows(), (Rows{{{"time", T0},
                                  {"product_id", "201"},
                                  {"boat_positio_no", "0010101"},
                                  {"quantity", "percent"},
                                  {"action", "confirm"},
                                  {"alarm_code", 2},
                                  {"alarm_value", 95.5},
                                  {"os_user", "alice"},
                                  {"comment", "vented"},
                                  {"shelved_until", nullptr}}}));
}

TEST_F(AlarmTrailTest, ConfirmationSetsOnlyItsQuantityOfTheNamedGauge) {
    struct Case {
        const char* quantity;
        std::vector<long long> after;  // percent, pressure, temperature of the gauge
    };
    const auto states = [&](const std::string& pid) {
        const Rows r = query("SELECT percent_confirm, pressure_confirm, temperature_confirm FROM realtime_data"
                             " WHERE product_id = ?", {pid});
        return std::vector<long long>{r.at(0).get("percent_confirm").asInt(), r.at(0).get("pressure_confirm").asInt(),
                                      r.at(0).get("temperature_confirm").asInt()};
    };
    const std::string quoted = "x' OR '1'='1";  // bound, never part of the statement
    for (const Case& c : {Case{"percent", {2, 1, 1}}, Case{"pressure", {1, 2, 1}}, Case{"temperature", {1, 1, 2}}}) {
        SCOPED_TRACE(c.quantity);
        exec("DELETE FROM realtime_data");
        for (const std::string& pid : {std::string("201"), quoted})
            gauge(pid, "", {{"percent_confirm", 1}, {"pressure_confirm", 1}, {"temperature_confirm", 1}});
        EXPECT_TRUE(trail.confirm(quoted, c.quantity, {"op", ""}, T0));
        EXPECT_EQ(states(quoted), c.after);
        EXPECT_EQ(states("201"), (std::vector<long long>{1, 1, 1}));
    }
}

// The confirmation and its trail row are written together or not at all: whichever write fails
// (the database locked by another program, the trail or the state refused), the alarm still
// waits with no row, and the retry once the fault is gone leaves exactly one row.
TEST_F(AlarmTrailTest, ConfirmationAndItsTrailRowAreOneWrite) {
    struct Case {
        const char* name;
        const char* fault;  // a statement that makes the confirmation fail, or none for the lock
        const char* mend;
    };
    const Case cases[] = {
        {"write lock held by another connection", nullptr, nullptr},
        {"trail row refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON alarm_trail BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "DROP TRIGGER refuse"},
        {"state refused",
         "CREATE TRIGGER refuse BEFORE UPDATE ON realtime_data BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "DROP TRIGGER refuse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM realtime_data");
        exec("DELETE FROM alarm_trail");
        gauge("201", "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
        sqlite3* holder = nullptr;
        if (c.fault) {
            exec(c.fault);
        } else {
            ASSERT_EQ(sqlite3_open(base.dbPath().c_str(), &holder), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        EXPECT_FALSE(trail.confirm("201", "pressure", {"op", "first"}, T0));
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        } else {
            exec(c.mend);
        }
        EXPECT_EQ(query("SELECT pressure_confirm FROM realtime_data").at(0).get("pressure_confirm"), Value(1));
        EXPECT_TRUE(trailRows().empty());

        EXPECT_TRUE(trail.confirm("201", "pressure", {"op", "again"}, T0 + 10));
        EXPECT_EQ(query("SELECT pressure_confirm FROM realtime_data").at(0).get("pressure_confirm"), Value(2));
        const Rows rows = trailRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].get("comment"), Value("again"));
    }
}

TEST_F(AlarmTrailTest, ConfirmAllTakesEveryWaitingQuantityAtAPositionAndNothingElse) {
    gauge("201", "0010101", {{"pressure_status", 2}, {"pressure_confirm", 1}, {"temperature_status", 7},
                             {"temperature_confirm", 1}, {"percent_status", 1}, {"percent_confirm", 2}});
    gauge("202", "0010102", {{"percent_status", 1}, {"percent_confirm", 1}});
    gauge("203", "", {{"pressure_status", 2}, {"pressure_confirm", 1}});  // no position: not in the list
    ASSERT_TRUE(trail.shelve("202", "percent", 8, {"bob", ""}, T0));  // shelved alarms are confirmed too

    EXPECT_EQ(trail.confirmAll({"bob", "round"}, T0 + 60), 3);
    const Rows states = query(
        "SELECT product_id, percent_confirm, pressure_confirm, temperature_confirm FROM realtime_data ORDER BY product_id");
    EXPECT_EQ(states[0], (Record{{"product_id", "201"}, {"percent_confirm", 2}, {"pressure_confirm", 2},
                                 {"temperature_confirm", 2}}));
    EXPECT_EQ(states[1].get("percent_confirm"), Value(2));
    EXPECT_EQ(states[2].get("pressure_confirm"), Value(1));
    const Rows confirms = query(
        "SELECT product_id, quantity, alarm_code, os_user, comment FROM alarm_trail WHERE action = 'confirm'"
        " ORDER BY product_id, quantity");
    EXPECT_EQ(confirms, (Rows{{{"product_id", "201"}, {"quantity", "pressure"}, {"alarm_code", 2}, {"os_user", "bob"},
                               {"comment", "round"}},
                              {{"product_id", "201"}, {"quantity", "temperature"}, {"alarm_code", 7},
                               {"os_user", "bob"}, {"comment", "round"}},
                              {{"product_id", "202"}, {"quantity", "percent"}, {"alarm_code", 1}, {"os_user", "bob"},
                               {"comment", "round"}}}));
    // Nothing left: a second round confirms nothing and writes nothing.
    EXPECT_EQ(trail.confirmAll({"bob", ""}, T0 + 61), 0);
    EXPECT_EQ(trailRows().size(), 4u);
}

TEST_F(AlarmTrailTest, ShelfHoldsForItsPeriodThenEndsWithATrailRow) {
    gauge("201", "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
    ASSERT_TRUE(trail.shelve("201", "pressure", 1, {"carol", "sensor work"}, T0));
    EXPECT_EQ(trail.shelvedQuantities("201", T0 + 3599), std::set<std::string>{"pressure"});
    EXPECT_TRUE(trail.shelvedQuantities("201", T0 + 3600).empty());  // the hour is over
    EXPECT_EQ(trail.waitingUnshelved(T0 + 10), (std::set<std::pair<std::string, std::string>>{}));
    EXPECT_EQ(trail.waitingUnshelved(T0 + 3600), (std::set<std::pair<std::string, std::string>>{{"201", "pressure"}}));

    EXPECT_EQ(trail.endExpiredShelves(T0 + 3599), 0);
    EXPECT_EQ(trail.endExpiredShelves(T0 + 4000), 1);
    EXPECT_EQ(trail.endExpiredShelves(T0 + 4001), 0);  // ended once
    EXPECT_TRUE(trail.shelves(T0).empty());
    const Rows rows = query("SELECT time, action, os_user, comment, shelved_until, alarm_code FROM alarm_trail ORDER BY id");
    EXPECT_EQ(rows, (Rows{{{"time", T0}, {"action", "shelve"}, {"os_user", "carol"}, {"comment", "sensor work"},
                           {"shelved_until", T0 + 3600}, {"alarm_code", 2}},
                          // The end is written at the shelf's own end time, by nobody.
                          {{"time", T0 + 3600}, {"action", "shelf_end"}, {"os_user", nullptr}, {"comment", nullptr},
                           {"shelved_until", T0 + 3600}, {"alarm_code", 2}}}));
}

// A shelf ends when its period has passed on the monotonic clock, whatever the wall clock does:
// a step back does not lengthen it, a step ahead may end it early (at its stored end). Every
// question (the worker's, the alarm list's, the console's end of shelves) judges alike.
TEST_F(AlarmTrailTest, ShelfEndsOnTimeWhenTheWallClockSteps) {
    struct Case {
        const char* name;
        double step;       // the wall clock's step, 10 minutes after shelving for an hour
        double endsAfter;  // seconds after the shelving at which the shelf has ended
    };
    const Case cases[] = {
        {"no step", 0, 3600},
        {"one hour back", -3600, 3600},
        {"one hour ahead", 3600, 600},  // the stored end has come: ended early, the safe side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM realtime_data");
        exec("DELETE FROM alarm_trail");
        gauge("201", "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
        ManualClock clock(static_cast<double>(T0));
        AlarmTrail timed(base.dbPath(), log, clock);
        ASSERT_TRUE(timed.shelve("201", "pressure", 1, {"op", ""}, wholeSeconds(clock)));
        const double shelvedAt = clock.monotonic();
        auto held = [&] {
            const long long now = wholeSeconds(clock);
            const bool shelved = timed.shelvedQuantities("201", now).count("pressure") > 0;
            EXPECT_EQ(timed.shelves(now).size(), shelved ? 1u : 0u);
            EXPECT_EQ(timed.waitingUnshelved(now)->empty(), shelved);
            return shelved;
        };
        clock.advance(600);
        clock.jump(c.step);
        if (c.endsAfter > 600) {
            EXPECT_TRUE(held());
            EXPECT_EQ(timed.endExpiredShelves(wholeSeconds(clock)), 0);
            clock.advance(c.endsAfter - 600 - 1);
            EXPECT_TRUE(held());
            clock.advance(1);
        }
        EXPECT_EQ(clock.monotonic() - shelvedAt, c.endsAfter);
        EXPECT_FALSE(held());
        EXPECT_FALSE(timed.unshelve("201", "pressure", {"op", ""}, wholeSeconds(clock)));  // nothing left to end
        // The console's end of shelves writes it once, at the wall time it ended, never after the
        // stored end.
        EXPECT_EQ(timed.endExpiredShelves(wholeSeconds(clock)), 1);
        EXPECT_EQ(timed.endExpiredShelves(wholeSeconds(clock)), 0);
        const Rows ends = query("SELECT time FROM alarm_trail WHERE action = 'shelf_end'");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].get("time"), Value(std::min(wholeSeconds(clock), T0 + 3600)));
    }
}

// A shelf stored by an earlier run is judged by the time left to its stored end when first seen:
// a later step of the wall clock back does not lengthen it.
TEST_F(AlarmTrailTest, ShelfOfAnEarlierRunEndsNoLaterThanItsStoredEnd) {
    gauge("201", "0010101", {{"pressure", 2.5}, {"pressure_status", 2}, {"pressure_confirm", 1}});
    exec("INSERT INTO alarm_shelf (product_id, quantity, since, until) VALUES ('201', 'pressure', ?, ?)",
         {T0 - 1800, T0 + 1800});
    ManualClock clock(static_cast<double>(T0));
    AlarmTrail timed(base.dbPath(), log, clock);
    const std::set<std::string> pressure{"pressure"};
    EXPECT_EQ(timed.shelvedQuantities("201", wholeSeconds(clock)), pressure);
    clock.advance(1799);
    clock.jump(-3600);
    EXPECT_EQ(timed.shelvedQuantities("201", wholeSeconds(clock)), pressure);
    clock.advance(1);
    EXPECT_TRUE(timed.shelvedQuantities("201", wholeSeconds(clock)).empty());
    EXPECT_EQ(timed.endExpiredShelves(wholeSeconds(clock)), 1);
}

TEST_F(AlarmTrailTest, ShelvingAgainReplacesThePeriodAndUnshelveEndsItEarly) {
    gauge("201", "0010101", {{"temperature_status", 2}, {"temperature_confirm", 1}});
    ASSERT_TRUE(trail.shelve("201", "temperature", 1, {"dan", ""}, T0));
    ASSERT_TRUE(trail.shelve("201", "temperature", 24, {"dan", "longer"}, T0 + 100));
    const auto shelves = trail.shelves(T0 + 200);
    ASSERT_EQ(shelves.size(), 1u);
    EXPECT_EQ(shelves[0].until, T0 + 100 + 24 * 3600);

    EXPECT_TRUE(trail.unshelve("201", "temperature", {"erin", "done"}, T0 + 300));
    EXPECT_FALSE(trail.unshelve("201", "temperature", {"erin", ""}, T0 + 301));  // no shelf left
    EXPECT_TRUE(trail.shelvedQuantities("201", T0 + 400).empty());
    const Rows rows = query("SELECT action, os_user, comment FROM alarm_trail ORDER BY id");
    EXPECT_EQ(rows, (Rows{{{"action", "shelve"}, {"os_user", "dan"}, {"comment", nullptr}},
                          {{"action", "shelve"}, {"os_user", "dan"}, {"comment", "longer"}},
                          {{"action", "unshelve"}, {"os_user", "erin"}, {"comment", "done"}}}));
}

TEST_F(AlarmTrailTest, RefusedShelvesChangeNothing) {
    struct Case {
        const char* quantity;
        int hours;
    };
    for (const Case& c : {Case{"pressure", 2}, Case{"pressure", 0}, Case{"pressure", -1}, Case{"quality", 1},
                          Case{"pressure; DROP TABLE alarm_trail", 1}}) {
        SCOPED_TRACE(std::string(c.quantity) + " " + std::to_string(c.hours));
        EXPECT_FALSE(trail.shelve("201", c.quantity, c.hours, {"op", ""}, T0));
    }
    EXPECT_TRUE(trail.shelves(T0).empty());
    EXPECT_TRUE(trailRows().empty());
}

TEST_F(AlarmTrailTest, ConfirmationsOfAPageKeepOnlyItsPositionsFromItsOldestReading) {
    gauge("201", "0010101", {{"pressure_status", 2}, {"pressure_confirm", 1}});
    gauge("202", "0010102", {{"pressure_status", 2}, {"pressure_confirm", 1}});
    ASSERT_TRUE(trail.confirm("201", "pressure", {"op", ""}, T0));
    ASSERT_TRUE(trail.confirm("202", "pressure", {"op", ""}, T0));
    exec("UPDATE realtime_data SET pressure_confirm = 1");
    ASSERT_TRUE(trail.confirm("201", "pressure", {"op", ""}, T0 + 100));
    trail.shelve("201", "pressure", 1, {"op", ""}, T0 + 50);  // not a confirmation

    const auto page = trail.confirmationsAt({"0010101"}, T0 + 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->firstAtOrAfter("0010101", {"pressure"}, 0), T0 + 100);  // the one before the page's oldest is left out
    EXPECT_EQ(page->firstAtOrAfter("0010102", {"pressure"}, 0), std::nullopt);
    const auto all = trail.confirmations();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->firstAtOrAfter("0010101", {"pressure"}, 0), T0);
    EXPECT_EQ(all->firstAtOrAfter("0010102", {"pressure"}, 0), T0);
    EXPECT_TRUE(trail.confirmationsAt({}, 0)->empty());
}

TEST(ConfirmationIndexTest, FirstConfirmationAtOrAfterTheReadingOfItsQuantities) {
    ConfirmationIndex index;
    index.add("0010101", "pressure", 200);
    index.add("0010101", "pressure", 100);
    index.add("0010101", "percent", 150);
    struct Case {
        std::vector<std::string> quantities;
        long long time;
        std::optional<long long> expected;
    };
    const std::vector<Case> cases = {
        {{"pressure"}, 50, 100},  {{"pressure"}, 100, 100},         {{"pressure"}, 101, 200},
        {{"pressure"}, 201, {}},  {{"pressure", "percent"}, 101, 150}, {{"temperature"}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(index.firstAtOrAfter("0010101", c.quantities, c.time), c.expected);
    EXPECT_EQ(index.firstAtOrAfter("0010102", {"pressure"}, 0), std::nullopt);
}

}  // namespace
}  // namespace tankgate::test

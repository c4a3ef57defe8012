#include "storage/sql_conn.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ctime>

#include "core/config_store.h"
#include "core/error_log.h"
#include "storage/db_util.h"
#include "storage/his_data_retention.h"
#include "storage/schema_steps.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

constexpr long long NOW = 1700000000;  // 2023-11-15 06:13:20 in UTC+8

// A fresh delivered database, the console's queries on it with a manual clock, and helpers that
// fill the three tables the queries read.
class ConsoleQueries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Local time of the console: a fixed zone without daylight saving.
        setenv("TZ", "CST-8", 1);
        tzset();
    }

    BaseFolder base;
    ErrorLog log{base.errorLogPath()};
    ManualClock clock{static_cast<double>(NOW)};
    SQLConn conn{base.dbPath(), log, clock};

    void insert(const std::string& table, const Record& values) {
        std::string cols, marks;
        std::vector<Value> params;
        for (const auto& [k, v] : values) {
            cols += (cols.empty() ? "" : ", ") + k;
            marks += marks.empty() ? "?" : ", ?";
            params.push_back(v);
        }
        ASSERT_TRUE(conn.insertOrUpdateOne("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")", params));
    }
    void position(const std::string& name, const std::string& bay, const std::string& row, const std::string& tier,
                  const std::string& model = "20") {
        insert("device_position", {{"device_name", name},
                                   {"boat_positio_no", bay + row + tier},
                                   {"boat_model", model},
                                   {"row", bay},
                                   {"col", row},
                                   {"layer", tier}});
    }
    // A gauge carried by container `name`, reporting normally and on time unless `extra` says
    // otherwise.
    void gauge(const std::string& productId, const Value& name, Record extra = {}) {
        Record r{{"product_id", productId},
                 {"device_name", name},
                 {"vessol_no", "T" + productId},
                 {"percent", 50.5},
                 {"pressure", 0.45},
                 {"temperature", -150.5},
                 {"quality", 1234.5},
                 {"quality_status", 0},
                 {"percent_status", 0},
                 {"pressure_status", 0},
                 {"temperature_status", 0},
                 {"percent_confirm", 0},
                 {"pressure_confirm", 0},
                 {"temperature_confirm", 0},
                 {"update_time", NOW - 60},
                 {"dataup_interval", 300}};
        for (const auto& [k, v] : extra) r.set(k, v);
        insert("realtime_data", r);
    }
    void history(const std::string& productId, long long time, Record extra = {}) {
        Record h{{"product_id", productId},
                 {"percent", 50.5},
                 {"percent_status", 0},
                 {"quality", 1234.5},
                 {"quality_status", 0},
                 {"pressure", 0.45},
                 {"pressure_status", 0},
                 {"temperature", -150.5},
                 {"temperature_status", 0},
                 {"cnt", 7},
                 {"time", time},
                 {"create_time", time}};
        for (const auto& [k, v] : extra) h.set(k, v);
        insert("his_data", h);
    }
    std::vector<std::string> column(const Rows& rows, const std::string& key) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.get(key).toText());
        return out;
    }
    std::vector<std::string> logMessages() {
        std::vector<std::string> out;
        for (const auto& l : readLines(base.errorLogPath())) out.push_back(l.substr(l.find(" - ") + 3));
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(ConsoleQueries, EmptyDatabaseGivesZeroCountsAndEmptyListsWithoutPages) {
    auto counts = conn.select_count_status();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->device_count, 0);
    EXPECT_EQ(counts->device_out_count, 0);
    EXPECT_EQ(counts->device_alarm_count, 0);
    EXPECT_EQ(counts->device_normal_count, 0);
    EXPECT_EQ(conn.is_position(), 0);
    EXPECT_EQ(conn.is_alarm(), 0);
    ASSERT_TRUE(conn.select_raw());
    EXPECT_TRUE(conn.select_raw()->empty());

    auto devices = conn.device_list();
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->device_list.empty());
    EXPECT_EQ(devices->device_page, 0);
    auto alarms = conn.alarm_list();
    ASSERT_TRUE(alarms);
    EXPECT_TRUE(alarms->alarm_list.empty());
    EXPECT_EQ(alarms->alarm_page, 0);
    auto offline = conn.offline_list(ListPage::all());
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->offline_list.empty());
    EXPECT_EQ(offline->offline_page, 0);
    auto past = conn.alarm_history_list(1, "", "2023-01-01 00:00:00", "2023-12-31 00:00:00");
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->list.empty());
    EXPECT_EQ(past->alarm_page, 0);

    auto grid = conn.select_col("001");
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->left.col.empty() && grid->left.layer.empty());
    EXPECT_TRUE(grid->right.col.empty() && grid->right.layer.empty());
    EXPECT_TRUE(logMessages().empty());
}

TEST_F(ConsoleQueries, PageBeyondTheLastIsEmptyWithTheSamePageCount) {
    for (int i = 0; i < 16; ++i) {
        const std::string name = "VRNU" + std::to_string(1000000 + i);
        position(name, "001", (i % 2 ? "01" : "02"), std::to_string(10 + i));
        gauge(std::to_string(2000 + i), name, {{"percent_status", 1}, {"update_time", NOW - 1000 - i}});
    }
    for (int page : {1, 2, 3}) {
        SCOPED_TRACE(page);
        const std::size_t expected = page == 1 ? 15 : page == 2 ? 1 : 0;
        auto devices = conn.device_list(page);
        ASSERT_TRUE(devices);
        EXPECT_EQ(devices->device_list.size(), expected);
        EXPECT_EQ(devices->device_page, 2);
        auto alarms = conn.alarm_list(page);
        ASSERT_TRUE(alarms);
        EXPECT_EQ(alarms->alarm_list.size(), expected);
        EXPECT_EQ(alarms->alarm_page, 2);
        auto offline = conn.offline_list(page);
        ASSERT_TRUE(offline);
        EXPECT_EQ(offline->offline_list.size(), expected);
        EXPECT_EQ(offline->offline_page, 2);
    }
    // The pages together hold every row once, by position (row 01 before row 02).
    auto first = conn.alarm_list(1)->alarm_list;
    auto second = conn.alarm_list(2)->alarm_list;
    EXPECT_EQ(first.front().get("product_id").asText(), "2001");
    EXPECT_EQ(second.front().get("product_id").asText(), "2014");
    EXPECT_EQ(conn.offline_list(ListPage::all())->offline_list.size(), 16u);
}

TEST_F(ConsoleQueries, DeadlineEqualToNowIsCountedOfflineButNotListedOffline) {
    position("VRNU0000001", "001", "01", "82");
    gauge("2001", "VRNU0000001", {{"update_time", NOW - 900}, {"dataup_interval", 300}});

    auto counts = conn.select_count_status();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->device_count, 1);
    EXPECT_EQ(counts->device_out_count, 1);
    EXPECT_EQ(counts->device_normal_count, 0);
    auto offline = conn.offline_list();
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->offline_list.empty());
    EXPECT_EQ(offline->offline_page, 0);

    // The grid uses the console's clock with its fraction: exactly three intervals is not late.
    EXPECT_EQ(conn.device_alrm("001", "01", "82"), 0);
    clock.set(NOW + 0.5);
    EXPECT_EQ(conn.device_alrm("001", "01", "82"), 2);
}

TEST_F(ConsoleQueries, GaugeWithoutTankNumberIsListedOfflineYetCountedOnline) {
    position("VRNU0000001", "001", "01", "82");
    gauge("2001", "VRNU0000001", {{"vessol_no", nullptr}});

    auto counts = conn.select_count_status();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->device_out_count, 0);
    EXPECT_EQ(counts->device_normal_count, 1);
    auto offline = conn.offline_list();
    ASSERT_TRUE(offline);
    ASSERT_EQ(offline->offline_list.size(), 1u);
    EXPECT_EQ(offline->offline_page, 1);
    EXPECT_EQ(offline->offline_list[0].get("device_name").asText(), "VRNU0000001");
}

TEST_F(ConsoleQueries, AbnormalOutdatedReadingIsBothAnAlarmAndOffline) {
    position("VRNU0000001", "001", "01", "82");
    position("VRNU0000002", "001", "03", "82");  // no gauge at all
    gauge("2001", "VRNU0000001", {{"pressure_status", 3}, {"update_time", NOW - 5000}});

    auto counts = conn.select_count_status();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->device_count, 2);
    EXPECT_EQ(counts->device_out_count, 2);
    EXPECT_EQ(counts->device_alarm_count, 1);
    EXPECT_EQ(counts->device_normal_count, 0);

    auto alarms = conn.alarm_list();
    ASSERT_TRUE(alarms);
    EXPECT_EQ(column(alarms->alarm_list, "device_name"), Names{"VRNU0000001"});
    auto offline = conn.offline_list();
    ASSERT_TRUE(offline);
    // Newest reading first, the position without a gauge last with no time.
    EXPECT_EQ(column(offline->offline_list, "device_name"), (Names{"VRNU0000001", "VRNU0000002"}));
    EXPECT_EQ(offline->offline_list[0].get("update_time").asText(), "2023-11-15 04:50:00");
    EXPECT_TRUE(offline->offline_list[1].get("update_time").isNull());
    EXPECT_TRUE(offline->offline_list[1].get("percent").isNull());

    // Offline wins over the alarm in the grid.
    EXPECT_EQ(conn.device_alrm("001", "01", "82"), 2);
    EXPECT_EQ(conn.device_alrm("001", "03", "82"), 2);
    EXPECT_EQ(conn.device_alrm("001", "05", "82"), 2);  // no such position
}

TEST_F(ConsoleQueries, ListRowsCarryTheirKeysInOrderWithLocalTimes) {
    position("VRNU0000001", "001", "01", "82", "40");
    gauge("2001", "VRNU0000001", {{"temperature_status", 5}, {"temperature_confirm", 1}});
    history("2001", NOW - 300, {{"temperature_status", 5}, {"cnt", 41}});

    auto alarms = conn.alarm_list();
    ASSERT_TRUE(alarms);
    ASSERT_EQ(alarms->alarm_list.size(), 1u);
    Names keys;
    for (const auto& [k, v] : alarms->alarm_list[0]) keys.push_back(k);
    EXPECT_EQ(keys, (Names{"product_id", "percent", "percent_confirm", "percent_status", "quality", "quality_status",
                           "pressure", "pressure_status", "pressure_confirm", "temperature", "temperature_status",
                           "temperature_confirm", "update_time", "boat_positio_no", "boat_model", "device_name"}));
    const Record& a = alarms->alarm_list[0];
    EXPECT_EQ(a.get("update_time").asText(), "2023-11-15 06:12:20");
    EXPECT_EQ(a.get("boat_positio_no").asText(), "0010182");
    EXPECT_EQ(a.get("boat_model").asText(), "40");
    EXPECT_EQ(a.get("temperature_confirm").asInt(), 1);
    EXPECT_EQ(conn.is_alarm(), 1);

    auto past = conn.alarm_history_list();
    ASSERT_TRUE(past);
    ASSERT_EQ(past->list.size(), 1u);
    keys.clear();
    for (const auto& [k, v] : past->list[0]) keys.push_back(k);
    EXPECT_EQ(keys, (Names{"percent", "percent_status", "quality", "quality_status", "pressure", "pressure_status",
                           "temperature", "temperature_status", "send_time", "boat_positio_no", "boat_model",
                           "device_name"}));
    EXPECT_EQ(past->list[0].get("send_time").asText(), "2023-11-15 06:08:20");

    auto hist = conn.history_list("0010182");
    ASSERT_TRUE(hist);
    ASSERT_EQ(hist->device_list.size(), 1u);
    keys.clear();
    for (const auto& [k, v] : hist->device_list[0]) keys.push_back(k);
    EXPECT_EQ(keys, (Names{"product_id", "percent", "percent_status", "quality", "pressure", "pressure_status",
                           "temperature", "temperature_status", "time", "cnt"}));
    EXPECT_EQ(hist->device_list[0].get("time").asText(), "2023-11-15 06:08:20");
    EXPECT_EQ(hist->device_list[0].get("cnt").asInt(), 41);

    auto status = conn.alarm_status("2001");
    ASSERT_TRUE(status);
    ASSERT_EQ(status->size(), 1u);
    EXPECT_EQ((*status)[0].get("boat_positio_no").asText(), "0010182");
    EXPECT_EQ((*status)[0].get("update_time").asInt(), NOW - 60);
    gauge("2002", "unplaced");
    EXPECT_TRUE(conn.alarm_status("2002")->at(0).get("boat_positio_no").isNull());
}

TEST_F(ConsoleQueries, DeviceListPutsNewestFirstAndPositionsWithoutReadingLast) {
    position("VRNU0000001", "001", "01", "82");
    position("VRNU0000002", "001", "02", "82");
    position("VRNU0000003", "001", "03", "82");
    gauge("2001", "VRNU0000001", {{"update_time", NOW - 500}});
    gauge("2003", "VRNU0000003", {{"update_time", NOW - 100}});
    auto devices = conn.device_list();
    ASSERT_TRUE(devices);
    EXPECT_EQ(column(devices->device_list, "device_name"), (Names{"VRNU0000003", "VRNU0000001", "VRNU0000002"}));
    EXPECT_EQ(devices->device_page, 1);
    EXPECT_EQ(devices->device_list[0].get("update_time").asText(), "2023-11-15 06:11:40");
    EXPECT_TRUE(devices->device_list[2].get("update_time").isNull());
}

// Searches: a LIKE match inside the container number or the position number, case-insensitive for
// ASCII letters; the operator's % and _ act as wildcards.
struct SearchCase {
    std::string text;
    Names expected;
};

TEST_F(ConsoleQueries, SearchMatchesContainerOrPositionWithWildcards) {
    position("ABCU1234567", "001", "02", "82");
    position("XYZU7654321", "003", "01", "84");
    position("A_CU0000000", "005", "01", "86");
    for (const auto& name : {"ABCU1234567", "XYZU7654321", "A_CU0000000"}) {
        gauge(std::string("20") + name, name, {{"update_time", NOW - (name[0] == 'A' ? 10 : 20)}});
        history(std::string("20") + name, NOW - 100, {{"percent_status", 9}});
    }
    const std::vector<SearchCase> cases = {
        {"", {"ABCU1234567", "A_CU0000000", "XYZU7654321"}},
        {"abcu", {"ABCU1234567"}},
        {"A_C", {"ABCU1234567", "A_CU0000000"}},   // _ is any one character
        {"U%21", {"XYZU7654321"}},                 // % is any run of characters
        {"%", {"ABCU1234567", "A_CU0000000", "XYZU7654321"}},
        {"0030184", {"XYZU7654321"}},               // the position number
        {"00501", {"A_CU0000000"}},
        {"nothing", {}},
        {"'; DROP TABLE device_position; --", {}},  // bound, never part of the statement
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto devices = conn.device_list(1, c.text);
        ASSERT_TRUE(devices);
        auto names = column(devices->device_list, "device_name");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(devices->device_page, c.expected.empty() ? 0 : 1);

        auto past = conn.alarm_history_list(1, c.text);
        ASSERT_TRUE(past);
        names = column(past->list, "device_name");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected);
    }
    EXPECT_EQ(conn.is_position(), 3);
}

TEST_F(ConsoleQueries, AlarmHistoryKeepsPlacedGaugesWithTankNumberAndAppliesAPeriodOnlyWithBothEnds) {
    position("VRNU0000001", "001", "01", "82");
    position("VRNU0000002", "001", "03", "82");
    position("VRNU0000003", "", "", "");  // imported without position number
    gauge("2001", "VRNU0000001");
    gauge("2002", "VRNU0000002", {{"vessol_no", ""}});
    gauge("2003", "VRNU0000003");
    gauge("2004", "VRNU0000004");  // no position
    // 2023-11-15 06:00:00 local is NOW - 800.
    for (long long t : {NOW - 801, NOW - 800, NOW - 500, NOW - 200, NOW - 199}) {
        history("2001", t, {{"pressure_status", 132}});
    }
    history("2001", NOW - 400);  // normal reading
    for (const char* other : {"2002", "2003", "2004"}) history(other, NOW - 300, {{"percent_status", 1}});

    auto all = conn.alarm_history_list(ListPage::all());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->list.size(), 5u);
    EXPECT_EQ(all->alarm_page, 1);
    EXPECT_EQ(all->list.front().get("send_time").asText(), "2023-11-15 06:10:01");

    struct PeriodCase {
        std::string start, end;
        std::size_t rows;
    };
    const std::vector<PeriodCase> periods = {
        {"2023-11-15 06:00:00", "2023-11-15 06:10:00", 3},  // both ends included
        {"2023-11-15 06:00:00", "", 5},                     // one end alone: no period
        {"", "2023-11-15 06:00:00", 5},
        {"2023-11-15 06:10:00", "2023-11-15 06:00:00", 0},  // start after end
    };
    for (const auto& p : periods) {
        SCOPED_TRACE(p.start + " / " + p.end);
        auto r = conn.alarm_history_list(1, "", p.start, p.end);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->list.size(), p.rows);
        EXPECT_EQ(r->alarm_page, p.rows ? 1 : 0);
    }
    for (const auto& bad : {"2023-11-15", "2023-11-15T06:00:00", "2023-02-30 00:00:00", "2023-11-15 24:00:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(conn.alarm_history_list(1, "", bad, "2023-11-15 06:10:00"));
    }
    EXPECT_FALSE(logMessages().empty());
}

TEST_F(ConsoleQueries, AlarmHistoryPagesAlikeWithAndWithoutSearch) {
    // Container C1 is listed at two positions: each of its readings appears once per position.
    position("C1", "001", "01", "82");
    position("C1", "003", "02", "84");
    position("C2", "001", "03", "82");
    gauge("2001", "C1");
    gauge("2002", "C2");
    for (int i = 0; i < 9; ++i) {
        const long long t = NOW - 1000 + (i / 2) * 60;  // pairs of readings at the same time
        history("2001", t, {{"percent_status", 1}, {"cnt", i}});
        history("2002", t, {{"temperature_status", 3}, {"cnt", i}});
    }
    auto plain = conn.alarm_history_list(ListPage::all());
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->list.size(), 27u);
    EXPECT_EQ(plain->alarm_page, 2);
    // Newest first; at equal times the later reading first, a reading's positions in plan order.
    EXPECT_EQ(column(plain->list, "boat_positio_no")[0], "0010382");
    EXPECT_EQ(column(plain->list, "boat_positio_no")[1], "0010182");
    EXPECT_EQ(column(plain->list, "boat_positio_no")[2], "0030284");
    // "%" matches every position, so both forms of the query give the same pages.
    for (ListPage page : {ListPage(1), ListPage(2), ListPage(3), ListPage::all()}) {
        SCOPED_TRACE(page.isAll() ? 0 : page.number());
        auto a = conn.alarm_history_list(page);
        auto b = conn.alarm_history_list(page, "%");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->list, b->list);
        EXPECT_EQ(a->alarm_page, b->alarm_page);
    }
    EXPECT_EQ(conn.alarm_history_list(2)->list.size(), 12u);
}

// Without a search every page is read from the index alone, the back half counted from the
// oldest reading: each page, with or without a period, is its slice of the whole list, ties at
// equal times included; readings of a gauge without tank number or position stay out.
TEST_F(ConsoleQueries, AlarmHistoryPagesFromBothEndsAreSlicesOfTheWholeList) {
    position("C1", "001", "01", "82");
    position("C2", "001", "03", "82");
    position("C3", "001", "05", "82");
    gauge("2001", "C1");
    gauge("2002", "C2");
    gauge("2003", "C3", {{"vessol_no", ""}});
    gauge("2004", "C9");  // at no position
    for (int i = 0; i < 50; ++i) {
        const long long t = NOW - 5000 + (i / 3) * 60;  // three readings at each time
        history(i % 2 ? "2001" : "2002", t, {{"percent_status", 1}, {"cnt", i}});
        history("2003", t, {{"percent_status", 1}});
        history("2004", t, {{"percent_status", 1}});
        history("2001", t + 1, {{"cnt", 100 + i}});  // normal
    }
    struct Period {
        std::string start, end;
    };
    for (const Period& p : {Period{"", ""}, Period{"2023-11-15 05:00:00", "2023-11-15 05:20:00"}}) {
        auto all = conn.alarm_history_list(ListPage::all(), "", p.start, p.end);
        ASSERT_TRUE(all);
        const long long pages = all->alarm_page;
        ASSERT_GE(pages, 2);
        for (int page = 1; page <= pages + 1; ++page) {
            SCOPED_TRACE(p.start + " page " + std::to_string(page));
            auto one = conn.alarm_history_list(page, "", p.start, p.end);
            ASSERT_TRUE(one);
            EXPECT_EQ(one->alarm_page, pages);
            const std::size_t from = std::min<std::size_t>(all->list.size(), (page - 1) * 15);
            const std::size_t to = std::min<std::size_t>(all->list.size(), page * 15);
            EXPECT_EQ(one->list, Rows(all->list.begin() + from, all->list.begin() + to));
        }
        // The export's form hands over the same rows one at a time, and stops when told.
        Rows each;
        long long total = -1;
        ASSERT_TRUE(conn.alarm_history_each("", p.start, p.end,
                                            {[&](long long n) { total = n; },
                                             [&](const Record& r) {
                                                 each.push_back(r);
                                                 return true;
                                             }}));
        EXPECT_EQ(total, static_cast<long long>(all->list.size()));
        EXPECT_EQ(each, all->list);
        int seen = 0;
        ASSERT_TRUE(conn.alarm_history_each("", p.start, p.end, {{}, [&](const Record&) { return ++seen < 3; }}));
        EXPECT_EQ(seen, 3);
    }
    EXPECT_EQ(conn.alarm_history_list(ListPage::all())->list.size(), 50u);

}

// 130 readings of one time in the middle of the list, the newest of them from the gauge the
// index walks last: pages whose walk starts or ends inside them are sorted by the statement, the
// others are read from the index; all are slices of the whole list.
TEST_F(ConsoleQueries, AlarmHistoryPagesAroundManyReadingsOfOneTime) {
    position("C1", "001", "01", "82");
    position("C2", "001", "03", "82");
    gauge("2001", "C1");
    gauge("2002", "C2");
    for (int i = 0; i < 270; ++i) {
        const long long t = NOW - 10000 + (i < 170 ? i : i + 100) * 10;  // 170 older, 100 newer
        history(i % 2 ? "2001" : "2002", t, {{"percent_status", 1}, {"cnt", i}});
    }
    for (int i = 0; i < 130; ++i) history(i < 65 ? "2002" : "2001", NOW - 8000, {{"pressure_status", 2}, {"cnt", 500 + i}});
    auto all = conn.alarm_history_list(ListPage::all());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->list.size(), 400u);
    for (int page = 1; page <= 27; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto one = conn.alarm_history_list(page);
        ASSERT_TRUE(one);
        const std::size_t from = (page - 1) * 15;
        EXPECT_EQ(one->list, Rows(all->list.begin() + from, all->list.begin() + std::min<std::size_t>(400, from + 15)));
    }
    // Searches page the same way. C1 also stands at a second position that the search "0010182"
    // does not match: that search lists C1's readings once, at the matching position.
    position("C1", "009", "09", "09");
    for (const std::string text : {"C1", "0010182", "C"}) {
        auto matching = conn.alarm_history_list(ListPage::all(), text);
        ASSERT_TRUE(matching);
        ASSERT_FALSE(matching->list.empty());
        for (int page = 1; page <= matching->alarm_page; ++page) {
            SCOPED_TRACE(text + " page " + std::to_string(page));
            auto one = conn.alarm_history_list(page, text);
            ASSERT_TRUE(one);
            const std::size_t from = (page - 1) * 15, to = std::min<std::size_t>(matching->list.size(), page * 15);
            EXPECT_EQ(one->list, Rows(matching->list.begin() + from, matching->list.begin() + to));
        }
    }
    EXPECT_EQ(conn.alarm_history_list(ListPage::all(), "0010182")->list.size(), 200u);
}

TEST_F(ConsoleQueries, HistoryListPagesOneGaugeByTenNewestFirst) {
    position("VRNU0000001", "001", "01", "82");
    position("VRNU0000002", "001", "03", "82");  // no gauge
    gauge("2001", "VRNU0000001");
    for (int i = 0; i < 23; ++i) history("2001", NOW - 1000 + i, {{"cnt", i}});
    history("2009", NOW, {{"cnt", 99}});

    auto page1 = conn.history_list("0010182");
    ASSERT_TRUE(page1);
    EXPECT_EQ(page1->device_page, 3);
    ASSERT_EQ(page1->device_list.size(), 10u);
    EXPECT_EQ(page1->device_list.front().get("cnt").asInt(), 22);
    auto page3 = conn.history_list("0010182", 3);
    ASSERT_TRUE(page3);
    EXPECT_EQ(column(page3->device_list, "cnt"), (Names{"2", "1", "0"}));
    auto page4 = conn.history_list("0010182", 4);
    ASSERT_TRUE(page4);
    EXPECT_TRUE(page4->device_list.empty());
    EXPECT_EQ(page4->device_page, 3);

    auto noGauge = conn.history_list("0010382");
    ASSERT_TRUE(noGauge);
    EXPECT_TRUE(noGauge->device_list.empty());
    EXPECT_EQ(noGauge->device_page, 0);

    EXPECT_TRUE(logMessages().empty());
    EXPECT_FALSE(conn.history_list("0019999"));  // no such position: a failure
    EXPECT_FALSE(logMessages().empty());
}

TEST_F(ConsoleQueries, BayWithOnlyOddRowsHasNoLeftRowsAndOneEmptyLeftLinePerTier) {
    position("VRNU0000001", "007", "01", "82");
    position("VRNU0000002", "007", "03", "84");
    gauge("2001", "VRNU0000001");
    auto grid = conn.select_col("007");
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->left.col.empty());
    ASSERT_EQ(grid->left.layer.size(), 2u);
    EXPECT_TRUE(grid->left.layer[0].empty());
    EXPECT_TRUE(grid->left.layer[1].empty());
    EXPECT_EQ(grid->right.col, (Names{"01", "03"}));
    ASSERT_EQ(grid->right.layer.size(), 2u);
    EXPECT_EQ(grid->right.layer[0], (ColLine{std::nullopt, ColCell{"0384", 2}}));
    EXPECT_EQ(grid->right.layer[1], (ColLine{ColCell{"0182", 0}, std::nullopt}));
}

TEST_F(ConsoleQueries, SelectColSplitsThreeEvenAndFiveOddRowsIntoSidesAndLines) {
    // Rows 01..09 odd, 02, 04, 06 even; tiers 82, 84, 86; not every place is taken.
    const std::vector<std::pair<std::string, std::string>> places = {
        {"01", "82"}, {"02", "82"}, {"03", "82"}, {"04", "82"}, {"05", "82"}, {"06", "82"}, {"07", "82"},
        {"09", "82"}, {"02", "84"}, {"06", "84"}, {"09", "84"}, {"04", "86"}, {"01", "86"}};
    int n = 0;
    for (const auto& [row, tier] : places) position("VRNU000" + std::to_string(1000 + n++), "011", row, tier);
    position("VRNU0009999", "013", "08", "88");  // another bay
    gauge("2000", "VRNU0001000");                                      // 01/82 normal
    gauge("2001", "VRNU0001001", {{"percent_status", 132}});           // 02/82 alarm
    gauge("2008", "VRNU0001008", {{"update_time", NOW - 2000}});       // 02/84 offline
    gauge("2011", "VRNU0001011", {{"temperature_status", 132}});       // 04/86 normal

    auto grid = conn.select_col("011");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->left.col, (Names{"06", "04", "02"}));
    EXPECT_EQ(grid->right.col, (Names{"01", "03", "05", "07", "09"}));
    const std::optional<ColCell> none;
    auto cell = [](const char* key, int status) { return std::optional<ColCell>(ColCell{key, status}); };
    ASSERT_EQ(grid->left.layer.size(), 3u);
    EXPECT_EQ(grid->left.layer[0], (ColLine{none, cell("0486", 0), none}));
    EXPECT_EQ(grid->left.layer[1], (ColLine{cell("0684", 2), none, cell("0284", 2)}));
    EXPECT_EQ(grid->left.layer[2], (ColLine{cell("0682", 2), cell("0482", 2), cell("0282", 1)}));
    ASSERT_EQ(grid->right.layer.size(), 3u);
    EXPECT_EQ(grid->right.layer[0], (ColLine{cell("0186", 2), none, none, none, none}));
    EXPECT_EQ(grid->right.layer[1], (ColLine{none, none, none, none, cell("0984", 2)}));
    EXPECT_EQ(grid->right.layer[2],
              (ColLine{cell("0182", 0), cell("0382", 2), cell("0582", 2), cell("0782", 2), cell("0982", 2)}));
}

// 132 is normal for temperature only; 0 and 4 are normal for all three.
struct StatusCase {
    const char* column;
    int status;
    bool abnormal;
};

TEST_F(ConsoleQueries, StatusRuleAppliesAlikeInEveryQuery) {
    const std::vector<StatusCase> cases = {
        {"temperature_status", 132, false}, {"percent_status", 132, true}, {"pressure_status", 132, true},
        {"temperature_status", 4, false},   {"percent_status", 4, false},  {"pressure_status", 4, false},
        {"temperature_status", 1, true},    {"percent_status", 2, true},   {"pressure_status", 3, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.status));
        const std::string bay = std::to_string(100 + i);
        const std::string name = "VRNU000" + std::to_string(1000 + i);
        const std::string pid = std::to_string(3000 + i);
        ++i;
        conn.insertOrUpdateOne("DELETE FROM device_position");
        conn.insertOrUpdateOne("DELETE FROM realtime_data");
        conn.insertOrUpdateOne("DELETE FROM his_data");
        position(name, bay, "01", "82");
        gauge(pid, name, {{c.column, c.status}});
        history(pid, NOW - 10, {{c.column, c.status}});

        auto counts = conn.select_count_status();
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->device_alarm_count, c.abnormal ? 1 : 0);
        EXPECT_EQ(counts->device_normal_count, c.abnormal ? 0 : 1);
        EXPECT_EQ(conn.alarm_list()->alarm_list.size(), c.abnormal ? 1u : 0u);
        EXPECT_EQ(conn.alarm_history_list()->list.size(), c.abnormal ? 1u : 0u);
        EXPECT_EQ(conn.device_alrm(bay, "01", "82"), c.abnormal ? 1 : 0);
        auto bays = conn.select_raw();
        ASSERT_TRUE(bays);
        ASSERT_EQ(bays->size(), 1u);
        EXPECT_EQ((*bays)[0].get("row").asText(), bay);
        EXPECT_EQ((*bays)[0].get("status").asInt(), c.abnormal ? 1 : 0);
    }
}

TEST_F(ConsoleQueries, SelectRawMarksBaysWithAnAbnormalGauge) {
    position("VRNU0000001", "003", "01", "82");
    position("VRNU0000002", "001", "01", "82");
    position("VRNU0000003", "001", "02", "82");
    position("VRNU0000004", "005", "01", "82");
    gauge("2002", "VRNU0000002");
    gauge("2003", "VRNU0000003", {{"percent_status", 1}, {"update_time", NOW - 9000}});
    gauge("2009", "elsewhere", {{"pressure_status", 1}});
    auto bays = conn.select_raw();
    ASSERT_TRUE(bays);
    EXPECT_EQ(column(*bays, "row"), (Names{"001", "003", "005"}));
    EXPECT_EQ(column(*bays, "status"), (Names{"1", "0", "0"}));
}

TEST_F(ConsoleQueries, SelectLayerJoinsThePositionWithItsGauge) {
    position("VRNU0000001", "001", "02", "84", "40");
    position("VRNU0000002", "001", "04", "84");
    gauge("2001", "VRNU0000001", {{"media", 3}});

    auto linked = conn.select_layer("001:02:84");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->get("device_name").asText(), "VRNU0000001");
    EXPECT_EQ(linked->get("boat_model").asText(), "40");
    EXPECT_EQ(linked->get("product_id").asText(), "2001");
    EXPECT_EQ(linked->get("media").asInt(), 3);
    EXPECT_EQ(linked->get("col").asText(), "02");

    // The gauge's device_name wins over the position's: null without a gauge.
    auto unlinked = conn.select_layer("001:04:84");
    ASSERT_TRUE(unlinked);
    EXPECT_TRUE(unlinked->has("device_name"));
    EXPECT_TRUE(unlinked->get("device_name").isNull());
    EXPECT_EQ(unlinked->get("boat_positio_no").asText(), "0010484");

    EXPECT_FALSE(conn.select_layer(""));
    EXPECT_TRUE(logMessages().empty());
    for (const auto& bad : {"001:02", "001:02:84:1", "001:06:84"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(conn.select_layer(bad));
    }
    EXPECT_EQ(logMessages().size(), 9u);
}

TEST_F(ConsoleQueries, IsAlarmCountsWaitingConfirmationsOfPlacedGaugesWithTankNumber) {
    position("VRNU0000001", "001", "01", "82");
    position("VRNU0000002", "001", "03", "82");
    position("VRNU0000003", "001", "05", "82");
    gauge("2001", "VRNU0000001", {{"pressure_confirm", 1}});
    gauge("2002", "VRNU0000002", {{"percent_confirm", 1}, {"vessol_no", nullptr}});
    gauge("2003", "VRNU0000003", {{"temperature_confirm", 2}});
    gauge("2004", "unplaced", {{"temperature_confirm", 1}});
    EXPECT_EQ(conn.is_alarm(), 1);
    ASSERT_TRUE(conn.insertOrUpdateOne("UPDATE realtime_data SET pressure_confirm = 2 WHERE product_id = ?", {"2001"}));
    EXPECT_EQ(conn.is_alarm(), 0);
}

TEST_F(ConsoleQueries, AddDevicePositionReplacesThePlanInOrder) {
    position("OLD0000001", "001", "01", "82");
    Rows plan;
    for (const char* pos : {"0030282", "0010184"}) {
        const std::string p(pos);
        plan.push_back({{"device_name", "NEW" + p},
                        {"boat_positio_no", p},
                        {"boat_model", "20"},
                        {"row", p.substr(0, 3)},
                        {"col", p.substr(3, 2)},
                        {"layer", p.substr(5, 2)}});
    }
    ASSERT_TRUE(conn.add_device_position(plan));
    auto rows = conn.executeQuery("SELECT * FROM device_position ORDER BY rowid");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, plan);
}

TEST_F(ConsoleQueries, FailingAddDevicePositionLeavesTheOldRows) {
    position("OLD0000001", "001", "01", "82");
    position("OLD0000002", "001", "02", "82");
    const auto before = conn.executeQuery("SELECT * FROM device_position ORDER BY rowid");
    ASSERT_TRUE(before);
    auto entry = [](const std::string& name) {
        return Record{{"device_name", name}, {"boat_positio_no", "0050182"}, {"boat_model", "20"},
                      {"row", "005"},        {"col", "01"},                  {"layer", "82"}};
    };

    // The database refuses the third row, after the old plan is deleted and two rows are in.
    ASSERT_TRUE(conn.insertOrUpdateOne(
        "CREATE TRIGGER refuse BEFORE INSERT ON device_position WHEN NEW.device_name = 'BAD'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(conn.add_device_position({entry("NEW1"), entry("NEW2"), entry("BAD"), entry("NEW3")}));
    EXPECT_EQ(conn.executeQuery("SELECT * FROM device_position ORDER BY rowid"), before);
    EXPECT_EQ(logMessages().front(), "refused");

    // A row without its tier fails the same way.
    Record incomplete = entry("NEW4");
    incomplete.erase("layer");
    EXPECT_FALSE(conn.add_device_position({entry("NEW3"), incomplete}));
    EXPECT_EQ(conn.executeQuery("SELECT * FROM device_position ORDER BY rowid"), before);

    // The connection was released: the next import succeeds.
    EXPECT_TRUE(conn.add_device_position({entry("NEW5")}));
    EXPECT_EQ(conn.is_position(), 1);
}

// Every operation, as a failure shows in its result: no value (or false for the two writes).
struct Operation {
    const char* name;
    std::function<bool(const SQLConn&)> failed;
    const char* file = "sql_conn.cpp";  // the source file its failure's log line names
};
const Operation kOperations[] = {
    {"executeQuery", [](const SQLConn& c) { return !c.executeQuery("SELECT count(*) FROM his_data"); }},
    {"insertOrUpdateOne", [](const SQLConn& c) { return !c.insertOrUpdateOne("DELETE FROM his_data"); }},
    {"select_count_status", [](const SQLConn& c) { return !c.select_count_status(); }},
    {"alarm_status", [](const SQLConn& c) { return !c.alarm_status("2001"); }},
    {"select_raw", [](const SQLConn& c) { return !c.select_raw(); }},
    {"select_col", [](const SQLConn& c) { return !c.select_col("001"); }},
    {"device_alrm", [](const SQLConn& c) { return !c.device_alrm("001", "01", "82"); }},
    {"select_layer", [](const SQLConn& c) { return !c.select_layer("001:01:82"); }},
    {"is_position", [](const SQLConn& c) { return !c.is_position(); }},
    {"device_list", [](const SQLConn& c) { return !c.device_list(); }},
    {"device_list search", [](const SQLConn& c) { return !c.device_list(1, "TANK"); }},
    {"add_device_position", [](const SQLConn& c) { return !c.add_device_position({}); }, "sql_conn_import.cpp"},
    {"alarm_history_list", [](const SQLConn& c) { return !c.alarm_history_list(); }},
    {"alarm_history_list period", [](const SQLConn& c) {
         return !c.alarm_history_list(ListPage::all(), "T", "2023-11-01 00:00:00", "2023-11-30 00:00:00");
     }},
    {"alarm_list", [](const SQLConn& c) { return !c.alarm_list(); }},
    {"is_alarm", [](const SQLConn& c) { return !c.is_alarm(); }},
    {"offline_list", [](const SQLConn& c) { return !c.offline_list(); }},
    {"history_list", [](const SQLConn& c) { return !c.history_list("0010182"); }},
};

// Against a database file that is missing, and one whose tables are missing, every operation
// returns its failure (never an exception, never an empty result) and logs why; a missing file
// is not created.
TEST_F(ConsoleQueries, EveryOperationTellsAFailureFromAnEmptyResult) {
    struct Broken {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* firstLine;
    };
    const Broken broken[] = {
        {"missing file", [](const std::string& path) { std::filesystem::remove(path); },
         "unable to open database file"},
        {"no tables",
         [](const std::string& path) {
             std::filesystem::remove(path);
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(db);
         },
         "no such table"},
    };
    for (const Broken& b : broken) {
        b.make(base.dbPath());
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::string(b.name) + ": " + op.name);
            const std::size_t seen = logMessages().size();
            bool failed = false;
            EXPECT_NO_THROW(failed = op.failed(conn));
            EXPECT_TRUE(failed);
            const auto all = logMessages();
            const std::vector<std::string> lines(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[0].rfind(b.firstLine, 0), 0u) << lines[0];
            EXPECT_EQ(lines[1], op.file);
        }
        EXPECT_EQ(std::filesystem::exists(base.dbPath()), std::string(b.name) != "missing file");
    }
}

// A position whose row or tier number is missing or no whole number is left out of the bay's grid
// with a log line naming it; the bay's other positions and the other bays draw as before.
TEST_F(ConsoleQueries, PositionWithARowOrTierThatIsNoNumberIsLeftOutAndLogged) {
    struct Case {
        Value col, layer;
        const char* logged;
    };
    const Case cases[] = {
        {nullptr, "82", "select_col: row number NULL of bay 001 is not a number"},
        {"01", nullptr, "select_col: tier NULL of bay 001 is not a number"},
        {"x1", "82", "select_col: row number 'x1' of bay 001 is not a number"},
        {"01", "8a", "select_col: tier '8a' of bay 001 is not a number"},
        {"", "82", "select_col: row number '' of bay 001 is not a number"},
    };
    position("GOOD0000001", "002", "01", "82");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_TRUE(conn.insertOrUpdateOne("DELETE FROM device_position WHERE row = '001'"));
        position("GOOD0000002", "001", "02", "84");
        insert("device_position", {{"device_name", "BAD0000001"}, {"row", "001"}, {"col", c.col}, {"layer", c.layer}});
        const std::size_t seen = logMessages().size();
        std::optional<ColLayout> grid;
        EXPECT_NO_THROW(grid = conn.select_col("001"));
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->left.col, std::vector<std::string>{"02"});
        EXPECT_TRUE(grid->right.col.empty());
        ASSERT_EQ(grid->left.layer.size(), 1u);
        ASSERT_EQ(grid->left.layer[0].size(), 1u);
        EXPECT_EQ(grid->left.layer[0][0]->key, "0284");
        const auto all = logMessages();
        const std::vector<std::string> lines(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.logged);
        EXPECT_TRUE(conn.select_col("002"));
    }
}

}  // namespace

namespace {

// The alarm-history count and the device-history pages come from day totals kept beside his_data.
// Through every way the history changes (a file from before the totals, a clock set back, retention
// in batches, the import emptying the table, times that are no number from 0 on, rows without
// product id) they must stay what reading the rows gives, counted over all gauges (no search) or
// over the few a search keeps.
class HistoryCounts : public ConsoleQueries {
protected:
    static constexpr long long T0 = 1699920000;  // 2023-11-14 00:00:00 UTC, a day's start
    DBUtil db{base.dbPath(), log};

    void SetUp() override {
        position("VRNU0000001", "001", "01", "82");
        position("VRNU0000002", "001", "03", "82");
        position("VRNU0000003", "001", "05", "82");
        position("VRNU0000003", "001", "07", "82");  // the same container twice: its rows count twice
        position("VRNU0000005", "001", "09", "82");
        position("VRNU0000006", "001", "11", "82");
        position("VRNU0000007", "001", "13", "82");
        gauges();
    }
    void gauges() {
        for (const char* pid : {"2001", "2002", "2003", "2006", "2007"}) {
            gauge(pid, "VRNU000000" + std::string(1, pid[3]));
        }
        gauge("2004", nullptr);                                  // no position
        gauge("2005", "VRNU0000005", {{"vessol_no", nullptr}});  // no tank number
    }
    // `n` rows of each gauge 2001 to 2007, 7 minutes apart from `first`, some of them abnormal.
    void rows(int n, long long first) {
        ASSERT_TRUE(conn.insertOrUpdateOne(
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?1),"
            " g(pid) AS (VALUES ('2001'), ('2002'), ('2003'), ('2004'), ('2005'), ('2006'), ('2007'))"
            " INSERT INTO his_data (product_id, percent_status, pressure_status, temperature_status, time, cnt)"
            " SELECT pid, CASE WHEN i % 7 = 3 THEN 1 ELSE 0 END, CASE WHEN i % 13 = 2 THEN 132 ELSE 0 END,"
            " CASE WHEN i % 11 = 5 THEN 132 ELSE 0 END, ?2 + i * 420, i FROM k, g",
            {n, first}));
    }
    static std::string local(long long t) {
        std::time_t tt = t;
        std::tm tm{};
        localtime_r(&tt, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return buf;
    }

    void agree(const std::string& step) {
        SCOPED_TRACE(step);
        const std::pair<long long, long long> periods[] = {
            {T0 - 86400 * 30, T0 + 86400 * 30},                 // the whole history
            {T0 + 3 * 3600, T0 + 2 * 86400 + 5 * 3600 + 17},    // partial first and last days
            {T0 + 86400, T0 + 3 * 86400 - 1},                   // whole days
            {T0 + 86400, T0 + 3 * 86400},                       // ... and the next day's first second
            {T0 + 3 * 3600, T0 + 86400 + 60},                   // ending just after a day's first second
            {T0 + 86400 + 600, T0 + 86400 + 7200},              // within one day
            {T0 + 2 * 86400, T0 + 86400},                       // start after end
            {-86400 * 400, T0 + 86400},                         // from before 1970
        };
        for (const char* search : {"", "VRNU0000003", "0010"}) {
            auto all = conn.alarm_history_list(ListPage::all(), search);
            ASSERT_TRUE(all);
            EXPECT_EQ(conn.alarm_history_count(search), std::optional<long long>(all->list.size())) << search;
            EXPECT_EQ(all->alarm_page, static_cast<long long>(all->list.size() + 14) / 15);
            for (const auto& [from, to] : periods) {
                auto in = conn.alarm_history_list(ListPage::all(), search, local(from), local(to));
                ASSERT_TRUE(in);
                EXPECT_EQ(conn.alarm_history_count(search, local(from), local(to)),
                          std::optional<long long>(in->list.size()))
                    << search << " " << local(from) << " to " << local(to);
            }
        }
        for (const char* pid : {"2001", "2003"}) {
            const std::string place = pid[3] == '1' ? "0010182" : "0010582";
            auto rows = db.executeQuery(
                "SELECT product_id, percent, percent_status, quality, pressure, pressure_status, temperature,"
                " temperature_status, strftime('%Y-%m-%d %H:%M:%S', time, 'unixepoch', 'localtime') AS time, cnt"
                " FROM his_data WHERE product_id = ? ORDER BY his_data.time DESC, his_data.rowid DESC",
                {pid});
            ASSERT_TRUE(rows);
            const long long pages = static_cast<long long>(rows->size() + 9) / 10;
            for (long long page = 1; page <= pages + 1; ++page) {
                auto got = conn.history_list(place, static_cast<int>(page));
                ASSERT_TRUE(got);
                EXPECT_EQ(got->device_page, pages) << pid;
                const auto first = std::min<std::size_t>(rows->size(), (page - 1) * 10);
                const Rows want(rows->begin() + first, rows->begin() + std::min(rows->size(), first + 10));
                ASSERT_EQ(got->device_list, want) << pid << " page " << page;
            }
        }
    }
};

TEST_F(HistoryCounts, CountsAndPagesStayThoseOfTheRowsWhateverHappensToTheHistory) {
    // A file from before the day totals: its history is counted once by the schema additions.
    for (const char* drop : {"TRIGGER his_data_gauge_add", "TRIGGER his_data_day_add", "TRIGGER his_data_alarm_day_add",
                             "TABLE his_data_gauge", "TABLE his_data_day", "TABLE his_data_alarm_day", "INDEX his_data_time"}) {
        ASSERT_TRUE(conn.insertOrUpdateOne(std::string("DROP ") + drop));
    }
    rows(700, T0 + 1800);  // about 3.4 days
    ASSERT_TRUE(bringSchemaUpToDate(base.dbPath(), log));
    agree("older file brought up to date");

    rows(400, T0 + 86400 - 3 * 420);  // more rows on days that have some; an abnormal one at midnight
    agree("history goes on");

    rows(30, T0 + 86400 + 77);  // the clock was set back by two days
    agree("clock set back");

    ConfigStore config;
    HisDataRetention retention(db, config);
    const long long cutoff = T0 + 2 * 86400 + 3 * 3600;
    for (int batch = 1;; ++batch) {
        auto deleted = retention.deleteBatch(cutoff);
        ASSERT_TRUE(deleted);
        agree("retention batch " + std::to_string(batch));
        if (*deleted < HisDataRetention::batchRows) break;
    }
    ASSERT_TRUE(retention.dropEmptiedDays(cutoff));
    agree("emptied days dropped");

    ASSERT_TRUE(conn.insertOrUpdateOne("DELETE FROM his_data"));  // as the position import does
    agree("emptied");
    rows(300, T0 + 3 * 86400 + 7200);  // the same days again
    agree("new history after the import");

    for (const Value& t : {Value(nullptr), Value(-5LL), Value("soon")}) {
        history("2001", 0, {{"time", t}, {"percent_status", 1}});
        history("2003", 0, {{"time", t}});
    }
    agree("times that are no number from 0 on");
    for (const Value& t : {Value(T0 + 3 * 86400 + 9000), Value(nullptr)}) {
        insert("his_data", {{"product_id", nullptr}, {"percent_status", 1}, {"time", t}});
    }
    agree("rows without product id");
    EXPECT_TRUE(logMessages().empty());
}

// Rows stored while the clock was days ahead, then a position import that empties the history,
// then new rows (the clock right again) on the days before and on the day those rows had: the
// counts and pages are those of the new rows alone.
TEST_F(HistoryCounts, ImportAfterRowsStoredAheadLeavesCountsRight) {
    rows(30, T0 + 2 * 86400 + 3600);
    auto plan = db.executeQuery("SELECT device_name, boat_positio_no, boat_model, row, col, layer"
                                " FROM device_position ORDER BY rowid");
    ASSERT_TRUE(plan);
    ASSERT_TRUE(conn.add_device_position(*plan, true));
    // The gauges' rows stay through the import (with their settings and tank numbers); only
    // their readings start afresh.
    ASSERT_EQ(db.executeQuery("SELECT count(*) AS n FROM realtime_data WHERE update_time IS NULL")->front().get("n"),
              Value(7));
    rows(700, T0 + 1800);  // about 3.4 days from the first
    agree("import after rows stored ahead");
    EXPECT_TRUE(logMessages().empty());
}

}  // namespace

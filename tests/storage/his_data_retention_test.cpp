#include "storage/his_data_retention.h"

#include "core/config_store.h"
#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

class HisDataRetentionTest : public StorageTest {
protected:
    ConfigStore config;
    HisDataRetention retention{db, config};

    void SetUp() override { config.load(base.configPath()); }

    // `n` rows of gauge `pid` at first, first + step, ...
    void rows(int n, long long first, long long step = 1, const std::string& pid = "201") {
        ASSERT_TRUE(db.insertOrUpdateOne(
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?)"
            " INSERT INTO his_data (product_id, percent_status, pressure_status, temperature_status, time)"
            " SELECT ?, 0, 0, 0, ? + i * ? FROM k",
            {n, pid, first, step}));
    }
    long long count(const std::string& where = "1") {
        return query("SELECT count(*) AS n FROM his_data WHERE " + where)[0].get("n").asInt();
    }
};

TEST_F(HisDataRetentionTest, BatchesDeleteAtMostAThousandOfTheOldestRowsAndKeepTheRest) {
    const long long cutoff = 1'700'000'000;
    // 2,500 old rows written out of time order (newest first), and the recent ones from the cutoff on.
    rows(2500, cutoff - 1, -1);
    rows(300, cutoff, 60, "202");
    ASSERT_TRUE(db.insertOrUpdateOne("INSERT INTO his_data (product_id, time) VALUES ('203', NULL)"));

    const long long expected[] = {1000, 1000, 500, 0};
    long long oldLeft = 2500;
    for (long long n : expected) {
        EXPECT_EQ(retention.deleteBatch(cutoff), std::optional<long long>(n));
        oldLeft -= n;
        EXPECT_EQ(count("time < " + std::to_string(cutoff)), oldLeft);
        // Oldest first: what is left of the old rows is their newest end.
        EXPECT_EQ(count("time < " + std::to_string(cutoff - oldLeft)), 0);
    }
    EXPECT_EQ(count("product_id = '202'"), 300);
    EXPECT_EQ(count("time IS NULL"), 1);
}

TEST_F(HisDataRetentionTest, KeptDaysComeFromTheSettingWith730AsTheDefault) {
    const struct {
        const char* value;  // nullptr: no key
        long long days;
        bool logged;
    } cases[] = {{nullptr, 730, false}, {"30", 30, false}, {" 1 ", 1, false}, {"0", 730, true},
                 {"-5", 730, true},     {"abc", 730, true}, {"", 730, true},    {"2.5", 730, true}};
    for (const auto& c : cases) {
        std::string text = readFile(base.configPath());
        const auto at = text.find("his_keep_days = 730\n");
        ASSERT_NE(at, std::string::npos);
        if (c.value) {
            text.replace(at, 19, std::string("his_keep_days = ") + c.value);
        } else {
            text.erase(at, 20);
        }
        TempDir dir;
        writeFile(dir.path() / "config.ini", text);
        config.load((dir.path() / "config.ini").string());
        const auto logLines = logMessages().size();
        EXPECT_EQ(retention.keepDays(), c.days) << (c.value ? c.value : "(no key)");
        EXPECT_EQ(logMessages().size() > logLines, c.logged) << (c.value ? c.value : "(no key)");
    }
}

TEST_F(HisDataRetentionTest, FailedBatchEndsTheRoundAndIsLogged) {
    ASSERT_TRUE(db.insertOrUpdateOne("DROP INDEX his_data_time"));
    retention.step(1'700'000'000);
    EXPECT_FALSE(retention.inRound());
    EXPECT_FALSE(logMessages().empty());
}

// After a round the day totals keep exactly the days from the cutoff's own day on: that day
// still holds rows after the cutoff, the days before it hold none. A day is [d * 86400, (d + 1) *
// 86400). Likewise the hourly extremes keep the hours from the cutoff's own hour on.
TEST_F(HisDataRetentionTest, DayTotalsAreDroppedForTheDaysWhollyBeforeTheCutoff) {
    const struct {
        long long cutoff;
        long long firstKeptDay;
    } cases[] = {{19'700 * 86400LL + 43'200, 19'700}, {19'700 * 86400LL, 19'700}, {19'700 * 86400LL + 86'399, 19'700}};
    for (const auto& c : cases) {
        ASSERT_TRUE(db.insertOrUpdateOne("DELETE FROM his_data"));
        ASSERT_TRUE(db.insertOrUpdateOne("DELETE FROM his_data_day"));
        ASSERT_TRUE(db.insertOrUpdateOne("DELETE FROM his_summary"));
        // Every 6 hours from three days before the cutoff to two days after it.
        rows(21, c.cutoff - 3 * 86400, 6 * 3600);
        while (retention.deleteBatch(c.cutoff).value_or(0) > 0) {
        }
        ASSERT_TRUE(retention.dropEmptiedDays(c.cutoff));
        const auto days = query("SELECT min(day) AS first FROM his_data_day WHERE product_id = '201'");
        ASSERT_EQ(days.size(), 1u);
        EXPECT_EQ(days[0].get("first").asInt(), c.firstKeptDay) << "cutoff " << c.cutoff;
        const auto hours = query("SELECT min(hour) AS first, count(*) AS n FROM his_summary WHERE product_id = '201'");
        ASSERT_EQ(hours.size(), 1u);
        EXPECT_EQ(hours[0].get("first").asInt(), c.cutoff / 3600) << "cutoff " << c.cutoff;
        EXPECT_EQ(count("time < " + std::to_string(c.cutoff)), 0);
    }
}

}  // namespace

// The history retention against clock jumps, with an injected clock: a clock that starts a year
// ahead, or jumps ahead while running, does not delete the history that real time has not aged.
#include "core/clock.h"
#include "core/config_store.h"
#include "storage/his_data_retention.h"
#include "storage_fixture.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

constexpr double kDay = 86400;
constexpr long long kReal = 1'750'000'000;  // the real time of the tests
constexpr long long kKeep = 730;            // the delivered his_keep_days

class RetentionClockTest : public StorageTest {
protected:
    ConfigStore config;
    ManualClock clock{static_cast<double>(kReal)};
    HisDataRetention retention{db, config, clock};

    void SetUp() override {
        config.load(base.configPath());
        // One reading an hour for the 800 days before the real time.
        ASSERT_TRUE(db.insertOrUpdateOne(
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?)"
            " INSERT INTO his_data (product_id, percent_status, pressure_status, temperature_status, time)"
            " SELECT '201', 0, 0, 0, ? + i * 3600 FROM k",
            {800 * 24, kReal - 800 * 86400LL}));
    }
    long long olderThan(double t) {
        return query("SELECT count(*) AS n FROM his_data WHERE time < ?", {static_cast<long long>(t)})[0].get("n").asInt();
    }
    long long rows() { return query("SELECT count(*) AS n FROM his_data")[0].get("n").asInt(); }
    void wholeRound() {
        do {
            retention.step(clock.now());
            clock.advance(HisDataRetention::batchPause);
        } while (retention.inRound());
    }
    int notes(const std::string& text) {
        int n = 0;
        for (const auto& m : logMessages()) n += m.find(text) != std::string::npos;
        return n;
    }
    int jumpNotes() { return notes("ahead of the time that has passed"); }
    int startNotes() { return notes("his_data: the newest stored reading is"); }
};

TEST_F(RetentionClockTest, StartWithTheClockAYearAheadDeletesOnlyWhatTheStoredHistoryAllows) {
    // Cut as of two days after the newest reading, not as of the clock.
    const double cut = kReal - 3600 + HisDataRetention::kStartSlack - kKeep * kDay;
    const long long kept = rows() - olderThan(cut);
    clock.jump(365 * kDay);
    wholeRound();
    EXPECT_EQ(olderThan(cut), 0);
    EXPECT_EQ(rows(), kept);  // everything 365 to 728 days old by the real clock is still there
    // A long stop looks the same: noted, not called a wrong clock.
    EXPECT_EQ(startNotes(), 1);
    EXPECT_EQ(jumpNotes(), 0);
}

// The clock is right and the newest reading is 10 days old (the gateway was stopped): no line
// calls the clock ahead, at start or in the rounds after it.
TEST_F(RetentionClockTest, StartAfterATenDayStopDoesNotCallTheClockAhead) {
    ASSERT_TRUE(db.insertOrUpdateOne("DELETE FROM his_data WHERE time > ?", {kReal - 10 * 86400LL}));
    for (int hour = 0; hour < 3; ++hour) {
        wholeRound();
        clock.advance(HisDataRetention::roundPeriod);
    }
    EXPECT_EQ(notes("the clock reads"), 0);
    EXPECT_EQ(startNotes(), 1);
    // Cut as of two days after the newest reading, then as time passes: some of the 8 days beyond
    // the kept ones stay for now (a stop and a clock ahead cannot be told apart).
    EXPECT_EQ(olderThan(kReal - kKeep * kDay - 8 * kDay), 0);
    EXPECT_GT(olderThan(kReal - kKeep * kDay), 0);
}

TEST_F(RetentionClockTest, JumpWhileRunningMovesTheCutOffOnlyWithTheTimeThatPasses) {
    wholeRound();
    EXPECT_EQ(olderThan(kReal - kKeep * kDay), 0);
    EXPECT_EQ(rows(), kKeep * 24);
    EXPECT_EQ(jumpNotes(), 0);

    clock.jump(365 * kDay);
    for (int hour = 0; hour < 48; ++hour) {
        clock.advance(HisDataRetention::roundPeriod);
        wholeRound();
    }
    // Two days of rounds: the cut-off went on by those two days and the one day a clock may be
    // corrected by, once, not by the year of the jump.
    const double passed = clock.monotonic();
    EXPECT_LE(retention.cutoff(), kReal + passed + HisDataRetention::kStepTolerance - kKeep * kDay + 1);
    EXPECT_GE(rows(), (kKeep - 3) * 24 - 1);
    EXPECT_EQ(jumpNotes(), 1);

    // The clock is put right: it is followed again, with nothing more deleted than real time aged.
    clock.jump(-365 * kDay);
    clock.advance(HisDataRetention::roundPeriod);
    wholeRound();
    EXPECT_EQ(olderThan(clock.now() - kKeep * kDay), 0);
    EXPECT_EQ(jumpNotes(), 1);
}

TEST_F(RetentionClockTest, ClockThatWasRightDeletesAsBefore) {
    // Rounds an hour apart with a clock that agrees with the time that passes.
    for (int hour = 0; hour < 3; ++hour) {
        wholeRound();
        EXPECT_EQ(olderThan(clock.now() - kKeep * kDay - 1), 0);
        clock.advance(HisDataRetention::roundPeriod);
    }
    EXPECT_EQ(jumpNotes(), 0);
}

}  // namespace

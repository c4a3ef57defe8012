// The re-send of stored frames against a real UDP peer: a backlog drains while the cloud answers,
// a silent cloud gets a few frames per idle period, live frames go before stored ones and find a
// bounded line of senders without one being lost; the senders' window never lets more frames out
// than it allows, a late acknowledgement answers no other frame, and an outage with its drain is
// two lines of the error log. The idle period runs on a manual clock's monotonic time.
#include "cloud/backlog_drain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "cloud/sender_pool.h"
#include "cloud_peers.h"
#include "core/clock.h"

namespace tankgate {
namespace {

using test::CloudSite;
using test::UdpCloud;

using namespace std::chrono_literals;

// Stored frame number i: a forwarded report with message id i.
Bytes frame(int i) {
    return {0x40, 0x02, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0xB2, '0', '5', 0xFF,
            static_cast<std::uint8_t>(i), 0xA5};
}

// Polls until `done` holds; generous, for a loaded machine.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class BacklogDrainTest : public ::testing::Test {
protected:
    BacklogDrainTest() { test::useCoapPeer(site, cloud); }

    BacklogDrain::Limits onClock() {
        BacklogDrain::Limits limits;
        limits.clock = &clock;
        return limits;
    }
    SenderPool::Limits senders(int most, std::chrono::milliseconds replyWait = 2000ms) {
        SenderPool::Limits limits;
        limits.senders = most;
        limits.replyWait = replyWait;
        limits.clock = &clock;
        return limits;
    }
    // The worker's pass at `at` seconds after the start of the test's clock.
    void pollAt(BacklogDrain& drain, double at) {
        clock.set(kStart + at);
        drain.poll();
    }

    // Frames 1..n stored as unsent, row id = frame number.
    void store(int n) {
        for (int i = 1; i <= n; ++i)
            site.exec("INSERT INTO rowdata_send (id, content, is_send, create_time, send_time, res) "
                      "VALUES (?, ?, 'N', 0, 0, '')",
                      {Value(i), Value(toHex(frame(i)))});
    }
    long long backlog() { return site.query("SELECT count(*) AS n FROM rowdata_send")[0].get("n").asInt(); }
    // The pass at `at` and the round that starts there, to its end.
    void roundAt(BacklogDrain& drain, double at) {
        pollAt(drain, at);
        ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
    }
    // The frame numbers the peer received, in arrival order.
    std::vector<int> receivedNumbers() {
        std::vector<int> out;
        for (const Bytes& b : cloud.received()) out.push_back(b.size() > 3 ? (b[2] << 8 | b[3]) : -1);
        return out;
    }

    static constexpr double kStart = 1700000000;
    ManualClock clock{kStart};
    CloudSite site;
    UdpCloud cloud;
    SenderPool pool{site.log, site.config, site.db, senders(16, 500ms)};
};

TEST_F(BacklogDrainTest, BacklogDrainsToNothingWhileTheCloudAnswersEachFrameOncePerRound) {
    constexpr int n = 120;
    store(n);
    BacklogDrain drain(site.log, site.db, pool, onClock());
    pollAt(drain, 0);
    pollAt(drain, 299);
    EXPECT_FALSE(drain.busy());
    EXPECT_TRUE(cloud.received().empty());

    // One round takes the whole backlog without waiting for the next period.
    roundAt(drain, 300);
    EXPECT_EQ(backlog(), 0);
    EXPECT_EQ(drain.lastRound().sent, n);
    EXPECT_EQ(drain.lastRound().answered, n);
    std::vector<int> got = receivedNumbers();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), got.size()) << "a frame went twice";
    // Newest first: the first frames out are among the newest.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_GT(got[i], n - 20);

    // The cloud answered, so the next round follows at once; it finds nothing and the drain
    // goes back to the idle period.
    roundAt(drain, 301);
    EXPECT_EQ(drain.rounds(), 2);
    EXPECT_EQ(drain.lastRound().sent, 0);
    store(3);
    pollAt(drain, 302);
    pollAt(drain, 601.9);
    EXPECT_FALSE(drain.busy());
    roundAt(drain, 602);
    EXPECT_EQ(backlog(), 0);
    EXPECT_EQ(cloud.received().size(), static_cast<std::size_t>(n + 3));
    // Two drains five minutes apart, each answered: two lines each, the first re-send's and the
    // counts once the link was quiet for a minute.
    pollAt(drain, 700);
    const auto lines = site.errorLogLines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("the cloud link re-sends the stored frames"), std::string::npos);
    EXPECT_NE(lines[1].find("quiet again after 301 s: 120 stored frames re-sent (120 answered), 0 frames with no reply"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("the cloud link re-sends the stored frames"), std::string::npos);
    EXPECT_NE(lines[3].find("3 stored frames re-sent (3 answered)"), std::string::npos) << lines[3];
}

TEST_F(BacklogDrainTest, SilentCloudGetsTheFiveNewestFramesPerPeriodAndNothingElse) {
    store(20);
    cloud.answer(false);
    BacklogDrain drain(site.log, site.db, pool, onClock());
    pollAt(drain, 0);
    roundAt(drain, 300);
    std::vector<int> got = receivedNumbers();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{16, 17, 18, 19, 20}));
    EXPECT_EQ(backlog(), 20);  // nothing lost, nothing added

    // Nothing was answered: nothing more until a full idle period has passed.
    for (double t = 300.5; t < 600; t += 20) pollAt(drain, t);
    EXPECT_FALSE(drain.busy());
    EXPECT_EQ(cloud.received().size(), 5u);

    // The cloud is back: the period's probe is answered and the rest follows in the same round.
    cloud.answer(true);
    roundAt(drain, 600.5);
    EXPECT_EQ(backlog(), 0);
    EXPECT_EQ(drain.lastRound().sent, 20);
    EXPECT_EQ(cloud.received().size(), 25u);
}

TEST_F(BacklogDrainTest, RoundEndsWhenTheCloudGoesAwayInTheMiddle) {
    store(400);
    cloud.answerOnly(20);
    BacklogDrain drain(site.log, site.db, pool, onClock());
    pollAt(drain, 0);
    pollAt(drain, 300);
    ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
    const std::size_t sent = cloud.received().size();
    // Only what was in flight when the silence began, and the few that showed it, went unanswered.
    EXPECT_LT(sent, 80u);
    EXPECT_EQ(backlog(), 400 - drain.lastRound().answered);
    EXPECT_GT(drain.lastRound().answered, 0);

    // Something was answered, so one more round probes at once; then the idle period holds.
    roundAt(drain, 310);
    EXPECT_EQ(drain.lastRound().answered, 0);
    EXPECT_LE(cloud.received().size(), sent + 5);
    pollAt(drain, 311);
    pollAt(drain, 609);
    EXPECT_FALSE(drain.busy());
}

TEST_F(BacklogDrainTest, LiveSendersAreBoundedAndAFrameWithoutOneIsKept) {
    cloud.answer(false);
    SenderPool::Limits limits = senders(4, 400ms);
    limits.liveWaiting = 3;
    std::atomic<int> outcomes{0};
    // A silent cloud keeps the window at its first frame: that one and the waiting line are taken.
    constexpr int taken = 1 + 3;
    constexpr int n = taken + 6;
    {
        SenderPool small(site.log, site.config, site.db, limits);
        for (int i = 1; i <= n; ++i) small.sendLive({frame(i), std::nullopt, [&](bool) { ++outcomes; }});
        // The frames beyond the window and the waiting line were kept at once, with one line
        // for the episode.
        EXPECT_GE(backlog(), n - taken);
        const auto lines = site.errorLogLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("cloud senders are busy") != std::string::npos; }),
                  1);
        ASSERT_TRUE(eventually([&] { return outcomes == n; }));
        EXPECT_LE(small.mostBusy(), 1);
    }
    // Every frame ends up stored once: the senders' frames after their wait, the rest at once.
    EXPECT_EQ(backlog(), n);
    EXPECT_EQ(site.query("SELECT DISTINCT content FROM rowdata_send").size(), static_cast<std::size_t>(n));
    EXPECT_LE(cloud.received().size(), static_cast<std::size_t>(taken));
}

TEST_F(BacklogDrainTest, LiveFramesGoBeforeStoredOnes) {
    cloud.answer(false);
    SenderPool::Limits limits;
    limits.senders = 1;
    limits.replyWait = std::chrono::milliseconds(300);
    SenderPool one(site.log, site.config, site.db, limits);
    std::atomic<int> outcomes{0};
    auto count = [&](bool) { ++outcomes; };
    ASSERT_TRUE(one.sendStored({frame(1), 1, count}));
    ASSERT_TRUE(eventually([&] { return cloud.received().size() == 1; }));
    // While frame 1 waits for its reply: two stored frames, then a live one.
    ASSERT_TRUE(one.sendStored({frame(2), 2, count}));
    ASSERT_TRUE(one.sendStored({frame(3), 3, count}));
    one.sendLive({frame(9), std::nullopt, count});
    ASSERT_TRUE(eventually([&] { return outcomes == 4; }));
    EXPECT_EQ(receivedNumbers(), (std::vector<int>{1, 9, 2, 3}));
}

TEST_F(BacklogDrainTest, WindowNeverLetsMoreFramesOutThanItsBound) {
    // Every answer comes 300 ms after its frame, well within the wait: the window grows to its
    // bound and stays there, and the cloud counts what it holds unanswered.
    cloud.answerAfter(300ms);
    constexpr int most = 6;
    SenderPool six(site.log, site.config, site.db, senders(most));
    store(60);
    BacklogDrain drain(site.log, site.db, six, onClock());
    pollAt(drain, 0);
    roundAt(drain, 300);
    EXPECT_EQ(backlog(), 0);
    EXPECT_EQ(drain.lastRound().answered, 60);
    EXPECT_EQ(cloud.mostOutstanding(), most);
    EXPECT_LE(six.mostBusy(), most);
}

TEST_F(BacklogDrainTest, SlowCloudIsNeverSentMoreThanItCanAnswer) {
    // One frame at a time, 250 ms each, against a wait of 500 ms (1 s and 2 s, scaled): a second
    // frame in flight would wait its whole reply wait.
    cloud.answerOneAtATime(250ms);
    SenderPool patient(site.log, site.config, site.db, senders(16, 500ms));
    store(12);
    BacklogDrain drain(site.log, site.db, patient, onClock());
    pollAt(drain, 0);
    roundAt(drain, 300);
    EXPECT_EQ(drain.lastRound().sent, 12);
    EXPECT_EQ(drain.lastRound().answered, 12);
    EXPECT_EQ(backlog(), 0);
    EXPECT_EQ(cloud.received().size(), 12u);
    EXPECT_EQ(cloud.mostOutstanding(), 1);
}

TEST_F(BacklogDrainTest, LateAcknowledgementAnswersNoOtherFrame) {
    // Every acknowledgement comes after the wait, and the frames share their message id (the
    // gauges' ids repeat): none of them was answered. Each frame goes out once the one before has
    // ended, so its acknowledgement arrives during the next one's wait.
    cloud.answerAfter(150ms);
    std::atomic<int> answered{0}, outcomes{0};
    constexpr int n = 48;
    {
        SenderPool one(site.log, site.config, site.db, senders(1, 100ms));
        for (int i = 1; i <= n; ++i) {
            Bytes f = frame(7);
            f.push_back(static_cast<std::uint8_t>(i));  // each frame its own bytes
            one.sendLive({f, std::nullopt, [&](bool ok) {
                              answered += ok;
                              ++outcomes;
                          }});
            ASSERT_TRUE(eventually([&] { return outcomes == i; }));
        }
    }
    EXPECT_EQ(cloud.received().size(), static_cast<std::size_t>(n));
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(backlog(), n);
}

TEST_F(BacklogDrainTest, WallClockStepsNeitherDelayNorBringForwardARound) {
    store(4);
    BacklogDrain drain(site.log, site.db, pool, onClock());
    pollAt(drain, 0);
    // One hour back, then the period passes: the round is due after 300 s of real time.
    clock.jump(-3600);
    clock.advance(299);
    drain.poll();
    EXPECT_FALSE(drain.busy());
    EXPECT_EQ(drain.rounds(), 0);
    clock.advance(1);
    drain.poll();
    ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
    EXPECT_EQ(drain.rounds(), 1);
    EXPECT_EQ(backlog(), 0);
    // The next round found nothing; then one hour forward brings no round before its period.
    drain.poll();
    ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
    store(2);
    const int rounds = drain.rounds();
    drain.poll();
    clock.jump(3600);
    drain.poll();
    EXPECT_EQ(drain.rounds(), rounds);
    EXPECT_EQ(backlog(), 2);
}

TEST_F(BacklogDrainTest, OutageAndItsDrainAreTwoLinesOfTheLog) {
    // The first 5 live frames find the cloud silent; it then answers, refusing frame 3 (4.04).
    cloud.ignoreFirst(5);
    cloud.refuse(3);
    store(30);
    std::atomic<int> outcomes{0};
    {
        SenderPool quick(site.log, site.config, site.db, senders(16, 500ms));
        BacklogDrain drain(site.log, site.db, quick, onClock());
        pollAt(drain, 0);
        for (int i = 101; i <= 105; ++i) quick.sendLive({frame(i), std::nullopt, [&](bool) { ++outcomes; }});
        ASSERT_TRUE(eventually([&] { return outcomes == 5; }));
        EXPECT_TRUE(quick.inTrouble());
        // The cloud is back: a live frame answered starts the drain.
        quick.sendLive({frame(106), std::nullopt, [&](bool answered) {
                            drain.liveOutcome(answered);
                            ++outcomes;
                        }});
        ASSERT_TRUE(eventually([&] { return outcomes == 6 && drain.rounds() > 0 && !drain.busy(); }));
        EXPECT_EQ(site.query("SELECT count(*) AS n FROM rowdata_send WHERE id <= 30")[0].get("n").asInt(), 0);
        // Still within a minute of the last re-send: the episode goes on.
        pollAt(drain, 30);
        EXPECT_TRUE(quick.inTrouble());
        ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
        pollAt(drain, 100);
        ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
        pollAt(drain, 200);
        EXPECT_FALSE(quick.inTrouble());
    }
    const auto lines = site.errorLogLines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("the cloud link is in trouble: no reply from the cloud within 500 ms"), std::string::npos);
    EXPECT_NE(lines[1].find("the cloud link is quiet again after 100 s"), std::string::npos);
    // The 5 live frames went unanswered; they and the 30 stored ones were re-sent.
    EXPECT_NE(lines[1].find("35 stored frames re-sent (35 answered), 5 frames with no reply"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("1 refused (4.04 x1; 4.04: " + toHex(frame(3)) + ")"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tankgate

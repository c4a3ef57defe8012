// The re-send of stored frames against a real UDP peer: a backlog drains while the cloud answers,
// a silent cloud gets a few frames per idle period, live frames go before stored ones and find a
// bounded line of senders without one being lost.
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

namespace tankgate {
namespace {

using test::CloudSite;
using test::UdpCloud;

constexpr double kStart = 1700000000;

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

    // Frames 1..n stored as unsent, row id = frame number.
    void store(int n) {
        for (int i = 1; i <= n; ++i)
            site.exec("INSERT INTO rowdata_send (id, content, is_send, create_time, send_time, res) "
                      "VALUES (?, ?, 'N', 0, 0, '')",
                      {Value(i), Value(toHex(frame(i)))});
    }
    long long backlog() { return site.query("SELECT count(*) AS n FROM rowdata_send")[0].get("n").asInt(); }
    // Polls with the worker's rhythm at time `now` until the round that starts there is over.
    void roundAt(BacklogDrain& drain, double now) {
        drain.poll(now);
        ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
    }
    // The frame numbers the peer received, in arrival order.
    std::vector<int> receivedNumbers() {
        std::vector<int> out;
        for (const Bytes& b : cloud.received()) out.push_back(b.size() > 3 ? (b[2] << 8 | b[3]) : -1);
        return out;
    }

    CloudSite site;
    UdpCloud cloud;
    SenderPool pool{site.log, site.config, site.db, SenderPool::Limits{}};
};

TEST_F(BacklogDrainTest, BacklogDrainsToNothingWhileTheCloudAnswersEachFrameOncePerRound) {
    constexpr int n = 120;
    store(n);
    BacklogDrain drain(site.log, site.db, pool);
    drain.poll(kStart);
    drain.poll(kStart + 299);
    EXPECT_FALSE(drain.busy());
    EXPECT_TRUE(cloud.received().empty());

    // One round takes the whole backlog without waiting for the next period.
    roundAt(drain, kStart + 300);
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
    roundAt(drain, kStart + 301);
    EXPECT_EQ(drain.rounds(), 2);
    EXPECT_EQ(drain.lastRound().sent, 0);
    store(3);
    drain.poll(kStart + 302);
    drain.poll(kStart + 601.9);
    EXPECT_FALSE(drain.busy());
    roundAt(drain, kStart + 602);
    EXPECT_EQ(backlog(), 0);
    EXPECT_EQ(cloud.received().size(), static_cast<std::size_t>(n + 3));
}

TEST_F(BacklogDrainTest, SilentCloudGetsTheFiveNewestFramesPerPeriodAndNothingElse) {
    store(20);
    cloud.answer(false);
    BacklogDrain drain(site.log, site.db, pool);
    drain.poll(kStart);
    roundAt(drain, kStart + 300);
    std::vector<int> got = receivedNumbers();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{16, 17, 18, 19, 20}));
    EXPECT_EQ(backlog(), 20);  // nothing lost, nothing added

    // Nothing was answered: nothing more until a full idle period has passed.
    for (double t = kStart + 300.5; t < kStart + 600; t += 20) drain.poll(t);
    EXPECT_FALSE(drain.busy());
    EXPECT_EQ(cloud.received().size(), 5u);

    // The cloud is back: the period's probe is answered and the rest follows in the same round.
    cloud.answer(true);
    roundAt(drain, kStart + 600.5);
    EXPECT_EQ(backlog(), 0);
    EXPECT_EQ(drain.lastRound().sent, 20);
    EXPECT_EQ(cloud.received().size(), 25u);
}

TEST_F(BacklogDrainTest, RoundEndsWhenTheCloudGoesAwayInTheMiddle) {
    store(400);
    cloud.answerOnly(20);
    BacklogDrain drain(site.log, site.db, pool);
    drain.poll(kStart);
    drain.poll(kStart + 300);
    ASSERT_TRUE(eventually([&] { return !drain.busy(); }));
    const std::size_t sent = cloud.received().size();
    // Only what was in flight when the silence began, and the few that showed it, went unanswered.
    EXPECT_LT(sent, 80u);
    EXPECT_EQ(backlog(), 400 - drain.lastRound().answered);
    EXPECT_GT(drain.lastRound().answered, 0);

    // Something was answered, so one more round probes at once; then the idle period holds.
    roundAt(drain, kStart + 310);
    EXPECT_EQ(drain.lastRound().answered, 0);
    EXPECT_LE(cloud.received().size(), sent + 5);
    drain.poll(kStart + 311);
    drain.poll(kStart + 609);
    EXPECT_FALSE(drain.busy());
}

TEST_F(BacklogDrainTest, LiveSendersAreBoundedAndAFrameWithoutOneIsKept) {
    cloud.answer(false);
    SenderPool::Limits limits;
    limits.senders = 4;
    limits.liveWaiting = 3;
    limits.replyWait = std::chrono::milliseconds(400);
    std::atomic<int> outcomes{0};
    constexpr int n = 4 + 3 + 6;
    {
        SenderPool small(site.log, site.config, site.db, limits);
        for (int i = 1; i <= n; ++i) small.sendLive({frame(i), std::nullopt, [&](bool) { ++outcomes; }});
        // The frames beyond the senders and the waiting line were kept at once, with one line
        // for the episode.
        EXPECT_GE(backlog(), 6);
        const auto lines = site.errorLogLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("cloud senders are busy") != std::string::npos; }),
                  1);
        ASSERT_TRUE(eventually([&] { return outcomes == n; }));
        EXPECT_LE(small.mostBusy(), 4);
    }
    // Every frame ends up stored once: the senders' frames after their wait, the rest at once.
    EXPECT_EQ(backlog(), n);
    EXPECT_EQ(site.query("SELECT DISTINCT content FROM rowdata_send").size(), static_cast<std::size_t>(n));
    EXPECT_LE(cloud.received().size(), static_cast<std::size_t>(4 + 3));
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

}  // namespace
}  // namespace tankgate

// The cloud link's window on its own: fed outcomes by hand, so every step is exact.
#include "cloud/send_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace tankgate {
namespace {

using namespace std::chrono_literals;

constexpr double kFast = 0.1;  // a round trip well within half the 2 s wait

// Sends what the window allows and answers all of it after `rtt`: one round trip.
void roundTrip(SendWindow& w, double rtt = kFast) {
    std::vector<SendWindow::Ticket> out;
    while (w.hasRoom()) out.push_back(w.open());
    for (auto t : out) w.answered(t, rtt);
}

TEST(SendWindowTest, StartsAtOneAndDoublesEachRoundTripUpToItsBound) {
    SendWindow w(20, 2000ms);
    EXPECT_EQ(w.allowed(), 1);
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) {
        roundTrip(w);
        seen.push_back(w.allowed());
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 8, 16, 20, 20}));
    EXPECT_EQ(w.mostInFlight(), 20);
    EXPECT_EQ(w.inFlight(), 0);
}

TEST(SendWindowTest, NeverOpensMoreThanItAllows) {
    SendWindow w(8, 2000ms);
    for (int i = 0; i < 10; ++i) roundTrip(w);
    int opened = 0;
    while (w.hasRoom()) {
        w.open();
        ++opened;
    }
    EXPECT_EQ(opened, 8);
    EXPECT_EQ(w.inFlight(), w.allowed());
}

TEST(SendWindowTest, SlowAnswersHoldItAndLateOnesTakeAFrameOff) {
    SendWindow w(16, 2000ms);
    roundTrip(w);
    roundTrip(w);
    ASSERT_EQ(w.allowed(), 4);
    roundTrip(w, 1.2);  // more than half the wait: held
    EXPECT_EQ(w.allowed(), 4);
    roundTrip(w, 1.6);  // more than three quarters: one off per answer
    EXPECT_EQ(w.allowed(), 1);
}

TEST(SendWindowTest, ScatteredLossesKeepItAndARunOfThemIsAnOutage) {
    SendWindow w(64, 2000ms);
    for (int i = 0; i < 8; ++i) roundTrip(w);
    ASSERT_EQ(w.allowed(), 64);
    // One frame in ten lost, for a thousand frames: a lossy link, not a full one.
    for (int i = 0; i < 1000; ++i) {
        auto t = w.open();
        if (i % 10 == 3) w.unanswered(t);
        else w.answered(t, kFast);
    }
    EXPECT_EQ(w.allowed(), 64);
    // The cloud goes away with a full window: the losses halve it first, then the run of them is
    // an outage: back to one frame and the whole wait.
    std::vector<SendWindow::Ticket> out;
    while (w.hasRoom()) out.push_back(w.open());
    std::vector<int> shrinking;
    for (auto t : out) {
        w.unanswered(t);
        if (shrinking.empty() || shrinking.back() != w.allowed()) shrinking.push_back(w.allowed());
    }
    EXPECT_EQ(shrinking, (std::vector<int>{64, 32, 1}));
    EXPECT_TRUE(w.outage());
    EXPECT_EQ(w.replyWait(), 2000ms);
    // Back: doubling again up to where the losses had halved it, then one more per round trip.
    std::vector<int> seen;
    for (int i = 0; i < 7; ++i) {
        roundTrip(w);
        seen.push_back(w.allowed());
    }
    EXPECT_FALSE(w.outage());
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 8, 16, 32, 33, 34}));
}

TEST(SendWindowTest, HeavyLossHalvesItOncePerWindow) {
    SendWindow w(64, 2000ms);
    for (int i = 0; i < 8; ++i) roundTrip(w);
    ASSERT_EQ(w.allowed(), 64);
    // Every other frame lost: the loss rate passes 30 % and the window is halved, then not again
    // for the frames already out.
    std::vector<SendWindow::Ticket> out;
    while (w.hasRoom()) out.push_back(w.open());
    int lowest = 64;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 2) w.unanswered(out[i]);
        else w.answered(out[i], kFast);
        lowest = std::min(lowest, w.allowed());
    }
    EXPECT_EQ(lowest, 32);
}

TEST(SendWindowTest, ReplyWaitFollowsTheRoundTrip) {
    SendWindow w(16, 2000ms);
    EXPECT_EQ(w.replyWait(), 2000ms);  // nothing measured yet
    for (int i = 0; i < 20; ++i) roundTrip(w, 0.6);
    EXPECT_GE(w.replyWait(), 1200ms);
    EXPECT_LE(w.replyWait(), 1300ms);
    SendWindow lan(16, 2000ms);
    for (int i = 0; i < 20; ++i) roundTrip(lan, 0.001);
    EXPECT_EQ(lan.replyWait(), 500ms);  // never shorter
}

}  // namespace
}  // namespace tankgate

#include <gtest/gtest.h>

#include <thread>

#include "core/blocking_queue.h"

using namespace tankgate;
using namespace std::chrono_literals;

TEST(BlockingQueue, FirstInFirstOutAcrossThreads) {
    DataQueue q;
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) q.put(Record{{"n", i}});
    });
    for (int i = 0; i < 1000; ++i) {
        auto r = q.take(5s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get("n").asInt(), i);
    }
    producer.join();
    EXPECT_TRUE(q.empty());
}

TEST(BlockingQueue, TakeTimesOutAndTryTakeNeverWaits) {
    AlarmQueue q;
    EXPECT_FALSE(q.take(10ms));
    EXPECT_FALSE(q.tryTake());
    q.put(Record{{"alarm", 1}});
    EXPECT_EQ(q.size(), 1u);
    auto c = q.tryTake();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->get("alarm").asInt(), 1);
}

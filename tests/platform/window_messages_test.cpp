// The window-message layer: find, check and send synchronously across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/window_messages.h"

namespace tankgate::platform {
namespace {

TEST(WindowMessagesTest, SenderWaitsForAReceiverThatTakesItsTime) {
    std::atomic<bool> handled{false};
    std::thread::id handlerThread;
    MessageWindow window("slow window", [&](unsigned message, WParam w, LParam l) {
        handlerThread = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        handled = true;
        return static_cast<MessageResult>(message + w + l);
    });
    auto sender = std::async(std::launch::async, [&] {
        WindowHandle h = findWindow("slow window");
        EXPECT_TRUE(isWindow(h));
        MessageResult r = sendMessage(h, 50075, 1, 2);
        // Returned only after the receiver finished.
        EXPECT_TRUE(handled.load());
        return std::make_pair(r, std::this_thread::get_id());
    });
    auto [result, senderThread] = sender.get();
    EXPECT_EQ(result, 50078);
    EXPECT_NE(handlerThread, senderThread);
}

TEST(WindowMessagesTest, MessagesAreHandledInOrderOnTheWindowsThread) {
    std::vector<unsigned> seen;
    MessageWindow window("ordered", [&](unsigned message, WParam, LParam) {
        seen.push_back(message);
        return MessageResult(0);
    });
    for (unsigned m = 1; m <= 20; ++m) sendMessage(window.handle(), m, 0, 0);
    std::vector<unsigned> expected;
    for (unsigned m = 1; m <= 20; ++m) expected.push_back(m);
    EXPECT_EQ(seen, expected);
}

TEST(WindowMessagesTest, NoReceiverReturnsAtOnce) {
    EXPECT_EQ(findWindow("nobody here"), noWindow);
    EXPECT_FALSE(isWindow(noWindow));
    EXPECT_EQ(sendMessage(noWindow, 50075, 1, 1), 0);
    EXPECT_EQ(sendMessage(findWindow("nobody here"), 50076, 1, 1), 0);
}

TEST(WindowMessagesTest, GoneWindowIsNoWindowAndItsHandleIsNotReused) {
    WindowHandle old;
    {
        MessageWindow window("short-lived", [](unsigned, WParam, LParam) { return MessageResult(7); });
        old = findWindow("short-lived");
        EXPECT_EQ(old, window.handle());
        EXPECT_EQ(sendMessage(old, 1, 0, 0), 7);
    }
    EXPECT_FALSE(isWindow(old));
    EXPECT_EQ(findWindow("short-lived"), noWindow);
    EXPECT_EQ(sendMessage(old, 1, 0, 0), 0);
    MessageWindow again("short-lived", [](unsigned, WParam, LParam) { return MessageResult(8); });
    EXPECT_NE(again.handle(), old);
    EXPECT_EQ(sendMessage(findWindow("short-lived"), 1, 0, 0), 8);
}

TEST(WindowMessagesTest, ClosingTheWindowReleasesWaitingSenders) {
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    auto window = std::make_unique<MessageWindow>("closing", [&](unsigned message, WParam, LParam) {
        if (message == 1) {
            entered.set_value();
            releaseFuture.wait();
        }
        return MessageResult(5);
    });
    const WindowHandle h = window->handle();
    auto first = std::async(std::launch::async, [&] { return sendMessage(h, 1, 0, 0); });
    entered.get_future().wait();
    // The second waits behind the first, still queued when the window closes.
    auto second = std::async(std::launch::async, [&] { return sendMessage(h, 2, 0, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto closer = std::async(std::launch::async, [&] { window.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
    closer.get();
    EXPECT_EQ(first.get(), 5);
    EXPECT_EQ(second.get(), 0);
}

TEST(WindowMessagesTest, MessageFromTheWindowsOwnThreadIsHandledDirectly) {
    std::atomic<WindowHandle> self{noWindow};
    MessageWindow window("reentrant", [&](unsigned message, WParam, LParam) -> MessageResult {
        if (message == 1) return sendMessage(self.load(), 2, 0, 0) + 1;
        return 10;
    });
    self = window.handle();
    EXPECT_EQ(sendMessage(window.handle(), 1, 0, 0), 11);
}

// Two windows under one title: the look-up finds the one registered last, and the earlier one
// again once the later is gone.
TEST(WindowMessagesTest, OfTwoWindowsWithOneTitleTheLastRegisteredIsFound) {
    WindowHandle first = registerWindow("twice", [](unsigned, WParam, LParam) { return MessageResult(1); });
    WindowHandle second = registerWindow("twice", [](unsigned, WParam, LParam) { return MessageResult(2); });
    EXPECT_EQ(findWindow("twice"), second);
    EXPECT_EQ(sendMessage(findWindow("twice"), 1, 0, 0), 2);
    unregisterWindow(second);
    EXPECT_EQ(findWindow("twice"), first);
    EXPECT_EQ(sendMessage(findWindow("twice"), 1, 0, 0), 1);
    unregisterWindow(first);
    EXPECT_EQ(findWindow("twice"), noWindow);
}

TEST(WindowMessagesTest, RegisteredDeliveryRunsOnTheSendersThread) {
    // The form a GUI window uses: its delivery marshals into its own thread itself.
    std::thread::id seen;
    WindowHandle h = registerWindow("custom", [&](unsigned, WParam w, LParam) {
        seen = std::this_thread::get_id();
        return static_cast<MessageResult>(w * 2);
    });
    EXPECT_EQ(findWindow("custom"), h);
    EXPECT_EQ(sendMessage(h, 50075, 21, 0), 42);
    EXPECT_EQ(seen, std::this_thread::get_id());
    unregisterWindow(h);
    EXPECT_FALSE(isWindow(h));
}

}  // namespace
}  // namespace tankgate::platform

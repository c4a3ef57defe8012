// Window messages between the gateway's threads and the console's main window: find a window by
// its title, check that a handle still names a window, and send it a message synchronously.
//
// A window makes itself findable by registering its title with a delivery function. The delivery
// function is called on the SENDING thread and must return only once the window has handled the
// message on its own thread (its result is the message's result). A Qt main window, for example,
// marshals into its GUI thread with a blocking queued invocation (calling its handler directly when
// the sender already is the GUI thread), and guards itself so that a delivery arriving while it is
// being destroyed returns at once. MessageWindow below is a ready-made receiver with a message
// thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tankgate::platform {

using WindowHandle = std::uint64_t;
inline constexpr WindowHandle noWindow = 0;

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using MessageResult = std::intptr_t;

// Handles one message; on the window's own thread (MessageWindow) or as the sender's
// delivery (registerWindow).
using MessageHandler = std::function<MessageResult(unsigned message, WParam wParam, LParam lParam)>;

// Makes a window findable under `title`. Handles are never reused, so a handle of a window that
// has gone stays invalid.
WindowHandle registerWindow(std::string title, MessageHandler deliver);
// The window is no longer findable and takes no further messages. A delivery already running
// finishes on its own; this call does not wait for it.
void unregisterWindow(WindowHandle handle);

// The window whose title is exactly `title` (the one registered last when there are several), or
// noWindow.
WindowHandle findWindow(std::string_view title);
// True while `handle` names a registered window.
bool isWindow(WindowHandle handle);
// Sends `message` and blocks until the window has handled it; its result. A handle that names no
// window returns 0 at once. Exceptions of the delivery reach the caller.
MessageResult sendMessage(WindowHandle handle, unsigned message, WParam wParam, LParam lParam);

// A window with a message thread of its own: messages sent from other threads are queued and
// handled one at a time, in order, on that thread; the sender waits for each. A message sent from
// the window's own thread (from inside the handler) is handled at once, as a nested call.
class MessageWindow {
public:
    MessageWindow(std::string title, MessageHandler handler);
    // Unregisters the window, answers every waiting sender with 0, lets a running handler finish
    // and ends the thread.
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    WindowHandle handle() const { return handle_; }

private:
    struct Loop;
    std::shared_ptr<Loop> loop_;
    WindowHandle handle_ = noWindow;
};

}  // namespace tankgate::platform

#include "platform/window_messages.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tankgate::platform {

namespace {

struct Window {
    std::string title;
    MessageHandler deliver;
};

struct Registry {
    std::mutex m;
    WindowHandle next = 1;
    std::map<WindowHandle, std::shared_ptr<const Window>> windows;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

WindowHandle registerWindow(std::string title, MessageHandler deliver) {
    auto w = std::make_shared<const Window>(Window{std::move(title), std::move(deliver)});
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    WindowHandle h = r.next++;
    r.windows.emplace(h, std::move(w));
    return h;
}

void unregisterWindow(WindowHandle handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.windows.erase(handle);
}

WindowHandle findWindow(std::string_view title) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    for (auto it = r.windows.rbegin(); it != r.windows.rend(); ++it)
        if (it->second->title == title) return it->first;
    return noWindow;
}

bool isWindow(WindowHandle handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    return r.windows.count(handle) != 0;
}

MessageResult sendMessage(WindowHandle handle, unsigned message, WParam wParam, LParam lParam) {
    std::shared_ptr<const Window> w;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.windows.find(handle);
        if (it == r.windows.end()) return 0;
        w = it->second;
    }
    // Outside the lock: the delivery waits for the window, which may itself send or register.
    if (!w->deliver) return 0;
    return w->deliver(message, wParam, lParam);
}

// ---- MessageWindow ----

struct MessageWindow::Loop {
    struct Pending {
        unsigned message;
        WParam wParam;
        LParam lParam;
        std::promise<MessageResult> done;
    };

    MessageHandler handler;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Pending>> pending;
    bool closed = false;
    std::thread thread;

    MessageResult deliver(unsigned message, WParam wParam, LParam lParam) {
        if (std::this_thread::get_id() == thread.get_id()) return handler(message, wParam, lParam);
        auto p = std::make_shared<Pending>(Pending{message, wParam, lParam, {}});
        std::future<MessageResult> result = p->done.get_future();
        {
            std::lock_guard<std::mutex> lock(m);
            if (closed) return 0;
            pending.push_back(p);
        }
        cv.notify_one();
        return result.get();
    }

    void body() {
        for (;;) {
            std::shared_ptr<Pending> p;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [this] { return closed || !pending.empty(); });
                if (closed) return;
                p = std::move(pending.front());
                pending.pop_front();
            }
            try {
                p->done.set_value(handler(p->message, p->wParam, p->lParam));
            } catch (...) {
                p->done.set_exception(std::current_exception());
            }
        }
    }

    void close() {
        std::deque<std::shared_ptr<Pending>> left;
        {
            std::lock_guard<std::mutex> lock(m);
            closed = true;
            left.swap(pending);
        }
        cv.notify_all();
        for (auto& p : left) p->done.set_value(0);
    }
};

MessageWindow::MessageWindow(std::string title, MessageHandler handler) : loop_(std::make_shared<Loop>()) {
    loop_->handler = std::move(handler);
    loop_->thread = std::thread([loop = loop_] { loop->body(); });
    // The delivery keeps the loop's state alive, so a sender still holding it after the window
    // has gone finds it closed and gets 0.
    handle_ = registerWindow(std::move(title), [loop = loop_](unsigned message, WParam w, LParam l) {
        return loop->deliver(message, w, l);
    });
}

MessageWindow::~MessageWindow() {
    unregisterWindow(handle_);
    loop_->close();
    if (loop_->thread.joinable()) {
        if (loop_->thread.get_id() == std::this_thread::get_id()) loop_->thread.detach();
        else loop_->thread.join();
    }
}

}  // namespace tankgate::platform

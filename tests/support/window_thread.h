#pragma once
// A message window on a thread of its own, for tests of what crosses threads
// through the message layer. A pumping one serves its queue until Stop(); a
// held one serves nothing until Release(), then its queue once, and ends.

#include <atomic>
#include <thread>
#include <utility>

#include "platform/event.h"
#include "platform/message_window.h"

namespace test_support {

class WindowThread {
public:
    // Ends the thread's loop; the window's handler never sees it.
    static constexpr uint32_t kQuit = platform::WM_USER + 99;

    explicit WindowThread(platform::WindowProc proc, bool pump = true) {
        thread_ = std::thread([this, proc = std::move(proc), pump] {
            window_ = platform::CreateMessageWindow(
                "test", [proc](platform::Hwnd w, uint32_t msg, platform::WParam wp, platform::LParam lp) {
                    if (msg != kQuit) return proc(w, msg, wp, lp);
                    platform::PostQuitMessage(0);
                    return platform::LResult(0);
                });
            created_.Set();
            if (pump) {
                platform::RunMessageLoop();
            } else {
                release_.Wait();
                platform::PumpPending();
            }
            platform::DestroyMessageWindow(window_);
        });
        created_.Wait(10000);
    }
    ~WindowThread() { Stop(); }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    platform::Hwnd Window() const { return window_; }
    // Lets a held thread go on to serve its queue once before it ends.
    void Release() { release_.Set(); }
    void Stop() {
        if (!thread_.joinable()) return;
        platform::Post(window_, kQuit);
        release_.Set();
        thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<platform::Hwnd> window_{0};
    platform::Event created_{platform::Event::Reset::Manual};
    platform::Event release_{platform::Event::Reset::Manual};
};

}  // namespace test_support

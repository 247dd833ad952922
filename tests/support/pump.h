#pragma once
// Serving this thread's message queue while a test waits for something,
// always within a bound of real time.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/message_window.h"

namespace test_support {

// Serves the posted messages (and `alsoServe`, such as Qt's events) until
// `done` holds or `bound` passed; whether it holds. Serves at least once, so
// `done` sees what was already posted.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                      const std::function<void()>& alsoServe = {}) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (alsoServe) alsoServe();
        const bool served = platform::PumpPending() != 0;
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // A sleep, not a wait for a message: a test's manual clock would
        // never end the wait.
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace test_support

/*
 * Keeps a flag under a mutex and signals it through a condition variable; waits end at a NowMs()
 * deadline.
 */
#include "platform/event.h"

#include <chrono>

#include "platform/clock.h"

namespace platform {

Event::Event(Reset reset, bool initiallySet) : reset_(reset), set_(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // A manual event stays set and lets all waiters through; an auto event admits one, so one is
    // woken.
    if (reset_ == Reset::Manual) changed_.notify_all();
    else changed_.notify_one();
}

void Event::ResetEvent() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::Wait(int64_t timeoutMs) {
    const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    std::unique_lock lock(mutex_);
    // Checked after each wake-up, which may be spurious or already used by another waiter.
    while (!set_) {
        if (deadline >= 0 && NowMs() >= deadline) return false;
        const int64_t slice = WaitSliceMs(deadline);
        if (slice < 0) changed_.wait(lock);
        else changed_.wait_for(lock, std::chrono::milliseconds(slice));
    }
    if (reset_ == Reset::Auto) set_ = false;
    return true;
}

} // namespace platform

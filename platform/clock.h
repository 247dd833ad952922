#pragma once
// The 64-bit monotonic millisecond clock every time-out is measured on.
// Tests replace it with a manual clock so that no test sleeps to see a time-out.

#include <cstdint>

namespace platform {

// Milliseconds on a monotonic clock that never wraps. The origin is arbitrary.
int64_t NowMs();

// A clock the test advances by hand. While installed, NowMs() reads it, and the
// message layer's blocking waits re-check it every few real milliseconds so that
// advancing it ends their time-outs promptly.
class ManualClock {
public:
    explicit ManualClock(int64_t startMs = 1'000'000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    int64_t Now() const;
    void Set(int64_t ms);
    void Advance(int64_t ms);
};

// True while a ManualClock is installed.
bool ClockIsManual();

// Real milliseconds to sleep at most in one slice of a wait whose deadline is
// `deadlineMs` on NowMs(); -1 means wait without a time-out.
int64_t WaitSliceMs(int64_t deadlineMs);

} // namespace platform

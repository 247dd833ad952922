/*
 * Serves the time from CLOCK_MONOTONIC unless a ManualClock is installed, in which case both the
 * time and the wait slices follow two process-wide atomics.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

std::atomic<bool> manualInstalled{false};
std::atomic<int64_t> manualNow{0};

int64_t RealNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// How often a blocked wait looks at a manual clock.
constexpr int64_t kManualPollMs = 2;

} // namespace

int64_t NowMs() {
    return manualInstalled.load(std::memory_order_acquire) ? manualNow.load(std::memory_order_acquire)
                                                           : RealNowMs();
}

bool ClockIsManual() { return manualInstalled.load(std::memory_order_acquire); }

int64_t WaitSliceMs(int64_t deadlineMs) {
    // Manual time does not move with real time, so the wait must wake often to look again, even
    // when it has no deadline.
    if (ClockIsManual()) return kManualPollMs;
    if (deadlineMs < 0) return -1;
    int64_t left = deadlineMs - RealNowMs();
    // A passed deadline gives 0, because a negative result would mean an endless wait.
    return left < 0 ? 0 : left;
}

ManualClock::ManualClock(int64_t startMs) {
    // The time is stored before the flag, so a thread that sees the flag also sees startMs.
    manualNow.store(startMs, std::memory_order_release);
    manualInstalled.store(true, std::memory_order_release);
}

ManualClock::~ManualClock() { manualInstalled.store(false, std::memory_order_release); }

int64_t ManualClock::Now() const { return manualNow.load(std::memory_order_acquire); }
void ManualClock::Set(int64_t ms) { manualNow.store(ms, std::memory_order_release); }
void ManualClock::Advance(int64_t ms) { manualNow.fetch_add(ms, std::memory_order_acq_rel); }

} // namespace platform

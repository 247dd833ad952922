#include "ports/core/tick_timer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/message_window.h"

namespace {

// Floor division keeps the tick continuous should the clock's origin put it below 0.
int64_t TicksOfMs(int64_t ms) {
    int64_t ticks = ms / kTickMs;
    return (ms % kTickMs < 0) ? ticks - 1 : ticks;
}

// The first millisecond at which `tick` has passed, i.e. CurrentTicks() > tick.
int64_t MsAfterTick(int64_t tick) { return (tick + 1) * kTickMs; }

// Sleeps one slice of a wait that ends at `deadlineMs`; short slices under a
// manual clock so that advancing it ends the wait promptly.
void SleepSlice(int64_t deadlineMs) {
    int64_t slice = platform::WaitSliceMs(deadlineMs);
    if (slice > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slice));
}

int64_t ClampToInt64(__int128 value) {
    constexpr __int128 lo = INT64_MIN, hi = INT64_MAX;
    return static_cast<int64_t>(std::clamp(value, lo, hi));
}

} // namespace

int64_t CurrentTicks() { return TicksOfMs(platform::NowMs()); }

void StartTickTimer(EventTimer& timer, int64_t ticks) {
    int64_t now = CurrentTicks();
    timer.StartTicks = now;
    timer.ExpireTicks = now + std::min(ticks, kMaxTickSpan);
}

bool TickTimerExpired(const EventTimer& timer) { return timer.ExpireTicks < CurrentTicks(); }

int64_t ElapsedTicks(const EventTimer& timer) { return CurrentTicks() - timer.StartTicks; }

int64_t ElapsedSecs(const EventTimer& timer) { return TicksToSecs(ElapsedTicks(timer)); }

int64_t RemainingTicks(const EventTimer& timer) {
    return std::max<int64_t>(0, timer.ExpireTicks - CurrentTicks());
}

// 1675/92 is 18.2 ticks a second; 128-bit intermediates so that no count overflows.
int64_t TicksToSecs(int64_t ticks) { return ClampToInt64((__int128(ticks) + 9) * 92 / 1675); }

int64_t SecsToTicks(int64_t secs) { return ClampToInt64(__int128(secs) * 1675 / 92); }

uint32_t PumpOneMessage() {
    platform::Message message;
    if (!platform::PeekOneMessage(&message)) return 0;
    if (message.msg == platform::WM_QUIT) {
        // Put the quit back so that the loop further out sees it too.
        platform::PostQuitMessage(static_cast<int>(message.wParam));
    } else {
        platform::DispatchMessage(message);
    }
    return (message.msg & 0xFFFFu) | ((message.window & 0xFFFFu) << 16);
}

uint32_t DelayTicks(int64_t ticks, bool yield) {
    if (ticks < 1) return 0;
    EventTimer timer;
    StartTickTimer(timer, ticks);
    const int64_t deadlineMs = MsAfterTick(timer.ExpireTicks);
    uint32_t lastMessage = 0;
    while (!TickTimerExpired(timer)) {
        if (!yield) {
            SleepSlice(deadlineMs);
            continue;
        }
        lastMessage = PumpOneMessage();
        if (lastMessage == platform::WM_QUIT) break;
        // Nothing waiting: sleep until a message arrives instead of spinning.
        if (lastMessage == 0) platform::WaitForMessage(std::max<int64_t>(0, deadlineMs - platform::NowMs()));
    }
    return lastMessage;
}

void DelayMs(uint32_t ms) {
    const int64_t deadlineMs = platform::NowMs() + ms;
    while (platform::NowMs() < deadlineMs) SleepSlice(deadlineMs);
}

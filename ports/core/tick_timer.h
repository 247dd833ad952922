#pragma once
// The 55 ms tick: the unit of every time-out, timer trigger and delay of the
// port engines, the terminal, transfers and scripts.
//
// Ticks come from the 64-bit monotonic millisecond clock (platform/clock.h), so
// they never wrap; an interval is still capped at kMaxTickSpan as it always was.

#include <cstdint>

constexpr int64_t kTickMs = 55;
// The tick value of 2^31 ms: the longest interval a timer takes.
constexpr int64_t kMaxTickSpan = 39045157;

struct EventTimer {
    int64_t StartTicks = 0;
    int64_t ExpireTicks = 0;
};

int64_t CurrentTicks();
void StartTickTimer(EventTimer& timer, int64_t ticks);
bool TickTimerExpired(const EventTimer& timer);
int64_t ElapsedTicks(const EventTimer& timer);
int64_t ElapsedSecs(const EventTimer& timer);
int64_t RemainingTicks(const EventTimer& timer);  // never below 0
int64_t TicksToSecs(int64_t ticks);
int64_t SecsToTicks(int64_t secs);

// Waits `ticks`; with `yield` the calling thread's messages are pumped meanwhile
// and the wait ends early on the quit message. Returns the number of the last
// message pumped (0 when none).
uint32_t DelayTicks(int64_t ticks, bool yield);
// Busy-waits on the millisecond clock without pumping messages.
void DelayMs(uint32_t ms);
// Dispatches one message of the calling thread's queue. 0 when none; the quit
// message is put back instead of dispatched. Low 16 bits: message number; high
// 16 bits: low 16 bits of the window handle.
uint32_t PumpOneMessage();

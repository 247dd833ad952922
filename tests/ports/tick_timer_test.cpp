/*
 * Checks timers counted in 55 ms ticks, and the delay and message-pump calls that work with them.
 * Where a ManualClock is used, time moves only by Advance, and the clock has to exist before the
 * timer starts because the start tick is read from it. The delay tests share the thread's message
 * queue: thread and quit messages they post are taken out again, since a message left behind would
 * disturb a later test that expects an empty queue.
 */
#include "ports/core/tick_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/message_window.h"

namespace {

constexpr int64_t k2To31Ms = int64_t(1) << 31;

TEST(TickTimer, TickIsFiftyFiveMilliseconds) {
    // 55054 ms is 1000 whole ticks and 54 ms; the division cuts off, so only one more millisecond
    // makes 1001.
    platform::ManualClock clock(55 * 1000 + 54);
    EXPECT_EQ(CurrentTicks(), 1000);
    clock.Advance(1);
    EXPECT_EQ(CurrentTicks(), 1001);
}

// The 32-bit millisecond clock used to wrap at 2^31 ms; a timer running across
// that moment must count on as if nothing happened.
TEST(TickTimer, TimerAcrossTheOld32BitWrapStaysContinuous) {
    platform::ManualClock clock(k2To31Ms - 3 * kTickMs);
    EventTimer timer;
    StartTickTimer(timer, 10);
    for (int64_t step = 0; step <= 10; ++step) {
        EXPECT_EQ(ElapsedTicks(timer), step);
        EXPECT_EQ(RemainingTicks(timer), 10 - step);
        // At step 10 nothing remains, yet the timer has not expired: it expires once the clock is
        // past its last tick, at 11 elapsed.
        EXPECT_FALSE(TickTimerExpired(timer)) << "step " << step;
        clock.Advance(kTickMs);
    }
    EXPECT_TRUE(TickTimerExpired(timer));
    EXPECT_EQ(RemainingTicks(timer), 0);
    EXPECT_EQ(ElapsedTicks(timer), 11);
}

TEST(TickTimer, IntervalIsCappedAtMaxSpan) {
    platform::ManualClock clock(k2To31Ms * 5);
    // The limit itself passes unchanged; one tick more and 2^40 are both cut down to it.
    for (int64_t ticks : {kMaxTickSpan, kMaxTickSpan + 1, int64_t(1) << 40}) {
        EventTimer timer;
        StartTickTimer(timer, ticks);
        EXPECT_EQ(timer.ExpireTicks - timer.StartTicks, kMaxTickSpan) << ticks;
    }
}

TEST(TickTimer, ElapsedSecondsFollowTheTickRate) {
    platform::ManualClock clock(0);
    EventTimer timer;
    StartTickTimer(timer, 1000);
    clock.Advance(182 * kTickMs);  // 182 ticks are 10 s at 18.2 ticks a second
    EXPECT_EQ(ElapsedSecs(timer), 10);
}

TEST(TickTimer, ConversionsKeepTheirRoundingAndDoNotOverflow) {
    // Adding 9 rounds to about the nearest second: 9 ticks give 18 * 92 = 1656, below 1675 and so
    // 0 s, while 10 give 1748 and so 1 s.
    struct Case {
        int64_t ticks, secs;
    };
    // (ticks + 9) * 92 div 1675: large counts once overflowed 32 bits.
    for (Case c : {Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{18, 1}, Case{30'000'000, 1'647'761},
                   Case{kMaxTickSpan, 2'144'570}})
        EXPECT_EQ(TicksToSecs(c.ticks), c.secs) << c.ticks;
    // secs * 1675 div 92.
    for (Case c : {Case{0, 0}, Case{182, 10}, Case{18, 1}, Case{36'413'043, 2'000'000}})
        EXPECT_EQ(SecsToTicks(c.secs), c.ticks) << c.secs;
    EXPECT_GT(SecsToTicks(int64_t(1) << 62), 0);  // saturates instead of wrapping
}

TEST(DelayTicks, ZeroTicksReturnsAtOnceWithoutPumping) {
    platform::PostThreadMessage(platform::WM_USER + 1);
    EXPECT_EQ(DelayTicks(0, true), 0u);
    platform::Message message;
    ASSERT_TRUE(platform::PeekOneMessage(&message));
    EXPECT_EQ(message.msg, platform::WM_USER + 1);
}

TEST(DelayTicks, QuitEndsAYieldingDelayAndStaysQueued) {
    platform::ManualClock clock;  // never advanced: only the quit can end the wait
    // The quit goes back into the queue with its exit code, so that an outer message loop also
    // sees it and ends.
    platform::PostQuitMessage(7);
    EXPECT_EQ(DelayTicks(100, true), platform::WM_QUIT);
    platform::Message message;
    ASSERT_TRUE(platform::PeekOneMessage(&message));
    EXPECT_EQ(message.msg, platform::WM_QUIT);
    EXPECT_EQ(message.wParam, 7u);
}

TEST(DelayTicks, YieldingDelayDispatchesMessagesUntilTheTimerExpires) {
    platform::ManualClock clock;
    int handled = 0;
    // Declared before it is assigned because the handler captures it by reference and posts to it.
    platform::Hwnd window = 0;
    window = platform::CreateMessageWindow("TickTest", [&](platform::Hwnd, uint32_t msg,
                                                                          platform::WParam, platform::LParam) {
        if (msg == platform::WM_USER) {
            ++handled;
            clock.Advance(3 * kTickMs);  // each message takes three ticks
            platform::Post(window, platform::WM_USER);
        }
        return platform::LResult(0);
    });
    platform::Post(window, platform::WM_USER);
    // The messages end at ticks 3 and 6. At 3 the delay goes on; at 6 it returns, leaving the
    // third message unhandled.
    uint32_t last = DelayTicks(5, true);
    EXPECT_EQ(handled, 2);  // after 6 ticks the 5-tick timer has expired
    // The result packs the last message into the low 16 bits and the low half of its window handle
    // into the high 16.
    EXPECT_EQ(last & 0xFFFF, platform::WM_USER);
    EXPECT_EQ(last >> 16, window & 0xFFFF);
    platform::DestroyMessageWindow(window);
}

TEST(DelayTicks, WithoutYieldWaitsForTheClockOnly) {
    platform::ManualClock clock;
    platform::PostThreadMessage(platform::WM_USER + 2);
    std::atomic<bool> done{false};
    // DelayTicks blocks this thread, so another has to move the clock. The step limit keeps that
    // thread from running without end.
    std::thread advancer([&] {
        for (int i = 0; i < 2000 && !done; ++i) {
            clock.Advance(kTickMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(DelayTicks(20, false), 0u);
    done = true;
    advancer.join();
    platform::Message message;
    ASSERT_TRUE(platform::PeekOneMessage(&message));  // nothing was pumped
    EXPECT_EQ(message.msg, platform::WM_USER + 2);
}

TEST(PumpOneMessage, EmptyQueueGivesZero) { EXPECT_EQ(PumpOneMessage(), 0u); }

} // namespace

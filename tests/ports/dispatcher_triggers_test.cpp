// Trigger handles, status and timer triggers, the passes' repetition rules,
// handler lists, the deferred close and keeping triggers across a reopen.

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "ports/core/error_codes.h"
#include "tests/ports/dispatcher_rig.h"

namespace {

// Timer, data and status triggers draw on one counter that starts at 8. The low three bits are
// free for the status kind, so the third handle is 24 + 1 = 25 and the fourth 32 + 5 = 37, while
// timer and data handles leave them zero.
TEST(DispatcherHandles, RunInStepsOfEightWithStatusKindInLowBits) {
    DispatcherRig rig;
    EXPECT_EQ(rig.d.AddTimerTrigger(), 8);
    EXPECT_EQ(rig.d.AddDataTrigger("OK", false), 16);
    EXPECT_EQ(rig.d.AddStatusTrigger(kStatusModem), 24 + 1);
    EXPECT_EQ(rig.d.AddStatusTrigger(kStatusOutSent), 32 + 5);
    EXPECT_EQ(rig.d.AddTimerTrigger(), 40);
}

TEST(DispatcherHandles, BadArgumentsAndUnknownHandles) {
    DispatcherRig rig;
    // 21 characters is the longest pattern accepted; 22 is refused with an error code in place of
    // a handle.
    EXPECT_EQ(rig.d.AddDataTrigger(std::string(22, 'x'), false), ecTriggerTooLong);
    EXPECT_GT(rig.d.AddDataTrigger(std::string(21, 'x'), false), 0);
    EXPECT_EQ(rig.d.AddStatusTrigger(6), ecBadArgument);
    EXPECT_EQ(rig.d.AddStatusTrigger(0), ecBadArgument);
    EXPECT_EQ(rig.d.RemoveTrigger(0), ecBadTriggerHandle);
    EXPECT_EQ(rig.d.RemoveTrigger(5), ecBadTriggerHandle);
    int timer = rig.d.AddTimerTrigger();
    int status = rig.d.AddStatusTrigger(kStatusLineError);
    // These handles exist but belong to triggers of another type, so each call must check the type
    // as well as the number.
    EXPECT_EQ(rig.d.SetStatusTrigger(timer, 1, true), ecBadTriggerHandle);
    EXPECT_EQ(rig.d.SetTimerTrigger(status, 1, true), ecBadTriggerHandle);
    int64_t ticks = 0;
    EXPECT_EQ(rig.d.TimerTicksRemaining(status, ticks), ecBadTriggerHandle);
    // A status handle without its kind bits names nothing.
    EXPECT_EQ(rig.d.RemoveTrigger(status & ~7), ecBadTriggerHandle);
    EXPECT_EQ(rig.d.RemoveTrigger(status), ecOK);
    EXPECT_EQ(rig.d.RemoveTrigger(status), ecBadTriggerHandle);
    rig.d.SetAvailTriggerLevel(3);
    // The avail trigger has a fixed handle, and removing it sets its level back to 0.
    EXPECT_EQ(rig.d.RemoveTrigger(kAvailTriggerHandle), ecOK);
    EXPECT_EQ(rig.d.AvailLevel(), 0u);
}

TEST(DispatcherHandles, ReuseAfterTheCounterRunsOutSkipsHandlesWithKindBits) {
    DispatcherRig rig;
    int status = rig.d.AddStatusTrigger(kStatusModem);  // 9: slot 8 with kind 1
    ASSERT_EQ(status, 9);
    // Handle 9 already holds slot 8, so these 8190 timers take 16 (2 * 8) up to 65528 (8191 * 8)
    // and leave no slot free below 65536.
    for (int i = 2; i < 8192; ++i) rig.d.AddTimerTrigger();  // 16 .. 65528
    std::set<int> inUse{status};
    for (int h = 16; h < 65536; h += 8) inUse.insert(h);
    // The next slot is 65536, and kind 1 in the low bits makes the handle 65537.
    int next = rig.d.AddStatusTrigger(kStatusModem);
    EXPECT_EQ(inUse.count(next), 0u) << next;
    EXPECT_EQ(next, 65536 + 1);
    ASSERT_EQ(rig.d.RemoveTrigger(24), ecOK);
    // The freed 24 is handed out again. Slot 8 is passed over although no trigger has the plain
    // handle 8, because status handle 9 occupies it.
    EXPECT_EQ(rig.d.AddTimerTrigger(), 24);
}

// The first dispatcher hands out 8, 16 and 25 and saves them. The second takes them over and must
// count on from there, since a repeated handle would make two triggers answer to one number.
TEST(DispatcherHandles, RestoredTriggersKeepHandlesAndNewOnesDoNotRepeatThem) {
    TriggerSaveRec save;
    int data = 0, status = 0;
    {
        DispatcherRig first;
        first.d.AddTimerTrigger();
        data = first.AddData("CONNECT");
        status = first.d.AddStatusTrigger(kStatusModem);
        first.d.SetAvailTriggerLevel(2);
        first.Feed("CON");  // a partial match survives the reopen
        first.d.SaveTriggers(save);
        first.d.DonePort();
    }
    DispatcherRig second;
    second.d.RestoreTriggers(save);
    // The pattern is entered by hand because this rig did not add the trigger itself; otherwise
    // the log would show its number.
    second.names[data] = "CONNECT";
    EXPECT_EQ(second.d.AvailLevel(), 2u);
    int added = second.d.AddTimerTrigger();
    EXPECT_NE(added, 8);
    EXPECT_NE(added, data);
    // Compared without the kind bits: a timer at 24 would differ from status handle 25 and still
    // share its slot.
    EXPECT_NE(added & ~7, status & ~7);
    // Without the avail level, the four bytes give the data message alone. "NECT" completes the
    // "CON" fed to the first dispatcher.
    second.d.SetAvailTriggerLevel(0);
    second.Feed("NECT");
    EXPECT_EQ(second.Log(), "data:CONNECT");
    EXPECT_EQ(second.d.RemoveTrigger(status), ecOK);
}

// ---- status triggers ----

struct StatusCase {
    const char* Name;
    uint32_t Kind;
    // Read according to Kind: a mask of modem lines, a mask of line errors, or a level in bytes
    // for the two output buffer kinds. Output sent uses 0.
    uint32_t Value;
    std::function<void(DispatcherRig&)> Before;  // state in which it must not fire
    std::function<void(DispatcherRig&)> Cause;   // what makes it fire
    uint16_t Count;                              // low word of lParam
};

// Lets the test framework print a case by its name instead of its raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.Name; }

// The output rows turn on the 2048-byte buffer. With 100 bytes held, 1948 are free, which is under
// the level of 2000, and sending them brings the room to 2048. With 30 bytes waiting the level of
// 10 is not met; sending 25 leaves 5, which is at or under it and is the count reported.
const StatusCase kStatusCases[] = {
    {"modem: DCD change", kStatusModem, kMsDCD, [](DispatcherRig&) {},
     [](DispatcherRig& r) { r.line->SetDCD(false); }, 0},
    {"modem: CTS change does not fire a DCD mask", kStatusModem, kMsDCD | kMsDSR,
     [](DispatcherRig& r) { r.line->SetCTS(false); }, [](DispatcherRig& r) { r.line->SetDSR(false); }, 0},
    {"line error: overrun armed, parity ignored", kStatusLineError, 1,
     [](DispatcherRig& r) { r.line->RaiseLineError(kLineErrParity); },
     [](DispatcherRig& r) { r.line->RaiseLineError(kLineErrOverrun); }, 0},
    {"line error: break", kStatusLineError, 8, [](DispatcherRig&) {},
     [](DispatcherRig& r) { r.line->ReceiveBreak(); }, 0},
    {"output room at a level", kStatusOutFree, 2000,
     [](DispatcherRig& r) { r.line->HoldOutput(true); r.d.PutString(std::string(100, 'x')); },
     [](DispatcherRig& r) { r.line->SendHeldOutput(); }, 2048},
    {"output waiting at a level", kStatusOutUsed, 10,
     [](DispatcherRig& r) { r.line->HoldOutput(true); r.d.PutString(std::string(30, 'x')); },
     [](DispatcherRig& r) { r.line->SendHeldOutput(25); }, 5},
    {"output sent", kStatusOutSent, 0, [](DispatcherRig&) {},
     [](DispatcherRig& r) { r.d.PutString("ATZ\r"); }, 0},
};

class StatusTable : public testing::TestWithParam<StatusCase> {};

// Before runs ahead of arming, and a pass over that state must stay silent. After Cause, the event
// and two wake-ups together give exactly one message, as a status trigger disarms itself when it
// fires.
TEST_P(StatusTable, FiresOnceWhenItsConditionArises) {
    const StatusCase& c = GetParam();
    DispatcherRig rig;
    int handle = rig.d.AddStatusTrigger(c.Kind);
    ASSERT_EQ(handle & 7, static_cast<int>(c.Kind));
    c.Before(rig);
    ASSERT_EQ(rig.d.SetStatusTrigger(handle, c.Value, true), ecOK);
    rig.RunEvents();
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.Log(), "");
    c.Cause(rig);
    rig.RunEvents();
    rig.d.OnWakeUp();
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.Log(), "status:" + std::to_string(handle) + "/" + std::to_string(c.Count));
}

INSTANTIATE_TEST_SUITE_P(Dispatcher, StatusTable, testing::ValuesIn(kStatusCases), CaseName());

TEST(DispatcherStatus, ReArmedByItsHandlerFiresOnEachChangeButOncePerPass) {
    DispatcherRig rig;
    int dcd = rig.d.AddStatusTrigger(kStatusModem);
    rig.d.SetStatusTrigger(dcd, kMsDCD, true);
    // Arming again inside the handler is what makes the second change visible, since firing has
    // disarmed the trigger.
    rig.onFired = [&](const FiredMessage&) { rig.d.SetStatusTrigger(dcd, kMsDCD, true); };
    rig.line->SetDCD(false);
    rig.RunEvents();
    rig.line->SetDCD(true);
    rig.RunEvents();
    // The trigger is armed again here, but no line has changed since the last message, so this
    // pass adds nothing.
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.fired.size(), 2u);

    // A condition that stays true fires once per pass, however often re-armed.
    int room = rig.d.AddStatusTrigger(kStatusOutFree);
    // At least one free byte is true throughout, as nothing has been written. Without the limit of
    // one firing per pass, a handler that re-arms would keep the check going for ever.
    rig.d.SetStatusTrigger(room, 1, true);
    rig.fired.clear();
    rig.onFired = [&](const FiredMessage&) { rig.d.SetStatusTrigger(room, 1, true); };
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.fired.size(), 1u);
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.fired.size(), 2u);
}

// Both conditions hold after the one character is sent, and a single wake-up delivers both
// messages, in the order the triggers were added. The room is the full 2048 because the line holds
// nothing back.
TEST(DispatcherStatus, FirstFiringTriggerEndsTheCheckThenTheNextFires) {
    DispatcherRig rig;
    int a = rig.d.AddStatusTrigger(kStatusOutSent);
    int b = rig.d.AddStatusTrigger(kStatusOutFree);
    rig.d.SetStatusTrigger(a, 0, true);
    rig.d.SetStatusTrigger(b, 0, true);
    rig.d.PutChar('x');
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.Log(), "status:" + std::to_string(a) + "/0 status:" + std::to_string(b) + "/2048");
}

// ---- timers ----

TEST(DispatcherTimer, FiresOnceAfterItsTicks) {
    // The rig is not handed this clock: while it exists, timers follow it instead of real time, so
    // it is created before the rig and moved by hand.
    platform::ManualClock clock;
    DispatcherRig rig;
    int timer = rig.d.AddTimerTrigger();
    ASSERT_EQ(rig.d.SetTimerTrigger(timer, 18, true), ecOK);
    int64_t left = 0;
    rig.d.TimerTicksRemaining(timer, left);
    EXPECT_EQ(left, 18);
    // 17 of 18 ticks are not enough. The two ticks below bring the total to 19, and the second
    // wake-up shows that the timer fires only once.
    clock.Advance(17 * kTickMs);
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.Log(), "");
    clock.Advance(2 * kTickMs);
    rig.d.OnWakeUp();
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.Log(), "timer:" + std::to_string(timer));
    // Re-armed with 0 ticks it keeps the interval; disarmed it stays quiet.
    rig.d.SetTimerTrigger(timer, 0, true);
    rig.d.SetTimerTrigger(timer, 0, false);
    clock.Advance(100 * kTickMs);
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.fired.size(), 1u);
    // 100 ticks went by while the timer was off, yet it starts again from the full 18, counted
    // from this call.
    rig.d.SetTimerTrigger(timer, 0, true);
    rig.d.TimerTicksRemaining(timer, left);
    EXPECT_EQ(left, 18);
}

// The timer was added first and is four ticks overdue, but the status message still comes first,
// as the kind of check sets the order here.
TEST(DispatcherTimer, StatusChecksRunBeforeTimersOnEachWakeUp) {
    platform::ManualClock clock;
    DispatcherRig rig;
    int timer = rig.d.AddTimerTrigger();
    int sent = rig.d.AddStatusTrigger(kStatusOutSent);
    rig.d.SetTimerTrigger(timer, 1, true);
    rig.d.SetStatusTrigger(sent, 0, true);
    rig.d.PutChar('x');
    clock.Advance(5 * kTickMs);
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.Log(), "status:" + std::to_string(sent) + "/0 timer:" + std::to_string(timer));
}

// ---- handlers and delivery ----

TEST(DispatcherDelivery, EveryProcedureHandlerSeesTheSameBytesAndTheLargestTakeCounts) {
    DispatcherRig rig;  // its own handler takes the offered count
    std::vector<std::string> seen;
    // The largest take sits in the middle, so the result cannot come from simply using the
    // position of the first or the last handler.
    for (int count : {1, 5, 3}) {
        rig.d.RegisterProcTriggerHandler([&, count](uint32_t, uintptr_t, intptr_t) {
            std::string got;
            for (int i = 0; i < count; ++i) got += static_cast<char>(rig.d.GetChar());
            seen.push_back(got);
        });
    }
    rig.take = Take::Nothing;
    rig.d.SetAvailTriggerLevel(1);
    rig.Feed("abcdefg");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "abcde", "abc"}));
    // Seven bytes came in and the largest take was five, so "fg" stays in the buffer for reads
    // after the delivery.
    EXPECT_EQ(rig.d.InBuffUsed(), 2u);
    EXPECT_EQ(rig.d.GetChar(), 'f');
}

TEST(DispatcherDelivery, PeekAndCountsDuringDeliveryStartAtTheHandlersOwnPosition) {
    DispatcherRig rig;
    rig.take = Take::Nothing;
    // PeekChar counts from 1 at the handler's own position: after 'a' is read, 1 is 'b', 2 is 'c'
    // and 3 is past the end. InBuffUsed drops with each read, although the ring lets go of the
    // bytes only after the delivery.
    rig.onFired = [&](const FiredMessage&) {
        EXPECT_EQ(rig.d.InBuffUsed(), 3u);
        EXPECT_EQ(rig.d.GetChar(), 'a');
        EXPECT_EQ(rig.d.PeekChar(1), 'b');
        EXPECT_EQ(rig.d.PeekChar(2), 'c');
        EXPECT_EQ(rig.d.PeekChar(3), ecBufferIsEmpty);
        EXPECT_EQ(rig.d.InBuffUsed(), 2u);
    };
    rig.d.SetAvailTriggerLevel(1);
    rig.Feed("abc");
    // Proves that the handler ran, as the checks inside it would otherwise be skipped unnoticed.
    EXPECT_EQ(rig.fired.size(), 1u);
    EXPECT_EQ(rig.d.InBuffUsed(), 2u);
}

TEST(DispatcherDelivery, HandlerRemovedDuringDeliveryIsSkippedAndThenGone) {
    DispatcherRig rig;
    int laterCalls = 0;
    // Registered after the rig's own handler, so it is still waiting its turn when that handler
    // removes it.
    uint32_t later = rig.d.RegisterProcTriggerHandler([&](uint32_t, uintptr_t, intptr_t) { ++laterCalls; });
    rig.onFired = [&](const FiredMessage&) { rig.d.DeregisterProcTriggerHandler(later); };
    int sent = rig.d.AddStatusTrigger(kStatusOutSent);
    rig.d.SetStatusTrigger(sent, 0, true);
    rig.d.PutChar('x');
    rig.d.OnWakeUp();
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(rig.fired.size(), 1u);
}

// Both patterns end on the same byte and the one added last fires first, so "CARRIER" is delivered
// and its handler closes the port. The line shuts at once, but the dispatcher still counts as
// started, with the close pending, until ReleasePort runs after the delivery.
TEST(DispatcherDelivery, CloseInsideAHandlerStopsDeliveryAndTheChecks) {
    DispatcherRig rig;
    int laterCalls = 0;
    rig.d.RegisterProcTriggerHandler([&](uint32_t, uintptr_t, intptr_t) { ++laterCalls; });
    rig.AddData("NO CARRIER");
    rig.AddData("CARRIER");
    rig.onFired = [&](const FiredMessage&) { rig.d.DonePort(); };
    rig.Feed("NO CARRIER");
    EXPECT_EQ(rig.Log(), "data:CARRIER");  // the second match is not delivered
    EXPECT_EQ(laterCalls, 0);
    EXPECT_TRUE(rig.d.ClosePending());
    EXPECT_FALSE(rig.line->IsOpen());
    EXPECT_TRUE(rig.d.Started());
    // With the close pending, a wake-up delivers nothing more.
    rig.d.OnWakeUp();
    EXPECT_EQ(rig.fired.size(), 1u);
    // The thread that delivered finishes the close.
    rig.d.ReleasePort();
    EXPECT_FALSE(rig.d.Started());
    EXPECT_EQ(rig.d.GetChar(), ecBufferIsEmpty);
}

// A line whose device layer says it is read beside each delivery.
struct LineReadBeside : FakeLine {
    // False for the first feed, so that one is refused; the test sets it before the second.
    bool beside = false;
    bool ReadsBesideDelivery() override { return beside; }
};

// Work a data handler keeps for after its delivery while the line is read
// beside it: it runs on the same pass once the delivery is over and its bytes
// have left the ring. Refused (the handler works at once) when the line is
// not read beside, outside a delivery, and for a second piece of work.
TEST(DispatcherDelivery, WorkKeptForAfterTheDeliveryRunsOnceItsBytesLeftTheRing) {
    // Built without the rig, which creates a plain FakeLine of its own.
    auto line = std::make_shared<LineReadBeside>();
    TZidiBaseDispatcher d(nullptr, line);
    ASSERT_EQ(d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 4096, 2048), 0);
    std::vector<std::string> events;
    d.RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t count, intptr_t) {
        if (msg != kMsgTriggerAvail) return;
        std::string got;
        for (uintptr_t i = 0; i < count; ++i) got += static_cast<char>(d.GetChar());
        // The bytes are captured by value, since this runs after the handler has returned and its
        // local string is gone. The dispatcher and the event list outlive it and are captured by
        // reference.
        const auto after = [&, got] { events.push_back("after " + got + ", left " + std::to_string(d.InBuffUsed())); };
        const bool kept = d.AfterThisDelivery(after);
        events.push_back((kept ? "kept " : "now ") + got);
        if (kept) {
            // A delivery holds one piece of work, so a second is refused even though the first was
            // kept.
            EXPECT_FALSE(d.AfterThisDelivery(after));
        }
    });
    d.SetAvailTriggerLevel(1);
    const auto feed = [&](const std::string& bytes) {
        line->Receive(bytes);
        d.HandleComEvent(line->TakeEvents());
    };
    feed("abc");
    line->beside = true;
    feed("de");
    EXPECT_FALSE(d.AfterThisDelivery([] {}));
    // "abc" was handled at once. "de" was kept and ran before feed returned, with 0 bytes left in
    // the ring.
    EXPECT_EQ(events, (std::vector<std::string>{"now abc", "kept de", "after de, left 0"}));
}

// The exception passes out through Feed, yet the delivering state is cleared and the bytes the
// handler read are gone from the ring. The rig records a message before it calls onFired, so the
// failed one is in the log as well.
TEST(DispatcherDelivery, HandlerExceptionLeavesTheDispatcherUsable) {
    DispatcherRig rig;
    rig.onFired = [](const FiredMessage&) { throw std::runtime_error("handler failed"); };
    rig.d.SetAvailTriggerLevel(1);
    EXPECT_THROW(rig.Feed("ab"), std::runtime_error);
    EXPECT_FALSE(rig.d.Delivering());
    EXPECT_EQ(rig.d.InBuffUsed(), 0u);  // the offered bytes were taken
    rig.onFired = nullptr;
    rig.Feed("c");
    EXPECT_EQ(rig.Log(), "avail:2 avail:1");
}

// ---- output, line settings and modem lines ----

TEST(DispatcherOutput, RoomIsTheBufferLessWhatWaits) {
    // With 10 of 16 bytes waiting, 7 more would make 17 and are refused as a whole, while 6 fill
    // the buffer exactly. The written text has six 'b's, so nothing of the refused string went
    // out.
    DispatcherRig rig(16);
    rig.line->HoldOutput(true);
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(rig.d.PutBlock(nullptr, 0), ecOK);
    EXPECT_EQ(rig.d.PutString(std::string(10, 'a')), ecOK);
    EXPECT_EQ(rig.d.PutString(std::string(7, 'b')), ecOutputBufferTooSmall);
    EXPECT_EQ(rig.d.PutString(std::string(6, 'b')), ecOK);
    EXPECT_EQ(rig.d.OutBuffFree(), 0u);
    EXPECT_EQ(rig.d.PutChar('c'), ecOutputBufferTooSmall);
    rig.line->SendHeldOutput();
    EXPECT_EQ(rig.line->Written(), "aaaaaaaaaabbbbbb");
    EXPECT_EQ(rig.d.OutBuffUsed(), 0u);
}

TEST(DispatcherOutput, DeviceThatTakesTooLittleIsAFailure) {
    DispatcherRig rig;
    rig.line->SetWriteMode(FakeLine::WriteMode::Fail);
    EXPECT_EQ(rig.d.PutString("ATZ"), ecPutBlockFail);
    rig.line->SetWriteMode(FakeLine::WriteMode::AcceptSome, 0);
    EXPECT_EQ(rig.d.PutString("ATZ"), ecPutBlockFail);
    // The device takes 2 of the 3 bytes. The call reports failure although "AT" has gone out, so a
    // caller cannot take this code to mean that nothing was sent.
    rig.line->SetWriteMode(FakeLine::WriteMode::AcceptSome, 2);
    EXPECT_EQ(rig.d.PutString("ATZ"), ecPutBlockFail);
    EXPECT_EQ(rig.line->Written(), "AT");
}

TEST(DispatcherLine, SetLineTouchesTheDeviceOnlyOnChange) {
    DispatcherRig rig;
    size_t calls = rig.line->StateCalls().size();
    // SetLine takes baud, parity, stop bits and data bits, while GetLine returns data bits before
    // stop bits. The values 0, 5, 3 and 9 each leave their setting as it is, so there is nothing
    // to send to the device.
    EXPECT_EQ(rig.d.SetLine(0, 5, 3, 9), ecOK);
    EXPECT_EQ(rig.line->StateCalls().size(), calls);
    EXPECT_EQ(rig.d.SetLine(115200, kParityNone, 1, 8), ecOK);
    EXPECT_EQ(rig.line->StateCalls().size(), calls);

    // Parity and data bits change; baud 0 and stop value 3 keep 115200 and 1.
    EXPECT_EQ(rig.d.SetLine(0, kParityEven, 3, 7), ecOK);
    uint32_t baud, parity, dataBits, stopBits;
    rig.d.GetLine(baud, parity, dataBits, stopBits);
    EXPECT_EQ(std::vector<uint32_t>({baud, parity, dataBits, stopBits}),
              std::vector<uint32_t>({115200, kParityEven, 7, 1}));
    EXPECT_EQ(rig.line->CurrentState().ByteSize, 7);
    // DTR and RTS are set again to their remembered levels after a change.
    EXPECT_EQ(rig.line->Escapes().back(), kEscSetRTS);

    // Stop value 0 together with 5 data bits gives one and a half stop bits. Below, 7 with 8 data
    // bits reads back as 2.
    rig.d.SetLine(0, 5, 0, 5);
    EXPECT_EQ(rig.line->CurrentState().StopBits, kOne5StopBits);
    rig.d.SetLine(0, 5, 7, 8);
    rig.d.GetLine(baud, parity, dataBits, stopBits);
    EXPECT_EQ(stopBits, 2u);
}

TEST(DispatcherLine, DtrAndRtsUnderHandshakeAreLeftAlone) {
    DispatcherRig rig;
    EXPECT_EQ(rig.d.SetDTR(false), ecOK);
    EXPECT_FALSE(rig.line->DTR());
    // Refused because the resume level of 4000 lies above the stop level of 3000; the next call
    // fails because 5000 exceeds the 4096-byte input buffer.
    EXPECT_EQ(rig.d.HWFlowOptions(3000, 4000, 3), ecBadArgument);
    EXPECT_EQ(rig.d.HWFlowOptions(5000, 400, 3), ecBadArgument);
    ASSERT_EQ(rig.d.HWFlowOptions(3686, 410, 2 | 8), ecOK);
    LineState s = rig.line->CurrentState();
    EXPECT_EQ(s.RtsControl, kLineControlHandshake);
    EXPECT_EQ(s.DtrControl, kLineControlDisable);  // keeps its last level
    EXPECT_TRUE(s.OutxCtsFlow);
    // The device wants the room left when input must stop, not the bytes already in the buffer:
    // 4096 - 3686 = 410.
    EXPECT_EQ(s.XoffLim, 4096 - 3686);
    EXPECT_EQ(s.XonLim, 410);
    size_t escapes = rig.line->Escapes().size();
    // RTS now belongs to the handshake, so the call returns 1 and sends nothing to the device. DTR
    // is still set by hand, which is why the failing device shows in the last check.
    EXPECT_EQ(rig.d.SetRTS(false), 1);
    EXPECT_EQ(rig.line->Escapes().size(), escapes);
    rig.line->FailEscapes(true);
    EXPECT_EQ(rig.d.SetDTR(true), ecBadArgument);
}

TEST(DispatcherLine, LineErrorsByPriorityBreakKeptUntilAsked) {
    DispatcherRig rig;
    rig.line->RaiseLineError(kLineErrFraming | kLineErrParity);
    rig.line->ReceiveBreak();
    // Framing and parity were raised together and are reported as one code; the next call already
    // gives the break.
    EXPECT_EQ(rig.d.GetLineError(), 3);
    EXPECT_EQ(rig.d.GetLineError(), 9);
    // The break is returned again and again until CheckLineBreak takes it; after that the error
    // reads 0.
    EXPECT_EQ(rig.d.GetLineError(), 9);
    EXPECT_TRUE(rig.d.CheckLineBreak());
    EXPECT_FALSE(rig.d.CheckLineBreak());
    EXPECT_EQ(rig.d.GetLineError(), 0);
}

TEST(DispatcherLine, ModemLinesAndTheirDeltas) {
    DispatcherRig rig;
    EXPECT_EQ(rig.d.GetModemStatus(0xFF), kMsCTS | kMsDSR | kMsDCD);
    rig.line->SetDCD(false);
    // Raising and dropping the ring leaves the line low, so only the trailing-edge bit tells of
    // it. CheckRing still finds that mark after the status has been read, and clears it.
    rig.line->SetRing(true);
    rig.line->SetRing(false);
    EXPECT_EQ(rig.d.GetModemStatus(0xFF), kMsCTS | kMsDSR | kMsDeltaDCD | kMsTrailingRing);
    EXPECT_TRUE(rig.d.CheckRing());
    EXPECT_FALSE(rig.d.CheckRing());
    EXPECT_FALSE(rig.d.CheckDCD());
    // This mask leaves out the change bits, so just the present line levels come back.
    EXPECT_EQ(rig.d.GetModemStatus(0xF0), kMsCTS | kMsDSR);
}

// Each flush reaches the device too, input first and output second, in the order called; the ring
// is emptied along with the input.
TEST(DispatcherLine, FlushPurgesTheDeviceAndTheRing) {
    DispatcherRig rig;
    rig.Feed("abc");
    rig.d.FlushInBuffer();
    rig.d.FlushOutBuffer();
    EXPECT_EQ(rig.d.InBuffUsed(), 0u);
    EXPECT_EQ(rig.line->Purges(), (std::vector<int>{kFlushInput, kFlushOutput}));
}

// A handler flushing a full ring during its delivery: bytes the delivering
// thread reads from the line before the delivery ends (as it does while a
// window handler runs) must not be dropped with the flushed ones.
TEST(DispatcherLine, FlushOfAFullRingInADeliveryKeepsBytesReadAfterIt) {
    DispatcherRig rig;
    rig.take = Take::Flush;
    bool readDuring = false;
    // The rig flushes before it calls this, so "tail" arrives in a ring just emptied in the middle
    // of the delivery. The flag keeps the second message from adding more input, and Take::All
    // lets that message read the bytes.
    rig.onFired = [&](const FiredMessage&) {
        if (readDuring) return;
        readDuring = true;
        rig.take = Take::All;
        rig.line->Receive("tail");
        rig.d.ReadDeviceIntoRing();
    };
    rig.d.SetAvailTriggerLevel(1);
    rig.Feed(std::string(kInputRingSize, 'x'));
    // The event is passed in directly, since "tail" has already been moved from the line into the
    // ring and only needs a scan.
    rig.d.HandleComEvent(kEvRxChar);
    ASSERT_EQ(rig.fired.size(), 2u) << rig.Log();
    EXPECT_EQ(rig.fired[1].Taken, "tail");
}

// ---- opening and the global list ----

TEST(DispatcherOpen, OpenFailureReturnsTheDeviceCode) {
    auto line = std::make_shared<FakeLine>();
    // The device's own code comes back from InitPort unchanged. Without a successful open there is
    // no input, and GetChar answers as for an empty buffer.
    line->SetOpenResult(-2);
    TZidiBaseDispatcher d(nullptr, line);
    EXPECT_EQ(d.InitPort("/dev/none", 9600, 0, 8, 1, 4096, 2048), -2);
    EXPECT_FALSE(d.Started());
    EXPECT_EQ(d.GetChar(), ecBufferIsEmpty);
}

TEST(DispatcherList, SlotsAreReusedAndFoundByDeviceHandle) {
    auto line = std::make_shared<FakeLine>();
    // A successful open result is the device handle, here 77; InitPort returns 0 and the lookups
    // below find the dispatcher by that number.
    line->SetOpenResult(77);
    auto first = std::make_unique<TZidiBaseDispatcher>(nullptr, std::make_shared<FakeLine>());
    TZidiBaseDispatcher second(nullptr, line);
    ASSERT_EQ(second.InitPort("/dev/x", 9600, 0, 8, 1, 4096, 2048), 0);
    uint32_t freed = first->Handle();
    EXPECT_EQ(DispatcherAt(freed), first.get());
    first.reset();
    EXPECT_EQ(DispatcherAt(freed), nullptr);
    TZidiBaseDispatcher third(nullptr, std::make_shared<FakeLine>());
    // The third dispatcher takes the slot the first one left, so a handle kept after its
    // dispatcher is gone may later name another one.
    EXPECT_EQ(third.Handle(), freed);
    EXPECT_EQ(FindDispatcher(77, typeid(TZidiBaseDispatcher)), &second);
    EXPECT_EQ(FindDispatcher(77, typeid(TZidiBaseDispatcher)), &second);
    EXPECT_EQ(FindDispatcher(78, typeid(TZidiBaseDispatcher)), nullptr);
}

// Slots 1 to 3 are valid. Storing outside them fails with a code, while reading outside them gives
// null.
TEST(DispatcherData, PointerSlotsOneToThree) {
    DispatcherRig rig;
    int record = 0;
    EXPECT_EQ(rig.d.SetDataPointer(&record, 3), ecOK);
    EXPECT_EQ(rig.d.GetDataPointer(3), &record);
    EXPECT_EQ(rig.d.SetDataPointer(&record, 0), ecBadArgument);
    EXPECT_EQ(rig.d.SetDataPointer(&record, 4), ecBadArgument);
    EXPECT_EQ(rig.d.GetDataPointer(4), nullptr);
}

TEST(FakeLineLoop, WhatOneSendsTheOtherReceives) {
    auto a = std::make_shared<FakeLine>();
    auto b = std::make_shared<FakeLine>();
    // Joined before either port is opened; from then on, what one line writes arrives as input on
    // the other.
    FakeLine::Connect(a, b);
    TZidiBaseDispatcher da(nullptr, a), db(nullptr, b);
    ASSERT_EQ(da.InitPort("a", 9600, 0, 8, 1, 4096, 2048), 0);
    ASSERT_EQ(db.InitPort("b", 9600, 0, 8, 1, 4096, 2048), 0);
    da.PutString("hello");
    db.HandleComEvent(b->TakeEvents());
    std::string got;
    // Reads until GetChar returns a negative code, which marks the empty buffer.
    for (int c; (c = db.GetChar()) >= 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, "hello");
    da.SendBreak(0, false);
    // The break is seen without another event being handled, as the check asks the line for its
    // errors itself.
    EXPECT_TRUE(db.CheckLineBreak());
}

} // namespace

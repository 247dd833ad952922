// Delivery to window handlers that live on other threads, through the
// message layer: shared reads, the skip of a window that does not answer, and a
// dispatch thread driven by device events while another thread reads.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_window.h"
#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "tests/support/window_thread.h"

using namespace platform;

namespace {

using test_support::WindowThread;

// A window handler that reads `count` bytes of every avail message.
struct Reader {
    Reader(TZidiBaseDispatcher* dispatcher, uint32_t takes) : d(dispatcher), count(takes) {}
    TZidiBaseDispatcher* d;
    uint32_t count;
    std::mutex mutex;
    std::string read;
    std::vector<uint32_t> messages;
    std::vector<uint16_t> dispatcherIds;

    WindowProc Proc() {
        return [this](Hwnd, uint32_t msg, WParam, LParam l) -> LResult {
            std::lock_guard lock(mutex);
            messages.push_back(msg);
            dispatcherIds.push_back(static_cast<uint16_t>(l >> 16));
            for (uint32_t i = 0; msg == kMsgTriggerAvail && i < count; ++i) {
                int c = d->GetChar();
                if (c >= 0) read += static_cast<char>(c);
            }
            return 0;
        };
    }
    std::string Read() {
        std::lock_guard lock(mutex);
        return read;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    std::vector<uint32_t> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

struct OpenDispatcher {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher d{nullptr, line};
    OpenDispatcher() { EXPECT_EQ(d.InitPort("/dev/fake", 115200, 0, 8, 1, 4096, 2048), 0); }
};

// Polls `done` for at most five real seconds.
template <typename Pred>
bool WaitUntil(Pred done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Two windows on threads of their own, both registered: `held` does not answer
// until released, `answering` does.
struct HeldAndAnsweringWindows {
    explicit HeldAndAnsweringWindows(TZidiBaseDispatcher& d) : stuck{&d, 0}, live{&d, 0} {
        d.RegisterWndTriggerHandler(held.Window());
        d.RegisterWndTriggerHandler(answering.Window());
    }

    // The send to the held window may start at any moment: moves the clock on
    // until the delivery goes past it. After each step the answering window
    // gets ample real time to take its message, since a step taken while that
    // send waits would time it out as well.
    void StepClockUntilAnswered(ManualClock& clock) {
        for (int i = 0; i < 50 && live.Count() == 0; ++i) {
            clock.Advance(kWindowHandlerTimeoutMs);
            for (int ms = 0; ms < 200 && live.Count() == 0; ++ms) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    Reader stuck, live;
    WindowThread held{stuck.Proc(), false}, answering{live.Proc(), true};
};

TEST(DispatcherWindows, EachWindowReadsTheSameBytesAndTheLargestTakeCounts) {
    OpenDispatcher port;
    Reader two{&port.d, 2}, five{&port.d, 5};
    WindowThread a(two.Proc(), true), b(five.Proc(), true);
    port.d.RegisterWndTriggerHandler(a.Window());
    port.d.RegisterWndTriggerHandler(b.Window());
    port.d.SetAvailTriggerLevel(1);
    port.line->Receive("abcdefg");
    port.d.HandleComEvent(port.line->TakeEvents());
    EXPECT_EQ(two.Read(), "ab");
    EXPECT_EQ(five.Read(), "abcde");
    {
        std::lock_guard lock(five.mutex);
        EXPECT_EQ(five.dispatcherIds, std::vector<uint16_t>{static_cast<uint16_t>(port.d.Handle())});
    }
    EXPECT_EQ(port.d.InBuffUsed(), 2u);
    EXPECT_EQ(port.d.GetChar(), 'f');
}

TEST(DispatcherWindows, WindowThatDoesNotAnswerIsSkippedAfterThreeSeconds) {
    ManualClock clock;
    OpenDispatcher port;
    HeldAndAnsweringWindows windows(port.d);
    int sent = port.d.AddStatusTrigger(kStatusOutSent);
    port.d.SetStatusTrigger(sent, 0, true);
    port.d.PutChar('x');

    std::thread dispatch([&] { port.d.OnWakeUp(); });
    ASSERT_TRUE(WaitUntil([&] { return port.d.Delivering(); }));
    windows.StepClockUntilAnswered(clock);
    dispatch.join();
    EXPECT_EQ(windows.live.Messages(), std::vector<uint32_t>{kMsgTriggerStatus});
    EXPECT_FALSE(port.d.Delivering());
    windows.held.Release();
    windows.held.Stop();
    // The skipped message never runs late (the window only sees its destruction).
    EXPECT_EQ(windows.stuck.Messages(), std::vector<uint32_t>{WM_DESTROY});
}

// A pattern's match is found once: a window too busy to pick it up in time
// still gets it, later, and only once.
TEST(DispatcherWindows, MatchForABusyWindowArrivesLateNotNever) {
    ManualClock clock;
    OpenDispatcher port;
    HeldAndAnsweringWindows windows(port.d);
    const int pattern = port.d.AddDataTrigger("rz\r", false);
    ASSERT_GT(pattern, 0);
    port.line->Receive("x rz\r**");

    std::thread dispatch([&] { port.d.HandleComEvent(port.line->TakeEvents()); });
    ASSERT_TRUE(WaitUntil([&] { return port.d.Delivering(); }));
    windows.StepClockUntilAnswered(clock);
    dispatch.join();
    EXPECT_EQ(windows.live.Messages(), std::vector<uint32_t>{kMsgTriggerData});
    windows.held.Release();
    windows.held.Stop();
    EXPECT_EQ(windows.stuck.Messages(), (std::vector<uint32_t>{kMsgTriggerData, WM_DESTROY}));
}

TEST(DispatcherWindows, DispatchThreadAndReaderThreadLoseNoBytes) {
    OpenDispatcher port;
    Reader reader{&port.d, 0};
    // Reads what each avail message offers.
    WindowThread ui(
        [&](Hwnd, uint32_t msg, WParam w, LParam) -> LResult {
            std::lock_guard lock(reader.mutex);
            for (WParam i = 0; msg == kMsgTriggerAvail && i < w; ++i) {
                reader.read += static_cast<char>(port.d.GetChar());
            }
            return 0;
        },
        true);
    port.d.RegisterWndTriggerHandler(ui.Window());
    port.d.SetAvailTriggerLevel(1);
    std::atomic<int> matches{0};
    int ok = port.d.AddDataTrigger("OK", false);
    port.d.RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t w, intptr_t) {
        if (msg == kMsgTriggerData && static_cast<int>(w) == ok) ++matches;
    });

    std::thread dispatch([&] {
        uint32_t mask = 0;
        while (port.line->WaitComEvent(mask)) port.d.HandleComEvent(mask);
    });
    std::string sent;
    for (int i = 0; i < 200; ++i) {
        std::string chunk = "line " + std::to_string(i) + " OK\r\n";
        sent += chunk;
        port.line->Receive(chunk);
        port.d.PutString("x");  // output from this thread meanwhile
    }
    EXPECT_TRUE(WaitUntil([&] { return reader.Read().size() == sent.size(); }));
    port.line->SetComEventMask(0);
    dispatch.join();
    EXPECT_EQ(reader.Read(), sent);
    EXPECT_EQ(matches.load(), 200);
}

} // namespace

// A thread that is not running one of the delivery's handlers takes from the
// ring, not from the handlers' shared view: here it reads while a procedure
// handler runs, and the window handler after it must not see that byte again.
TEST(DispatcherWindows, ReadOutsideTheHandlersDuringADeliveryTakesEachByteOnce) {
    OpenDispatcher port;
    Event entered, go;
    port.d.RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t, intptr_t) {
        if (msg != kMsgTriggerAvail) return;
        entered.Set();
        go.Wait(5000);
    });
    Reader two{&port.d, 2};
    Hwnd window = CreateMessageWindow("trigger", two.Proc());
    port.d.RegisterWndTriggerHandler(window);
    port.d.SetAvailTriggerLevel(1);
    port.line->Receive("abcdefg");
    std::thread dispatchThread([&] { port.d.HandleComEvent(port.line->TakeEvents()); });
    ASSERT_TRUE(entered.Wait(5000));
    EXPECT_EQ(port.d.GetChar(), 'a');
    go.Set();
    ASSERT_TRUE(WaitUntil([&] {
        PumpPending();
        return two.Count() > 0;
    }));
    dispatchThread.join();
    EXPECT_EQ(two.Read(), "bc");
    EXPECT_EQ(port.d.InBuffUsed(), 4u);
    EXPECT_EQ(port.d.GetChar(), 'd');
    port.d.DeregisterWndTriggerHandler(window);
    DestroyMessageWindow(window);
}

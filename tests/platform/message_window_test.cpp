/*
 * Checks message queues that belong to threads: posts, sends within and between threads, timers,
 * descriptor watches, quitting, subclassing and destruction, with the waitable event at the end.
 * Handlers run on the thread that owns the window, so tests either pump the queue themselves or
 * use a helper thread that does. Timeouts and timers are tested on a manual clock that moves only
 * when advanced. Where two threads take part, events or atomics fix the order, and results are
 * read after the other thread has ended.
 */
#include "platform/message_window.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/event.h"
#include "tests/support/window_thread.h"

using namespace platform;

namespace {

constexpr uint32_t kMsgA = WM_USER + 1;
constexpr uint32_t kMsgB = WM_USER + 2;

using test_support::WindowThread;

// Handler that records every message.
struct Recorder {
    std::mutex mutex;
    std::vector<uint32_t> seen;
    // The returned handler holds a pointer to this recorder, so the recorder must outlive the
    // window. Answering w * 2 lets a sender check that its own argument reached the handler: 21
    // gives 42.
    WindowProc Proc() {
        return [this](Hwnd, uint32_t msg, WParam w, LParam) -> LResult {
            std::lock_guard lock(mutex);
            seen.push_back(msg);
            return LResult(w * 2);
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while another thread goes
    // on recording.
    std::vector<uint32_t> Seen() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

void DrainQueue() {
    // A handler may post more while it runs, so pumping repeats until a round finds nothing to
    // deliver.
    while (PumpPending() > 0) {
    }
}

} // namespace

TEST(MessageWindow, PostedMessagesArriveInOrderAfterSentOnes) {
    Recorder rec;
    Hwnd w = CreateMessageWindow("test", rec.Proc());
    Post(w, kMsgA, 1);
    Post(w, kMsgB, 2);
    EXPECT_EQ(Send(w, WM_USER + 3, 21), 42);  // same thread: direct, ahead of the posted ones
    DrainQueue();
    EXPECT_EQ(rec.Seen(), (std::vector<uint32_t>{WM_USER + 3, kMsgA, kMsgB}));
    EXPECT_EQ(WindowClassName(w), "test");
    EXPECT_TRUE(DestroyMessageWindow(w));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(Post(w, kMsgA));
}

TEST(MessageWindow, CrossThreadSendReturnsTheHandlersResult) {
    Recorder rec;
    WindowThread owner(rec.Proc());
    EXPECT_FALSE(IsWindowOnCurrentThread(owner.Window()));
    EXPECT_EQ(Send(owner.Window(), kMsgA, 50), 100);
    LResult result = 0;
    EXPECT_TRUE(SendTimeout(owner.Window(), kMsgB, 7, 0, 3000, &result));
    EXPECT_EQ(result, 14);
}

// A handler can tell a send from another thread (whose sender waits) from a
// direct send or a posted message, also when one runs inside the other.
TEST(MessageWindow, HandlerKnowsWhenAnotherThreadSent) {
    std::vector<std::pair<uint32_t, bool>> seen;  // written on the owner's thread, read after it ends
    WindowThread owner([&](Hwnd self, uint32_t msg, WParam, LParam) -> LResult {
        // Messages below WM_USER, such as the one sent on destruction, are left out so that the
        // expected list holds just the test's own.
        if (msg >= WM_USER) seen.emplace_back(msg, InSendFromOtherThread());
        if (msg == kMsgA) {
            Send(self, kMsgB);  // direct, inside the cross-thread one
            Post(self, WM_USER + 3);
        }
        return 0;
    });
    Send(owner.Window(), kMsgA);
    EXPECT_FALSE(InSendFromOtherThread());
    // Stopping the owner lets the posted message run and ends the thread, after which seen can be
    // read without a lock.
    owner.Stop();
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, bool>>{{kMsgA, true}, {kMsgB, false}, {WM_USER + 3, false}}));
}

TEST(MessageWindow, SendTimeoutNotStartedIsCancelledNeverRunLate) {
    // Time stands still unless the test advances it, so the 3000 ms limit passes by steps rather
    // than by real waiting.
    ManualClock clock;
    std::atomic<int> handled{0};
    WindowThread owner(
        [&](Hwnd, uint32_t msg, WParam, LParam) -> LResult {
            if (msg == kMsgA) ++handled;
            return 0;
        },
        /*pump=*/false);

    std::atomic<bool> started{false}, done{false};
    std::atomic<int64_t> startMs{0}, endMs{0};
    bool sent = true, withdrawn = false;
    std::thread sender([&] {
        // The start time is taken before started is set. The main thread advances the clock only
        // after seeing that flag, so no step can slip in ahead of the reading.
        startMs = NowMs();
        started = true;
        sent = SendTimeout(owner.Window(), kMsgA, 0, 0, 3000, nullptr, nullptr, &withdrawn);
        endMs = NowMs();
        done = true;
    });
    while (!started) std::this_thread::yield();
    // Step the clock until the sender gives up; it must not give up early.
    for (int i = 0; i < 5000 && !done; ++i) {
        // Each step adds 10 ms to the clock and then sleeps briefly so the sender can notice.
        // About 300 steps reach the limit; the cap of 5000 ends the loop if the sender never gives
        // up.
        clock.Advance(10);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    sender.join();
    EXPECT_FALSE(sent);
    // Withdrawn means the message was taken back before the owner picked it up, which the pump
    // after Release then confirms.
    EXPECT_TRUE(withdrawn);
    EXPECT_GE(endMs - startMs, 3000);

    owner.Release();  // the owner now pumps once before ending: the cancelled send must not run
    owner.Stop();
    EXPECT_EQ(handled, 0);
}

TEST(MessageWindow, SendTimeoutWhileRunningDropsTheLateResult) {
    ManualClock clock;
    // Locals are destroyed in reverse order, so declaring the events before owner keeps them alive
    // longer than the object whose handler uses them.
    Event entered, finish;
    WindowThread owner([&](Hwnd, uint32_t msg, WParam, LParam) -> LResult {
        if (msg != kMsgA) return 0;
        entered.Set();
        finish.Wait();
        return 77;
    });
    LResult result = -1;
    bool sent = true, withdrawn = false;
    std::thread sender(
        [&] { sent = SendTimeout(owner.Window(), kMsgA, 0, 0, 3000, &result, nullptr, &withdrawn); });
    // The clock may move only once the handler is running. Advancing earlier could time out a send
    // that was not yet picked up, which is the other case.
    entered.Wait();
    clock.Advance(3001);
    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_FALSE(withdrawn);  // picked up: it runs to its end
    // The handler is still waiting at this point, and its 77 must never reach result, which may be
    // gone by the time a late answer arrives.
    EXPECT_EQ(result, -1);
    // This lets the handler return; until then the owner's thread is stuck inside it.
    finish.Set();
}

TEST(MessageWindow, ThreadBlockedInSendServesSendsToItsOwnWindows) {
    // Main thread sends to B; B's handler sends back to a window of the main thread.
    std::atomic<int> mainHandled{0};
    Hwnd mainWindow = CreateMessageWindow("main", [&](Hwnd, uint32_t, WParam w, LParam) -> LResult {
        ++mainHandled;
        return LResult(w + 1);
    });
    WindowThread b([&](Hwnd, uint32_t msg, WParam w, LParam) -> LResult {
        if (msg != kMsgA) return 0;
        return Send(mainWindow, kMsgB, w) * 10;
    });
    // B gets 4 and sends it back to this thread, which answers 5, and B returns 5 * 10 = 50. If
    // the blocked Send did not serve that inner message, the two threads would wait for each
    // other.
    EXPECT_EQ(Send(b.Window(), kMsgA, 4), 50);
    EXPECT_EQ(mainHandled, 1);
    b.Stop();
    DestroyMessageWindow(mainWindow);
}

// While waiting for the answer, the sender does the watch's work on its own
// thread, until the work declines or the descriptor hangs up.
TEST(MessageWindow, SendWaitWatchRunsOnTheWaitingThreadUntilItStops) {
    struct Case {
        const char* name;
        int declineAt;     // the call that returns false (0: never)
        bool hangUpAfter;  // the writer closes after the second byte
        int expectedCalls;
    };
    const Case cases[] = {
        {"declined on the second call", 2, false, 2},
        {"hung up", 0, true, 2},
    };
    for (const auto& c : cases) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        Event entered, finish, ran;
        WindowThread owner([&](Hwnd, uint32_t msg, WParam, LParam) -> LResult {
            if (msg != kMsgA) return 0;
            entered.Set();
            finish.Wait(5000);
            return 5;
        });
        std::atomic<int> calls{0};
        std::atomic<bool> onSender{true};
        std::thread::id senderId;
        SendWaitWatch watch{pipeFds[0], [&] {
                                char b;
                                // Taking one byte empties the pipe again, so the descriptor stays
                                // quiet until the next write.
                                [[maybe_unused]] ssize_t n = read(pipeFds[0], &b, 1);
                                if (std::this_thread::get_id() != senderId) onSender = false;
                                int call = ++calls;
                                ran.Set();
                                // Calls count from 1, so a declineAt of 0 never matches and the
                                // work keeps asking to go on.
                                return call != c.declineAt;
                            }};
        LResult result = 0;
        std::thread sender([&] {
            // The id is stored before the send starts, because the watch's work compares against
            // it during the wait.
            senderId = std::this_thread::get_id();
            SendTimeout(owner.Window(), kMsgA, 0, 0, 5000, &result, &watch);
        });
        ASSERT_TRUE(entered.Wait(5000)) << c.name;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
            ASSERT_TRUE(ran.Wait(5000)) << c.name;
        }
        if (c.hangUpAfter) {
            // Closing the write end makes the read end report a hang-up. The watch must stop there
            // without a third call, and -1 keeps the clean-up from closing the descriptor twice.
            close(pipeFds[1]);
            pipeFds[1] = -1;
        } else {
            ASSERT_EQ(write(pipeFds[1], "x", 1), 1);  // no longer watched
        }
        // The handler is held back until now, so the sender was waiting all the time the bytes
        // were written.
        finish.Set();
        sender.join();
        EXPECT_EQ(result, 5) << c.name;
        EXPECT_EQ(calls, c.expectedCalls) << c.name;
        EXPECT_TRUE(onSender) << c.name;
        owner.Stop();
        close(pipeFds[0]);
        if (pipeFds[1] >= 0) close(pipeFds[1]);
    }
}

TEST(MessageWindow, TimersFireOnTheClockUntilKilled) {
    ManualClock clock;
    std::vector<WParam> ticks;
    Hwnd w = CreateMessageWindow("timer", [&](Hwnd, uint32_t msg, WParam id, LParam) -> LResult {
        if (msg == WM_TIMER) ticks.push_back(id);
        return 0;
    });
    ASSERT_TRUE(SetTimer(w, 7, 50));
    DrainQueue();
    EXPECT_TRUE(ticks.empty());
    // The deadline is an absolute clock time, exactly one interval after the moment the timer was
    // set.
    EXPECT_EQ(NextTimerDeadline(), clock.Now() + 50);
    clock.Advance(50);
    DrainQueue();
    EXPECT_EQ(ticks, std::vector<WParam>{7});
    clock.Advance(500);  // late: delivered once, not once per missed interval
    DrainQueue();
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_TRUE(KillTimer(w, 7));
    // The second call finds no such timer and says so by returning false.
    EXPECT_FALSE(KillTimer(w, 7));
    clock.Advance(100);
    DrainQueue();
    EXPECT_EQ(ticks.size(), 2u);
    DestroyMessageWindow(w);
}

TEST(MessageWindow, FdWatchReportsOncePerResume) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<LParam> reports;
    Hwnd w = CreateMessageWindow("fd", [&](Hwnd, uint32_t msg, WParam fd, LParam revents) -> LResult {
        // The report carries the descriptor in the first argument and the poll events in the
        // second.
        if (msg == kMsgA && int(fd) == fds[0]) reports.push_back(revents);
        return 0;
    });
    ASSERT_TRUE(WatchFd(fds[0], w, kMsgA, POLLIN));
    DrainQueue();
    EXPECT_TRUE(reports.empty());

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitForMessage(1000));
    DrainQueue();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0] & POLLIN);

    // The byte is never read in this test, so the pipe stays readable throughout. A missing report
    // therefore means the watch is paused, not that there is nothing to read.
    DrainQueue();  // still readable, but paused until resumed
    EXPECT_EQ(reports.size(), 1u);
    ResumeFdWatch(fds[0]);
    ASSERT_TRUE(WaitForMessage(1000));
    DrainQueue();
    EXPECT_EQ(reports.size(), 2u);

    UnwatchFd(fds[0]);
    // Resuming a descriptor that is no longer watched must not bring the watch back.
    ResumeFdWatch(fds[0]);
    DrainQueue();
    EXPECT_EQ(reports.size(), 2u);
    close(fds[0]);
    close(fds[1]);
    DestroyMessageWindow(w);
}

// A call watch runs its work in order with the posted messages, stays armed
// while the work asks for it, pauses when it does not, and an unwatch drops a
// report already queued.
TEST(MessageWindow, FdCallWatchRunsInOrderAndKeepsArmedOnRequest) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> seen;
    Hwnd w = CreateMessageWindow("fd", [&](Hwnd, uint32_t msg, WParam, LParam) -> LResult {
        if (msg == kMsgA) seen.push_back("posted");
        return 0;
    });
    // The work captures this flag by reference, so the test can change its answer between rounds.
    bool keepArmed = true;
    ASSERT_TRUE(WatchFdCall(fds[0], w, [&](uint32_t revents) {
        seen.push_back((revents & POLLIN) ? "readable" : "other");
        return keepArmed;
    }, POLLIN));
    // The post is queued before the pipe becomes readable, so the report has to come second.
    Post(w, kMsgA);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitForMessage(1000));
    // A single round is pumped on purpose. The byte stays unread and the watch stays armed, so
    // draining until the queue is empty could go on without end.
    PumpPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"posted", "readable"}));

    keepArmed = false;  // still readable: reported again at once, then paused
    ASSERT_TRUE(WaitForMessage(1000));
    PumpPending();
    // Now that the work has declined, the watch is paused and draining ends. The count of 3 shows
    // a single further report.
    DrainQueue();
    EXPECT_EQ(seen.size(), 3u);
    ResumeFdWatch(fds[0]);
    ASSERT_TRUE(WaitForMessage(1000));
    PumpPending();
    EXPECT_EQ(seen.size(), 4u);

    ResumeFdWatch(fds[0]);
    ASSERT_TRUE(WaitForMessage(1000));  // the report is queued ...
    UnwatchFd(fds[0]);                  // ... and dropped with the watch
    DrainQueue();
    EXPECT_EQ(seen.size(), 4u);
    close(fds[0]);
    close(fds[1]);
    DestroyMessageWindow(w);
}

TEST(MessageWindow, QuitEndsTheLoopWithItsCodeAndPumpLeavesItQueued) {
    // The test runs on a thread of its own, which keeps its quit requests away from the queue the
    // other tests use.
    std::thread t([] {
        int hits = 0;
        Hwnd w = CreateMessageWindow("q", [&](Hwnd, uint32_t, WParam, LParam) -> LResult {
            ++hits;
            return 0;
        });
        Post(w, kMsgA);
        PostQuitMessage(5);
        Post(w, kMsgA);
        EXPECT_EQ(PumpPending(), 2);  // posted messages first, then the quit is left
        EXPECT_TRUE(QuitRequested());
        Message m;
        // Peeking takes the quit message off the queue. If it stayed, the loop below would return
        // 5 instead of 3.
        EXPECT_TRUE(PeekOneMessage(&m));
        EXPECT_EQ(m.msg, WM_QUIT);
        EXPECT_EQ(m.wParam, 5u);
        PostQuitMessage(3);
        EXPECT_EQ(RunMessageLoop(), 3);
        // This is checked before the window goes, because destroying it sends the handler one more
        // message and would raise the count.
        EXPECT_EQ(hits, 2);
        DestroyMessageWindow(w);
    });
    t.join();
}

TEST(MessageWindow, HandlerExceptionsGoToTheHook) {
    std::vector<std::string> caught;
    SetExceptionHook([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            caught.push_back(ex.what());
        }
    });
    Hwnd w = CreateMessageWindow("boom", [](Hwnd, uint32_t, WParam, LParam) -> LResult {
        throw std::runtime_error("handler failed");
    });
    Post(w, kMsgA);
    // The exception must stop at the hook both for a posted message and for the direct send below,
    // so neither the pump nor the sender sees it.
    EXPECT_NO_THROW(DrainQueue());
    EXPECT_NO_THROW(Send(w, kMsgB));
    EXPECT_EQ(caught, (std::vector<std::string>{"handler failed", "handler failed"}));
    // The hook refers to the local caught, so it has to be removed before this test returns.
    SetExceptionHook(nullptr);
    DestroyMessageWindow(w);
}

TEST(MessageWindow, SubclassingChainsToThePreviousHandler) {
    std::vector<std::string> calls;
    Hwnd w = CreateMessageWindow("base", [&](Hwnd, uint32_t msg, WParam, LParam) -> LResult {
        calls.push_back("base " + std::to_string(msg - WM_USER));
        return 1;
    });
    // The old handler is known only when SubclassWindow returns, yet the new one must already
    // refer to it. The shared slot is captured first and filled afterwards, and the copy in the
    // handler keeps it alive.
    auto previous = std::make_shared<WindowProc>();
    *previous = SubclassWindow(w, [&, previous](Hwnd h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        if (msg == kMsgA) {
            calls.push_back("sub 1");
            return 2;
        }
        return (*previous)(h, msg, wp, lp);
    });
    EXPECT_EQ(Send(w, kMsgA), 2);
    EXPECT_EQ(Send(w, kMsgB), 1);
    // The subclass answers kMsgA itself, so the base never sees it, while kMsgB passes through and
    // is recorded with its offset of 2.
    EXPECT_EQ(calls, (std::vector<std::string>{"sub 1", "base 2"}));
    DestroyMessageWindow(w);
}

TEST(MessageWindow, DestroyDeliversDestroyAndDropsQueuedWork) {
    std::vector<uint32_t> seen;
    Hwnd w = CreateMessageWindow("gone", [&](Hwnd, uint32_t msg, WParam, LParam) -> LResult {
        seen.push_back(msg);
        return 0;
    });
    Post(w, kMsgA);
    SetTimer(w, 1, 1);
    DestroyMessageWindow(w);
    DrainQueue();
    // Neither the post nor the timer set before the destruction may reach the handler; the destroy
    // message is all it gets.
    EXPECT_EQ(seen, std::vector<uint32_t>{WM_DESTROY});
    // A deadline of -1 means no timer is left on this thread.
    EXPECT_EQ(NextTimerDeadline(), -1);
}

TEST(Event, AutoAndManualReset) {
    ManualClock clock;
    Event autoEvent(Event::Reset::Auto, true);
    // The event starts out set, and a wait that succeeds uses that up, so it is no longer set
    // afterwards.
    EXPECT_TRUE(autoEvent.Wait(0));
    EXPECT_FALSE(autoEvent.IsSet());

    Event manual(Event::Reset::Manual);
    // Nothing advances the clock here, so the 5000 ms cannot run out and only Set can release the
    // waiter, whichever of the two comes first.
    std::thread waiter([&] { EXPECT_TRUE(manual.Wait(5000)); });
    manual.Set();
    waiter.join();
    // A manual event stays set after releasing a waiter, until ResetEvent clears it.
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.IsSet());
    manual.ResetEvent();

    // The result starts as true, so the false expected at the end can only come from a wait that
    // timed out.
    std::atomic<bool> result{true}, done{false};
    std::thread timesOut([&] {
        result = manual.Wait(100);
        done = true;
    });
    for (int i = 0; i < 5000 && !done; ++i) {
        // Ten steps of 10 ms reach the 100 ms limit once the wait has begun; the loop goes on
        // because that thread may start late.
        clock.Advance(10);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    timesOut.join();
    EXPECT_FALSE(result);
}

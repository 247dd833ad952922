#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/clock.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "tests/ports/com_port_fixture.h"
#include "tests/support/files.h"

namespace {

using test_support::ReadFile;

TEST(ComPort, DataTriggerFiresEventAcrossReads) {
    FakePort f;
    f.Open();
    ASSERT_TRUE(f.port.Open());
    uint32_t handle = f.port.AddDataTrigger("CONNECT", false);
    uint32_t fired = 0;
    f.port.OnTriggerData = [&](TZidiCustomComPort*, uint32_t h) { fired = h; };
    f.line->Receive("CON");
    f.line->Receive("NECT");
    EXPECT_TRUE(PumpUntil([&] { return fired != 0; }));
    EXPECT_EQ(fired, handle);
    f.port.SetOpen(false);
    EXPECT_FALSE(f.port.Open());
    EXPECT_EQ(f.port.Dispatcher(), nullptr);
}

// Bytes read by a procedure handler alone do not wait for the port's thread;
// an avail event assigned later, while open, is reached again.
TEST(ComPort, DataAvailableSentToTheWindowOnlyWhileAnEventWouldRun) {
    FakePort f;
    f.Open();
    TZidiBaseDispatcher* d = f.port.Dispatcher();
    std::atomic<int> procCalls{0};
    std::vector<uint8_t> buf(kInputRingSize);
    d->RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t w, intptr_t) {
        if (msg != kMsgTriggerAvail) return;
        d->GetBlock(buf.data(), static_cast<uint32_t>(w));
        ++procCalls;
    });
    // This thread serves nothing meanwhile: a send to the trigger window would
    // hold the second delivery for the handler time-out (3 s).
    auto waitWithoutPumping = [&](int calls) {
        for (int i = 0; i < 2000 && procCalls < calls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return procCalls >= calls;
    };
    f.line->Receive("a");
    ASSERT_TRUE(waitWithoutPumping(1));
    f.line->Receive("b");
    EXPECT_TRUE(waitWithoutPumping(2));

    struct Case {
        bool availEvent;
        bool triggerEvent;
    };
    for (Case c : {Case{true, false}, Case{false, true}}) {
        uint32_t availCount = 0, triggerMsg = 0;
        f.port.OnTriggerAvail = nullptr;
        f.port.OnTrigger = nullptr;
        if (c.availEvent) f.port.OnTriggerAvail = [&](TZidiCustomComPort*, uint32_t n) { availCount = n; };
        if (c.triggerEvent) f.port.OnTrigger = [&](TZidiCustomComPort*, uint32_t m, uint32_t, uint16_t) { triggerMsg = m; };
        f.line->Receive("xyz");
        EXPECT_TRUE(PumpUntil([&] { return availCount == 3 || triggerMsg == kMsgTriggerAvail; }))
            << c.availEvent << c.triggerEvent;
    }
    f.port.SetOpen(false);
}

TEST(ComPort, ModemStatusAndLineErrorTriggersAndBreaks) {
    FakePort f;
    f.Open();
    uint32_t dcd = f.port.AddStatusTrigger(kStatusModem);
    uint32_t lineErr = f.port.AddStatusTrigger(kStatusLineError);
    f.port.SetStatusTrigger(dcd, kMsDCD, true);
    f.port.SetStatusTrigger(lineErr, 0x0F, true);
    int modemEvents = 0;
    std::vector<std::pair<int, bool>> errors;
    f.port.OnTriggerModemStatus = [&](TZidiCustomComPort* cp) {
        ++modemEvents;
        cp->SetStatusTrigger(dcd, kMsDCD, true);
    };
    f.port.OnTriggerLineError = [&](TZidiCustomComPort* cp, int e, bool brk) {
        errors.push_back({e, brk});
        cp->SetStatusTrigger(lineErr, 0x0F, true);
    };
    f.line->SetDCD(false);
    ASSERT_TRUE(PumpUntil([&] { return modemEvents == 1; }));
    EXPECT_FALSE(f.port.GetDCD());
    f.line->SetDCD(true);
    ASSERT_TRUE(PumpUntil([&] { return modemEvents == 2; }));
    EXPECT_TRUE(f.port.GetDCD());

    f.line->RaiseLineError(kLineErrParity);
    ASSERT_TRUE(PumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], std::make_pair(3, false));
    f.line->ReceiveBreak();
    ASSERT_TRUE(PumpUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(errors[1], std::make_pair(9, true));

    f.port.SendBreak(0, false);
    EXPECT_FALSE(f.line->InBreak());
    auto esc = f.line->Escapes();
    EXPECT_NE(std::find(esc.begin(), esc.end(), kEscSetBreak), esc.end());
}

// The clock stands still, so the dispatch thread's periodic wake-up never
// comes: a trigger armed from outside a delivery is checked at once, and one
// re-armed by its own handler waits for the next wake-up (it cannot keep the
// passes running while its condition holds).
TEST(ComPort, StatusTriggerArmedOutsideADeliveryIsCheckedAtOnce) {
    platform::ManualClock clock;
    FakePort f;
    f.Open();
    uint32_t room = f.port.AddStatusTrigger(kStatusOutFree);
    int fired = 0;
    f.port.OnTriggerOutbuffFree = [&](TZidiCustomComPort* cp) {
        ++fired;
        cp->SetStatusTrigger(room, 1, true);
    };
    f.port.SetStatusTrigger(room, 1, true);
    ASSERT_TRUE(PumpUntil([&] { return fired == 1; }));
    for (int i = 0; i < 50; ++i) {
        platform::PumpPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(fired, 1);
}

TEST(ComPort, DtrChangesOnlyWhileOpen) {
    FakePort f;
    f.port.SetDTR(false);
    EXPECT_TRUE(f.port.DTR());
    f.Open();
    EXPECT_TRUE(f.line->DTR());
    f.port.SetDTR(false);
    EXPECT_FALSE(f.port.DTR());
    EXPECT_FALSE(f.line->DTR());
}

TEST(ComPort, FlowDefaults) {
    struct Case {
        THWFlowOptionSet hw;
        TSWFlowOptions sw;
        int inSize, full, resume;
        int wantFull, wantResume;
    };
    const Case cases[] = {
        {hwfUseRTS, swfNone, 4096, 0, 0, 3686, 410},
        {hwfUseDTR | hwfRequireDSR, swfNone, 1000, 0, 0, 900, 100},
        {hwfUseRTS, swfNone, 4096, 5000, 4000, 3686, 410},  // out of range: defaults
        {hwfUseRTS, swfNone, 4096, 2000, 100, 2000, 100},   // in range: kept
        {0, swfBoth, 4096, 0, 0, 3072, 1024},
        {0, swfReceive, 10, 0, 0, 8, 2},  // 7.5 and 2.5 round to even
        {0, swfNone, 4096, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TZidiCustomComPort port;
        port.SetInSize(c.inSize);
        port.SetBufferFull(c.full);
        port.SetBufferResume(c.resume);
        if (c.hw) port.SetHWFlowOptions(c.hw);
        if (c.sw != swfNone) port.SetSWFlowOptions(c.sw);
        EXPECT_EQ(port.BufferFull(), c.wantFull) << c.inSize << " " << c.hw << " " << c.sw;
        EXPECT_EQ(port.BufferResume(), c.wantResume) << c.inSize << " " << c.hw << " " << c.sw;
    }
}

TEST(ComPort, RtsFlowTurnsRs485Off) {
    TZidiCustomComPort port;
    port.SetRS485Mode(true);
    port.SetHWFlowOptions(hwfUseRTS);
    EXPECT_FALSE(port.RS485Mode());
    port.SetRS485Mode(true);
    EXPECT_EQ(port.HWFlowOptions() & hwfUseRTS, 0u);
}

// From each state, each request: the state after, and whether the trace file
// was written.
TEST(ComPort, TracingTransitions) {
    std::string path = std::string(::testing::TempDir()) + "/transitions.trc";
    struct Case {
        TTraceLogState from, to, after;
        bool written;
    };
    const Case cases[] = {
        {tlOff, tlOn, tlOn, false},      {tlOff, tlDump, tlOff, false},   {tlOff, tlPause, tlOff, false},
        {tlOff, tlClear, tlOff, false},  {tlOn, tlOff, tlOff, false},     {tlOn, tlDump, tlOff, true},
        {tlOn, tlAppend, tlOff, true},   {tlOn, tlPause, tlPause, false}, {tlOn, tlClear, tlOn, false},
        {tlPause, tlOn, tlOn, false},    {tlPause, tlDump, tlOff, true},  {tlPause, tlOff, tlOff, false},
        {tlPause, tlClear, tlPause, false},
    };
    for (const auto& c : cases) {
        std::remove(path.c_str());
        FakePort f;
        f.port.SetTraceName(path);
        f.Open();
        if (c.from != tlOff) f.port.SetTracing(tlOn);
        f.port.PutString("x");
        if (c.from == tlPause) f.port.SetTracing(tlPause);
        f.port.SetTracing(c.to);
        EXPECT_EQ(f.port.Tracing(), c.after) << c.from << "->" << c.to;
        EXPECT_EQ(!ReadFile(path).empty(), c.written) << c.from << "->" << c.to;
    }
}

TEST(ComPort, TracingWhileClosedStoresOnlyOnOrOff) {
    TZidiCustomComPort port;
    for (auto [set, want] : {std::pair{tlOn, tlOn}, {tlDump, tlOff}, {tlPause, tlOff}, {tlOn, tlOn}, {tlAppend, tlOff}}) {
        port.SetTracing(set);
        EXPECT_EQ(port.Tracing(), want);
        port.SetLogging(set);
        EXPECT_EQ(port.Logging(), want);
    }
}

TEST(ComPort, CloseWritesTraceAndLog) {
    std::string dir = ::testing::TempDir();
    FakePort f;
    f.port.SetTraceName(dir + "/close.trc");
    f.port.SetLogName(dir + "/close.log");
    f.port.SetTracing(tlOn);
    f.port.SetLogging(tlOn);
    f.Open();
    f.port.PutString("hi\r\n");
    f.port.SetOpen(false);
    EXPECT_EQ(ReadFile(dir + "/close.trc"), "Transmit: hi[0D][0A]\r\n");
    EXPECT_NE(ReadFile(dir + "/close.log").find("WriteCom"), std::string::npos);
    EXPECT_EQ(f.port.Tracing(), tlOff);
}

TEST(ComPort, TriggersRestoredAcrossReopenAndComNumberChange) {
    FakePort f;
    f.Open();
    uint32_t ok = f.port.AddDataTrigger("OK", false);
    uint32_t timer = f.port.AddTimerTrigger();
    f.port.SetOpen(false);
    f.Open();
    f.port.SetTracing(tlOn);
    uint32_t fired = 0;
    bool offered = false;
    f.port.OnTriggerData = [&](TZidiCustomComPort*, uint32_t h) { fired = h; };
    f.port.OnTriggerAvail = [&](TZidiCustomComPort*, uint32_t) { offered = true; };
    f.line->Receive("OK");
    // The data-available event that follows the match is over before the
    // number changes: a close during it leaves the old dispatcher to be freed
    // later, and that one would close the fake line the new dispatcher shares.
    ASSERT_TRUE(PumpUntil([&] { return fired == ok && offered && !f.port.Dispatcher()->Delivering(); }));
    // New handles never repeat a restored one.
    uint32_t fresh = f.port.AddDataTrigger("NO", false);
    EXPECT_NE(fresh, ok);
    EXPECT_NE(fresh, timer);

    f.port.SetComNumber(2);
    EXPECT_TRUE(f.port.Open());
    EXPECT_EQ(f.line->DeviceName(), "\\\\.\\COM2");
    EXPECT_EQ(f.port.Tracing(), tlOn);
    fired = 0;
    f.line->Receive("NO");
    ASSERT_TRUE(PumpUntil([&] { return fired == fresh; }));
}

TEST(ComPort, UsersToldLastFirst) {
    // Outlives the port: its close at destruction still tells the users.
    std::vector<std::string> told;
    FakePort f;
    int keyA = 0, keyB = 0;
    f.port.RegisterUserCallback(&keyA, [&](TZidiCustomComPort*, bool o) { told.push_back(std::string("A") + (o ? "+" : "-")); });
    platform::Hwnd window = platform::CreateMessageWindow("user", [&](platform::Hwnd, uint32_t m, platform::WParam, platform::LParam) {
        if (m == kMsgPortOpened) told.push_back("W+");
        if (m == kMsgPortClosing) told.push_back("W-");
        return platform::LResult{0};
    });
    f.port.RegisterUserWindow(window);
    f.port.RegisterUserCallback(&keyB, [&](TZidiCustomComPort*, bool o) { told.push_back(std::string("B") + (o ? "+" : "-")); });
    f.Open();
    f.port.SetOpen(false);
    EXPECT_EQ(told, (std::vector<std::string>{"B+", "W+", "A+", "B-", "W-", "A-"}));
    told.clear();
    f.port.DeregisterUserCallback(&keyB);
    f.port.DeregisterUserWindow(window);
    f.Open();
    EXPECT_EQ(told, (std::vector<std::string>{"A+"}));
    platform::DestroyMessageWindow(window);
}

TEST(ComPort, WaitForString) {
    struct Case {
        const char* wanted;
        const char* input;
        bool ignoreCase;
        bool found;
        const char* left;  // unread after the wait
    };
    const Case cases[] = {
        {"ab", "aab", false, true, ""},
        {"aab", "aaab", false, true, ""},
        {"abab", "abaabab!", false, true, "!"},
        {"ok", "xxOKyy", true, true, "yy"},
        {"ok", "xxOKyy", false, false, ""},
        {"", "", false, true, ""},
    };
    for (const auto& c : cases) {
        platform::ManualClock clock;
        FakePort f;
        f.Open();
        // The data-available event for these bytes is over before the wait
        // starts: a wait that does not yield cannot serve it.
        bool offered = c.input[0] == '\0';
        f.port.OnTriggerAvail = [&](TZidiCustomComPort*, uint32_t) { offered = true; };
        f.line->Receive(c.input);
        ASSERT_TRUE(PumpUntil([&] {
            return offered && !f.port.Dispatcher()->Delivering() &&
                   f.port.InBuffUsed() == std::string(c.input).size();
        }));
        std::string seen;
        f.port.OnWaitChar = [&](TZidiCustomComPort*, char ch) {
            seen += ch;
            if (seen.size() == std::string(c.input).size()) clock.Advance(1000);
        };
        EXPECT_EQ(f.port.WaitForString(c.wanted, 5, false, c.ignoreCase), c.found) << c.wanted << "/" << c.input;
        std::string left;
        while (f.port.CharReady()) left += f.port.GetChar();
        EXPECT_EQ(left, c.left) << c.wanted << "/" << c.input;
    }
}

// A wait that starts while a data-available event for this thread is still
// queued lets the event have its bytes first and then takes each byte once.
TEST(ComPort, WaitForStringStartedDuringDataEventTakesEachByteOnce) {
    // On a thread of its own: a main thread that has seen a quit message
    // (other tests post one) would end a yielding wait at once.
    std::thread([] {
        FakePort f;
        f.Open();
        std::string offered;
        f.port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t n) {
            for (uint32_t i = 1; i <= n; ++i) offered += cp->PeekChar(i);
            cp->GetChar();  // the event takes the first byte only
        };
        std::string seen;
        f.port.OnWaitChar = [&](TZidiCustomComPort*, char ch) { seen += ch; };
        f.line->Receive("-xxOKyy");
        // The event is being sent to this thread, which has not served it yet.
        for (int i = 0; i < 5000 && !f.port.Dispatcher()->Delivering(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(f.port.Dispatcher()->Delivering());
        EXPECT_TRUE(f.port.WaitForString("ok", 100, true, true));
        EXPECT_EQ(offered, "-xxOKyy");
        EXPECT_EQ(seen, "xxOK");
        std::string left;
        while (f.port.CharReady()) left += f.port.GetChar();
        EXPECT_EQ(left, "yy");
    }).join();
}

TEST(ComPort, WaitForStringEndedByCloseReturnsFalse) {
    FakePort f;
    f.Open();
    platform::Hwnd closer = platform::CreateMessageWindow("closer", [&](platform::Hwnd, uint32_t m, platform::WParam, platform::LParam) {
        if (m == platform::WM_USER) f.port.SetOpen(false);
        return platform::LResult{0};
    });
    platform::Post(closer, platform::WM_USER);
    EXPECT_FALSE(f.port.WaitForString("never", 1000, true, false));
    EXPECT_FALSE(f.port.Open());
    EXPECT_TRUE(PumpUntil([&] { return !f.port.DeferredClosePending(); }));
    platform::DestroyMessageWindow(closer);
}

TEST(ComPort, WaitForStringEndedByQuitReturnsFalse) {
    // On a thread of its own: a thread that has seen the quit message stays
    // quitting, and the tests after this one share the main thread.
    std::thread([] {
        FakePort f;
        f.Open();
        platform::PostQuitMessage(0);
        EXPECT_FALSE(f.port.WaitForString("never", 1000, true, false));
    }).join();
}

TEST(ComPort, CloseInsideHandlerFreesDispatcherLaterAndRestoresTriggers) {
    FakePort f;
    f.Open();
    uint32_t handle = f.port.AddDataTrigger("BYE", false);
    bool returned = false;
    f.port.OnTriggerData = [&](TZidiCustomComPort* cp, uint32_t) {
        cp->SetOpen(false);
        returned = true;
    };
    f.line->Receive("BYE");
    ASSERT_TRUE(PumpUntil([&] { return returned && !f.port.DeferredClosePending(); }));
    EXPECT_FALSE(f.port.Open());
    uint32_t fired = 0;
    f.port.OnTriggerData = [&](TZidiCustomComPort*, uint32_t h) { fired = h; };
    f.Open();
    f.line->Receive("BYE");
    EXPECT_TRUE(PumpUntil([&] { return fired == handle; }));
}

// A port with no trigger window (its handlers all run on the dispatch thread)
// closed by its own thread while a procedure handler runs: the close waits for
// that delivery, and no deferred-close message can come, so the port itself
// must free the dispatcher once its threads end (its destructor used to wait
// for that message for ever).
TEST(ComPort, CloseDuringAProcedureHandlerOfAPortWithoutATriggerWindow) {
    struct WindowlessPort : TZidiCustomComPort {
        void SetTriggerWindow(bool) override {}
    };
    auto line = std::make_shared<FakeLine>();
    auto port = std::make_unique<WindowlessPort>();
    port->SetComNumber(1);
    port->DispatcherFactory = [line](TZidiCustomComPort& p) { return std::make_unique<TZidiWin32Dispatcher>(&p, line); };
    port->SetOpen(true);
    std::atomic<bool> inside{false}, closed{false};
    port->Dispatcher()->RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t, intptr_t) {
        if (msg != kMsgTriggerAvail || inside.exchange(true)) return;
        for (int i = 0; i < 5000 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    line->Receive("x");
    for (int i = 0; i < 5000 && !inside; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inside);
    port->SetOpen(false);
    EXPECT_TRUE(port->DeferredClosePending());
    closed = true;
    const auto start = std::chrono::steady_clock::now();
    auto destroyed = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ComPort, OpenErrorsLeaveNoDispatcher) {
    struct Case {
        int64_t openResult;
        int code;
    };
    for (auto c : {Case{-5, ecAlreadyOpen}, Case{-2, ecBadId}, Case{-3, ecBadId}}) {
        FakePort f;
        f.line->SetOpenResult(c.openResult);
        try {
            f.Open();
            ADD_FAILURE() << "opened";
        } catch (const EZIDIException& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        EXPECT_FALSE(f.port.Open());
        EXPECT_EQ(f.port.Dispatcher(), nullptr);
    }
}

TEST(ComPort, NoPortNumberAsksTheChooser) {
    FakePort f;
    f.port.SetComNumber(0);
    TZidiCustomComPort::SetPortChooser([] { return 0; });
    EXPECT_THROW(f.Open(), ENoPortSelected);
    EXPECT_EQ(f.port.Dispatcher(), nullptr);
    TZidiCustomComPort::SetPortChooser([] { return 7; });
    f.Open();
    EXPECT_EQ(f.port.ComNumber(), 7);
    TZidiCustomComPort::SetPortChooser(nullptr);
}

TEST(ComPort, ClosedPortOperations) {
    TZidiCustomComPort port;
    port.SetAutoOpen(false);
    EXPECT_THROW(port.GetChar(), ECommNotOpen);
    EXPECT_EQ(port.InBuffUsed(), 0u);
    EXPECT_EQ(port.OutBuffFree(), 4096u);
    EXPECT_FALSE(port.GetDCD());
    EXPECT_EQ(port.GetLineError(), 0);
    port.RemoveTrigger(8);  // nothing while closed
    EXPECT_THROW(port.AddDataTrigger("OK", false), ECommNotOpen);
}

TEST(ComPort, BadArgumentsRaise) {
    FakePort f;
    f.Open();
    EXPECT_THROW(f.port.AddDataTrigger(std::string(22, 'x'), false), ETriggerTooLong);
    EXPECT_THROW(f.port.AddStatusTrigger(6), EBadArgument);
    EXPECT_THROW(f.port.RemoveTrigger(5), EBadTriggerHandle);
}

}  // namespace

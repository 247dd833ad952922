// The redial engine headless: a modem component on the fake line with the
// simulator at its far end, the dispatcher's threads running on the manual
// clock, which the test moves while it pumps the port's and modem's messages.
// The clock moves only once the port's threads have caught up with it, so a
// slow or busy machine sees the same order of events as a fast one.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ports/core/exceptions.h"
#include "ports/modem/modem_dialer.h"
#include "tests/ports/modem_sim_port.h"

namespace {

class DialerRig {
public:
    explicit DialerRig(const std::vector<const char*>& attempts = {"connect:28800"}) {
        std::vector<hayes::Scenario> scenarios;
        for (const char* text : attempts) {
            hayes::Scenario s;
            EXPECT_TRUE(hayes::ParseScenario(text, s)) << text;
            scenarios.push_back(s);
        }
        p.WithSim([&](hayes::HayesModem& s) {
            s.SetScenario("5551234", scenarios);
            s.FromDte("ATE0\r");
            simOwnBytes = s.DteBytes().size();  // given here, not sent on the line
        });
        p.Open();
        p.port.FlushInBuffer();
        fence = p.port.AddTimerTrigger();
        fenceToken = p.port.BorrowTriggerTimer([this](TZidiCustomComPort*, uint32_t handle) {
            if (handle == fence) fenceCame = true;
        });
        modem.SetComPort(&p.port);
        modem.SetStarted(true);
        std::thread::id self = std::this_thread::get_id();
        // The engine's waits: moved on by the test's thread, sat out on others.
        modem.Engine()->Delay = [this, self](int64_t ticks, bool) {
            int64_t end = platform::NowMs() + ticks * kTickMs;
            const bool other = std::this_thread::get_id() != self;
            if (other) sittingOutUntil = end;
            while (platform::NowMs() < end) {
                if (!other) Advance();
                else std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (other) sittingOutUntil = -1;
        };
        dialer.Modem = &modem;
        dialer.PhoneNumber = "5551234";
        dialer.RetrySecs = 2;
        dialer.CycleWait = [this](int64_t ticks) {
            int64_t end = platform::NowMs() + ticks * kTickMs;
            while (platform::NowMs() < end) Advance(false);
        };
        Record();
    }
    ~DialerRig() { p.port.ReturnTriggerTimer(fenceToken); }

    // Moves the clock on by 5 ms. With `pump`, first waits for the port's
    // threads to catch up, and serves the messages that the step brings.
    void Advance(bool pump = true) {
        if (pump) CatchUp();
        clock.Advance(5);
        p.WithSim([](hayes::HayesModem& s) { s.Poll(); });
        if (pump) Pump();
        else std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Waits (at most ~2 s of real time) until every byte written reached the
    // simulator, every answer was read off the line, and the dispatcher then
    // made a pass that sent back the fence timer: everything due at this time
    // has been delivered. Inside a delivery the dispatcher waits for this
    // thread, and a thread sitting out a delay waits for the clock until its
    // end: the clock moves on at once then.
    void CatchUp() {
        if (pumping > 0) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        auto clockAwaited = [this] { return platform::NowMs() < sittingOutUntil; };
        auto wait = [&](const std::function<bool()>& done) {
            while (!done() && !clockAwaited() && std::chrono::steady_clock::now() < end) {
                Pump();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        };
        wait([this] { return p.port.OutBuffUsed() == 0 && SimHasAllSent() && !LineHoldsInput(); });
        fenceCame = false;
        p.port.SetTimerTrigger(fence, -1, true);  // due at once
        // The dispatcher sleeps until the clock moves or the line has news:
        // an event without error bits wakes it for a pass now.
        p.line->RaiseLineError(0);
        wait([this] { return fenceCame; });
    }
    void Pump() {
        ++pumping;
        platform::PumpPending();
        --pumping;
    }
    bool SimHasAllSent() {
        size_t got = 0;
        p.WithSim([&](hayes::HayesModem& s) { got = s.DteBytes().size(); });
        return got - simOwnBytes == p.line->Written().size();
    }
    bool LineHoldsInput() {
        DeviceStatus status;
        p.line->GetComError(status);  // the simulator raises no line errors to lose
        return status.InQueue > 0;
    }
    // Runs until the dialer's run is over (or ~200 virtual seconds).
    void RunToEnd() {
        for (int i = 0; i < 40000 && dialer.Dialing(); ++i) Advance();
        for (int i = 0; i < 20; ++i) Advance();
    }
    void RunMs(int64_t ms) {
        int64_t end = platform::NowMs() + ms;
        while (platform::NowMs() < end) Advance();
    }
    void Record() {
        auto note = [this](const char* n) { return [this, n](TZidiCustomModemDialer*) { Add(n); }; };
        auto value = [this](const char* n) {
            return [this, n](TZidiCustomModemDialer*, int32_t v) { Add(std::string(n) + ":" + std::to_string(v)); };
        };
        dialer.OnWaitStarted = note("10");
        dialer.OnWaitSecond = value("11");
        dialer.OnWaitDone = note("12");
        dialer.OnCycled = note("13");
        dialer.OnDialIssued = note("14");
        dialer.OnModemConnect = note("15");
        dialer.OnDialCount = value("16");
        dialer.OnLineSpeed = value("17");
        dialer.OnBusy = note("18");
        dialer.OnVoice = note("19");
        dialer.OnError = note("20");
        dialer.OnNoCarrier = note("21");
        dialer.OnNoDialtone = note("22");
        dialer.OnDialTimedOut = note("23");
        dialer.OnConnected = note("24");
        dialer.OnAttemptsUsedUp = note("25");
    }
    void Add(const std::string& s) { slots += (slots.empty() ? "" : " ") + s; }

    platform::ManualClock clock;
    SimPort p;
    size_t simOwnBytes = 0;
    uint32_t fence = 0;
    uint32_t fenceToken = 0;
    bool fenceCame = false;
    int pumping = 0;
    std::atomic<int64_t> sittingOutUntil{-1};  // the end of another thread's delay
    TZidiModem modem;
    TZidiCustomModemDialer dialer;
    std::string slots;
};

} // namespace

TEST(ModemDialer, OptionsAndOutcomes) {
    struct Case {
        const char* name;
        std::vector<const char*> attempts;
        int maxTries;
        int retrySecs;
        TDialerOptions options;
        int dialTimeout;
        const char* slots;
        int status;
    };
    const TDialerOptions standard = mdAbortOnNoDialtone | mdAbortOnError;
    const Case cases[] = {
        {"busy twice, then connected", {"busy", "busy", "connect:28800"}, 10, 2, standard, 60,
         "14 18 10 11:1 12 14 18 10 11:1 12 14 15 17:28800 24", dsConnected},
        {"one try, busy", {"busy"}, 1, 2, standard, 60, "14 18 25", dsFailed},
        {"abort on busy", {"busy"}, 10, 2, mdAbortOnBusy, 60, "14 18", dsFailed},
        {"abort on voice", {"voice"}, 10, 2, mdAbortOnVoice, 60, "14 19", dsFailed},
        {"voice retried", {"voice", "connect:9600"}, 10, 1, standard, 60, "14 19 10 12 14 15 17:9600 24", dsConnected},
        {"no dial tone", {"nodialtone"}, 10, 2, standard, 60, "14 22", dsFailed},
        {"error", {"error"}, 10, 2, standard, 60, "14 20", dsFailed},
        {"no carrier retried", {"nocarrier"}, 2, 1, standard, 60, "14 21 10 12 14 21 25", dsFailed},
        {"abort on no carrier", {"nocarrier"}, 3, 1, mdAbortOnNoCarrier, 60, "14 21", dsFailed},
        {"retry wait of 0 ends", {"nocarrier", "connect:1200"}, 3, 0, standard, 60, "14 21 10 12 14 15 17:1200 24",
         dsConnected},
        {"retry wait below 0 ends", {"nocarrier", "connect:1200"}, 3, -4, standard, 60,
         "14 21 10 12 14 15 17:1200 24", dsConnected},
        {"dial timed out", {"silence"}, 1, 1, standard, 2, "14 16:1 23 25", dsFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialerRig rig(c.attempts);
        rig.dialer.MaxDialTries = c.maxTries;
        rig.dialer.RetrySecs = c.retrySecs;
        rig.dialer.Options = c.options;
        rig.modem.SetDialTimeout(c.dialTimeout);
        rig.dialer.Dial();
        rig.RunToEnd();
        EXPECT_EQ(rig.slots, c.slots);
        EXPECT_EQ(rig.dialer.Status(), c.status);
        EXPECT_FALSE(rig.dialer.Dialing());
    }
}

TEST(ModemDialer, CycleInTheWaitAndInTheDial) {
    // In the wait: the redial comes 4 ticks later.
    DialerRig wait({"busy", "connect:2400"});
    wait.dialer.RetrySecs = 30;
    wait.dialer.Dial();
    wait.RunMs(1500);
    ASSERT_TRUE(wait.dialer.Waiting()) << wait.slots;
    wait.dialer.Cycle();
    EXPECT_FALSE(wait.dialer.Waiting());
    wait.RunToEnd();
    EXPECT_EQ(wait.slots, "14 18 10 12 14 15 17:2400 24");

    // In the dial: cancel, a new attempt; cycling may reach MaxDialTries + 1 dials.
    DialerRig dial({"silence"});
    dial.dialer.MaxDialTries = 1;
    dial.dialer.Dial();
    dial.RunMs(500);
    dial.dialer.Cycle();
    EXPECT_EQ(dial.dialer.Attempt(), 1);
    dial.RunMs(500);
    dial.dialer.Cycle();
    dial.RunToEnd();
    EXPECT_EQ(dial.slots, "14 13 14 25");
    EXPECT_EQ(dial.dialer.Status(), dsFailed);
    std::string sent;
    dial.p.WithSim([&](hayes::HayesModem& s) { sent = s.LogText(); });
    size_t dials = 0;
    for (size_t at = 0; (at = sent.find("cmd ATDT5551234", at)) != std::string::npos; ++at) ++dials;
    EXPECT_EQ(dials, 2u);
}

TEST(ModemDialer, CycleWithNothingToCycleChangesNothing) {
    DialerRig rig({"silence"});
    rig.dialer.Dial();
    rig.dialer.Cycle();  // the start timer is still running
    EXPECT_EQ(rig.dialer.Attempt(), 0);
    EXPECT_EQ(rig.slots, "");
    rig.RunMs(500);
    EXPECT_EQ(rig.slots, "14");
    rig.dialer.Cycle();  // the guard was cleared: this one runs
    EXPECT_EQ(rig.slots, "14 13");
    rig.dialer.Abort();
}

TEST(ModemDialer, RefusalsAndHooksPutBack) {
    DialerRig rig;
    rig.dialer.PhoneNumber = "";
    EXPECT_THROW(rig.dialer.Dial(), EBadArgument);
    EXPECT_FALSE(rig.dialer.Dialing());
    EXPECT_THROW(rig.dialer.Cycle(), ENotDialing);
    EXPECT_THROW(rig.dialer.Abort(), ENotDialing);
    EXPECT_THROW(rig.dialer.ExtendAttempt(5), ENotDialing);
    TZidiCustomModemDialer none;
    none.PhoneNumber = "1";
    EXPECT_THROW(none.Dial(), EModemNotAssigned);

    int busy = 0;
    rig.modem.OnModemBusy = [&](TZidiCustomModem*) { ++busy; };
    rig.dialer.PhoneNumber = "5551234";
    rig.dialer.Dial();
    EXPECT_THROW(rig.dialer.Dial(), EAlreadyDialing);
    rig.RunMs(100);
    rig.dialer.ExtendAttempt(5);  // not yet dialing at the modem: ignored
    rig.dialer.Abort();
    EXPECT_EQ(rig.dialer.Status(), dsFailed);
    ASSERT_TRUE(rig.modem.OnModemBusy);
    rig.modem.OnModemBusy(&rig.modem);
    EXPECT_EQ(busy, 1) << "the modem's own handler is back";
    EXPECT_FALSE(rig.modem.OnDialCount);
    rig.RunMs(500);
    EXPECT_EQ(rig.slots, "") << "the start timer went with the abort";
}

TEST(ModemDialer, ADialerOrModemThatGoesMidRunLeavesNothingBehind) {
    DialerRig rig({"silence"});
    {
        TZidiCustomModemDialer shortLived;
        shortLived.Modem = &rig.modem;
        shortLived.PhoneNumber = "5551234";
        shortLived.Dial();
        rig.RunMs(300);
    }
    EXPECT_FALSE(rig.modem.OnModemIsConnected);
    EXPECT_FALSE(rig.modem.OnDestroying);

    DialerRig gone({"silence"});
    auto modem = std::make_unique<TZidiModem>();
    modem->SetComPort(&gone.p.port);
    gone.dialer.Modem = modem.get();
    gone.dialer.Dial();
    modem.reset();
    EXPECT_EQ(gone.dialer.Modem, nullptr);
    EXPECT_EQ(gone.dialer.Status(), dsFailed);
    gone.RunMs(500);
    EXPECT_EQ(gone.slots, "");
}

TEST(ComPortBorrowing, BorrowersLeavingOutOfOrderKeepEachOther) {
    DialerRig rig;
    std::string order;
    uint32_t timer = 0;  // the rig's own timer comes too: only this one counts
    rig.p.port.OnTriggerTimer = [&](TZidiCustomComPort*, uint32_t h) { order += h == timer ? "own " : ""; };
    uint32_t a = rig.p.port.BorrowTriggerTimer([&](TZidiCustomComPort*, uint32_t h) { order += h == timer ? "a " : ""; });
    uint32_t b = rig.p.port.BorrowTriggerTimer([&](TZidiCustomComPort*, uint32_t h) { order += h == timer ? "b " : ""; });
    timer = rig.p.port.AddTimerTrigger();
    rig.p.port.SetTimerTrigger(timer, 1, true);
    rig.RunMs(200);
    EXPECT_EQ(order, "b a own ");
    rig.p.port.ReturnTriggerTimer(a);
    order.clear();
    rig.p.port.SetTimerTrigger(timer, 1, true);
    rig.RunMs(200);
    EXPECT_EQ(order, "b own ");
    rig.p.port.ReturnTriggerTimer(b);
}

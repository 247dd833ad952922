// The status-light controller on the fake line: the lines followed, the
// flashing lights and their off timers, monitoring across close and reopen,
// the borrowed events shared with the port's own handlers.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "ports/core/dispatcher.h"
#include "ports/core/exceptions.h"
#include "ports/lights/status_lights.h"
#include "tests/ports/com_port_fixture.h"
#include "tests/ports/modem_sim_port.h"

namespace {

struct LightsRig {
    platform::ManualClock clock;
    FakePort f;
    TStatusLamp cts, dsr, dcd, ring, txd, rxd, error, brk;
    TZidiSLController sl;

    LightsRig() {
        // The fake line starts with CTS, DSR and DCD on; these tests start dark.
        f.line->SetCTS(false);
        f.line->SetDSR(false);
        f.line->SetDCD(false);
        sl.SetComPort(&f.port);
        sl.SetLights({&cts, &dsr, &dcd, &ring, &txd, &rxd, &error, &brk});
    }
    void Monitor() {
        f.Open();
        sl.SetMonitoring(true);
    }
    // Moves the clock on by whole ticks in small steps, letting the
    // dispatcher's threads and this thread's queue keep up.
    void Ticks(int n) {
        for (int ms = 0; ms < n * kTickMs; ms += 5) {
            clock.Advance(5);
            for (int i = 0; i < 3; ++i) {
                platform::PumpPending();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
    }
};

} // namespace

TEST(StatusLights, LineLightsFollowTheLines) {
    LightsRig r;
    r.f.line->SetCTS(true);
    r.Monitor();
    EXPECT_TRUE(r.sl.Monitoring());
    EXPECT_TRUE(r.cts.Lit());  // shown from the line's state at the start
    EXPECT_FALSE(r.dsr.Lit());

    r.f.line->SetDSR(true);
    ASSERT_TRUE(PumpUntil([&] { return r.dsr.Lit(); }));
    r.f.line->SetDCD(true);
    ASSERT_TRUE(PumpUntil([&] { return r.dcd.Lit(); }));
    r.f.line->SetCTS(false);
    ASSERT_TRUE(PumpUntil([&] { return !r.cts.Lit(); }));
    r.f.line->SetDCD(false);
    ASSERT_TRUE(PumpUntil([&] { return !r.dcd.Lit(); }));
    EXPECT_TRUE(r.dsr.Lit());
    EXPECT_FALSE(r.ring.Lit());
}

// Each flashing light lights on its event, stays for its off time, goes out
// and lights again on the next event (its trigger was re-armed).
TEST(StatusLights, FlashingLightsGoOutAfterTheirTimeAndRearm) {
    struct Case {
        const char* name;
        std::function<void(FakeLine&)> cause;
        TStatusLamp LightsRig::*lamp;
        int offTicks;
    };
    const Case cases[] = {
        {"ring trailing edge", [](FakeLine& l) { l.SetRing(true); l.SetRing(false); }, &LightsRig::ring, 8},
        {"parity error", [](FakeLine& l) { l.RaiseLineError(kLineErrParity); }, &LightsRig::error, 36},
        {"framing error", [](FakeLine& l) { l.RaiseLineError(kLineErrFraming); }, &LightsRig::error, 36},
        {"break", [](FakeLine& l) { l.ReceiveBreak(); }, &LightsRig::brk, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LightsRig r;
        r.Monitor();
        TStatusLamp& lamp = r.*c.lamp;
        for (int round = 0; round < 2; ++round) {
            c.cause(*r.f.line);
            ASSERT_TRUE(PumpUntil([&] { return lamp.Lit(); })) << "round " << round;
            r.Ticks(c.offTicks - 2);
            EXPECT_TRUE(lamp.Lit()) << "round " << round;
            r.Ticks(3);
            ASSERT_TRUE(PumpUntil([&] { return !lamp.Lit(); })) << "round " << round;
        }
        // A ring, an error and a break light only their own light.
        for (TStatusLamp* other : {&r.ring, &r.error, &r.brk}) {
            if (other != &lamp) {
                EXPECT_FALSE(other->Lit());
            }
        }
    }
}

TEST(StatusLights, ReceiveLightStaysLitWhileInputWaits) {
    LightsRig r;
    r.Monitor();
    r.f.line->Receive("hello");
    ASSERT_TRUE(PumpUntil([&] { return r.rxd.Lit(); }));
    r.Ticks(10);
    EXPECT_TRUE(r.rxd.Lit());  // nobody has read the bytes yet
    r.f.port.FlushInBuffer();
    r.Ticks(3);
    ASSERT_TRUE(PumpUntil([&] { return !r.rxd.Lit(); }));
    r.f.line->Receive("again");
    ASSERT_TRUE(PumpUntil([&] { return r.rxd.Lit(); }));
}

// A lit receive light needs no reports of arriving data: the port stops
// handing them to this thread until the light goes out, then wants them again.
TEST(StatusLights, ReceiveReportsAreWantedOnlyWhileTheLightIsOut) {
    LightsRig r;
    EXPECT_FALSE(r.f.port.TriggerAvailWanted());
    r.Monitor();
    EXPECT_TRUE(r.f.port.TriggerAvailWanted());
    r.f.line->Receive("hello");
    ASSERT_TRUE(PumpUntil([&] { return r.rxd.Lit(); }));
    EXPECT_FALSE(r.f.port.TriggerAvailWanted());
    r.f.port.FlushInBuffer();
    r.Ticks(3);
    ASSERT_TRUE(PumpUntil([&] { return !r.rxd.Lit(); }));
    EXPECT_TRUE(r.f.port.TriggerAvailWanted());
    r.sl.SetMonitoring(false);
    EXPECT_FALSE(r.f.port.TriggerAvailWanted());
}

TEST(StatusLights, TransmitLightFollowsOutputSent) {
    LightsRig r;
    r.Monitor();
    r.f.port.PutString("ATZ\r");
    ASSERT_TRUE(PumpUntil([&] { return r.txd.Lit(); }));
    r.Ticks(3);
    ASSERT_TRUE(PumpUntil([&] { return !r.txd.Lit(); }));
    r.f.port.PutString("AT\r");
    ASSERT_TRUE(PumpUntil([&] { return r.txd.Lit(); }));
    EXPECT_EQ(r.f.line->Written(), "ATZ\rAT\r");
}

TEST(StatusLights, MonitoringWaitsForTheOpenAndFollowsCloseAndReopen) {
    LightsRig r;
    r.f.line->SetCTS(true);
    r.sl.SetMonitoring(true);  // closed: only remembered
    EXPECT_FALSE(r.sl.Monitoring());
    EXPECT_FALSE(r.cts.Lit());

    r.f.Open();
    EXPECT_TRUE(r.sl.Monitoring());
    EXPECT_TRUE(r.cts.Lit());

    r.f.port.SetOpen(false);
    EXPECT_FALSE(r.sl.Monitoring());
    EXPECT_FALSE(r.cts.Lit());  // every light out with the port

    r.f.Open();
    EXPECT_TRUE(r.sl.Monitoring());
    r.f.line->SetDSR(true);
    ASSERT_TRUE(PumpUntil([&] { return r.dsr.Lit(); }));

    // Stopped while closed: the next open does not start it.
    r.f.port.SetOpen(false);
    r.sl.SetMonitoring(false);
    r.f.Open();
    EXPECT_FALSE(r.sl.Monitoring());
}

TEST(StatusLights, NoPortIsRefused) {
    TZidiSLController sl;
    EXPECT_EQ(sl.ComPort(), nullptr);
    EXPECT_THROW(sl.SetMonitoring(true), EPortNotAssigned);
    EXPECT_NO_THROW(sl.SetMonitoring(false));
}

TEST(StatusLights, FindsTheOwnersPort) {
    TZidiBaseComponent form;
    TZidiCustomComPort port(&form);
    TZidiSLController sl(&form);
    EXPECT_EQ(sl.ComPort(), &port);
}

TEST(StatusLights, ARemovedLightIsDroppedAndTheOthersWork) {
    LightsRig r;
    auto gone = std::make_unique<TStatusLamp>();
    TLightSet set = r.sl.Lights();
    set.RXDLight = gone.get();
    r.sl.SetLights(set);
    r.Monitor();
    gone.reset();
    EXPECT_EQ(r.sl.Lights().RXDLight, nullptr);
    r.f.line->Receive("data");
    r.f.line->SetCTS(true);
    ASSERT_TRUE(PumpUntil([&] { return r.cts.Lit(); }));
}

// The port's own handlers and another borrower still get every event, and a
// borrower that leaves before the controller stops keeps the controller's hook.
TEST(StatusLights, SavedHandlersStillRun) {
    LightsRig r;
    r.f.Open();
    uint32_t userTimer = r.f.port.AddTimerTrigger();
    uint32_t userStatus = r.f.port.AddStatusTrigger(kStatusModem);
    int avail = 0, status = 0, timer = 0, borrowed = 0;
    r.f.port.OnTriggerAvail = [&](TZidiCustomComPort*, uint32_t) { ++avail; };
    r.f.port.OnTriggerStatus = [&](TZidiCustomComPort*, uint32_t h) { status += h == userStatus; };
    r.f.port.OnTriggerTimer = [&](TZidiCustomComPort*, uint32_t h) { timer += h == userTimer; };
    uint32_t other = r.f.port.BorrowTriggerTimer([&](TZidiCustomComPort*, uint32_t h) { borrowed += h == userTimer; });
    r.sl.SetMonitoring(true);
    r.f.port.ReturnTriggerTimer(other);

    r.f.port.SetStatusTrigger(userStatus, kMsDSR, true);
    r.f.port.SetTimerTrigger(userTimer, 2, true);
    r.f.line->SetDSR(true);
    r.f.line->Receive("x");
    ASSERT_TRUE(PumpUntil([&] { return r.dsr.Lit() && r.rxd.Lit() && status == 1 && avail > 0; }));
    r.Ticks(4);
    ASSERT_TRUE(PumpUntil([&] { return timer == 1; }));
    EXPECT_EQ(borrowed, 0);  // returned before the timer fired

    r.sl.SetMonitoring(false);
    EXPECT_FALSE(r.dsr.Lit());
    r.f.port.SetTimerTrigger(userTimer, 1, true);
    r.Ticks(3);
    ASSERT_TRUE(PumpUntil([&] { return timer == 2; }));
}

// With the modem simulator at the far end: carrier on CONNECT, and off after
// the hang-up by DTR.
TEST(StatusLights, CarrierFollowsTheModem) {
    SimPort p;
    TStatusLamp dcd;
    TZidiSLController sl;
    sl.SetComPort(&p.port);
    TLightSet set;
    set.DCDLight = &dcd;
    sl.SetLights(set);
    p.WithSim([](hayes::HayesModem& s) {
        hayes::Scenario connect;
        ASSERT_TRUE(hayes::ParseScenario("connect:28800", connect));
        s.SetScenario("5551234", {connect});
    });
    p.line->SetDCD(false);  // no carrier until CONNECT
    p.Open();
    sl.SetMonitoring(true);
    EXPECT_FALSE(dcd.Lit());
    p.port.PutString("ATDT5551234\r");
    ASSERT_TRUE(p.RunUntil([&] { return dcd.Lit(); }));
    p.port.SetDTR(false);
    ASSERT_TRUE(p.RunUntil([&] { return !dcd.Lit(); }));
}

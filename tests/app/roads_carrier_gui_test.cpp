// The carrier of a modem session, offscreen: the window dials (or answers)
// through the modem simulator behind an in-memory line, and the far end's
// hang-up drops the simulator's DCD, which drives the window's carrier events.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QTimer>

#include "kit/about_dialog.h"
#include "platform/clock.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "roads_fixture.h"
#include "tests/peers/hayes_modem.h"
#include "tests/ports/sim_on_line.h"

namespace {

// Runs the main window against a modem simulator in the same process and checks what a lost
// carrier does to a dialled and to an answering session. SetUp joins the simulator to a shared
// in-memory line, so the window's bytes reach it and its signal changes return as DCD and RI. A 5
// ms timer polls both the simulator and a second modem that plays the caller, so their timed steps
// advance while the Qt event loop is served. Once SetUp is done, the tests reach both modems
// through WithSim, which holds simLock. StartOnSimulator has to come before Dial, because it
// decides which line the COM port opens on.
class CarrierRoadTest : public RoadsFixture {
protected:
    void SetUp() override {
        RoadsFixture::SetUp();
        // The line's writer thread hands the simulator our bytes; the test's
        // timer polls it: both under the lock.
        PutSimOnLine(*line, sim, simLock);
        sim.OnLines = [this](uint8_t l) {
            line->SetDCD(l & hayes::kLineDCD);
            line->SetRing(l & hayes::kLineRI);
        };
        // The RI pulse is shorter than the ring period, so the signal falls before the next ring:
        // 100 ms up, then 200 ms down.
        sim.RingPeriodMs = 300;
        sim.RiPulseMs = 100;
        hayes::Scenario connect;
        connect.Speed = 28800;
        sim.SetScenario("5551234", {connect});
        // A caller on the simulator's switchboard, for the answering line.
        sim.AttachSwitchboard(&board, "100");
        // The window's modem is number 100 on this switchboard, so the caller's ATD100 rings it.
        // The caller has no terminal: its output is dropped and ATE0 turns its echo off.
        caller.AttachSwitchboard(&board, "555");
        caller.ToDte = [](std::string_view) {};
        caller.FromDte("ATE0\r");
        QObject::connect(&poller, &QTimer::timeout, [this] {
            WithSim([this](hayes::HayesModem& s) {
                s.Poll();
                caller.Poll();
            });
        });
        poller.start(5);
        Put(Path("gone.wav"), Tone(330));
        Put(Path("hello.wav"), Tone(550));
    }
    void TearDown() override {
        // Polling stops before the windows go. The far end is cleared last: members are destroyed
        // in reverse order, so sim dies before line, which must not call into it any more.
        poller.stop();
        RoadsFixture::TearDown();
        line->SetFarEnd({});
    }

    // Runs f with the lock held. The mutex is not recursive, so f must not call WithSim,
    // WithSimState or SimLogHas.
    template <class F>
    void WithSim(F f) {
        std::lock_guard lock(simLock);
        f(sim);
    }
    // The window, its COM 1 on the simulator's line, its connect and disconnect sounds set.
    TMainform& StartOnSimulator() {
        TMainform& w = Start();
        // The factory ignores which port asks: whatever COM number the session names, its
        // dispatcher gets the shared line.
        w.Comport.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiWin32Dispatcher>(&p, line);
        };
        w.Settings.OnDisConnectWav = Path("gone.wav");
        w.Settings.OnConnectWav = Path("hello.wav");
        return w;
    }
    static PhoneRecord ModemSession(const std::string& name, const std::string& phone, bool answer) {
        PhoneRecord r = Session(name);
        r["Contype"] = "0";
        r["Port"] = "1";
        r["Device"] = "Direct to COM1";
        r["Init"] = "ATZ";
        r["Phone"] = phone;
        r["AA"] = answer ? "1" : "0";
        return r;
    }
    hayes::HayesModem::Mode WithSimState() {
        hayes::HayesModem::Mode mode;
        WithSim([&](hayes::HayesModem& s) { mode = s.State(); });
        return mode;
    }
    // Moves from past the match on success and leaves it alone on failure, so chained calls check
    // order: asking twice for "result RING" needs two rings in the log.
    bool SimLogHas(const std::string& text, size_t& from) {
        std::string log;
        WithSim([&](hayes::HayesModem& s) { log = s.LogText(); });
        const size_t at = log.find(text, from);
        if (at == std::string::npos) return false;
        from = at + text.size();
        return true;
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    std::mutex simLock;
    hayes::Switchboard board;
    hayes::HayesModem sim{[] { return platform::NowMs(); }};
    hayes::HayesModem caller{[] { return platform::NowMs(); }};
    QTimer poller;
};

TEST_F(CarrierRoadTest, TheFarEndHangingUpEndsADialledSessionOrClosesTheProgram) {
    PhoneRecord r = ModemSession("Modem BBS", "5551234", false);
    Add(r);
    for (const bool exitOnDisconnect : {false, true}) {
        SCOPED_TRACE(exitOnDisconnect);
        TMainform& w = StartOnSimulator();
        w.Settings.Exitondis = exitOnDisconnect;
        bool closed = false;
        // The handler writes to this round's local flag, so the window has to be freed before the
        // round ends.
        QObject::connect(&w, &TMainform::Closed, [&] { closed = true; });
        Dial(w, r);
        ASSERT_TRUE(ServeUntil([&] { return w.Connection.Online; })) << Screen() << FirstBox();
        EXPECT_EQ(Panel(1), "Connected at 28800 Bps");
        EXPECT_FALSE(Stored("Modem BBS")["Last"].empty());
        EXPECT_TRUE(w.Timer1->isActive());
        size_t from = 0;
        EXPECT_TRUE(SimLogHas("cmd ATZ", from) && SimLogHas("cmd ATDT5551234", from));

        WithSim([](hayes::HayesModem& s) { s.RemoteHangUp(); });
        if (exitOnDisconnect) {
            EXPECT_TRUE(ServeUntil([&] { return closed; }));
            // The line is still open: the close asks first ("ConfirmH").
            EXPECT_EQ(boxes, std::vector<std::string>{"You are online! Are you sure you want to exit?"});
            // Emptied so that the check after the branches catches only further boxes.
            boxes.clear();
            EXPECT_EQ(PlayedSound(), Tone(330));
        } else {
            ASSERT_TRUE(ServeUntil([&] { return Panel(0) == "Lost Carrier"; })) << Panel(0);
            EXPECT_FALSE(w.Connection.Online);
            EXPECT_FALSE(w.Timer1->isActive()) << "the online clock runs on after the carrier went";
            EXPECT_EQ(PlayedSound(), Tone(330));
            EXPECT_FALSE(closed);
        }
        EXPECT_TRUE(boxes.empty()) << FirstBox();
        FreeProgramForms(forms);
    }
}

TEST_F(CarrierRoadTest, AnAnsweringSessionWaitsForTheNextCallAfterTheCallerHangsUp) {
    TMainform& w = StartOnSimulator();
    Dial(w, ModemSession("Answer", "", true));
    ASSERT_EQ(w.Connection.Mode, cmAutoAnswer) << FirstBox();
    // The second call can be answered only if the session went back to waiting after the first
    // loss.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        size_t from = 0;
        // The log's end is taken under the same lock as the dial, so earlier calls do not count
        // and no ring of this call is missed. DTR is raised again because the previous round hung
        // up by dropping it.
        WithSim([&](hayes::HayesModem& s) {
            from = s.LogText().size();
            caller.SetDTR(true);
            caller.FromDte("ATD100\r");
        });
        ASSERT_TRUE(ServeUntil([&] { return WithSimState() == hayes::HayesModem::Mode::Online; })) << Screen();
        // Answered on the second ring.
        EXPECT_TRUE(SimLogHas("result RING", from) && SimLogHas("result RING", from) && SimLogHas("cmd ATA", from));
        // Online stays true between calls and cannot show the second connect by itself; the panel
        // leaving "Lost Carrier" does.
        ASSERT_TRUE(ServeUntil([&] { return w.Connection.Online && Panel(0) != "Lost Carrier"; }));
        // At once: the modem may still be reading the connect's speed and tags.

        // The caller hangs up (drops its DTR).
        WithSim([this](hayes::HayesModem&) { caller.SetDTR(false); });
        ASSERT_TRUE(ServeUntil([&] { return Panel(0) == "Lost Carrier"; })) << Panel(0);
        EXPECT_TRUE(w.Connection.Online) << "an answering line stops waiting";
        EXPECT_EQ(Panel(1), "Autoanswer Mode");
        EXPECT_EQ(PlayedSound(), Tone(330));
        EXPECT_EQ(w.Connection.Mode, cmAutoAnswer);
        EXPECT_TRUE(w.Comport.Open());
    }
    EXPECT_TRUE(boxes.empty()) << FirstBox();
}

}  // namespace

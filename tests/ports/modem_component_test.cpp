// The modem component: its event router, starting and stopping with the port,
// busy setters, and events delivered on the thread that owns the component.
#include <thread>

#include <gtest/gtest.h>

#include "platform/message_window.h"
#include "ports/core/dispatcher.h"
#include "ports/core/exceptions.h"
#include "ports/modem/modem.h"
#include "ports/serial/fake_line.h"
#include "ports/telnet/winsock_port.h"
#include "tests/ports/modem_sim_port.h"

namespace {

// Records which virtual operation ran and what OnModemEvent said.
struct RouterProbe : TZidiModem {
    // The handlers append to this one string, so it shows which of them ran and also in what
    // order.
    std::string fired;
    RouterProbe() {
        // Builds a handler that appends a fixed word. The handlers keep this probe's address, so a
        // probe must not be copied or moved.
        auto note = [this](const char* n) { return [this, n](TZidiCustomModem*) { fired += n; }; };
        OnModemOk = note("ok");
        OnModemConnect = note("connect");
        OnModemBusy = note("busy");
        OnModemVoice = note("voice");
        OnModemNoCarrier = note("nocarrier");
        OnModemNoDialTone = note("nodialtone");
        OnModemError = note("error");
        OnGotLineSpeed = [this](TZidiCustomModem*, int32_t s) { fired += "speed" + std::to_string(s); };
        OnGotErrCorrection = note("ec");
        OnGotDataCompression = note("dc");
        OnCmdTimedOut = note("cmdtimeout");
        OnDialTimedOut = note("dialtimeout");
        OnAnswerTimedOut = note("answertimeout");
        OnDialCount = [this](TZidiCustomModem*, uint16_t n) { fired += "dialcount" + std::to_string(n); };
        OnAnswerCount = [this](TZidiCustomModem*, uint16_t n) { fired += "answercount" + std::to_string(n); };
        OnModemIsConnected = note("connected");
        OnConnectFailed = note("failed");
        OnModemRing = note("ring");
        OnCommandProcessed = [this](TZidiCustomModem*, TModemStatus s, int32_t d) {
            fired += "processed" + std::to_string(int(s)) + "/" + std::to_string(d);
        };
        // The leading space divides the specific handler's text from the general one's, so the
        // table also proves that the specific handler runs first.
        OnModemEvent = [this](TZidiCustomModem*, TModemStatus s, int32_t d) {
            fired += " event" + std::to_string(int(s)) + "/" + std::to_string(d);
        };
    }
};

} // namespace

TEST(ModemComponent, RouterTable) {
    struct Case {
        uint32_t msg;
        uintptr_t w;
        intptr_t l;
        const char* fired;
    };
    // Counts travel in w and the line speed in l; both reach the general event as its data. For
    // kModemCommandProcessed, w is a result that is translated to a status: 1, 2 and 3 become 0, 6
    // and 10, the numbers of the ok, error and command timeout rows. Results 0 and 4 must fire
    // nothing at all.
    const Case cases[] = {
        {kModemOk, 0, 0, "ok event0/0"},
        {kModemConnect, 0, 0, "connect event1/0"},
        {kModemBusy, 0, 0, "busy event2/0"},
        {kModemVoice, 0, 0, "voice event3/0"},
        {kModemNoCarrier, 0, 0, "nocarrier event4/0"},
        {kModemNoDialtone, 0, 0, "nodialtone event5/0"},
        {kModemError, 0, 0, "error event6/0"},
        {kModemGotLineSpeed, 0, 28800, "speed28800 event7/28800"},
        {kModemGotErrCorrection, 0, 0, "ec event8/0"},
        {kModemGotDataCompression, 0, 0, "dc event9/0"},
        {kModemCmdTimedOut, 0, 0, "cmdtimeout event10/0"},
        {kModemDialTimedOut, 0, 0, "dialtimeout event11/0"},
        {kModemAnswerTimedOut, 0, 0, "answertimeout event12/0"},
        {kModemDialCount, 7, 0, "dialcount7 event13/7"},
        {kModemAnswerCount, 3, 0, "answercount3 event14/3"},
        {kModemRing, 0, 0, "ring event15/0"},
        {kModemIsConnected, 0, 0, "connected event16/0"},
        {kModemConnectFailed, 0, 0, "failed event17/0"},
        {kModemCommandProcessed, 1, 0, "processed0/0 event18/0"},
        {kModemCommandProcessed, 2, 0, "processed6/0 event18/6"},
        {kModemCommandProcessed, 3, 0, "processed10/0 event18/10"},
        {kModemCommandProcessed, 4, 0, ""},
        {kModemCommandProcessed, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // A new probe for the case, so text from an earlier one cannot mix in.
        RouterProbe probe;
        probe.RouteEvent(c.msg, c.w, c.l);
        EXPECT_EQ(probe.fired, c.fired) << std::hex << c.msg << " " << c.w;
    }
}

TEST(ModemComponent, StartsWithTheFirstOperationAndStopsWhenThePortCloses) {
    SimPort p;
    TZidiModem modem;
    // The errors come in order of what is lacking: first no port at all, then a port that is not
    // open.
    EXPECT_THROW(modem.SendCommand("AT^M"), EPortNotAssigned);
    modem.SetComPort(&p.port);
    EXPECT_THROW(modem.SendCommand("AT^M"), ECommNotOpen);
    p.Open();
    int processed = 0;
    modem.OnCommandProcessed = [&](TZidiCustomModem*, TModemStatus, int32_t) { ++processed; };
    modem.SendCommand("AT^M");
    EXPECT_TRUE(modem.Started());
    ASSERT_TRUE(p.RunUntil([&] { return processed == 1; }));
    // Closing the port stops the modem and drops its engine. The component stays usable: after
    // reopening, the next command starts it again.
    p.port.SetOpen(false);
    EXPECT_FALSE(modem.Started());
    EXPECT_EQ(modem.Engine(), nullptr);
    p.Open();
    modem.SendCommand("AT^M");
    EXPECT_TRUE(modem.Started());
    ASSERT_TRUE(p.RunUntil([&] { return processed == 2; }));

    // The modem is still running here, so turning automatic start off is not enough; it has to be
    // stopped too before a command can fail with EModemNotStarted.
    modem.SetAutoStart(false);
    modem.SetStarted(false);
    EXPECT_THROW(modem.SendCommand("AT^M"), EModemNotStarted);
}

TEST(ModemComponent, SettersWhileDialingRaiseBusyAndKeepTheOldValue) {
    SimPort p;
    p.WithSim([](hayes::HayesModem& s) {
        hayes::Scenario silent;
        // A number that gives no answer keeps the modem dialing for as long as the test needs it
        // to be busy.
        silent.Outcome = hayes::Scenario::Kind::Silence;
        s.SetScenario("1", {silent});
    });
    p.Open();
    TZidiModem modem;
    modem.SetComPort(&p.port);
    modem.Dial("1");
    // The refused value must not be stored either, which is why the getter is read after the
    // exception. The tag setter follows the same rule.
    EXPECT_THROW(modem.SetOkMsg("YES"), EModemBusy);
    EXPECT_EQ(modem.OkMsg(), "OK");
    TTagSet tags;
    tags.SetString1("LAPM");
    EXPECT_THROW(modem.SetErrorCorrectionTags(tags), EModemBusy);
    EXPECT_EQ(modem.ErrorCorrectionTags().String1(), "");
    // Timing goes to the engine at once; the countdown already running keeps its value.
    modem.SetDialTimeout(5);
    EXPECT_EQ(modem.Engine()->DialTimeout.load(), 5);
    // Cancelling ends the busy state at once: the setter that was refused above now succeeds and
    // reaches the engine's first response.
    modem.CancelDialAnswer();
    modem.SetOkMsg("YES");
    EXPECT_EQ(modem.OkMsg(), "YES");
    EXPECT_EQ(modem.Engine()->Responses[0].Text, "YES");
    // The dial is already cancelled, so a second cancel has nothing to end and throws.
    EXPECT_THROW(modem.CancelDialAnswer(), EModemNotDialing);
}

TEST(ModemComponent, AWinsockPortCannotCarryAModem) {
    TZidiWinsockPort socketPort;
    socketPort.SetDeviceLayer(dlWinsock);
    TZidiModem modem;
    // Assigning the port is accepted; the device layer is judged when the modem is started.
    modem.SetComPort(&socketPort);
    EXPECT_THROW(modem.SetStarted(true), ECannotUseWithWinSock);
}

TEST(ModemComponent, EventsComeOnTheOwnersThread) {
    SimPort p;
    p.WithSim([](hayes::HayesModem& s) {
        hayes::Scenario connect;
        ASSERT_TRUE(hayes::ParseScenario("connect:33600/LAPM/V42BIS", connect));
        s.SetScenario("77", {connect});
    });
    p.Open();
    TZidiModem modem;
    modem.SetComPort(&p.port);
    TTagSet ec, dc;
    // The tags are matched against the connect response. "42BIS" has to be found inside "V42BIS",
    // so a tag need not be a whole word. Without matching tags, statuses 8 and 9 would be absent
    // from the expected text.
    ec.SetString3("LAPM");
    dc.SetString1("42BIS");
    modem.SetErrorCorrectionTags(ec);
    modem.SetDataCompressionTags(dc);
    std::thread::id owner = std::this_thread::get_id();
    std::string seen;
    bool offThread = false;
    modem.OnModemEvent = [&](TZidiCustomModem*, TModemStatus s, int32_t d) {
        // Collected with |= so that a single event on a wrong thread is remembered even when later
        // ones come on the right one.
        offThread |= std::this_thread::get_id() != owner;
        seen += std::to_string(int(s)) + (s == TModemStatus::GotLineSpeed ? "=" + std::to_string(d) : "") + " ";
    };
    bool connected = false;
    modem.OnModemIsConnected = [&](TZidiCustomModem*) { connected = true; };
    modem.Dial("77");
    ASSERT_TRUE(p.RunUntil([&] { return connected; })) << seen;
    EXPECT_FALSE(offThread);
    // Connect, line speed, error correction, compression, then connected, by the numbers in the
    // router table. The connected event comes last, so its handler can end the wait without
    // cutting off the others.
    EXPECT_EQ(seen, "1 7=33600 8 9 16 ");
    EXPECT_EQ(modem.ConnectSpeed(), 33600);
}

// A port over a fake line whose dispatcher runs no threads: the test runs the
// passes, so whatever the port and the modem hand over arrives in a fixed order.
struct PassByHandPort {
    // Shared with the dispatcher, so the test can feed data and signals into the same line the
    // port reads.
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiCustomComPort port;
    PassByHandPort() {
        port.SetComNumber(1);
        // Set before the port is opened, since the dispatcher is obtained through it. It captures
        // this object's address, so the struct must stay where it was built.
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiBaseDispatcher>(&p, line);
        };
    }
    // Hands the events gathered since the last pass to the dispatcher in one call, and does
    // nothing when there are none. The port must be open, or there is no dispatcher to call.
    void RunPass() {
        if (uint32_t events = line->TakeEvents()) port.Dispatcher()->HandleComEvent(events);
    }
};

// The connect's speed came in before the carrier went: the owner must learn
// it in that order too, or a stale "connected at" follows the lost carrier.
TEST(ModemComponent, EventsReachTheOwnerInLineOrderWithThePortsTriggers) {
    PassByHandPort p;
    // The carrier is up before the port opens, so the later drop is the one change of this signal
    // during the test.
    p.line->SetDCD(true);
    p.port.SetOpen(true);
    TZidiModem modem;
    modem.SetComPort(&p.port);
    std::string seen;
    modem.OnModemConnect = [&](TZidiCustomModem*) { seen += "connect "; };
    modem.OnGotLineSpeed = [&](TZidiCustomModem*, int32_t speed) { seen += "speed" + std::to_string(speed) + " "; };
    const uint32_t carrier = p.port.AddStatusTrigger(kStatusModem);
    p.port.SetStatusTrigger(carrier, 0x80, true);
    // The handler reads the signal when it runs, not when the change happened, and so reports
    // "lost" for the drop.
    p.port.OnTriggerStatus = [&](TZidiCustomComPort* port, uint32_t) { seen += port->GetDCD() ? "carrier " : "lost "; };
    modem.Dial("1");

    p.line->Receive("\r\nCONNECT 28800\r\n");
    p.RunPass();
    p.line->SetDCD(false);
    p.RunPass();
    // Delivers what is still queued for this thread. Comparing after both passes shows whether the
    // modem's events and the port's trigger kept their order; had they overtaken each other,
    // "lost" would stand before the speed.
    platform::PumpPending();
    EXPECT_EQ(seen, "connect speed28800 lost ");
}

TEST(ModemComponent, APortDestroyedFirstLeavesNoLinkBehind) {
    auto p = std::make_unique<SimPort>();  // owned by nobody: only the free notification tells
    p->Open();
    TZidiModem modem;
    modem.SetComPort(&p->port);
    int processed = 0;
    modem.OnCommandProcessed = [&](TZidiCustomModem*, TModemStatus, int32_t) { ++processed; };
    // A finished command gives the modem a running engine on this port, so destroying the port has
    // something to take down.
    modem.SendCommand("AT^M");
    ASSERT_TRUE(p->RunUntil([&] { return processed == 1; }));
    ASSERT_TRUE(modem.Started());
    p.reset();
    EXPECT_EQ(modem.ComPort(), nullptr);
    EXPECT_FALSE(modem.Started());
    EXPECT_EQ(modem.Engine(), nullptr);
    // Same error as for a modem that never had a port, which shows that the link itself was
    // cleared and not just the engine.
    EXPECT_THROW(modem.SendCommand("AT^M"), EPortNotAssigned);
    // The modem's own end (after the port's) must not reach the port: ASan watches.
}

TEST(ModemComponent, APortInsertedIntoTheOwnerIsLinkedWhenNoneIs) {
    // Declared before the modem and the ports, so it is destroyed after them.
    TZidiBaseComponent owner;
    TZidiModem modem(&owner);
    EXPECT_EQ(modem.ComPort(), nullptr);
    auto first = std::make_unique<TZidiCustomComPort>(&owner);
    EXPECT_EQ(modem.ComPort(), first.get());
    TZidiCustomComPort second(&owner);  // one is linked already: it stays
    EXPECT_EQ(modem.ComPort(), first.get());
    // The link is cleared and does not move to the second port, although that one still belongs to
    // the owner: a port is picked up when it is inserted, not searched for later.
    first.reset();
    EXPECT_EQ(modem.ComPort(), nullptr);
    // A port linked by hand from another owner is dropped just the same.
    TZidiBaseComponent other;
    auto foreign = std::make_unique<TZidiCustomComPort>(&other);
    modem.SetComPort(foreign.get());
    foreign.reset();
    EXPECT_EQ(modem.ComPort(), nullptr);
}

// The telephony provider's call engine against the modem simulator's core, in
// virtual time: what it sends, what it reports, and what it leaves on the line
// for the port once a call is connected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tapi/modem_line_engine.h"
#include "tests/peers/hayes_modem.h"

using namespace platform;
using namespace platform::line_numbers;

namespace {

struct Ev {
    LineEvent::Kind What;
    uint32_t P1, P2;
    bool operator==(const Ev&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
    static const char* kKinds[] = {"CallState", "Reply", "Ringing", "CallerId"};
    return os << kKinds[int(e.What)] << "(" << std::hex << e.P1 << "," << e.P2 << ")";
}

Ev State(uint32_t s, uint32_t mode = 0) { return {LineEvent::Kind::CallState, s, mode}; }
Ev ReplyTo(uint32_t id, uint32_t result = 0) { return {LineEvent::Kind::Reply, id, result}; }
Ev Ring(uint32_t n) { return {LineEvent::Kind::Ringing, n, 0}; }
const Ev kCallerId{LineEvent::Kind::CallerId, 0, 0};

TapiLineConfig Config(HangUpMethod hangUp = HangUpMethod::Dtr) {
    TapiLineConfig c;
    c.Name = "Test modem";
    c.InitString = "ATZ";
    c.DialPrefix = "ATDT";
    c.CallerIdCommand = "AT+VCID=1";
    c.HangUp = hangUp;
    return c;
}

// The engine wired to the simulator: modem bytes wait in `line` until the
// engine takes them; what it leaves there is what the port would read.
class EngineRig {
public:
    explicit EngineRig(TapiLineConfig config = Config())
        : sim([this] { return now; }),
          engine(std::move(config),
                 {[this](std::string_view b) { sim.FromDte(b); },
                  [this](bool on) {
                      if (!modemLines) return false;
                      sim.SetDTR(on);
                      return true;
                  },
                  [this](const LineEvent& e) { events.push_back({e.What, e.Param1, e.Param2}); }},
                 [this] { return now; }) {
        sim.ToDte = [this](std::string_view b) { line += b; };
    }

    // Dials "5", lets the modem connect and takes the line as handed over:
    // false when the call did not connect.
    bool ConnectAndHandOver() {
        Scenario("5", "connect");
        if (!engine.MakeCall(1, "5")) return false;
        Run(1000);
        if (!engine.IsConnected()) return false;
        engine.HandedOver();
        return true;
    }

    void Run(int64_t ms) {
        for (int64_t end = now + ms; now < end;) {
            now += 5;
            sim.Poll();
            Feed();
            engine.Poll();
            Feed();
        }
    }
    void Feed() {
        while (!line.empty() && engine.WantsInput()) {
            char c = line.front();
            line.erase(0, 1);
            engine.FromModem(c);
        }
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& e : sim.Log()) {
            if (e.What == hayes::LogEntry::Kind::Command) out.push_back(e.Text);
        }
        return out;
    }
    void Scenario(const std::string& number, const std::string& text) {
        hayes::Scenario s;
        ASSERT_TRUE(hayes::ParseScenario(text, s)) << text;
        sim.SetScenario(number, {s});
    }

    int64_t now = 1000;
    bool modemLines = true;
    hayes::HayesModem sim;
    std::string line;
    std::vector<Ev> events;
    ModemLineEngine engine;
};

}  // namespace

TEST(ModemLineEngine, DialConnectsAndLeavesTheDataAfterConnectForThePort) {
    EngineRig rig;
    rig.Scenario("5551234", "connect:28800/ARQ");
    ASSERT_TRUE(rig.engine.MakeCall(7, "5551234"));
    rig.Run(1000);
    EXPECT_EQ(rig.events, (std::vector<Ev>{ReplyTo(7), State(kCallStateDialing), State(kCallStateProceeding),
                                           State(kCallStateConnected)}));
    EXPECT_EQ(rig.Commands(), (std::vector<std::string>{"ATZ", "ATDT5551234"}));
    EXPECT_TRUE(rig.engine.IsConnected());
    // Online bytes from the far end are not the engine's: it reads nothing now,
    // not even the line feed is left behind by the CONNECT line.
    rig.sim.FromFar("hello");
    rig.Run(50);
    EXPECT_EQ(rig.line, "hello");
    EXPECT_FALSE(rig.engine.WantsInput());
}

TEST(ModemLineEngine, NumericRepliesAndAnyCaseAreUnderstoodAndNoDataByteIsTaken) {
    struct Case {
        const char* init;
        hayes::ReplyStyle::Case letters;
    } cases[] = {{"ATV0", hayes::ReplyStyle::Case::Upper}, {"ATZ", hayes::ReplyStyle::Case::Lower},
                 {"ATZ", hayes::ReplyStyle::Case::Mixed}};
    for (const auto& c : cases) {
        TapiLineConfig config = Config();
        config.InitString = c.init;
        EngineRig rig(config);
        hayes::ReplyStyle style;
        style.LetterCase = c.letters;
        rig.sim.SetReplyStyle(style);
        rig.Scenario("9", "connect:2400");
        ASSERT_TRUE(rig.engine.MakeCall(1, "9"));
        for (int i = 0; i < 200 && !rig.engine.IsConnected(); ++i) rig.Run(5);
        ASSERT_TRUE(rig.engine.IsConnected()) << c.init;
        // At once: a numeric CONNECT ends with its CR alone, the next byte is the far end's.
        rig.sim.FromFar("\nX");
        rig.Run(200);
        EXPECT_EQ(rig.line, "\nX") << c.init;
    }
}

TEST(ModemLineEngine, DialOutcomesGiveTheirDisconnectModes) {
    struct Case {
        const char* scenario;
        uint32_t mode;
    } cases[] = {
        {"busy", kDisconnectBusy},         {"nodialtone", kDisconnectNoDialtone}, {"noanswer", kDisconnectNoAnswer},
        {"nocarrier", kDisconnectUnavail}, {"voice", kDisconnectUnavail},          {"error", kDisconnectUnavail},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.Scenario("77", c.scenario);
        ASSERT_TRUE(rig.engine.MakeCall(1, "77"));
        rig.Run(1000);
        ASSERT_FALSE(rig.events.empty());
        EXPECT_EQ(rig.events.back(), State(kCallStateDisconnected, c.mode)) << c.scenario;
        // The call is dropped: IDLE, then the reply; the line is ready for the next.
        ASSERT_TRUE(rig.engine.Drop(2));
        EXPECT_EQ(rig.events.back(), ReplyTo(2)) << c.scenario;
        EXPECT_FALSE(rig.engine.Drop(3)) << "an idle call has nothing to drop";
        rig.engine.Deallocate();
        EXPECT_TRUE(rig.engine.MakeCall(3, "77")) << c.scenario;
    }
}

TEST(ModemLineEngine, ModemThatNeverAnswersFailsTheRequestAndSilentDialTimesOut) {
    EngineRig dead;
    dead.sim.SetMuted(true);
    ASSERT_TRUE(dead.engine.MakeCall(4, "123"));
    dead.Run(ModemLineEngine::kCommandTimeoutMs + 100);
    EXPECT_EQ(dead.events, (std::vector<Ev>{ReplyTo(4, kErrOperationFailed), State(kCallStateIdle)}));

    EngineRig silent;
    silent.Scenario("123", "silence");
    ASSERT_TRUE(silent.engine.MakeCall(5, "123"));
    silent.Run(ModemLineEngine::kDialTimeoutMs + 500);
    EXPECT_EQ(silent.events.back(), State(kCallStateDisconnected, kDisconnectNoAnswer));
    EXPECT_EQ(silent.sim.State(), hayes::HayesModem::Mode::Command);  // the dial was cancelled
}

TEST(ModemLineEngine, NumbersThatWouldCarryAnotherCommandAreRefused) {
    EngineRig rig;
    for (std::string number : {std::string(), std::string("123\rATZ"), std::string("12\n3"), std::string(81, '1')})
        EXPECT_FALSE(rig.engine.MakeCall(1, number));
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.sim.Log().empty());
}

TEST(ModemLineEngine, DropHangsUpByDtrOrByEscapeWhereThereAreNoModemLines) {
    for (bool modemLines : {true, false}) {
        EngineRig rig(Config(HangUpMethod::Dtr));
        rig.modemLines = modemLines;
        ASSERT_TRUE(rig.ConnectAndHandOver());
        rig.events.clear();
        ASSERT_TRUE(rig.engine.Drop(9));
        EXPECT_FALSE(rig.engine.Drop(10)) << "a drop is under way";
        rig.Run(3000);
        EXPECT_EQ(rig.events, (std::vector<Ev>{State(kCallStateIdle), ReplyTo(9)})) << modemLines;
        EXPECT_EQ(rig.sim.State(), hayes::HayesModem::Mode::Command) << modemLines;
        if (!modemLines) {
            EXPECT_EQ(rig.Commands().back(), "ATH0");
            // Nothing was read after the hand-over: the modem's replies stay on the line.
            EXPECT_NE(rig.line.find("OK"), std::string::npos);
        }
    }
}

// A poll that comes late (a busy machine) finds the escape and the ATH0 both
// due: the escape goes out, and the ATH0 still waits a guard time after it.
TEST(ModemLineEngine, AnEscapeSentLateStillHasItsQuietGuardAfterIt) {
    EngineRig rig(Config(HangUpMethod::Dtr));
    rig.modemLines = false;
    ASSERT_TRUE(rig.ConnectAndHandOver());
    ASSERT_TRUE(rig.engine.Drop(9));
    rig.now += 3 * ModemLineEngine::kGuardMs;
    rig.engine.Poll();
    ASSERT_FALSE(rig.sim.DteBytes().empty());
    EXPECT_EQ(rig.sim.DteBytes().back().second, '+') << "the ATH0 waits its guard time";
    rig.Run(3000);
    EXPECT_EQ(rig.sim.State(), hayes::HayesModem::Mode::Command);
    EXPECT_EQ(rig.Commands().back(), "ATH0");
}

TEST(ModemLineEngine, CarrierLossDisconnectsAConnectedCall) {
    EngineRig rig;
    rig.Scenario("5", "connect");
    ASSERT_TRUE(rig.engine.MakeCall(1, "5"));
    rig.Run(1000);
    rig.engine.CarrierLost();
    EXPECT_EQ(rig.events.back(), State(kCallStateDisconnected, kDisconnectNormal));
}

TEST(ModemLineEngine, IncomingCallOffersRingsGivesCallerIdAndAnswers) {
    hayes::Switchboard board;  // outlives the modems on it
    EngineRig rig;
    rig.sim.RingPeriodMs = 500;
    // A second modem on the switchboard calls this one.
    std::string callerSide;
    hayes::HayesModem caller([&rig] { return rig.now; });
    caller.ToDte = [&callerSide](std::string_view b) { callerSide += b; };
    rig.sim.AttachSwitchboard(&board, "200");
    caller.AttachSwitchboard(&board, "5551234");
    hayes::Scenario ring;
    ASSERT_TRUE(hayes::ParseScenario("ring", ring));
    caller.SetScenario("200", {ring});

    rig.engine.Listen();
    rig.Run(500);
    EXPECT_EQ(rig.Commands(), (std::vector<std::string>{"ATZ", "AT+VCID=1", "ATS0=0"}));
    caller.FromDte("ATDT200\r");
    for (int i = 0; i < 140; ++i) {
        caller.Poll();
        rig.Run(5);
    }
    EXPECT_EQ(rig.events, (std::vector<Ev>{State(kCallStateOffering, kOfferingActive), Ring(1), kCallerId, Ring(2)}));
    EXPECT_EQ(rig.engine.CallerId().NumberKind, CallerIdText::Kind::Given);
    EXPECT_EQ(rig.engine.CallerId().Number, "5551234");
    ASSERT_TRUE(rig.engine.Accept(3));
    ASSERT_TRUE(rig.engine.Answer(4));
    EXPECT_EQ(rig.events.back(), ReplyTo(4));
    rig.events.clear();
    for (int i = 0; i < 200 && !rig.engine.IsConnected(); ++i) {
        caller.Poll();
        rig.Run(5);
    }
    EXPECT_EQ(rig.events, (std::vector<Ev>{State(kCallStateConnected)}));
    EXPECT_TRUE(rig.engine.Incoming());
    // What the caller sends now is the port's.
    callerSide.clear();
    caller.FromDte("from the caller");
    rig.Run(50);
    EXPECT_EQ(rig.line, "from the caller");
}

TEST(ModemLineEngine, CallerIdMarksAndACallerWhoGivesUp) {
    struct Case {
        const char* number;
        const char* name;
        CallerIdText::Kind numberKind, nameKind;
    } cases[] = {
        {"P", "P", CallerIdText::Kind::Blocked, CallerIdText::Kind::Blocked},
        {"O", "O", CallerIdText::Kind::OutOfArea, CallerIdText::Kind::OutOfArea},
        {"0123", "", CallerIdText::Kind::Given, CallerIdText::Kind::Given},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.sim.RingPeriodMs = 500;
        rig.engine.Listen();
        rig.Run(300);
        rig.sim.IncomingCall(c.number, c.name);
        rig.Run(300);
        EXPECT_EQ(rig.engine.CallerId().NumberKind, c.numberKind) << c.number;
        // The caller hangs up: no ring for 8 s ends the offered call.
        rig.sim.RemoteHangUp();
        rig.Run(ModemLineEngine::kRingGoneMs + 600);
        EXPECT_EQ(rig.events.back(), State(kCallStateDisconnected, kDisconnectNormal)) << c.number;
    }
}

TEST(ModemLineEngine, RingsOfARefusedCallDoNotOfferItAgain) {
    EngineRig rig;
    rig.sim.RingPeriodMs = 500;
    rig.engine.Listen();
    rig.Run(300);
    rig.sim.IncomingCall("1", "X");
    rig.Run(300);
    ASSERT_TRUE(rig.engine.Drop(2));
    rig.engine.Deallocate();
    rig.events.clear();
    rig.Run(2000);  // it still rings
    EXPECT_TRUE(rig.events.empty());
}

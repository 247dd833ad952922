// The modem simulator's own behaviour: results under each verbosity, quiet and
// X level, the escape guard's edges, DTR by &D, rings and the switchboard.
#include "tests/peers/hayes_modem.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace hayes;

namespace {

// Drives one modem on simulated time. The clock is the field now, which moves only in Run, so a
// test that waits 51 s costs no real waiting. The callbacks capture this, so a rig has to stay
// where it was built.
struct SimRig {
    int64_t now = 0;
    std::string out;
    uint8_t lines = 0;
    HayesModem modem{[this] { return now; }};
    SimRig() {
        modem.ToDte = [this](std::string_view b) { out.append(b); };
        modem.OnLines = [this](uint8_t l) { lines = l; };
    }
    // Sends a line and gives the modem time to answer; returns what it wrote.
    std::string Line(const std::string& text, int64_t runMs = 1000) {
        // Cleared before the bytes go in, because the modem can echo and answer inside FromDte.
        // With runMs 0 the result is just what it wrote during that call.
        out.clear();
        modem.FromDte(text);
        Run(runMs);
        return out;
    }
    void Run(int64_t ms) {
        int64_t end = now + ms;
        while (now < end) {
            // Steps of 5 ms, the last one cut short to land exactly on end. Run(999) makes 199
            // full steps and one of 4 ms, which tests at the edge of a time limit rely on.
            now = std::min(now + 5, end);
            modem.Poll();
        }
    }
    void Silence(int64_t ms) { Run(ms); }
};

} // namespace

TEST(HayesModem, ResultsByVerbosityQuietAndXLevel) {
    struct Case {
        const char* setup;
        const char* number;
        Scenario::Kind outcome;
        const char* expected;
    };
    using K = Scenario::Kind;
    // X2 and X3 are mirror images: X2 names a missing dial tone but reports busy as NO CARRIER, X3
    // does the opposite, and X4 names both. Each setup sends E0, so the expected text holds no
    // echo. An empty string means that nothing at all may be written.
    const Case cases[] = {
        {"ATE0X4\r", "1", K::Busy, "\r\nBUSY\r\n"},
        {"ATE0X4V0\r", "1", K::Busy, "7\r"},
        {"ATE0X2\r", "1", K::Busy, "\r\nNO CARRIER\r\n"},
        {"ATE0X3\r", "1", K::Busy, "\r\nBUSY\r\n"},
        {"ATE0X3\r", "1", K::NoDialtone, "\r\nNO CARRIER\r\n"},
        {"ATE0X2\r", "1", K::NoDialtone, "\r\nNO DIALTONE\r\n"},
        {"ATE0X4V0\r", "1", K::NoDialtone, "6\r"},
        {"ATE0X4\r", "1", K::NoAnswer, "\r\nNO ANSWER\r\n"},
        {"ATE0X4\r", "1", K::Voice, "\r\nVOICE\r\n"},
        {"ATE0X4\r", "1", K::Error, "\r\nERROR\r\n"},
        {"ATE0X4\r", "1", K::Silence, ""},
        {"ATE0X4Q1\r", "1", K::Busy, ""},
        {"ATE0X0\r", "1", K::Connect, "\r\nCONNECT\r\n"},
        {"ATE0X1\r", "1", K::Connect, "\r\nCONNECT 28800\r\n"},
        {"ATE0X1V0\r", "1", K::Connect, "1\r"},
    };
    for (const auto& c : cases) {
        SimRig rig;
        Scenario s;
        // Only the outcome is set, so the 28800 in the CONNECT rows comes from the scenario's
        // defaults.
        s.Outcome = c.outcome;
        rig.modem.SetScenario(c.number, {s});
        rig.Line(c.setup);
        EXPECT_EQ(rig.Line(std::string("ATDT") + c.number + "\r"), c.expected) << c.setup << " " << int(c.outcome);
    }
}

TEST(HayesModem, CommandLines) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // Echo is on in a new modem, so each expected text starts with the typed line and its \r,
    // followed by the result. A command that changes the reply format already applies to its own
    // result: ATQ1 gets none and ATV0 gets the digit 0.
    const Case cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at\r", "at\r\r\nOK\r\n"},
        {"aT\r", "aT\r"},  // not a command prefix: echoed, no result
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"ATQ1\r", "ATQ1\r"},
        {"ATV0\r", "ATV0\r0\r"},
        {"ATX9\r", "ATX9\r\r\nERROR\r\n"},
        {"ATJ\r", "ATJ\r\r\nERROR\r\n"},
        {"ATS7=30S7?\r", "ATS7=30S7?\r\r\n030\r\n\r\nOK\r\n"},
        {"ATS0=256\r", "ATS0=256\r\r\nERROR\r\n"},
        {"AT&C1&D2&F\r", "AT&C1&D2&F\r\r\nOK\r\n"},
        {"AT&Q\r", "AT&Q\r\r\nERROR\r\n"},
        {"AT+VCID=1+VCID?\r", "AT+VCID=1+VCID?\r\r\n+VCID: 1\r\n\r\nOK\r\n"},
        {"ATO\r", "ATO\r\r\nERROR\r\n"},  // not online
        {"ATE1X\bQ0\r", "ATE1X\bQ0\r\r\nOK\r\n"},  // backspace edits the line
        {"noise AT\r", "noise AT\r\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SimRig rig;
        EXPECT_EQ(rig.Line(c.in), c.expected) << c.in;
    }
    SimRig rig;
    rig.Line("ATE0\r");
    rig.Line("ATS9?\r");
    // A/ acts without a \r. The line it repeats is the S9 query, hence the register value as three
    // digits before OK.
    EXPECT_EQ(rig.Line("A/"), "\r\n000\r\n\r\nOK\r\n") << "A/ repeats the last line";
    rig.Line("ATZ\r");
    EXPECT_TRUE(rig.modem.Echo()) << "Z restores E1";
    EXPECT_EQ(rig.modem.XLevel(), 4);
}

TEST(HayesModem, ConnectForms) {
    struct Case {
        const char* scenario;
        const char* expected;
    };
    // The scenario word decides how the parts are laid out: one line, the protocol on a line after
    // CONNECT, or the protocol on a line before it. The connect-text row shows that the text after
    // the colon goes out as it stands, even 15 digits long.
    const Case cases[] = {
        {"connect:28800/ARQ/V42BIS", "\r\nCONNECT 28800/ARQ/V42BIS\r\n"},
        {"connect-lines:9600/LAPM", "\r\nCONNECT 9600\r\n\r\nLAPM\r\n"},
        {"connect-first:14400/ARQ", "\r\nARQ\r\n\r\nCONNECT 14400\r\n"},
        {"connect-text:123456789012345", "\r\nCONNECT 123456789012345\r\n"},
    };
    for (const auto& c : cases) {
        SimRig rig;
        Scenario s;
        ASSERT_TRUE(ParseScenario(c.scenario, s)) << c.scenario;
        rig.modem.SetScenario("5", {s});
        rig.Line("ATE0\r");
        EXPECT_EQ(rig.Line("ATD5\r"), c.expected) << c.scenario;
        EXPECT_EQ(rig.modem.Lines() & kLineDCD, kLineDCD);
    }
    Scenario s;
    // Three ways to be refused: a rate that is not a number, an option with no value, and an
    // unknown outcome word.
    EXPECT_FALSE(ParseScenario("connect:fast", s));
    EXPECT_FALSE(ParseScenario("busy,delay=", s));
    EXPECT_FALSE(ParseScenario("hello", s));
}

TEST(HayesModem, RepliesInOtherCaseChunksAndLateLineEnd) {
    SimRig rig;
    // The seven reply bytes go out in threes, 100 ms apart: "~\r\n" at once, "ok\r" after 100 ms
    // and "\n" after 200 ms. The echo is neither lowered nor split.
    rig.modem.SetReplyStyle({ReplyStyle::Case::Lower, "~", "", 3, 100});
    rig.Line("ATE0\r", 0);
    EXPECT_EQ(rig.out, "ATE0\r~\r\n");
    rig.Run(100);
    EXPECT_EQ(rig.out, "ATE0\r~\r\nok\r");
    rig.Run(100);
    EXPECT_EQ(rig.out, "ATE0\r~\r\nok\r\n");

    SimRig late;
    Scenario s;
    ASSERT_TRUE(ParseScenario("connect:2400,delay=0,lineend=3000", s));
    late.modem.SetScenario("7", {s});
    late.Line("ATE0\r");
    // The line end is held back for 3000 ms. After 2000 ms only the text is there, and 1100 ms
    // more passes the mark. Run does not clear the output, so the second check sees the whole
    // reply.
    EXPECT_EQ(late.Line("ATD7\r", 2000), "\r\nCONNECT 2400");
    late.Run(1100);
    EXPECT_EQ(late.out, "\r\nCONNECT 2400\r\n");
}

TEST(HayesModem, ScenariosChangePerAttemptAndAKeyAbortsADial) {
    SimRig rig;
    Scenario busy, connect;
    busy.Outcome = Scenario::Kind::Busy;
    // One scenario is used up per dial to this number, so the same command gets BUSY twice and
    // then a connection.
    rig.modem.SetScenario("42", {busy, busy, connect});
    rig.Line("ATE0\r");
    EXPECT_EQ(rig.Line("ATD42\r"), "\r\nBUSY\r\n");
    EXPECT_EQ(rig.Line("ATD42\r"), "\r\nBUSY\r\n");
    EXPECT_EQ(rig.Line("ATD42\r"), "\r\nCONNECT 28800\r\n");

    SimRig abort;
    Scenario silence;
    silence.Outcome = Scenario::Kind::Silence;
    abort.modem.SetScenario("9", {silence});
    abort.Line("ATE0\r");
    EXPECT_EQ(abort.Line("ATD9\r", 5000), "");
    // A single \r while the call is still pending ends it. It is answered with NO CARRIER and not
    // run as an empty command line.
    EXPECT_EQ(abort.Line("\r"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(abort.modem.State(), HayesModem::Mode::Command);
}

// Online with a switchboard peer so that data and the escape can be seen.
struct CallRig {
    int64_t now = 0;
    std::string outA, outB;  // outlive the modems, which may answer as they go
    // Declared before the modems that are given its address, so it is destroyed after them.
    Switchboard board;
    // Both modems read the same clock, and Run polls them in turn at each step, so neither gets
    // ahead of the other.
    HayesModem a{[this] { return now; }}, b{[this] { return now; }};
    CallRig() {
        a.ToDte = [this](std::string_view x) { outA.append(x); };
        b.ToDte = [this](std::string_view x) { outB.append(x); };
        a.AttachSwitchboard(&board, "100");
        b.AttachSwitchboard(&board, "200");
    }
    void Run(int64_t ms) {
        for (int64_t end = now + ms; now < end;) {
            now = std::min(now + 5, end);
            a.Poll();
            b.Poll();
        }
    }
    // Leaves both modems online with empty outputs. It does not reset them first, so settings a
    // test sent earlier, such as &D, stay in force. The 13000 ms are ample: the ring test below
    // sees the second ring and CONNECT within 6600 ms of dialling.
    void Connect() {
        a.FromDte("ATE0\r");
        b.FromDte("ATE0S0=2\r");
        Run(100);
        a.FromDte("ATD200\r");
        Run(13000);
        outA.clear();
        outB.clear();
    }
};

TEST(HayesModem, SwitchboardRingsAnswersOnRingTwoAndCarriesData) {
    CallRig rig;
    rig.a.FromDte("ATE0\r");
    rig.b.FromDte("ATE0S0=2\r");
    rig.Run(100);
    rig.outB.clear();
    rig.a.FromDte("ATD200\r");
    rig.Run(100);
    EXPECT_EQ(rig.outB, "\r\nRING\r\n");
    EXPECT_EQ(rig.b.Lines() & kLineRI, kLineRI);
    rig.Run(1000);
    EXPECT_EQ(rig.b.Lines() & kLineRI, 0) << "RI is a pulse";
    rig.Run(5500);
    EXPECT_EQ(rig.outB, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 28800\r\n");
    EXPECT_EQ(rig.b.State(), HayesModem::Mode::Online);
    EXPECT_EQ(rig.a.State(), HayesModem::Mode::Online);
    rig.outA.clear();
    // No Run between sending and checking: data crosses the switchboard inside FromDte. outB still
    // holds the rings and CONNECT, so only its last five characters are compared.
    rig.b.FromDte("hello");
    rig.a.FromDte("world");
    EXPECT_EQ(rig.outA, "hello");
    EXPECT_EQ(rig.outB.substr(rig.outB.size() - 5), "world");
}

TEST(HayesModem, EscapeGuardEdges) {
    struct Case {
        int64_t before, between, after;
        bool escapes;
    };
    // The times are in ms and the limit is 1000 on each side. Silence of exactly 1000 before the
    // pluses is enough and 999 is not, while a gap of 1000 between pluses is already too long.
    const Case cases[] = {
        {1000, 100, 1000, true},
        {999, 100, 1000, false},   // too little silence before
        {1000, 100, 900, false},   // a byte follows too soon (checked below)
        {1000, 1000, 1000, false}, // the pluses too far apart
        {1500, 0, 1500, true},
    };
    for (const auto& c : cases) {
        CallRig rig;
        rig.Connect();
        // This byte starts the silence that c.before measures. It is also the first one the far
        // end receives, which is why the pluses are looked for from index 1.
        rig.a.FromDte("x");
        rig.Run(c.before);
        for (int i = 0; i < 3; ++i) {
            rig.a.FromDte("+");
            if (i < 2) rig.Run(c.between);
        }
        rig.Run(c.after);
        // With 900 ms gone the guard is still running, so this byte has to cancel the escape. The
        // 1500 ms that follow show that it does not come late either.
        if (c.after < 1000) rig.a.FromDte("y");
        rig.Run(1500);
        EXPECT_EQ(rig.a.State() == HayesModem::Mode::OnlineCommand, c.escapes)
            << c.before << "/" << c.between << "/" << c.after;
        EXPECT_EQ(rig.outA.find("OK") != std::string::npos, c.escapes);
        EXPECT_EQ(rig.outB.substr(1, 3), "+++") << "the pluses pass as data either way";
    }
    CallRig rig;
    rig.Connect();
    rig.Run(1000);
    rig.a.FromDte("+++");
    rig.Run(1100);
    rig.a.FromDte("ATO\r");
    rig.Run(10);
    EXPECT_EQ(rig.a.State(), HayesModem::Mode::Online);
    // Back online, the second escape needs its own full second of silence before the pluses.
    rig.Run(1000);
    rig.a.FromDte("+++");
    rig.Run(1100);
    rig.outB.clear();
    rig.a.FromDte("ATH0\r");
    rig.Run(10);
    EXPECT_EQ(rig.a.State(), HayesModem::Mode::Command);
    EXPECT_EQ(rig.outB, "\r\nNO CARRIER\r\n") << "the far end of a hang-up";
    EXPECT_EQ(rig.b.Lines() & kLineDCD, 0);
}

TEST(HayesModem, DtrDropByAmpersandD) {
    struct Case {
        const char* setting;
        HayesModem::Mode after;
        const char* reply;
    };
    const Case cases[] = {
        {"AT&D0\r", HayesModem::Mode::Online, ""},
        {"AT&D1\r", HayesModem::Mode::OnlineCommand, "\r\nOK\r\n"},
        {"AT&D2\r", HayesModem::Mode::Command, "\r\nNO CARRIER\r\n"},
    };
    for (const auto& c : cases) {
        CallRig rig;
        // Sent before Connect, which clears outA, so the setting's echo and OK do not end up in
        // the compared reply.
        rig.a.FromDte(c.setting);
        rig.Connect();
        rig.a.SetDTR(false);
        rig.Run(10);
        // DTR is up again before the state is checked, so the expected mode is one that raising
        // the line does not undo.
        rig.a.SetDTR(true);
        EXPECT_EQ(rig.a.State(), c.after) << c.setting;
        EXPECT_EQ(rig.outA, c.reply) << c.setting;
        ASSERT_GE(rig.a.Log().size(), 2u);
    }
}

TEST(HayesModem, CallerIdAndRingCountReset) {
    SimRig rig;
    rig.Line("ATE0+VCID=1\r");
    rig.out.clear();
    rig.modem.IncomingCall("5551234", "ADA");
    // The first RING and the caller ID are written inside IncomingCall, with no time passing.
    EXPECT_EQ(rig.out, "\r\nRING\r\n\r\nDATE = 0101\r\nTIME = 0000\r\nNMBR = 5551234\r\nNAME = ADA\r\n");
    rig.out.clear();
    rig.Run(6000);
    EXPECT_EQ(rig.out, "\r\nRING\r\n") << "no caller ID after the first ring";
    EXPECT_EQ(rig.modem.Register(1), 2);
    // The comparison stops after "NO ", so the test does not fix which of the NO results is given.
    EXPECT_EQ(rig.Line("ATA\r", 51000).substr(0, 5), "\r\nNO ") << "no carrier without a caller";

    SimRig solo;
    solo.Line("ATS0=3\r");
    // Two rings stay below the three that S0 asks for, so the modem does not answer and the count
    // can lapse.
    solo.modem.RingOnce();
    solo.modem.RingOnce();
    solo.Run(9000);
    EXPECT_EQ(solo.modem.Register(1), 0) << "rings that stop start the count again";
}

TEST(HayesModem, LogKeepsBytesDtrCommandsAndResultsWithTimes) {
    SimRig rig;
    // The modem asks for the time through its callback, so entries start at 500. Line then runs
    // 1000 ms, which puts the DTR change at 1500.
    rig.now = 500;
    rig.Line("AT\r");
    rig.modem.SetDTR(false);
    std::string text = rig.modem.LogText();
    EXPECT_NE(text.find("500 dte A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("500 dte \\r\n"), std::string::npos);
    EXPECT_NE(text.find("500 cmd AT\n"), std::string::npos);
    EXPECT_NE(text.find("500 result OK\n"), std::string::npos);
    EXPECT_NE(text.find("1500 dtr off\n"), std::string::npos);
}

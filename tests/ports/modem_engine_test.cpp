// The modem engine against the modem simulator on a fake line, in virtual time.
#include <gtest/gtest.h>

#include "ports/core/error_codes.h"
#include "tests/ports/modem_rig.h"

using hayes::LogEntry;
using hayes::Scenario;

namespace {

// One row of the outcome table: a fresh rig types `setup`, dials into `scenario` and runs `runMs`
// of virtual time, after which the whole event text must equal `events`. So `runMs` has to outlast
// the last event expected, as 5000 does for a countdown of 3 seconds.
struct DialCase {
    const char* name;
    const char* setup;      // typed into the simulator first
    const char* scenario;   // for number 555
    int dialTimeout;
    int64_t runMs;
    const char* events;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A text that does
// not parse therefore marks the test failed but still returns `s`, and the caller goes on with it.
Scenario Parse(const char* text) {
    Scenario s;
    EXPECT_TRUE(hayes::ParseScenario(text, s)) << text;
    return s;
}

// Starts the engine with echo off (and `setup`), dials number 1 into `scenario` and,
// once the dial is under way, runs `runMs` of virtual time. Returns the dial's result.
int StartAndDial(ModemRig& rig, const char* scenario, int64_t runMs, const char* setup = "") {
    rig.Start();
    // `setup` joins the same command line, so "X0" is typed as "ATE0X0" and one carriage return.
    // With echo off, the modem does not send the engine's own commands back among the replies.
    rig.Setup(std::string("ATE0") + setup + "\r");
    rig.sim.SetScenario("1", {Parse(scenario)});
    int rc = ModemDial(*rig.engine, "1");
    // A refused dial leaves the clock where it was. With `runMs` of 0 the caller gets the rig back
    // just after the dial was issued, before any further time has passed.
    if (rc == 0) rig.Run(runMs);
    return rc;
}

} // namespace

TEST(ModemEngine, DialOutcomes) {
    // The rows differ in more than the reply. "busy under X1" must end like a lost carrier (2C,
    // not 2A), since that setting has no busy report. A timeout of 3 shows as 35(2), 35(1) and
    // then the failure, and a speed that does not fit is reported as 0 without stopping the
    // connect.
    const DialCase cases[] = {
        {"busy", "", "busy", 60, 2000, "39 2A"},
        {"no carrier", "", "nocarrier", 60, 2000, "39 2C"},
        {"voice", "", "voice", 60, 2000, "39 2B"},
        {"no dialtone", "", "nodialtone", 60, 2000, "39 2D"},
        {"error", "", "error", 60, 2000, "39 2E"},
        {"busy under X1", "X1", "busy", 60, 2000, "39 2C"},
        {"no answer: the countdown ends it", "", "noanswer", 3, 5000, "35(2) 35(1) 39 33"},
        {"silence", "", "silence", 3, 5000, "35(2) 35(1) 39 33"},
        {"tags inline", "", "connect:28800/ARQ/V42BIS", 60, 2000, "29 2F=28800 30 31 38"},
        {"tags on own lines", "", "connect-lines:9600/LAPM/V42BIS", 60, 2000, "29 2F=9600 30 31 38"},
        {"tags first", "", "connect-first:14400/LAPM/MNP5", 60, 2000, "30 31 29 2F=14400 38"},
        {"no tags", "", "connect:2400", 60, 2000, "29 2F=2400 38"},
        {"bare CONNECT", "X0", "connect", 60, 4000, "29 2F=300 38"},
        {"digits past the 32 bits", "", "connect-text:99999999999999", 60, 2000, "29 2F=0 38"},
        {"speed 0", "", "connect-text:0/ARQ", 60, 2000, "29 2F=0 30 38"},
        {"late line end", "", "connect:2400,delay=0,lineend=5000", 60, 4000, "29 2F=2400 38"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModemRig rig;
        rig.Start();
        rig.Setup(std::string("ATE0") + c.setup + "\r");
        rig.sim.SetScenario("555", {Parse(c.scenario)});
        SetModemDialTimeout(*rig.engine, c.dialTimeout);
        ASSERT_EQ(ModemDial(*rig.engine, "555"), 0);
        rig.Run(c.runMs);
        EXPECT_EQ(rig.Events(), c.events);
        // The engine is back at msIdle after a successful connect as well as after a failure, so
        // the state alone does not tell the two apart.
        EXPECT_EQ(ModemCurrentState(*rig.engine), msIdle);
    }
}

TEST(ModemEngine, BusySendsDialCancelTwoDelayFactorsLaterAndNoCarrierSendsNothing) {
    ModemRig rig;
    ASSERT_EQ(StartAndDial(rig, "busy", 1000), 0);
    int64_t busy = rig.LogTime(LogEntry::Kind::Result, "BUSY");
    auto bytes = rig.sim.DteBytes();
    // The second carriage return is the cancel, and nothing follows it. That is why the last byte
    // the simulator received gives the cancel's time below.
    ASSERT_EQ(rig.DteText(), "ATDT1\r\r");
    // Byte times are on the clock's own scale while log and event times count from the rig's
    // start, so the start is taken off before they are compared.
    int64_t cancel = bytes.back().first - rig.start;
    EXPECT_GE(cancel - busy, 4 * kTickMs);
    EXPECT_LE(cancel - busy, 4 * kTickMs + 20);
    const ModemEvent* failed = rig.Find(kModemConnectFailed);
    ASSERT_NE(failed, nullptr);
    EXPECT_GE(failed->AtMs, cancel + 2 * kTickMs) << "events follow the cancel's own wait";

    ModemRig quiet;
    ASSERT_EQ(StartAndDial(quiet, "nocarrier", 1000), 0);
    EXPECT_EQ(quiet.DteText(), "ATDT1\r");
}

TEST(ModemEngine, Commands) {
    struct Case {
        const char* cmd;
        bool muted;
        const char* events;
        const char* sent;
    };
    // The muted rows get no answer at all, so they end through the command timeout. That is also
    // why every row runs for 11000 ms: the timeout comes after 182 ticks and has to fall inside
    // the run.
    const Case cases[] = {
        {"AT^M", false, "28 3A(1)", "AT\r"},
        {"ATJ^M", false, "2E 3A(2)", "ATJ\r"},
        {"AT^M", true, "32 3A(3)", "AT\r"},
        {"AT^", true, "32 3A(3)", "AT^"},       // a trailing "^" goes as it is
        {"AT^1^m", true, "32 3A(3)", "AT^1\r"},  // "^1" is no control character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        ModemRig rig;
        rig.Start();
        rig.Setup("ATE0\r");
        rig.sim.SetMuted(c.muted);
        ASSERT_EQ(ModemSendCommand(*rig.engine, c.cmd), 0);
        rig.Run(11000);
        EXPECT_EQ(rig.Events(), c.events);
        EXPECT_EQ(rig.DteText(), c.sent);
        if (c.muted) {
            const ModemEvent* t = rig.Find(kModemCmdTimedOut);
            ASSERT_NE(t, nullptr);
            EXPECT_GE(t->AtMs, 182 * kTickMs);
            EXPECT_LE(t->AtMs, 183 * kTickMs);
        }
    }
}

// No Run is needed before reading the bytes: the waits between characters pass inside
// ModemSendCommand, which moves the virtual clock itself.
TEST(ModemEngine, CharDelaySpacesTheCharactersAndTildeWaits) {
    ModemRig rig;
    rig.Start();
    rig.Setup("ATE0\r");
    SetModemCharDelay(*rig.engine, 2);
    ASSERT_EQ(ModemSendCommand(*rig.engine, "A~T^M"), 0);
    auto bytes = rig.sim.DteBytes();
    ASSERT_EQ(bytes.size(), 3u);
    // A: then CharDelay; the tilde's TildeDelay adds no CharDelay of its own.
    EXPECT_EQ(bytes[1].first - bytes[0].first, (2 + 9) * kTickMs);
    EXPECT_EQ(bytes[2].first - bytes[1].first, 2 * kTickMs);
}

TEST(ModemEngine, ReplyInPiecesAndOtherCase) {
    ModemRig rig;
    rig.Start();
    rig.Setup("ATE0\r");
    // The reply is lower case, wrapped in stray bytes and split up, yet the connect and its speed
    // must still be recognised. The same kind of scenario in upper case also gives 30 and 31 in
    // the DialOutcomes table; here the tags go unnoticed.
    rig.sim.SetReplyStyle({hayes::ReplyStyle::Case::Lower, "\x7f#", "\x01", 2, 30});
    rig.sim.SetScenario("9", {Parse("connect:19200/ARQ/V42BIS")});
    ASSERT_EQ(ModemDial(*rig.engine, "9"), 0);
    rig.Run(3000);
    // Replies match in any case; tags only in theirs.
    EXPECT_EQ(rig.Events(), "29 2F=19200 38");
}

TEST(ModemEngine, LockDTEOffSetsThePortRate) {
    struct Case {
        const char* scenario;
        uint32_t baud;
    };
    const Case cases[] = {
        {"connect:28800", 28800},
        {"connect-text:99999999999999", 19200},  // a speed that does not fit leaves the rate
        {"connect:2400,delay=0,lineend=5000", 2400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ModemConfig config = StandardModemConfig();
        // The rig takes its config when it is built, so the lock has to be switched off before
        // that.
        config.LockDTE = false;
        ModemRig rig(config);
        ASSERT_EQ(StartAndDial(rig, c.scenario, 3000), 0);
        EXPECT_EQ(rig.line->CurrentState().Baud, c.baud);
    }
    // The counterpart with the standard settings: a 2400 connect leaves the port at 19200, the
    // same rate that stays in the unlocked case whose speed does not fit.
    ModemRig locked;
    locked.Start();
    locked.sim.SetScenario("1", {Parse("connect:2400")});
    ASSERT_EQ(ModemDial(*locked.engine, "1"), 0);
    locked.Run(3000);
    EXPECT_EQ(locked.line->CurrentState().Baud, 19200u);
}

TEST(ModemEngine, HangUpByDtrPulse) {
    // The word DTR in either case, and an empty command too, must all choose the pulse on the line
    // rather than a command string.
    for (const char* cmd : {"DTR", "dtr", ""}) {
        SCOPED_TRACE(cmd);
        ModemConfig config = StandardModemConfig();
        config.HangupCmd = cmd;
        ModemRig rig(config);
        ASSERT_EQ(StartAndDial(rig, "connect:2400", 2000), 0);
        rig.events.clear();
        ASSERT_EQ(ModemHangUp(*rig.engine), 0);
        int64_t off = rig.LogTime(LogEntry::Kind::Dtr, "off");
        int64_t on = rig.LogTime(LogEntry::Kind::Dtr, "on");
        // Makes sure the drop was really logged before the difference is used; the pulse must then
        // last 8 ticks. It is already over when ModemHangUp returns, as no Run comes in between.
        ASSERT_GE(off, 0);
        EXPECT_EQ(on - off, 8 * kTickMs);
        EXPECT_EQ(rig.sim.State(), hayes::HayesModem::Mode::Command);
        EXPECT_EQ(ModemConnectSpeed(*rig.engine), 0);
    }
}

TEST(ModemEngine, HangUpByEscapeNeedsTheGuard) {
    struct Case {
        int tildeDelay;
        const char* events;
        hayes::HayesModem::Mode after;
    };
    // The tilde delay sets the silence around the escape: three tildes make 27 ticks at 9 but only
    // 9 ticks at 3. In the short case the modem stays online and answers nothing, so the hang-up
    // ends in the same timeout events as a muted command.
    const Case cases[] = {
        {9, "28 3A(1)", hayes::HayesModem::Mode::Command},
        {3, "32 3A(3)", hayes::HayesModem::Mode::Online},  // three tildes fall short of the guard
    };
    for (const auto& c : cases) {
        ModemRig rig;
        ASSERT_EQ(StartAndDial(rig, "connect:2400", 2000), 0);
        rig.events.clear();
        SetModemTildeDelay(*rig.engine, c.tildeDelay);
        // The result is 0 in both cases: it says that the hang-up was sent, not that the line went
        // down. Only the events and the simulator's state show that.
        ASSERT_EQ(ModemHangUp(*rig.engine), 0);
        rig.Run(11000);
        EXPECT_EQ(rig.Events(), c.events) << c.tildeDelay;
        EXPECT_EQ(rig.sim.State(), c.after);
    }
}

TEST(ModemEngine, RingsWithAPauseStartTheCountAgain) {
    ModemRig rig;
    rig.Start();
    rig.Setup("ATE0\r");
    // Answering needs three rings in one unbroken count. Two rings, a long pause and two more make
    // four in all but only two in the new count, so ATA goes out on the fifth ring.
    ASSERT_EQ(ModemAutoAnswer(*rig.engine, 3), 0);
    rig.sim.RingOnce();
    rig.Run(2000);
    rig.sim.RingOnce();
    rig.Run(12000);  // longer than RingWaitTimeout
    for (int i = 0; i < 2; ++i) {
        rig.sim.RingOnce();
        rig.Run(2000);
    }
    EXPECT_EQ(rig.DteText(), "") << "four rings, two of them before the pause";
    rig.sim.RingOnce();
    rig.Run(100);
    EXPECT_EQ(rig.Events(), "37 37 37 37 37");
    EXPECT_EQ(rig.DteText(), "ATA\r");
    EXPECT_EQ(ModemCurrentState(*rig.engine), msAnswering);
}

TEST(ModemEngine, PreconditionsAndEmptyNumber) {
    ModemRig rig;
    EXPECT_EQ(ModemSendCommand(*rig.engine, "AT^M"), ecModemNotStarted);
    EXPECT_EQ(ModemDial(*rig.engine, "1"), ecModemNotStarted);
    EXPECT_EQ(ModemExtendConnectAttempt(*rig.engine, 5), ecModemNotStarted);
    rig.Start();
    EXPECT_EQ(StartModemEngine(rig.engine), ecModemBusy);
    EXPECT_EQ(ModemCancel(*rig.engine), ecModemNotDialing);
    EXPECT_EQ(ModemExtendConnectAttempt(*rig.engine, 5), ecModemNotDialing);
    EXPECT_EQ(ModemAutoAnswer(*rig.engine, 0), ecBadArgument);
    // An empty number is accepted with 0 but sends nothing and leaves the engine idle, so a result
    // of 0 does not prove that a dial is running.
    EXPECT_EQ(ModemDial(*rig.engine, ""), 0);
    EXPECT_EQ(rig.DteText(), "");
    EXPECT_EQ(ModemCurrentState(*rig.engine), msIdle);
    // A silent far end keeps the dial open, so each call below meets a busy engine.
    rig.sim.SetScenario("1", {Parse("silence")});
    ASSERT_EQ(ModemDial(*rig.engine, "1"), 0);
    EXPECT_EQ(ModemSendCommand(*rig.engine, "AT^M"), ecModemBusy);
    EXPECT_EQ(ModemDial(*rig.engine, "1"), ecModemBusy);
    EXPECT_EQ(ModemHangUp(*rig.engine), ecModemBusy);
    EXPECT_EQ(SetModemResponse(*rig.engine, mrOk, "YES"), ecModemBusy);
    EXPECT_TRUE(ModemIsAttemptingConnect(*rig.engine));
}

TEST(ModemEngine, ExtendAddsSecondsToTheCountdown) {
    ModemRig rig;
    rig.Start();
    rig.Setup("ATE0\r");
    rig.sim.SetScenario("1", {Parse("silence")});
    SetModemDialTimeout(*rig.engine, 2);
    ASSERT_EQ(ModemDial(*rig.engine, "1"), 0);
    ASSERT_EQ(ModemExtendConnectAttempt(*rig.engine, 2), 0);
    // The countdown starts from 2 + 2 = 4 seconds, so the first report is 35(3). Had the cut of 5
    // counted, the time would have fallen below zero and the reports could not come.
    ASSERT_EQ(ModemExtendConnectAttempt(*rig.engine, -5), 0);  // dialing ignores a cut
    rig.Run(5000);
    EXPECT_EQ(rig.Events(), "35(3) 35(2) 35(1) 39 33");
}

TEST(ModemEngine, CancelAndStopDisarmEverything) {
    // During a dial: DialCancel goes out, nothing stays armed.
    ModemRig rig;
    ASSERT_EQ(StartAndDial(rig, "silence", 0), 0);
    ASSERT_EQ(ModemCancel(*rig.engine), 0);
    EXPECT_EQ(rig.DteText(), "ATDT1\r\r");
    rig.Run(500);
    rig.dataMessages.clear();
    rig.Drain();
    // Puts the text straight on the line without the simulator, holding several replies a dial
    // could wait for. Any trigger still armed would leave a data message behind.
    rig.line->Receive("\r\nCONNECT 1200/ARQ/V42BIS\r\nOK\r\n");
    rig.Run(100);
    EXPECT_TRUE(rig.dataMessages.empty()) << "a trigger outlived the cancel";
    EXPECT_EQ(rig.Events(), "");

    // In the tag wait: no DialCancel, State 0, speed 0.
    ModemRig tags;
    // 230 ms is long enough for the speed and the first tag but ends before the tag wait does. The
    // state check that follows guards this timing, because the rest of the case means nothing
    // outside that wait.
    ASSERT_EQ(StartAndDial(tags, "connect:4800/ARQ", 230), 0);
    ASSERT_EQ(ModemCurrentState(*tags.engine), msTagWait) << tags.Events();
    EXPECT_EQ(ModemCancel(*tags.engine), 0);
    EXPECT_EQ(ModemCurrentState(*tags.engine), msIdle);
    EXPECT_EQ(ModemConnectSpeed(*tags.engine), 0);
    EXPECT_EQ(tags.DteText(), "ATDT1\r");
    tags.dataMessages.clear();
    tags.line->Receive("V42BIS");
    tags.Run(1000);
    EXPECT_TRUE(tags.dataMessages.empty());
    // The tag fed after the cancel adds no 31, and the wait that was running never ends in 38.
    EXPECT_EQ(tags.Events(), "29 2F=4800 30");

    // Stop in the middle of a dial.
    ModemRig stop;
    stop.Start();
    stop.sim.SetScenario("1", {Parse("silence")});
    ASSERT_EQ(ModemDial(*stop.engine, "1"), 0);
    StopModemEngine(*stop.engine);
    stop.dataMessages.clear();
    // One line of text that contains connect, tag, ring and OK strings together, so a leftover
    // trigger of several kinds would show up.
    stop.line->Receive("CONNECT ARQ 42BIS RING OK");
    stop.Run(2000);
    EXPECT_TRUE(stop.dataMessages.empty());
    EXPECT_EQ(stop.Events(), "");
}

TEST(ModemEngine, IgnoresTriggersItDidNotArm) {
    ModemRig rig;
    rig.Start();
    rig.Setup("ATE0\r");
    // A second user of the same dispatcher waits for the same text as the command does, so the
    // engine has to tell triggers apart by handle and not by what was received.
    int other = rig.d.AddDataTrigger("OK", true);
    int timer = rig.d.AddTimerTrigger();
    rig.d.SetTimerTrigger(timer, 1, true);
    ASSERT_GT(other, 0);
    // Keeps the simulator from answering the command, so the only replies are the ones the test
    // puts on the line by hand.
    rig.sim.SetMuted(true);
    ASSERT_EQ(ModemSendCommand(*rig.engine, "AT^M"), 0);
    rig.line->Receive("\r\nNO CARRIER\r\n");
    rig.Run(1000);
    EXPECT_EQ(rig.Events(), "") << "another user's timer and NO CARRIER are not the command's";
    rig.line->Receive("\r\nOK\r\n");
    rig.Run(100);
    EXPECT_EQ(rig.Events(), "28 3A(1)");
}

TEST(ModemEngine, SpeedWaitAndTagWaitTimes) {
    // A bare CONNECT: 300 after SpeedWait (36 ticks), connected TagWait (9) later,
    // each within a tick (timers count whole ticks of the clock).
    ModemRig bare;
    ASSERT_EQ(StartAndDial(bare, "connect", 4000, "X0"), 0);
    // Stops here if an event is missing, since the lookups below use the found events without a
    // null check.
    ASSERT_EQ(bare.Events(), "29 2F=300 38");
    int64_t connect = bare.Find(kModemConnect)->AtMs;
    int64_t speed = bare.Find(kModemGotLineSpeed)->AtMs;
    int64_t connected = bare.Find(kModemIsConnected)->AtMs;
    EXPECT_NEAR(speed - connect, 36 * kTickMs, kTickMs);
    EXPECT_NEAR(connected - speed, 9 * kTickMs, kTickMs);

    // Both tags before CONNECT: connected once the tag wait runs out.
    ModemRig first;
    ASSERT_EQ(StartAndDial(first, "connect-first:14400/LAPM/MNP5", 2000), 0);
    ASSERT_EQ(first.Events(), "30 31 29 2F=14400 38");
    EXPECT_NEAR(first.Find(kModemIsConnected)->AtMs - first.Find(kModemGotLineSpeed)->AtMs, 9 * kTickMs, kTickMs);
}

/*
 * Runs short scripts against a test rig with a port, a line, a terminal and a protocol, and checks
 * what they leave behind. A test hands its lines to Run, moves the manual clock or feeds bytes to
 * the line, then compares seen, which gains the last result at a DISPLAY, and finished, which
 * gains the script's end code. In these results 1 stands for success or a first match, 1001 for a
 * time-out and 1002 for failure. A second theme is borrowing: a running script takes over event
 * handlers of the port and protocol, and several tests fire those handlers after its end to see
 * that they came back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/script/script_rig.h"
#include "tests/support/temp_dir.h"

namespace {

// With RETRY 3 the first two time-outs give 1001, and the third reaches the count and gives 1002,
// as does the fourth. The match gives 1, so IF jumps out of the loop. The next time-out is 1001
// again, which shows that the match cleared the count.
TEST(ScriptRun, RetryCountsTimeoutsUntilAMatchResetsIt) {
    ScriptRig rig;
    rig.port.SetOpen(true);
    rig.Run({"SET RETRY 3", ":top", "WAIT 'login:' 182", "DISPLAY 'r'", "IF 1 matched", "GOTO top", ":matched",
             "WAIT 'again' 182", "DISPLAY 'r'"});
    // Waiting for one result at a time makes a stall report the pass it happened in. The four
    // passes must be over before the text arrives, or the match would come too early and change
    // the sequence.
    for (size_t i = 1; i <= 4; ++i) ASSERT_TRUE(rig.AdvanceUntil([&] { return rig.seen.size() >= i; })) << i;
    rig.line->Receive("Login: ");
    ASSERT_TRUE(rig.Seen(5));
    ASSERT_TRUE(rig.AdvanceUntil([&] { return rig.seen.size() >= 6; }));
    EXPECT_EQ(rig.seen, (std::vector<int>{1001, 1001, 1002, 1002, 1, 1001}));
    ASSERT_TRUE(rig.Finished());
    EXPECT_EQ(rig.finished, std::vector<int>{1});
}

// Alternatives are numbered from 1 in the order written, so BUSY is 1 and CONNECT is 2. The text
// arrives in lower case after an echoed command, so neither case nor leading bytes may matter.
TEST(ScriptRun, WaitMultiGivesTheIndexWhateverTheCase) {
    ScriptRig rig;
    rig.port.SetOpen(true);
    rig.Run({"WAITMULTI 'BUSY|CONNECT|NO CARRIER' 182", "DISPLAY x"});
    rig.line->Receive("ATDT\r\nconnect 9600\r\n");
    ASSERT_TRUE(rig.Seen(1));
    EXPECT_EQ(rig.seen[0], 2);
}

TEST(ScriptRun, DelayKeepsTheResult) {
    ScriptRig rig;
    rig.port.SetOpen(true);
    rig.Run({"WAIT never 5", "DELAY 10", "DISPLAY x"});
    // The time-out has to be on record before the delay is waited out; otherwise the last check
    // could not tell a kept result from one set later.
    ASSERT_TRUE(rig.AdvanceUntil([&] { return rig.script.LastResult() == 1001; }));
    ASSERT_TRUE(rig.AdvanceUntil([&] { return rig.seen.size() >= 1; }));
    EXPECT_EQ(rig.seen[0], 1001);
}

// The port stays closed, and nothing is pumped and no clock moved after Run. A finish seen here
// must therefore have come from within the start itself.
TEST(ScriptRun, DisplayOnlyScriptEndsInsideStartScript) {
    ScriptRig rig;
    std::vector<std::string> shown;
    rig.script.OnScriptDisplay = [&](TZidiCustomScript*, const std::string& msg) { shown.push_back(msg); };
    rig.Run({"DISPLAY 'one^M^J'", "; note", "DISPLAY two"});
    EXPECT_EQ(rig.finished, std::vector<int>{1});
    // ^M^J inside the quotes becomes a carriage return and line feed, while DISPLAY two adds no
    // line end of its own. The comment line between them yields no output.
    EXPECT_EQ(rig.terminal.written, "one\r\ntwo");
    EXPECT_EQ(shown, (std::vector<std::string>{"one\r\n", "two"}));
    EXPECT_FALSE(rig.script.Running());
}

TEST(ScriptRun, EmptyScriptEndsAtOnceWithSuccess) {
    ScriptRig rig;
    rig.Run({"; nothing but a comment"});
    EXPECT_EQ(rig.finished, std::vector<int>{1});
}

TEST(ScriptRun, WaitForTimeContinuesAtTheFirstTickOnceTheTimeHasCome) {
    ScriptRig rig;
    // Times are fractions of a day, so 9:00 is 0.375 and 13:00 is about 0.5417. At 0.5 the first
    // wait is already due and the second is not.
    double now = 0.5;  // noon
    rig.script.TimeOfDay = [&] { return now; };
    rig.Run({"WAITFORTIME 9:00", "WAITFORTIME 13:00", "DISPLAY x"});
    // Even a time that has already passed is not taken during the start; the script goes on at a
    // tick.
    EXPECT_TRUE(rig.finished.empty());
    rig.clock.Advance(1001);  // 9:00 has passed: the first tick goes on
    platform::PumpPending();
    // Three more ticks at noon must leave the script at its second wait, so ticks alone do not
    // satisfy it.
    for (int i = 0; i < 3; ++i) {
        rig.clock.Advance(1001);
        platform::PumpPending();
    }
    EXPECT_TRUE(rig.seen.empty());
    // Exactly 13:00, not a moment later: reaching the time is enough.
    now = 13.0 / 24;
    rig.clock.Advance(1001);
    ASSERT_TRUE(rig.Seen(1));
    EXPECT_EQ(rig.finished, std::vector<int>{1});
}

TEST(ScriptRun, WaitFailuresEndTheScriptWithFail) {
    struct Case {
        bool open;
        std::string wait;
    };
    // A closed port, and a text longer than a trigger's 21-byte pattern.
    for (const Case& c : {Case{false, "WAIT x 10"}, Case{true, "WAIT 'abcdefghijklmnopqrstuvwxyz' 10"}}) {
        ScriptRig rig;
        rig.port.SetOpen(c.open);
        // The DISPLAY before the wait proves that the script did start; the one after it must not
        // run, which leaves one entry in seen. The pattern in the second case has 26 letters, five
        // over the limit.
        rig.Run({"DISPLAY a", c.wait, "DISPLAY b"});
        EXPECT_EQ(rig.finished, std::vector<int>{1002}) << c.wait;
        EXPECT_EQ(rig.seen.size(), 1u);
    }
}

TEST(ScriptRun, InitPortOpensAtTheWholeRateAndTheFinishClosesItAgain) {
    ScriptRig rig;
    rig.Run({"INITPORT com3 115200", "SEND 'AT^M'", "WAIT OK 100", "PARITY even", "DATABITS 7"});
    // Run has returned with the script held at WAIT OK, so the port can be examined while the
    // script still has it open.
    ASSERT_TRUE(rig.port.Open());
    EXPECT_EQ(rig.line->DeviceName(), "\\\\.\\COM3");
    EXPECT_EQ(rig.port.Baud(), 115200);
    EXPECT_TRUE(rig.PumpUntil([&] { return rig.line->Written() == "AT\r"; }));
    rig.line->Receive("OK\r\n");
    ASSERT_TRUE(rig.Finished());
    EXPECT_EQ(rig.finished, std::vector<int>{1});
    // Parity and data bits were set after the match and can still be read once the finish has
    // closed the port.
    EXPECT_EQ(rig.port.Parity(), pEven);
    EXPECT_EQ(rig.port.DataBits(), 7);
    EXPECT_FALSE(rig.port.Open());
}

TEST(ScriptRun, SetReachesTheProtocolAndCaptureTheTerminal) {
    ScriptRig rig;
    rig.Run({"SET directory 'Down Loads'", "SET writerename", "SET zwriteclobber", "SET zskipnofile on",
             "SET abortnocarrier off", "SET filemask '*.TXT'", "CAPTURE on", "CAPTURE maybe", "CAPTURE off",
             "CAPTUREFILE 'Logs\\Cap.txt'"});
    // The log must match in full and in order, so a SET that reached the protocol twice or not at
    // all would show. The mask is kept apart from the log and checked on its own.
    EXPECT_EQ(rig.protocol.log, (std::vector<std::string>{"dir Down Loads", "writefail 2", "zoption 4", "skipnofile T",
                                                          "abortnocarrier F"}));
    EXPECT_EQ(rig.protocol.mask, "*.TXT");
    // CAPTURE maybe leaves no entry, so an unknown word changes nothing and does not stop the
    // script. The backslash in the file name arrives as a slash.
    EXPECT_EQ(rig.terminal.log, (std::vector<std::string>{"capture 1", "capture 0", "capturefile Logs/Cap.txt"}));
}

TEST(ScriptRun, UploadOffersTheNamedFileOnceAndResumesAfterTheFinish) {
    ScriptRig rig;
    rig.port.SetOpen(true);
    rig.Run({"SET filename up.bin", "UPLOAD zmodem", "DISPLAY x"});
    EXPECT_EQ(rig.protocol.log.back(), "transmit");
    // The terminal is inactive for the length of the transfer and must be active again after the
    // finish.
    EXPECT_FALSE(rig.terminal.active);
    std::string name;
    rig.protocol.nextFile(nullptr, name);
    EXPECT_EQ(name, "up.bin");
    // A second request gets an empty name, so the same file is not offered again.
    rig.protocol.nextFile(nullptr, name);
    EXPECT_EQ(name, "");
    // The test plays the protocol's part here: code 0 reports success, which writes the message
    // and becomes result 1 for the script.
    rig.protocol.finish(nullptr, 0);
    EXPECT_EQ(rig.terminal.written, "Transfer Complete");
    EXPECT_TRUE(rig.terminal.active);
    EXPECT_FALSE(rig.protocol.finish);  // given back
    ASSERT_TRUE(rig.AdvanceUntil([&] { return rig.seen.size() >= 1; }));
    EXPECT_EQ(rig.seen[0], 1);
}

// Unlike a WAIT on a closed port, which ends the script, a transfer only sets the result to 1002.
// The DISPLAY still runs and the script ends with 1.
TEST(ScriptRun, ATransferWithoutAnOpenPortFailsAndGoesOn) {
    ScriptRig rig;
    rig.Run({"DOWNLOAD xmodem", "DISPLAY x"});
    EXPECT_EQ(rig.seen, std::vector<int>{1002});
    EXPECT_EQ(rig.finished, std::vector<int>{1});
}

// Whatever ends the script, the events it borrowed are given back.
TEST(ScriptRun, EveryFinishPathGivesBackTheBorrowedEvents) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        bool cancel;
    };
    const std::vector<Case> cases = {
        {"end", {"DISPLAY a"}, false},
        {"cancel in a wait", {"WAIT never 100"}, true},
        {"cancel in a transfer", {"DOWNLOAD zmodem"}, true},
        {"cancel in a delay", {"DELAY 100"}, true},
        {"failure", {"WAIT 'this text is far too long for a trigger' 10"}, false},
    };
    for (const Case& c : cases) {
        ScriptRig rig;
        rig.port.SetOpen(true);
        int ownTriggers = 0, ownFinish = 0;
        // These handlers are in place before the script starts, so it borrows over them. Calling
        // them after the end shows whether they are the ones installed again.
        rig.port.OnTrigger = [&](TZidiCustomComPort*, uint32_t, uint32_t, uint16_t) { ++ownTriggers; };
        rig.port.OnWsConnect = [](TZidiCustomComPort*) {};
        rig.protocol.finish = [&](TZidiCustomProtocol*, int) { ++ownFinish; };
        rig.Run(c.lines);
        if (c.cancel) rig.script.CancelScript();
        ASSERT_FALSE(rig.script.Running()) << c.name;
        // Exactly one finish report is expected, for a cancel as well as for a normal end.
        EXPECT_EQ(rig.finished.size(), 1u) << c.name;
        EXPECT_TRUE(rig.terminal.active) << c.name;
        rig.protocol.finish(nullptr, 0);
        EXPECT_EQ(ownFinish, 1) << c.name;
        EXPECT_TRUE(rig.port.OnWsConnect) << c.name;
        rig.port.OnTrigger(&rig.port, kMsgTriggerAvail, 1, 0);
        EXPECT_EQ(ownTriggers, 1) << c.name;
        // Handlers are one half of what was borrowed; triggers are the other. SaveTriggers lists
        // those still registered, and a wait that was cut short must leave none.
        TriggerSaveRec left;
        rig.port.Dispatcher()->SaveTriggers(left);
        EXPECT_TRUE(left.TimerTriggers.empty() && left.DataTriggers.empty()) << c.name;
    }
}

// A transfer whose start raises (here: the protocol has no port) ends the
// script with FAIL and gives back what the transfer borrowed.
TEST(ScriptRun, ATransferThatCannotStartEndsTheScriptAndGivesBackItsEvents) {
    ScriptRig rig;
    rig.port.SetOpen(true);
    // A real protocol object takes the place of the rig's own, because the test needs a start that
    // raises.
    TZidiProtocol protocol;
    int ownFinish = 0;
    protocol.OnProtocolFinish = [&](TZidiCustomProtocol*, int) { ++ownFinish; };
    rig.script.SetProtocol(&protocol);
    rig.Run({"SET filename x.bin", "UPLOAD zmodem", "DISPLAY never"});
    EXPECT_EQ(rig.finished, std::vector<int>{1002});
    EXPECT_TRUE(rig.seen.empty());
    EXPECT_TRUE(rig.terminal.active);
    protocol.OnProtocolFinish(&protocol, 0);
    EXPECT_EQ(ownFinish, 1);
    // The test set no handler for this event, so giving it back means leaving it empty.
    EXPECT_FALSE(protocol.OnProtocolNextFile);
}

TEST(ScriptRun, DestroyingARunningScriptGivesBackThePortEvents) {
    ScriptRig rig;
    rig.port.SetOpen(true);
    int own = 0;
    rig.port.OnTrigger = [&](TZidiCustomComPort*, uint32_t, uint32_t, uint16_t) { ++own; };
    {
        // The inner block destroys this script while its wait is still pending, without a cancel,
        // so the destructor alone has to give back the handler and remove the triggers.
        TZidiScript other;
        other.SetComPort(&rig.port);
        other.CompileLines({"WAIT never 100"});
        other.StartScript();
        EXPECT_TRUE(other.Running());
    }
    rig.port.OnTrigger(&rig.port, kMsgTriggerAvail, 1, 0);
    EXPECT_EQ(own, 1);
    TriggerSaveRec left;
    rig.port.Dispatcher()->SaveTriggers(left);
    EXPECT_TRUE(left.TimerTriggers.empty() && left.DataTriggers.empty());
}

// The script shares the port's events with other borrowers (the lights, a
// dialer) and the port's own handlers: whichever leaves first, the others keep
// hearing their events, and the script's waits keep working.
TEST(ScriptRun, BorrowersLeavingInAnyOrderKeepEachOthersEvents) {
    for (bool scriptEndsFirst : {true, false}) {
        SCOPED_TRACE(scriptEndsFirst ? "script ends first" : "other borrower leaves first");
        ScriptRig rig;
        rig.port.SetOpen(true);
        uint32_t otherTimer = rig.port.AddTimerTrigger();
        int ownFired = 0, otherFired = 0, ownData = 0;
        // Filtering by handle keeps time-outs of the script's own waits out of both counts.
        rig.port.OnTriggerTimer = [&](TZidiCustomComPort*, uint32_t h) { ownFired += h == otherTimer; };
        rig.port.OnTriggerData = [&](TZidiCustomComPort*, uint32_t) { ++ownData; };
        uint32_t token =
            rig.port.BorrowTriggerTimer([&](TZidiCustomComPort*, uint32_t h) { otherFired += h == otherTimer; });
        rig.Run({"WAIT never 3", "DISPLAY timed out", "WAIT login 100", "DISPLAY matched"});
        if (scriptEndsFirst) {
            rig.script.CancelScript();
        } else {
            rig.port.ReturnTriggerTimer(token);  // the older borrower leaves while the script still runs
            ASSERT_TRUE(rig.AdvanceUntil([&] { return rig.seen.size() >= 1; }));
            rig.line->Receive("login:");
            ASSERT_TRUE(rig.Finished());
            EXPECT_EQ(rig.seen, (std::vector<int>{1001, 1}));
            EXPECT_EQ(rig.finished, std::vector<int>{1});
            EXPECT_GE(ownData, 1);  // the port's own handler heard the script's match too
        }
        // The timer is armed only after one borrower has left, so what it reaches shows who is
        // still connected. The port's own handler must hear it in both passes, the other borrower
        // only if it has not returned its token.
        rig.port.SetTimerTrigger(otherTimer, 2, true);
        ASSERT_TRUE(rig.AdvanceUntil([&] { return ownFired >= 1; }));
        EXPECT_EQ(otherFired, scriptEndsFirst ? 1 : 0);
        if (scriptEndsFirst) rig.port.ReturnTriggerTimer(token);
    }
}

TEST(ScriptRun, StartingOrCompilingWhileRunningIsRefusedAndChangesNothing) {
    ScriptRig rig;
    rig.port.SetOpen(true);
    rig.Run({"WAIT never 100", "DISPLAY x"});
    // Both calls must throw before they touch anything: the two nodes stay, and the original wait
    // can still match and finish with 1.
    EXPECT_THROW(rig.script.StartScript(), std::runtime_error);
    EXPECT_THROW(rig.script.CompileLines({"SEND y"}), std::runtime_error);
    EXPECT_EQ(rig.script.Nodes().size(), 2u);
    EXPECT_TRUE(rig.script.Running());
    rig.line->Receive("never");
    ASSERT_TRUE(rig.Finished());
    EXPECT_EQ(rig.seen, std::vector<int>{1});
}

TEST(ScriptRun, PathsTakeBackslashesAndAnyCaseButNoDrive) {
    namespace fs = std::filesystem;
    test_support::TempDir temp("vexa-script");
    const fs::path top = temp.Path();
    fs::path dir = top / "Script Paths";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"a.tmp", "B.Tmp", "keep.txt", "noext"}) std::ofstream(dir / name) << "x";
    ScriptRig rig;
    // The path mixes the host's slashes with backslashes and writes the directory in capitals,
    // though it was created as Script Paths. It is found only if separators and case are both
    // resolved.
    std::string win = dir.parent_path().string() + "\\SCRIPT PATHS\\";
    rig.Run({"DELETE '" + win + "*.TMP'", "SET filename '" + win + "KEEP.TXT'", "SET filemask '" + win + "*.txt'"});
    EXPECT_EQ(rig.finished, std::vector<int>{1});
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "B.Tmp"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
    EXPECT_EQ(rig.protocol.name, (dir / "keep.txt").string());
    // The directory takes its spelling from the disk, while the pattern keeps the case the script
    // gave it.
    EXPECT_EQ(rig.protocol.mask, dir.string() + "/*.txt");

    ScriptRig drive;
    drive.Run({"DELETE 'C:\\*.*'", "DISPLAY never"});
    EXPECT_EQ(drive.finished, std::vector<int>{1});  // nothing matched, nothing deleted
    // A drive path makes CHDIR fail and end the script with 1002, whereas DELETE treats it as a
    // pattern without matches.
    ScriptRig chdir;
    chdir.Run({"CHDIR 'C:\\TEMP'", "DISPLAY never"});
    EXPECT_EQ(chdir.finished, std::vector<int>{1002});
    // "*.*" also matches a name without a dot.
    ScriptRig all;
    all.Run({"DELETE '" + win + "*.*'"});
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(top);
}

TEST(ScriptRun, ShutdownTellsTheOwnerAfterTheFinish) {
    ScriptRig rig;
    int told = 0;
    platform::Hwnd owner = platform::CreateMessageWindow(
        "owner", [&](platform::Hwnd, uint32_t msg, platform::WParam, platform::LParam) -> platform::LResult {
            if (msg == kMsgScriptShutdown) ++told;
            return 0;
        });
    rig.script.SetOwnerWindow(owner);
    rig.Run({"SHUTDOWN", "DISPLAY never"});
    EXPECT_EQ(rig.finished, std::vector<int>{1});
    // The request is read from the class, not from this script object, so it is state that scripts
    // share.
    EXPECT_TRUE(TZidiCustomScript::ShutdownRequested());
    // The owner hears by message, so the queue must be pumped before the count can rise.
    ASSERT_TRUE(rig.PumpUntil([&] { return told == 1; }));
    EXPECT_TRUE(rig.seen.empty());
    platform::DestroyMessageWindow(owner);
}

}  // namespace

/*
 * Checks how script text is compiled into nodes; no script is started here. Most tests pass their
 * lines through a helper that compiles them on a fresh component and turns an exception into plain
 * data, so accepted and rejected input can both sit in tables of cases. The component reports
 * errors as text, which a second helper maps back to a numeric code for comparison. The last test
 * works on a real file instead, covering reading, saving and a file that is absent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "script/script_component.h"
#include "script/script_parser.h"
#include "tests/script/script_rig.h"
#include "tests/support/temp_dir.h"

namespace {

// Outcome of one compile. On failure `error` is -1, not the script error code; that code has to be
// recovered from `desc` with CodeOf.
struct Compiled {
    int error = 0;  // 0: compiled
    int line = 0;
    std::string desc;
    std::vector<TZidiScriptNode> nodes;
};

// Compiles on a component of its own, so no nodes or error state carry over between cases. Only
// Eerror is caught; another exception type ends the test.
Compiled Compile(const std::vector<std::string>& lines) {
    TZidiScript script;
    Compiled result;
    try {
        script.CompileLines(lines);
    } catch (const Eerror& e) {
        result.line = script.ErrLineNum();
        result.desc = script.ErrDesc();
        // The exception text carries just the line number; the reason is read separately through
        // ErrDesc.
        EXPECT_EQ(std::string(e.what()), "Bad statement at line: " + std::to_string(result.line));
        result.error = -1;
    }
    // Reached after a caught error too, so the nodes made before the bad line can be inspected.
    result.nodes = script.Nodes();
    return result;
}

// The error code whose text the component reported.
int CodeOf(const std::string& desc) {
    // Tries each code from 9901 to 9912 and returns the first whose text matches. An empty or
    // unknown description gives 0, which no case expects.
    for (int code = 9901; code <= 9912; ++code)
        if (!desc.empty() && ScriptErrorText(code) == desc) return code;
    return 0;
}

// Expected fields of the first node. The defaults are checked as well: a case that leaves out
// `option` or `condition` asserts that the parser left it at 0.
struct NodeCase {
    std::string line;
    int command;
    std::string data;
    uint16_t number = 0;
    std::string data2 = {}, data3 = {};
    uint16_t option = 0;
    // What IF compares with: a literal number as written (IF 2 gives 2), or the code of a keyword,
    // such as 1001 for timeout.
    int32_t condition = 0;
};

// `number` holds 16 bits, so larger values wrap: 70000 becomes 4464 and 115200 becomes 49664. Case
// handling differs by command: SEND and WAIT keep the text as typed, while WAITMULTI, labels and
// file names are upper-cased.
TEST(ScriptParse, LinesBecomeNodes) {
    // The longest string SEND accepts; one character more is error 9908, tested further down.
    const std::string t128(128, 'x');
    const std::vector<NodeCase> cases = {
        {"SEND 'ATZ^M'", scSend, "ATZ\r"},
        {"send '^^'", scSend, "^"},
        {"SEND 'a^m^[b'", scSend, "a\r\x1b" "b"},
        {"SEND 'end^'", scSend, "end^"},  // a final caret stays
        {"SEND 'one, two'", scSend, "one, two"},
        {"SEND,hello,ignored", scSend, "hello"},
        {"\x80\xff" "SEND \x90\x91hi", scSend, "hi"},  // bytes from 128 separate tokens
        {"DISPLAY Caf\xe9,x", scDisplay, "Caf\xe9"},    // but a token runs to a blank or ","
        {"SEND '" + t128 + "'", scSend, t128},
        {"WAIT 'login:' 182", scWait, "login:", 182},
        {"WAIT x 70000", scWait, "x", static_cast<uint16_t>(70000 & 0xFFFF)},
        {"WAITMULTI 'busy|Connect' 182", scWaitMulti, "BUSY|CONNECT", 182},
        {"IF timeout loop", scIf, "LOOP", 0, {}, {}, 0, 1001},
        {"IF 2 loop", scIf, "LOOP", 0, {}, {}, 0, 2},
        {"IF accepted loop", scIf, "LOOP", 0, {}, {}, 0, 1006},
        {":Loop", scLabel, "LOOP"},
        {"GOTO loop", scGoto, "LOOP"},
        {"DISPLAY 'Hi^M^J'", scDisplay, "Hi\r\n"},
        {"SENDBREAK 5", scSendBreak, "", 5},
        {"DELAY 18", scDelay, "", 18},
        {"INITPORT com2 115200", scInitPort, "com2", static_cast<uint16_t>(115200 & 0xFFFF)},
        {"DONEPORT", scDonePort, ""},
        {"UPLOAD zmodem", scUpload, "ZMODEM", 7},
        {"DOWNLOAD Ascii", scDownload, "ASCII", 9},
        {"CHDIR 'c:\\My Dir'", scChDir, "C:\\MY DIR"},
        {"DELETE *.tmp", scDelete, "*.TMP"},
        {"SENDFILE data.bin", scSendFile, "DATA.BIN"},
        {"PLAYSOUND ding.wav", scPlaySound, "DING.WAV"},
        {"EXECFILE 'ls -l'", scExecFile, "LS -L"},
        {"OPENCLIENT Host.example 2323", scOpenClient, "Host.example", 0, {}, "2323"},
        {"PARITY even", scParity, "EVEN"},
        {"DATABITS 7", scDataBits, "7"},
        {"STOPBITS 2", scStopBits, "2"},
        {"CAPTURE on", scCapture, "ON"},
        {"CAPTUREFILE cap.txt", scCaptureFile, "CAP.TXT"},
        {"SHUTDOWN", scShutdown, ""},
        {"FILECOPY src\\*.* Dest\\ always", scFileCopy, "src\\*.*", 0, "Dest\\", "ALWAYS"},
        {"VAR name", scVar, "name"},
        {"SET retry 5", scSet, "", 5, {}, {}, soRetry},
        {"SET directory dl", scSet, "DL", 0, {}, {}, soDirectory},
        {"SET zskipnofile on", scSet, "T", 0, {}, {}, soZSkipNoFile},
        {"SET abortnocarrier FALSE", scSet, "F", 0, {}, {}, soAbortNoCarrier},
        {"SET result2 Mixed", scSet, "Mixed", 0, {}, {}, soResult2},
        {"SET zwritenewer", scSet, "", 0, {}, {}, soZWriteNewer},
    };
    for (const NodeCase& c : cases) {
        std::vector<std::string> lines{c.line};
        // A jump to an undefined label fails to compile, so the target is added. It goes last,
        // which keeps the node under test at the front.
        if (c.command == scIf || c.command == scGoto) lines.push_back(":loop");
        Compiled got = Compile(lines);
        ASSERT_EQ(got.error, 0) << c.line << ": " << got.desc;
        // Stops the test here, since front() on an empty vector is undefined.
        ASSERT_FALSE(got.nodes.empty()) << c.line;
        const TZidiScriptNode& n = got.nodes.front();
        EXPECT_EQ(n.command, c.command) << c.line;
        EXPECT_EQ(n.Data, c.data) << c.line;
        EXPECT_EQ(n.number, c.number) << c.line;
        EXPECT_EQ(n.Data2, c.data2) << c.line;
        EXPECT_EQ(n.Data3, c.data3) << c.line;
        EXPECT_EQ(n.option, c.option) << c.line;
        EXPECT_EQ(n.condition, c.condition) << c.line;
    }
}

// INITPORT's `number` is cut to 16 bits, so the full rate is kept in `baud`. Likewise `Data` is
// upper-cased while `Written` keeps the name as typed, which matters where file names are
// case-sensitive.
TEST(ScriptParse, InitPortKeepsTheWholeBaudAndPathsKeepTheirCase) {
    Compiled got = Compile({"INITPORT COM1 115200", "SENDFILE Data/Mixed.bin", "SET filename Up.Txt"});
    ASSERT_EQ(got.error, 0);
    EXPECT_EQ(got.nodes[0].baud, 115200u);
    EXPECT_EQ(got.nodes[1].Written, "Data/Mixed.bin");
    EXPECT_EQ(got.nodes[2].Data, "UP.TXT");
    EXPECT_EQ(got.nodes[2].Written, "Up.Txt");
}

TEST(ScriptParse, CommentsAndBlankLinesAddNothing) {
    // The last line is blank too: bytes from 128 up count as separators outside a token.
    Compiled got = Compile({"", "   ", ",,\t", "; a comment", ";SEND x", "  ;indented", "\xa0\xa0"});
    EXPECT_EQ(got.error, 0);
    EXPECT_TRUE(got.nodes.empty());
}

// The node stores the time as a fraction of a day: 9:30 is 34200 s, or about 0.3958. Forms with a
// blank before AM or PM are quoted, because a blank would otherwise end the parameter.
TEST(ScriptParse, WaitForTimeReadsHoursMinutesSecondsAndHalfDays) {
    struct Case {
        std::string text;
        double seconds;  // -1: rejected
    };
    for (const Case& c : std::vector<Case>{{"9:30", 9 * 3600 + 1800},
                                           {"23:59:59", 86399},
                                           {"'12:00 AM'", 0},
                                           {"12:15PM", 12 * 3600 + 900},
                                           {"'1:05:10 pm'", 13 * 3600 + 310},
                                           {"24:00", -1},
                                           {"9:3", -1},
                                           {"13:00PM", -1},
                                           {"noon", -1},
                                           {"", -1}}) {
        Compiled got = Compile({"WAITFORTIME " + c.text});
        if (c.seconds < 0) {
            EXPECT_EQ(CodeOf(got.desc), kScriptBadParam2) << c.text;
        } else {
            ASSERT_EQ(got.error, 0) << c.text;
            // Scaled back to seconds; the tolerance absorbs rounding in the fraction.
            EXPECT_NEAR(got.nodes[0].time * 86400, c.seconds, 1e-6) << c.text;
        }
    }
}

// `line` counts from 1 and includes comment lines. It is 0 for a jump to a label that is never
// defined.
struct ErrorCase {
    std::vector<std::string> lines;
    int code;
    int line;
};

TEST(ScriptParse, ChecksReportCodeLineAndText) {
    const std::string t129(129, 'x');
    std::string strings40, strings41;
    // Builds "0|1|...|39", 40 alternatives in 109 characters. With "|x" it is 41 in 111, still
    // under 128, so the count is what fails and not the length.
    for (int i = 0; i < 40; ++i) strings40 += (i ? "|" : "") + std::to_string(i);
    strings41 = strings40 + "|x";
    const std::vector<ErrorCase> cases = {
        {{"; fine", "BOGUS"}, 9901, 2},
        {{"SEND\tx"}, 9901, 1},  // a tab starts no new token
        {{"SEND '" + t129 + "'"}, 9908, 1},
        {{"SEND " + t129}, 9908, 1},
        {{"WAIT login"}, 9903, 1},
        {{"WAIT login soon"}, 9903, 1},
        {{"WAITMULTI '" + strings41 + "' 10"}, 9906, 1},
        {{"IF maybe there", ":there"}, 9902, 1},
        {{"IF 0 there", ":there"}, 9902, 1},
        {{"GOTO nowhere", "SEND x"}, 9904, 0},
        {{"INITPORT COM 9600"}, 9902, 1},
        {{"INITPORT COM256 9600"}, 9902, 1},
        {{"INITPORT LPT1 9600"}, 9902, 1},
        {{"INITPORT COM1 fast"}, 9903, 1},
        {{"INITPORT COM1 99999999999"}, 9903, 1},
        {{"SENDBREAK"}, 9903, 1},
        {{"DELAY x"}, 9903, 1},
        {{"SET colour red"}, 9905, 1},
        {{"SET retry many"}, 9903, 1},
        {{"SET zskipnofile yes"}, 9903, 1},
        {{"UPLOAD bplus"}, 9903, 1},
        {{"EXECFILE"}, 9902, 1},
        {{"CAPTURE"}, 9902, 1},
        {{"CAPTUREFILE"}, 9902, 1},
        {{"PARITY space"}, 9910, 1},
        {{"DATABITS 9"}, 9911, 1},
        {{"DATABITS seven"}, 9911, 1},
        {{"STOPBITS 3"}, 9912, 1},
    };
    for (const ErrorCase& c : cases) {
        Compiled got = Compile(c.lines);
        EXPECT_EQ(got.error, -1) << c.lines.front();
        EXPECT_EQ(CodeOf(got.desc), c.code) << c.lines.front();
        EXPECT_EQ(got.line, c.line) << c.lines.front();
    }
    EXPECT_EQ(ScriptErrorText(9902), "Bad format for first parameter\ror first parameter missing");
    // The accepted side of the limit: 40 alternatives compile, 41 give 9906.
    Compiled forty = Compile({"WAITMULTI '" + strings40 + "' 10"});
    EXPECT_EQ(forty.error, 0);
}

TEST(ScriptParse, LabelsMatchWhateverTheirCase) {
    // Labels and jump targets are both stored upper-cased, so Loop, loop and LOOP are one label.
    EXPECT_EQ(Compile({":Loop", "GOTO loop", "IF fail LOOP"}).error, 0);
    // A failed compile keeps the nodes made before the bad line.
    Compiled partial = Compile({"SEND a", "SEND b", "NOPE"});
    EXPECT_EQ(partial.nodes.size(), 2u);
}

TEST(ScriptParse, FilesReadWithEitherLineEndAndSavedWithCrLf) {
    test_support::TempDir temp("vexa-script");
    const std::string dir = temp.Path();
    std::string path = dir + "/Parse.Scr";
    // The second text has no line end after its last line, which must still become a node.
    for (std::string text : {"SEND a\r\n:L\r\nGOTO l\r\n", "SEND a\n:L\nGOTO l"}) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the script reads it.
        std::ofstream(path, std::ios::binary) << text;
        TZidiScript script;
        script.SetScriptFile(dir + "/PARSE.SCR");  // found whatever its case
        script.CompileScript();
        ASSERT_EQ(script.Nodes().size(), 3u);
        EXPECT_EQ(script.Nodes()[0].Data, "a");
    }
    {
        // The inner block matters: the destructor does the saving, so it must run before the file
        // is read back.
        TZidiScript script;
        script.SetScriptFile(path);
        script.SetScriptCommands({"SEND b", "DELAY 1"});
    }  // edited lines are saved when the component goes
    std::ifstream in(path, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), {});
    // The last line gets its CR LF as well.
    EXPECT_EQ(saved, "SEND b\r\nDELAY 1\r\n");

    TZidiScript missing;
    missing.SetScriptFile(dir + "/absent.scr");
    EXPECT_THROW(missing.CompileScript(), EFOpenError);
    std::remove(path.c_str());
    // A directory can be removed only when empty, so the file goes first.
    std::remove(dir.c_str());
}

}  // namespace

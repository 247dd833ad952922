// The parser alone: bytes in, the command record after the last byte out.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "terminal/emulator.h"

namespace {

// What a run of Parse leaves behind. cmd is overwritten by each byte, so it describes just the end
// of the input, while shown gathers text from the whole run and so reveals a byte that leaked out
// in the middle of a sequence.
struct Parsed {
    TEmuCommand cmd;
    std::string shown;  // every ecChar and ecString byte, in order
};

// Feeds bytes one at a time to a fresh emulator, handing the same record to every call so that
// arguments and colours carry over from byte to byte as they would in a session. The character set
// switches are shared between emulators, so they go back to their defaults first; otherwise a line
// drawing set chosen by an earlier test would change the characters here. start seeds the record
// with leftovers from an imagined earlier command.
Parsed Parse(TEmulatorType type, const std::string& bytes, TEmuCommand start = {}) {
    CharsetSwitches() = TCharsetSwitches{};
    auto emu = CreateEmulator();
    // The type must be set before the first byte, since the same bytes mean different things: ESC
    // D is cursor left in VT52, index in VT100 and cursor down in ANSI.
    emu->EmuType = type;
    Parsed out{start, {}};
    // Unsigned, so that a byte such as 0xA9 arrives as 169 and not as a negative number where char
    // is signed.
    for (unsigned char c : bytes) {
        EmulatorProcessChar(*emu, c, out.cmd);
        // Collected inside the loop because the next call replaces the command.
        if (out.cmd.Cmd == ecChar) out.shown += static_cast<char>(out.cmd.Ch);
        // For ecString, Extra[0] holds the length and the text starts at Extra[1]; no terminator
        // is relied on.
        if (out.cmd.Cmd == ecString) out.shown.append(reinterpret_cast<const char*>(out.cmd.Extra + 1), out.cmd.Extra[0]);
    }
    return out;
}

// One input and the command expected after its last byte. For positions and counts, Arg1 is the
// horizontal value and Arg2 the vertical one, so ESC [ 5;10H, which names the row first, expects
// 10 and 5. An expected 0 is compared like any other value; only negative numbers switch a check
// off.
struct CommandCase {
    TEmulatorType emu;
    const char* input;
    uint8_t cmd;
    int arg1;  // -1: not checked
    int arg2;
};

// Holds no state: each case gets its emulator, record and default switches from Parse, so cases
// can run alone or in any order.
class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, LastByteGivesCommand) {
    const CommandCase& c = GetParam();
    TEmuCommand start;
    // 99 is no default, so a parser that forgets to write an argument is caught: ESC [ B must give
    // Arg2 = 1, not 99. The form feed case uses it the other way round and expects Arg2 to be
    // still 99, because that command sets Arg1 alone.
    start.Arg1 = start.Arg2 = 99;  // left over from an earlier command
    const Parsed p = Parse(c.emu, c.input, start);
    EXPECT_EQ(p.cmd.Cmd, c.cmd) << c.input;
    if (c.arg1 >= 0) {
        EXPECT_EQ(p.cmd.Arg1, c.arg1) << c.input;
    }
    if (c.arg2 >= 0) {
        EXPECT_EQ(p.cmd.Arg2, c.arg2) << c.input;
    }
}

// Literals such as "\x1b" "D" are split because a hex escape takes every hex digit after it, and D
// would become part of the number. In ESC Y % 0 the row is 37 - 32 + 1 = 6 and the column 48 - 32
// + 1 = 17; with \x01 as the row, Arg2 is 0, not the leftover 99. Private mode numbers must match
// whole: ?1;7;25l finds the 7 in the middle, while ?17h and ?70l do not count as 7. Unfinished
// input, such as ESC Y alone, must report ecNone.
INSTANTIATE_TEST_SUITE_P(
    Emulations, CommandTable,
    ::testing::Values(
        // Cursor motion shared by every emulation with control sequences.
        CommandCase{etANSI, "\x1b[5;10H", ecCursorPos, 10, 5}, CommandCase{etVT100, "\x1b[f", ecCursorPos, 1, 1},
        CommandCase{etVT220, "\x1b[3A", ecCursorUp, -1, 3}, CommandCase{etVT100, "\x1b[B", ecCursorDown, -1, 1},
        CommandCase{etANSIBBS, "\x1b[4C", ecCursorRight, 4, -1}, CommandCase{etVT100, "\x1b[2D", ecCursorLeft, 2, -1},
        CommandCase{etVT100, "\x1b[3L", ecInsertLines, -1, 3}, CommandCase{etANSI, "\x1b[M", ecDeleteLines, -1, 1},
        CommandCase{etVT100, "\x1b[6n", ecDeviceStatus, 6, -1}, CommandCase{etANSI, "\x1b[7;9R", ecPositionReport, 9, 7},
        CommandCase{etVT220, "\x1b[4i", ecMediaCopy, 4, -1},
        // ANSI-only finals.
        CommandCase{etANSI, "\x1b[2@", ecInsertChars, 2, -1}, CommandCase{etANSI, "\x1b[3E", ecNextLine, -1, 3},
        CommandCase{etANSI, "\x1b[F", ecPrevLine, -1, 1}, CommandCase{etANSI, "\x1b[7G", ecColumnAbsolute, 7, -1},
        CommandCase{etANSI, "\x1b[7`", ecColumnAbsolute, 7, -1}, CommandCase{etANSI, "\x1b[2I", ecForwardTab, 2, -1},
        CommandCase{etANSI, "\x1b[J", ecEraseDisplay, 0, 0}, CommandCase{etANSI, "\x1b[K", ecEraseLine, 0, 1},
        CommandCase{etANSI, "\x1b[3P", ecDeleteChars, 3, -1}, CommandCase{etANSI, "\x1b[2S", ecScrollUp, -1, 2},
        CommandCase{etANSI, "\x1b[T", ecScrollDown, -1, 1}, CommandCase{etANSI, "\x1b[2W", ecTabControl, 2, -1},
        CommandCase{etANSI, "\x1b[5X", ecEraseChars, 5, -1}, CommandCase{etANSI, "\x1b[Y", ecVerticalTab, -1, 1},
        CommandCase{etANSI, "\x1b[Z", ecBackTab, 1, -1}, CommandCase{etANSI, "\x1b[a", ecCursorRight, 1, -1},
        CommandCase{etANSI, "\x1b[3b", ecRepeat, 3, -1}, CommandCase{etANSI, "\x1b[4d", ecLineAbsolute, -1, 4},
        CommandCase{etANSI, "\x1b[e", ecCursorDown, -1, 1}, CommandCase{etANSI, "\x1b[3g", ecTabClear, 3, -1},
        CommandCase{etANSI, "\x1b[4h", ecAnsiSetMode, 4, -1}, CommandCase{etANSI, "\x1b[4l", ecAnsiResetMode, 4, -1},
        CommandCase{etANSI, "\x1b[s", ecSaveCursor, -1, -1}, CommandCase{etANSI, "\x1b[u", ecRestoreCursor, -1, -1},
        CommandCase{etANSI, "\x1b[N", ecEraseField, 1, -1}, CommandCase{etANSI, "\x1b[O", ecEraseArea, 1, -1},
        CommandCase{etANSI, "\x1b[Q", ecSelectEditExtent, 1, -1}, CommandCase{etANSI, "\x1b[U", ecNextPage, -1, 1},
        CommandCase{etANSI, "\x1b[V", ecPrevPage, -1, 1}, CommandCase{etANSI, "\x1b[o", ecAreaQualify, 1, -1},
        // ANSI escapes.
        CommandCase{etANSI, "\x1b" "D", ecCursorDown, -1, 1}, CommandCase{etANSI, "\x1b" "E", ecNewLine, -1, -1},
        CommandCase{etANSI, "\x1bH", ecSetTab, -1, -1}, CommandCase{etANSI, "\x1bI", ecTabJustify, -1, -1},
        CommandCase{etANSI, "\x1bJ", ecSetVerticalTab, -1, -1}, CommandCase{etANSI, "\x1bM", ecReverseIndex, -1, -1},
        CommandCase{etANSIBBS, "\x1b\\", ecStringTerminator, -1, -1}, CommandCase{etANSI, "\x1b" "c", ecReset, -1, -1},
        CommandCase{etANSI, "\x1b^", ecPrivacyMessage, -1, -1}, CommandCase{etANSI, "\x1b" "b", ecEnableManualInput, -1, -1},
        CommandCase{etANSI, "\x1bX", ecNone, -1, -1}, CommandCase{etANSI, "\x1b\x01", ecChar, -1, -1},
        // VT100 and VT220.
        CommandCase{etVT100, "\x1b[J", ecEraseDisplay, 0, 1}, CommandCase{etVT100, "\x1b[K", ecEraseLine, 0, 0},
        CommandCase{etVT220, "\x1b[J", ecEraseDisplay, 0, 1}, CommandCase{etVT220, "\x1b[K", ecEraseLine, 0, 0},
        CommandCase{etVT100, "\x1b[3;20r", ecScrollRegion, 3, 20}, CommandCase{etVT100, "\x1b[r", ecScrollRegion, 0, 0},
        CommandCase{etVT100, "\x1b[2h", ecKeyboardLockMode, 1, -1}, CommandCase{etVT220, "\x1b[3l", ecControlRepMode, 0, -1},
        CommandCase{etVT100, "\x1b[4h", ecInsertMode, 1, -1}, CommandCase{etVT220, "\x1b[20l", ecNewLineMode, 0, -1},
        CommandCase{etVT100, "\x1b[5h", ecNone, -1, -1}, CommandCase{etVT100, "\x1b[q", ecNone, -1, -1},
        CommandCase{etVT220, "\x1b[q", ecNone, -1, -1}, CommandCase{etVT100, "\x1b[2@", ecNone, -1, -1},
        CommandCase{etVT220, "\x1b[2@", ecInsertChars, 2, -1}, CommandCase{etVT220, "\x1b[2P", ecDeleteChars, 2, -1},
        CommandCase{etVT100, "\x1b[3g", ecTabClear, 3, -1}, CommandCase{etVT220, "\x1b[g", ecTabClear, 0, -1},
        CommandCase{etVT100, "\x1b" "7", ecSaveCursor, -1, -1},
        CommandCase{etVT220, "\x1b" "8", ecRestoreCursor, -1, -1}, CommandCase{etVT100, "\x1b=", ecNone, -1, -1},
        CommandCase{etVT100, "\x1b" "D", ecIndex, -1, -1}, CommandCase{etVT220, "\x1b" "E", ecNewLine, -1, -1},
        CommandCase{etVT100, "\x1bH", ecSetTab, -1, -1}, CommandCase{etVT100, "\x1bM", ecReverseIndex, -1, -1},
        CommandCase{etVT100, "\x1b[?25h", ecNone, -1, -1}, CommandCase{etVT220, "\x1b[?7l", ecAutowrapMode, 0, -1},
        CommandCase{etVT220, "\x1b[3X", ecEraseChars, 3, -1}, CommandCase{etVT100, "\x1b[3X", ecNone, -1, -1},
        CommandCase{etVT100, "\x1b#8", ecAlignmentFill, -1, -1}, CommandCase{etVT220, "\x1b<", ecNone, -1, -1},
        // DEC private modes: any digits and parameters, in VT and ANSI alike.
        CommandCase{etVT220, "\x1b[?2004h", ecNone, -1, -1}, CommandCase{etVT100, "\x1b[?3;4;5l", ecNone, -1, -1},
        CommandCase{etANSI, "\x1b[?7h", ecAutowrapMode, 1, -1},
        CommandCase{etVT100, "\x1b[?1;7;25l", ecAutowrapMode, 0, -1}, CommandCase{etANSIBBS, "\x1b[?17h", ecNone, -1, -1},
        CommandCase{etVT220, "\x1b[?70l", ecNone, -1, -1}, CommandCase{etANSIBBS, "\x1b[?1049l", ecNone, -1, -1},
        // Device attributes: the reply kind is fixed per emulation, a bare request counts as 0.
        CommandCase{etVT100, "\x1b[c", ecDeviceAttributes, 0, 1}, CommandCase{etVT100, "\x1b[0c", ecDeviceAttributes, 0, 1},
        CommandCase{etVT220, "\x1b[c", ecDeviceAttributes, 0, 2}, CommandCase{etANSI, "\x1b[c", ecDeviceAttributes, 0, 1},
        CommandCase{etANSIBBS, "\x1b[0c", ecDeviceAttributes, 0, 1}, CommandCase{etVT100, "\x1b[1c", ecNone, -1, -1},
        CommandCase{etVT100, "\x1bZ", ecDeviceAttributes, 0, 1}, CommandCase{etVT220, "\x1bZ", ecDeviceAttributes, 0, 2},
        CommandCase{etVT52, "\x1bZ", ecDeviceAttributes, 0, 0},
        // VT52.
        CommandCase{etVT52, "\x1b" "A", ecCursorUp, -1, 1}, CommandCase{etVT52, "\x1b" "B", ecCursorDown, -1, 1},
        CommandCase{etVT52, "\x1b" "C", ecCursorRight, 1, -1}, CommandCase{etVT52, "\x1b" "D", ecCursorLeft, 1, -1},
        CommandCase{etVT52, "\x1bH", ecCursorPos, 1, 1}, CommandCase{etVT52, "\x1bJ", ecEraseDisplay, 0, 0},
        CommandCase{etVT52, "\x1bK", ecEraseLine, 0, 0}, CommandCase{etVT52, "\x1b" "c", ecReset, -1, -1},
        CommandCase{etVT52, "\x1b" "F", ecNone, -1, -1}, CommandCase{etVT52, "\x1b" "G", ecNone, -1, -1},
        CommandCase{etVT52, "\x1bI", ecReverseIndex, -1, -1}, CommandCase{etVT52, "\x1b=", ecNone, -1, -1},
        CommandCase{etVT52, "\x1b>", ecNone, -1, -1}, CommandCase{etVT52, "\x1b<", ecNone, -1, -1},
        CommandCase{etVT52, "\x1b[", ecNone, -1, -1}, CommandCase{etVT52, "\x1b\r", ecChar, -1, -1},
        // ESC Y row column, each less 32 (passed 1-based); a control byte leaves its coordinate.
        CommandCase{etVT52, "\x1bY%0", ecCursorPos, 17, 6}, CommandCase{etVT52, "\x1bY  ", ecCursorPos, 1, 1},
        CommandCase{etVT52, "\x1bY\x01!", ecCursorPos, 2, 0}, CommandCase{etVT52, "\x1bY", ecNone, -1, -1},
        CommandCase{etVT52, "\x1bY!", ecNone, -1, -1},
        // Ground controls.
        CommandCase{etANSI, "\t", ecTab, -1, -1}, CommandCase{etVT100, "\f", ecClearScreen, 2, 99},
        CommandCase{etNone, "\t", ecChar, -1, -1}, CommandCase{etNone, "\x1b", ecChar, -1, -1},
        CommandCase{etVT220, "\x0e", ecNone, -1, -1}, CommandCase{etVT100, "\x0f", ecNone, -1, -1},
        // Controls without a meaning take no cell in the VT emulations; ANSI drops BEL only.
        CommandCase{etVT52, "\a", ecNone, -1, -1}, CommandCase{etVT100, "\x01", ecNone, -1, -1},
        CommandCase{etVT220, "\x1f", ecNone, -1, -1}, CommandCase{etVT220, "\x7f", ecNone, -1, -1},
        CommandCase{etVT100, "\x1b[5\a", ecNone, -1, -1}, CommandCase{etVT100, "\v", ecChar, -1, -1},
        CommandCase{etANSI, "\a", ecNone, -1, -1}, CommandCase{etANSIBBS, "\x03", ecChar, -1, -1},
        CommandCase{etANSI, "\x7f", ecChar, -1, -1}, CommandCase{etNone, "\a", ecChar, -1, -1}));

// An input and all the text it may put on the screen. CommandCase looks at the last byte's command
// alone, so swallowed sequences are checked here over every byte.
struct ShownCase {
    TEmulatorType emu;
    const char* input;
    const char* shown;
};

class ShownTable : public ::testing::TestWithParam<ShownCase> {};

// The comparison is by content, since one side is a std::string; an empty expected text means that
// nothing may be shown.
TEST_P(ShownTable, OnlyTextIsShown) {
    EXPECT_EQ(Parse(GetParam().emu, GetParam().input).shown, GetParam().shown) << GetParam().input;
}

// These cases pin where a sequence ends and text resumes. VT52 has no ESC [ sequences, so ESC [ is
// dropped as a pair and "2J" is printed. In ANSI a carriage return breaks off ESC [ 2 and is
// itself passed on, giving "\rX". A second ESC is shown as a character and starts nothing, so the
// b after it is plain text. An unknown set designator, as in ESC ( Z, is still swallowed whole,
// and six parameters are swallowed up to the final H.
INSTANTIATE_TEST_SUITE_P(
    Emulations, ShownTable,
    ::testing::Values(ShownCase{etANSI, "\x1b[5k", ""}, ShownCase{etANSI, "\x1b[?25l", ""},
                      ShownCase{etVT100, "\x1b[?1049h", ""}, ShownCase{etVT100, "\x1b[?40h", ""},
                      ShownCase{etVT100, "\x1b[?3;4l", ""}, ShownCase{etVT52, "\x1bY" "ab", ""},
                      ShownCase{etVT100, "\x1b[?25c", ""}, ShownCase{etANSI, "\x1b[?5n", ""},
                      ShownCase{etVT52, "\x1b[2J", "2J"}, ShownCase{etVT100, "\x1b#8", ""},
                      ShownCase{etVT220, "\x1b#3x", "x"}, ShownCase{etVT100, "\x1b#\ax", "#x"},
                      ShownCase{etVT52, "\x1b<", ""}, ShownCase{etVT220, "a\a\x01\x7f" "b", "ab"},
                      ShownCase{etANSI, "a\a\x01\x7f" "b", "a\x01\x7f" "b"},
                      ShownCase{etVT100, "\x1b(Zx", "x"}, ShownCase{etVT220, "\x1b)1x", "x"},
                      ShownCase{etANSI, "a\x1b\x1b" "b", "a\x1b" "b"}, ShownCase{etANSI, "\x1b[2\rX", "\rX"},
                      ShownCase{etVT100, "\x1b[1;2;3;4;5;6Hxy", "xy"}));

// Colours are the parameter less 30 or 40, and bold adds 8 to the foreground alone: 1;31;44 gives
// 31 - 30 + 8 = 9 and 44 - 40 = 4.
TEST(EmulatorTest, AttributeSequences) {
    Parsed p = Parse(etANSI, "\x1b[1;31;44m");
    EXPECT_EQ(p.cmd.Cmd, ecSetAttributes);
    EXPECT_EQ(p.cmd.Fore, 9);
    EXPECT_EQ(p.cmd.Back, 4);
    EXPECT_EQ(p.cmd.Attrib, atBold);

    p = Parse(etANSI, "\x1b[1;31m\x1b[22m");  // bold cleared, the colour stays bright
    EXPECT_EQ(p.cmd.Fore, 9);
    EXPECT_EQ(p.cmd.Attrib, 0);

    // A missing parameter counts as 0, so both forms must do the same. The sequence before them
    // moves both colours and several attribute bits away from their defaults, so a partial reset
    // would show.
    for (const char* reset : {"\x1b[m", "\x1b[0m"}) {
        p = Parse(etVT100, std::string("\x1b[1;5;7;33;42m") + reset);
        EXPECT_EQ(p.cmd.Fore, 7);
        EXPECT_EQ(p.cmd.Back, 0);
        EXPECT_EQ(p.cmd.Attrib, 0);
    }

    EXPECT_EQ(Parse(etVT100, "\x1b[1m\x1b[4m").cmd.Attrib, atUnderline);  // VT100 replaces
    EXPECT_EQ(Parse(etANSI, "\x1b[1m\x1b[4m").cmd.Attrib, atBold | atUnderline);  // ANSI accumulates
    // 25 and 27 each clear their own bit, blink and reverse, and leave the invisible bit that 8
    // set.
    EXPECT_EQ(Parse(etANSI, "\x1b[5;7;8m\x1b[25;27m").cmd.Attrib, atInvisible);
    // The 5 in the middle turns blink on, while 38 and 196 change no attribute bit.
    EXPECT_EQ(Parse(etANSI, "\x1b[38;5;196m").cmd.Attrib, atBlink);  // sub-parameters read as plain numbers
    p = Parse(etANSI, "\x1b[35;46m\x1b[39;49m");
    EXPECT_EQ(p.cmd.Fore, 7);
    EXPECT_EQ(p.cmd.Back, 0);
}

// The start record cannot carry colours into a fresh ANSI emulator: its first byte puts back 7 on
// 0 with no attributes. A test that needs other colours has to send a sequence for them, as
// AttributeSequences does.
TEST(EmulatorTest, FirstCharacterResetsColours) {
    TEmuCommand start;
    start.Fore = 3;
    start.Back = 5;
    start.Attrib = atBlink;
    const Parsed p = Parse(etANSI, "x", start);
    EXPECT_EQ(p.cmd.Fore, 7);
    EXPECT_EQ(p.cmd.Back, 0);
    EXPECT_EQ(p.cmd.Attrib, 0);
}

TEST(EmulatorTest, ParametersAreCutAndPassedAsLowByte) {
    // Digits after the fifth are dropped, which leaves 12345, or 0x3039; the argument keeps the
    // low byte, 0x39 = 57.
    EXPECT_EQ(Parse(etANSI, "\x1b[1234567A").cmd.Arg2, 12345 & 0xFF);
    // 300 - 256 = 44.
    EXPECT_EQ(Parse(etANSI, "\x1b[300C").cmd.Arg1, 44);
    EXPECT_EQ(Parse(etANSI, "\x1b[=5C").cmd.Arg1, 5);  // "=" is ignored
}

// Drives the emulator by hand, since the record has to be examined in the middle of the sequence
// and the same emulator then fed further.
TEST(EmulatorTest, SixthParameterIsABadSequence) {
    CharsetSwitches() = TCharsetSwitches{};
    auto emu = CreateEmulator();
    emu->EmuType = etANSI;
    TEmuCommand cmd;
    const std::string seq = "\x1b[1;2;3;4;5;";
    for (unsigned char c : seq) EmulatorProcessChar(*emu, c, cmd);
    // The separator after the fifth parameter is enough; no digit of a sixth has to arrive.
    EXPECT_EQ(cmd.Cmd, ecBadSequence);
    // Unlike ecString, the bytes start at Extra[0] with no length in front. The 11 are ESC, [,
    // five digits and four semicolons; the fifth semicolon is not compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cmd.Extra), 11), "\x1b[1;2;3;4;5");
    EmulatorProcessChar(*emu, 'A', cmd);  // the rest of the sequence is taken
    EXPECT_EQ(cmd.Cmd, ecNone);
    // Shows that A ended the skipping: a parser still discarding bytes would report ecNone here
    // too.
    EmulatorProcessChar(*emu, 'B', cmd);
    EXPECT_EQ(cmd.Cmd, ecChar);
    EXPECT_EQ(cmd.Ch, 'B');
}

// Two emulators take turns on one set of switches, and each step starts from the state the
// previous one left, so the steps cannot be reordered or removed singly. The expected codes are
// CP437 line pieces: q is 196 (horizontal), x is 179 (vertical) and j is 217 (lower right corner).
TEST(EmulatorTest, GraphicsSetIsSharedAndMapsLineDrawing) {
    CharsetSwitches() = TCharsetSwitches{};
    auto first = CreateEmulator();
    auto second = CreateEmulator();
    first->EmuType = etVT100;
    second->EmuType = etVT220;
    TEmuCommand cmd;
    for (unsigned char c : std::string("\x1b(0q")) EmulatorProcessChar(*first, c, cmd);
    EXPECT_EQ(cmd.Ch, 196);
    EmulatorProcessChar(*second, 'x', cmd);  // the first byte of another emulator keeps G0
    EXPECT_EQ(cmd.Ch, 179);
    // Designating B through the first emulator returns G0 to plain text for both.
    for (unsigned char c : std::string("\x1b(Bq")) EmulatorProcessChar(*first, c, cmd);
    EXPECT_EQ(cmd.Ch, 'q');

    // SO selects G1 (line drawing until designated otherwise), SI G0, in VT100 and VT220.
    for (unsigned char c : std::string("\x0ej")) EmulatorProcessChar(*second, c, cmd);
    EXPECT_EQ(cmd.Ch, 217);
    // Undoes the shift that the second emulator made; j is plain because G0 was set to B above.
    for (unsigned char c : std::string("\x0fj")) EmulatorProcessChar(*first, c, cmd);
    EXPECT_EQ(cmd.Ch, 'j');
    // G1 is changed while G0 is showing, and the SO after it brings the new G1 into view, so q
    // stays a letter.
    for (unsigned char c : std::string("\x1b)B\x0eq")) EmulatorProcessChar(*first, c, cmd);
    EXPECT_EQ(cmd.Ch, 'q');
    // No SO is needed here: G1 is still selected from the step before, so the new designation acts
    // on the next character.
    for (unsigned char c : std::string("\x1b)0q")) EmulatorProcessChar(*first, c, cmd);
    EXPECT_EQ(cmd.Ch, 196);
    // The two sets are made to differ, line drawing in G0 and plain in G1, so that the result
    // tells which of them SI selected.
    for (unsigned char c : std::string("\x1b(0\x1b)A\x0fx")) EmulatorProcessChar(*first, c, cmd);
    EXPECT_EQ(cmd.Ch, 179);  // SI shows G0, which is line drawing now
    // G1 was last designated A, so the 217 that follows shows that resetting the switches restores
    // line drawing as its default.
    CharsetSwitches() = TCharsetSwitches{};
    for (unsigned char c : std::string("\x0ej")) EmulatorProcessChar(*second, c, cmd);
    EXPECT_EQ(cmd.Ch, 217);
    auto third = CreateEmulator();
    third->EmuType = etVT220;
    // The switches are still shifted out when this emulator starts. Its first byte clears the
    // shift, so j is plain, although the earlier step with the second emulator showed that a first
    // byte keeps the G0 designation.
    EmulatorProcessChar(*third, 'j', cmd);
    EXPECT_EQ(cmd.Ch, 'j');
    EXPECT_FALSE(CharsetSwitches().ShiftOutG1);
    // Leaves the defaults for tests that run later in the same process.
    CharsetSwitches() = TCharsetSwitches{};
}

TEST(EmulatorTest, Vt52GraphicsMode) {
    // ESC F maps 0x5F-0x7E to the VT52 set; ESC G leaves it; other bytes pass.
    Parsed p = Parse(etVT52, "\x1b" "Fapfkrz~A\x1bGa");
    // Byte by byte: a is DB, p is C4, f is F8, k is 19, r is "_", z is "6" and ~ is 14; A lies
    // below the mapped range and passes, and the last a is plain again after ESC G. The literal is
    // split before "Aa" so that \x14 does not absorb the letters.
    EXPECT_EQ(p.shown, std::string("\xdb\xc4\xf8\x19_6\x14" "Aa"));
    // A new emulator's first byte leaves the mode.
    CharsetSwitches().Vt52Graphics = true;
    auto emu = CreateEmulator();
    emu->EmuType = etVT52;
    TEmuCommand cmd;
    // If the mode had survived, a would come out as 0xDB, as in the string above.
    EmulatorProcessChar(*emu, 'a', cmd);
    EXPECT_EQ(cmd.Ch, 'a');
}

// Each line parses with a new emulator, so the substitution that a control sequence switches on in
// VT220 cannot carry over to the next line. Unchanged bytes keep their value: 0xBB is 187 and
// turns into 161 only once ESC [ A has been seen.
TEST(EmulatorTest, EightBitSubstitutions) {
    EXPECT_EQ(Parse(etANSI, "\xa9").cmd.Ch, 162);
    EXPECT_EQ(Parse(etVT220, "\xbb").cmd.Ch, 187);           // no VT220 final seen yet
    EXPECT_EQ(Parse(etVT220, "\x1b[A\xbb").cmd.Ch, 161);     // after a VT220 control sequence
    EXPECT_EQ(Parse(etNone, "\xa9").cmd.Ch, 0xa9);
}

// Complements the 99 seeded in CommandTable: here the stale argument comes from the parser's own
// previous command in the same stream.
TEST(EmulatorTest, DeviceAttributesIgnoreArgumentsLeftOver) {
    // A cursor-down left Arg2 at 7; the ANSI answer kind must not follow it.
    const Parsed p = Parse(etANSI, "\x1b[7B\x1b[c");
    EXPECT_EQ(p.cmd.Cmd, ecDeviceAttributes);
    EXPECT_EQ(p.cmd.Arg2, 1);
}

}  // namespace

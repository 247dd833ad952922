#pragma once
// The escape-sequence parser: one received byte in, one terminal command out.
// It never touches the screen; the screen buffer executes the command record it
// fills before the next byte arrives.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "terminal/emulator_type.h"

// Command codes of TEmuCommand::Cmd.
enum TEmuCommandCode : uint8_t {
    ecNone = 0,
    ecChar = 1,
    ecCursorPos = 2,
    ecCursorUp = 3,
    ecCursorDown = 4,
    ecCursorRight = 5,
    ecCursorLeft = 6,
    ecClearScreen = 9,
    ecAnsiSetMode = 13,
    ecSetAttributes = 16,
    ecSaveCursor = 17,
    ecRestoreCursor = 18,
    ecDeviceStatus = 19,
    ecString = 20,
    ecTab = 21,
    ecBackTab = 31,
    ecCancelChar = 32,
    ecColumnAbsolute = 33,
    ecForwardTab = 34,
    ecNextLine = 35,
    ecPrevLine = 36,
    ecPositionReport = 37,
    ecControlRepMode = 38,
    ecTabControl = 39,
    ecVerticalTab = 40,
    ecDeviceAttributes = 41,
    ecAreaQualify = 42,
    ecDeleteChars = 43,
    ecDeviceControl = 44,
    ecDeleteLines = 45,
    ecEraseArea = 47,
    ecEraseChars = 49,
    ecEraseDisplay = 50,
    ecEraseField = 51,
    ecEraseLine = 52,
    ecEnableManualInput = 53,
    ecEndGuardedArea = 54,
    ecEndSelectedArea = 56,
    ecTabJustify = 64,
    ecSetTab = 65,
    ecInsertChars = 66,
    ecInsertLines = 67,
    ecInterrupt = 68,
    ecInsertMode = 69,
    ecKeyboardLockMode = 71,
    ecNewLineMode = 72,
    ecMediaCopy = 74,
    ecMessageWaiting = 75,
    ecNewLine = 76,
    ecNextPage = 77,
    ecPartialLineDown = 79,
    ecPartialLineUp = 80,
    ecPrivacyMessage = 81,
    ecPrevPage = 82,
    ecPrivateUse1 = 83,
    ecPrivateUse2 = 84,
    ecRepeat = 87,
    ecReverseIndex = 88,
    ecReset = 89,
    ecAnsiResetMode = 90,
    ecScrollDown = 92,
    ecSelectEditExtent = 93,
    ecStartGuardedArea = 95,
    ecSingleShift2 = 100,
    ecSingleShift3 = 101,
    ecStartSelectedArea = 102,
    ecStringTerminator = 103,
    ecSetTransmitState = 104,
    ecScrollUp = 105,
    ecTabClear = 106,
    ecLineAbsolute = 111,
    ecSetVerticalTab = 112,
    ecScrollRegion = 113,
    ecAlignmentFill = 114,  // VT100/VT220 ESC # 8: the page fills with "E"
    ecIndex = 115,          // VT100/VT220 ESC D: a line feed without CR (scrolls the region)
    ecAutowrapMode = 116,   // ESC [ ? 7 h / l: Arg1 1 wraps at the line's end, 0 stays on its last column
    ecBadSequence = 255,
};

// Attribute bits of TEmuCommand::Attrib and of the buffer's attribute plane.
constexpr uint8_t atBlink = 1;
constexpr uint8_t atReverse = 2;
constexpr uint8_t atBold = 4;
constexpr uint8_t atInvisible = 8;
constexpr uint8_t atUnderline = 16;

// The command record. It persists between bytes: each command writes only its own
// fields, so colours carry over until an attribute sequence changes them.
struct TEmuCommand {
    uint8_t Ch = 0;
    uint8_t Cmd = ecNone;
    uint8_t Arg1 = 0;
    uint8_t Arg2 = 0;
    uint8_t Fore = 7;
    uint8_t Back = 0;
    uint8_t Attrib = 0;
    uint8_t EmuType = etNone;
    // ecString: length byte then up to 11 characters; ecBadSequence: raw bytes.
    uint8_t Extra[12] = {};
};

enum class TParserState : uint8_t {
    Ground = 0,
    Escape = 1,
    AfterSemicolon = 3,
    InParameter = 4,
    AfterCsi = 6,
    AfterG0Designator = 7,
    AfterG1Designator = 8,
    AfterQuestion = 10,
    InPrivateParameter = 11,
    AfterHash = 12,       // VT100/VT220 ESC #
    AfterVt52Y = 13,      // VT52 ESC Y: the row byte comes next
    AfterVt52Row = 14,    // VT52 ESC Y row: the column byte comes next
    EscIntermediate = 15, // ESC and intermediates (0x20-0x2F): waiting for the final byte
    CsiIgnore = 16,       // a control sequence not executed: taken up to its final byte
    OscString = 17,       // VT100/VT220 ESC ]: up to ST or BEL
    ControlString = 18,   // VT100/VT220 ESC P, ESC _, ESC ^, ESC X: up to ST
    StringEscape = 19,    // ESC inside a string: "\" ends it, any other byte starts a new escape
};

constexpr int kMaxParams = 5;
constexpr int kMaxParamDigits = 5;
constexpr int kMaxSeqText = 20;
// A string sequence longer than this without its terminator is dropped.
constexpr int kMaxStringLen = 4096;

// The emulator record: the state of the sequence in progress.
struct TEmulator {
    TEmulatorType EmuType = etNone;
    bool FirstChar = true;
    uint8_t AttrState = 0;
    int SeqLen = 0;
    int ParamIndex = 1;
    uint8_t SeqText[kMaxSeqText] = {};
    // Digits taken per parameter (at most kMaxParamDigits; later ones are dropped).
    uint8_t ParamLen[kMaxParams] = {};
    // The parameters' values, built as their digits arrive.
    int32_t Params[kMaxParams] = {};
    TParserState State = TParserState::Ground;
    // DEC private parameters: the one being read, and whether mode 7 was among them.
    int32_t PrivateValue = 0;
    bool PrivateAutowrap = false;
    // Bytes of the string sequence (OSC, DCS, APC, PM, SOS) taken so far.
    int StringLen = 0;
};

// Character-set switches shared by every emulator of the process: SO/SI and the
// G0 and G1 designations ESC ( / ESC ) 0, A, B (VT100, VT220), and the VT52
// graphics mode ESC F / ESC G. G1 starts as the line-drawing set.
struct TCharsetSwitches {
    bool ShiftOutG1 = false;
    bool GraphicsG0 = false;
    bool AsciiG1 = false;
    bool Vt52Graphics = false;
};
TCharsetSwitches& CharsetSwitches();

std::unique_ptr<TEmulator> CreateEmulator();
void DestroyEmulator(std::unique_ptr<TEmulator>& emu);

// Processes one received byte and fills the command record.
void EmulatorProcessChar(TEmulator& emu, uint8_t c, TEmuCommand& command);
// Processes bytes one at a time, as EmulatorProcessChar does, until one gives a
// command (Cmd other than ecNone) or leaves the parser in ground, or the bytes
// end; returns how many it took. Most bytes of a sequence only advance the
// parser, and a caller can take them in one call.
size_t EmulatorProcessSequence(TEmulator& emu, const uint8_t* data, size_t n, TEmuCommand& command);

// The glyphs n printable bytes received in ground show as, under the character
// sets now selected (what EmulatorProcessChar puts in the command's Ch for each).
void EmulatorGroundGlyphs(const uint8_t* bytes, size_t n, uint8_t* glyphs, const TEmuCommand& command);

// The DEC special graphics map (to CP437 line drawing); bytes not in it pass.
uint8_t DecGraphicsChar(uint8_t c);
// The VT52 graphics map (to the nearest CP437 glyphs); bytes not in it pass.
uint8_t Vt52GraphicsChar(uint8_t c);

// True for a control byte that changes nothing and takes no cell in the
// emulation: in VT52, VT100 and VT220 BEL, DEL and the C0 controls without a
// meaning; in ANSI and ANSI-BBS BEL only (the others show as CP437 glyphs).
bool ControlTakesNoCell(TEmulatorType type, uint8_t c);

// True when the emulator is at rest, so that every byte other than the controls
// it interprets (HT, FF, SO, SI, ESC), the controls that take no cell and the
// substituted 169 and 187 is shown as itself with no change of state. The screen
// buffer's fast path for text uses it.
inline bool EmulatorAtPlainGround(const TEmulator& emu) {
    if (emu.EmuType == etNone) return true;
    if (emu.FirstChar || emu.State != TParserState::Ground) return false;
    const TCharsetSwitches& sw = CharsetSwitches();
    return !sw.ShiftOutG1 && !sw.GraphicsG0 && !sw.Vt52Graphics;
}

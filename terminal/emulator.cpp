#include "terminal/emulator.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint8_t kHT = 9;
constexpr uint8_t kFF = 12;
constexpr uint8_t kSO = 14;
constexpr uint8_t kSI = 15;
constexpr uint8_t kESC = 27;

bool IsAnsi(const TEmulator& emu) { return emu.EmuType == etANSI || emu.EmuType == etANSIBBS; }
bool IsVt(const TEmulator& emu) { return emu.EmuType == etVT100 || emu.EmuType == etVT220; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsIntermediate(uint8_t c) { return c >= 0x20 && c <= 0x2F; }
// Final bytes: of an escape sequence 0x30-0x7E, of a control sequence 0x40-0x7E.
bool IsEscFinal(uint8_t c) { return c >= 0x30 && c <= 0x7E; }
bool IsCsiFinal(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

void ResetSequence(TEmulator& emu) {
    emu.ParamIndex = 1;
    emu.PrivateValue = 0;
    emu.PrivateAutowrap = false;
    std::memset(emu.ParamLen, 0, sizeof emu.ParamLen);
    emu.State = TParserState::Ground;
    emu.SeqLen = 0;
}

// ESC met inside a sequence: the sequence is dropped and a new one starts.
void RestartEscape(TEmulator& emu) {
    ResetSequence(emu);
    emu.State = TParserState::Escape;
    emu.SeqText[0] = kESC;
    emu.SeqLen = 1;
}

void SetCommand(TEmuCommand& command, uint8_t cmd, uint8_t arg1, uint8_t arg2) {
    command.Cmd = cmd;
    command.Arg1 = arg1;
    command.Arg2 = arg2;
}

// The character set shown is the line-drawing one: SO shows G1, SI (the
// default) G0.
bool LineDrawingShown(const TCharsetSwitches& sw) { return sw.ShiftOutG1 ? !sw.AsciiG1 : sw.GraphicsG0; }

uint8_t DisplayedChar(uint8_t c, const TEmuCommand& command) {
    const TCharsetSwitches& sw = CharsetSwitches();
    if (sw.Vt52Graphics) return Vt52GraphicsChar(c);
    if (LineDrawingShown(sw)) return DecGraphicsChar(c);
    if (c == 169) return 162;
    if (c == 187 && command.EmuType == etVT220) return 161;
    return c;
}

[[gnu::always_inline]] inline void ProcessGround(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    switch (c) {
    case kHT: command.Cmd = ecTab; break;
    case kFF:
        command.Cmd = ecClearScreen;
        command.Arg1 = 2;
        break;
    case kSO:
    case kSI:
        if (IsVt(emu)) CharsetSwitches().ShiftOutG1 = (c == kSO);
        break;
    case kESC:
        emu.State = TParserState::Escape;
        return;  // SeqText keeps the ESC as the sequence's first byte
    default:
        command.Cmd = ecChar;
        command.Ch = DisplayedChar(c, command);
        break;
    }
    emu.SeqLen = 0;
}

// Escape finals of ANSI and ANSI-BBS: ESC D ... ESC c.
uint8_t AnsiEscapeCommand(uint8_t c) {
    switch (c) {
    case 'D': return ecCursorDown;
    case 'E': return ecNewLine;
    case 'F': return ecStartSelectedArea;
    case 'G': return ecEndSelectedArea;
    case 'H': return ecSetTab;
    case 'I': return ecTabJustify;
    case 'J': return ecSetVerticalTab;
    case 'K': return ecPartialLineDown;
    case 'L': return ecPartialLineUp;
    case 'M': return ecReverseIndex;
    case 'N': return ecSingleShift2;
    case 'O': return ecSingleShift3;
    case 'P': return ecDeviceControl;
    case 'Q': return ecPrivateUse1;
    case 'R': return ecPrivateUse2;
    case 'S': return ecSetTransmitState;
    case 'T': return ecCancelChar;
    case 'U': return ecMessageWaiting;
    case 'V': return ecStartGuardedArea;
    case 'W': return ecEndGuardedArea;
    case '\\': return ecStringTerminator;
    case '^': return ecPrivacyMessage;
    case 'a': return ecInterrupt;
    case 'b': return ecEnableManualInput;
    case 'c': return ecReset;
    default: return ecChar;
    }
}

void Vt52Escape(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    const bool final = (c >= 'A' && c <= 'D') || (c >= 'F' && c <= 'K') || c == '<' || c == '=' ||
                       c == '>' || c == 'Y' || c == 'Z' || c == 'c';
    if (!final) return;
    command.EmuType = etVT52;
    switch (c) {
    case 'Y':  // direct cursor address: a row byte and a column byte follow
        command.Cmd = ecNone;
        emu.State = TParserState::AfterVt52Y;
        return;
    case 'F':
    case 'G':
        CharsetSwitches().Vt52Graphics = (c == 'F');
        command.Cmd = ecNone;
        break;
    case 'I': command.Cmd = ecReverseIndex; break;
    case '=':
    case '>': command.Cmd = ecNone; break;  // keypad modes: the keyboard's business
    case 'A': SetCommand(command, ecCursorUp, command.Arg1, 1); break;
    case 'B': SetCommand(command, ecCursorDown, command.Arg1, 1); break;
    case 'C': SetCommand(command, ecCursorRight, 1, command.Arg2); break;
    case 'D': SetCommand(command, ecCursorLeft, 1, command.Arg2); break;
    case 'H': SetCommand(command, ecCursorPos, 1, 1); break;
    // Erase to the end of the page or line, as the VT52's ed and el mean.
    case 'J': SetCommand(command, ecEraseDisplay, 0, 0); break;
    case 'K': SetCommand(command, ecEraseLine, 0, 0); break;
    case 'Z': SetCommand(command, ecDeviceAttributes, 0, 0); break;
    case 'c': command.Cmd = ecReset; break;
    default: break;  // < (enter ANSI mode, which a VT52 lacks) is taken and ignored
    }
}

// ESC Y row column: each byte less 32; a coordinate off the page is left as it is
// (the buffer drops an argument past the page; 0 here means "leave").
void ProcessVt52Address(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (emu.State == TParserState::AfterVt52Y) {
        emu.Params[0] = c;
        emu.State = TParserState::AfterVt52Row;
        return;
    }
    auto coordinate = [](int32_t byte) { return static_cast<uint8_t>(byte >= 32 ? byte - 31 : 0); };
    command.EmuType = etVT52;
    SetCommand(command, ecCursorPos, coordinate(c), coordinate(emu.Params[0]));
    ResetSequence(emu);
}

void VtEscape(const TEmulator& emu, uint8_t c, TEmuCommand& command) {
    switch (c) {
    case '7': command.Cmd = ecSaveCursor; break;
    case '8': command.Cmd = ecRestoreCursor; break;
    case '<':  // leave VT52 mode: already there
    case '=':
    case '>': command.Cmd = ecNone; break;
    case 'D': command.Cmd = ecIndex; break;
    case 'E': command.Cmd = ecNewLine; break;
    case 'H': command.Cmd = ecSetTab; break;
    case 'M': command.Cmd = ecReverseIndex; break;
    case 'Z': SetCommand(command, ecDeviceAttributes, 0, emu.EmuType == etVT220 ? 2 : 1); break;
    case 'c': command.Cmd = ecReset; break;
    default: break;
    }
}

// The VT100/VT220 escapes that open a string sequence, ended by ST (ESC \\).
bool StartsVtString(TEmulator& emu, uint8_t c) {
    if (c == ']') emu.State = TParserState::OscString;
    else if (c == 'P' || c == '_' || c == '^' || c == 'X') emu.State = TParserState::ControlString;
    else return false;
    emu.StringLen = 0;
    return true;
}

// Opens the sequence states of the byte after ESC; false when C ends the escape.
bool EnterEscapeState(TEmulator& emu, uint8_t c) {
    if (c == '[' && emu.EmuType != etVT52) {
        emu.State = TParserState::AfterCsi;
        return true;
    }
    if (!IsVt(emu)) {
        if (!IsAnsi(emu) || !IsIntermediate(c)) return false;
        emu.State = TParserState::EscIntermediate;
        return true;
    }
    if (c == '(' || c == ')') emu.State = c == '(' ? TParserState::AfterG0Designator : TParserState::AfterG1Designator;
    else if (c == '#') emu.State = TParserState::AfterHash;
    else if (IsIntermediate(c)) emu.State = TParserState::EscIntermediate;
    else if (c == kESC) RestartEscape(emu);
    else return StartsVtString(emu, c);
    return true;
}

void ProcessEscape(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (EnterEscapeState(emu, c)) return;
    command.Cmd = ecChar;  // a control or an 8-bit byte after ESC shows as it would alone
    if (IsAnsi(emu)) {
        command.Cmd = AnsiEscapeCommand(c);
        if (command.Cmd == ecCursorDown) command.Arg2 = 1;
    } else if (emu.EmuType == etVT52) {
        Vt52Escape(emu, c, command);
        if (emu.State == TParserState::AfterVt52Y) return;
    } else {
        VtEscape(emu, c, command);
    }
    // An escape the emulation does not execute is taken whole (a VT52 takes any
    // printable second byte, "[" and "\\" included).
    const bool taken = emu.EmuType == etVT52 ? c >= 0x20 && c <= 0x7E : IsEscFinal(c);
    if (command.Cmd == ecChar && taken) command.Cmd = ecNone;
    ResetSequence(emu);
}

// The rest of an escape with intermediates, up to its final byte. A control or an
// 8-bit byte ends it and is handled as in ground, as in a control sequence.
void ProcessEscIntermediate(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (IsIntermediate(c)) {
        emu.State = TParserState::EscIntermediate;
        return;
    }
    if (c == kESC) {
        RestartEscape(emu);
        return;
    }
    if (!IsEscFinal(c)) command.Cmd = ecChar;
    ResetSequence(emu);
}

// String sequences (OSC, DCS, APC, PM, SOS) show nothing. A string that runs past
// kMaxStringLen without its end is dropped and the bytes after it show again.
void ProcessString(TEmulator& emu, uint8_t c) {
    if (c == kESC) {
        emu.State = TParserState::StringEscape;
    } else if ((c == 7 && emu.State == TParserState::OscString) || c == 0x18 || c == 0x1A) {
        ResetSequence(emu);  // BEL ends an OSC; CAN and SUB cancel any string
    } else if (++emu.StringLen > kMaxStringLen) {
        ResetSequence(emu);
    }
}

void ProcessStringEscape(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (c == '\\') {
        ResetSequence(emu);
        return;
    }
    RestartEscape(emu);  // the string ends; C is the byte after a new ESC
    emu.SeqText[emu.SeqLen++] = c;
    ProcessEscape(emu, c, command);
}

// ESC # 8 fills the page with "E"; the other ESC # sequences are taken whole.
// After a control or an 8-bit byte both show, as an unknown escape's rest did.
void ProcessHash(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (IsIntermediate(c) || c == kESC) {
        ProcessEscIntermediate(emu, c, command);
        return;
    }
    if (c == '8') {
        command.Cmd = ecAlignmentFill;
    } else if (IsEscFinal(c)) {
        command.Cmd = ecNone;
    } else {
        command.Cmd = ecString;
        command.Extra[0] = ControlTakesNoCell(emu.EmuType, c) ? 1 : 2;
        command.Extra[1] = '#';
        command.Extra[2] = c;
    }
    ResetSequence(emu);
}

void BadSequence(TEmulator& emu, TEmuCommand& command) {
    command.Cmd = ecBadSequence;
    std::memset(command.Extra, 0, sizeof command.Extra);
    const int n = emu.SeqLen < 11 ? emu.SeqLen : 11;
    std::memcpy(command.Extra, emu.SeqText, n);
    ResetSequence(emu);
}

// Moves to the next parameter; false after a sixth one was started, when the rest
// of the sequence is taken without effect.
bool NextParameter(TEmulator& emu, TEmuCommand& command) {
    if (emu.ParamIndex >= kMaxParams) {
        BadSequence(emu, command);
        emu.State = TParserState::CsiIgnore;
        return false;
    }
    ++emu.ParamIndex;
    return true;
}

// Value of the first parameter when it was left empty, by final byte.
int32_t EmptyFirstParam(const TEmulator& emu, uint8_t final) {
    switch (final) {
    case 'J':
    case 'K': return 0;  // from the cursor, in VT220 too (its el and ed send no parameter)
    case 'm': return 0;
    case 'c': return 0;  // a bare device-attributes request is answered like ESC [ 0 c
    case 'r': return 0;  // empty region bounds mean the whole page to the buffer
    case 'g': return IsVt(emu) ? 0 : 1;  // VT tab clear: at the cursor
    default: return 1;
    }
}

// Empty parameters (no digits) take their defaults: 1, the first by final byte,
// the second bound of a region 0.
inline void DefaultEmptyParams(const TEmulator& emu, const uint8_t* len, int32_t* value, int count, uint8_t final) {
    for (int i = 0; i < count; ++i)
        if (len[i] == 0) value[i] = 1;
    if (len[0] == 0) value[0] = EmptyFirstParam(emu, final);
    if (final == 'r' && count > 1 && len[1] == 0) value[1] = 0;
}

void ConvertParams(TEmulator& emu, uint8_t final) { DefaultEmptyParams(emu, emu.ParamLen, emu.Params, kMaxParams, final); }

void ApplySgrParam(TEmulator& emu, int32_t p, TEmuCommand& command) {
    // Colours first: the commonest parameters of colour art.
    if (static_cast<uint32_t>(p - 30) <= 7) {
        command.Fore = static_cast<uint8_t>(p - 30);
        return;
    }
    if (static_cast<uint32_t>(p - 40) <= 7) {
        command.Back = static_cast<uint8_t>(p - 40);
        return;
    }
    switch (p) {
    case 0:
        command.Fore = 7;
        command.Back = 0;
        emu.AttrState = 0;
        command.Attrib = 0;
        return;
    case 1: emu.AttrState |= atBold; return;
    case 4: emu.AttrState |= atUnderline; return;
    case 5: emu.AttrState |= atBlink; return;
    case 7: emu.AttrState |= atReverse; return;
    case 8: emu.AttrState |= atInvisible; return;
    case 22: emu.AttrState &= ~atBold; return;
    case 24: emu.AttrState &= ~atUnderline; return;
    case 25: emu.AttrState &= ~atBlink; return;
    case 27: emu.AttrState &= ~atReverse; return;
    case 28: emu.AttrState &= ~atInvisible; return;
    case 39: command.Fore = 7; return;
    case 49: command.Back = 0; return;
    default: return;
    }
}

void ApplySgr(TEmulator& emu, const int32_t* params, int count, TEmuCommand& command) {
    command.Cmd = ecSetAttributes;
    if (IsVt(emu)) emu.AttrState = 0;
    for (int i = 0; i < count; ++i) ApplySgrParam(emu, params[i], command);
    if ((emu.AttrState & atBold) && command.Fore < 8) command.Fore += 8;
    command.Attrib = emu.AttrState;
}

void SetAttributes(TEmulator& emu, TEmuCommand& command) { ApplySgr(emu, emu.Params, emu.ParamIndex, command); }

uint8_t ModeCommand(int32_t mode) {
    switch (mode) {
    case 2: return ecKeyboardLockMode;
    case 3: return ecControlRepMode;
    case 4: return ecInsertMode;
    case 20: return ecNewLineMode;
    default: return ecChar;
    }
}

// CSI finals of ANSI and ANSI-BBS. Returns false for a final the table lacks.
bool AnsiCsi(uint8_t f, uint8_t p1, TEmuCommand& command) {
    switch (f) {
    case '@': SetCommand(command, ecInsertChars, p1, command.Arg2); return true;
    case 'E': SetCommand(command, ecNextLine, command.Arg1, p1); return true;
    case 'F': SetCommand(command, ecPrevLine, command.Arg1, p1); return true;
    case 'G':
    case '`': SetCommand(command, ecColumnAbsolute, p1, command.Arg2); return true;
    case 'I': SetCommand(command, ecForwardTab, p1, command.Arg2); return true;
    case 'J': SetCommand(command, ecEraseDisplay, p1, 0); return true;
    case 'K': SetCommand(command, ecEraseLine, p1, 1); return true;
    case 'N': SetCommand(command, ecEraseField, p1, command.Arg2); return true;
    case 'O': SetCommand(command, ecEraseArea, p1, command.Arg2); return true;
    case 'P': SetCommand(command, ecDeleteChars, p1, command.Arg2); return true;
    case 'Q': SetCommand(command, ecSelectEditExtent, p1, command.Arg2); return true;
    case 'S': SetCommand(command, ecScrollUp, command.Arg1, p1); return true;
    case 'T': SetCommand(command, ecScrollDown, command.Arg1, p1); return true;
    case 'U': SetCommand(command, ecNextPage, command.Arg1, p1); return true;
    case 'V': SetCommand(command, ecPrevPage, command.Arg1, p1); return true;
    case 'W': SetCommand(command, ecTabControl, p1, command.Arg2); return true;
    case 'X': SetCommand(command, ecEraseChars, p1, command.Arg2); return true;
    case 'Y': SetCommand(command, ecVerticalTab, command.Arg1, p1); return true;
    case 'Z': SetCommand(command, ecBackTab, p1, command.Arg2); return true;
    case 'a': SetCommand(command, ecCursorRight, p1, command.Arg2); return true;
    case 'b': SetCommand(command, ecRepeat, p1, command.Arg2); return true;
    // The reply kind is pinned to the VT100 answer rather than left over from an
    // earlier command.
    case 'c': SetCommand(command, ecDeviceAttributes, p1, 1); return true;
    case 'd': SetCommand(command, ecLineAbsolute, command.Arg1, p1); return true;
    case 'e': SetCommand(command, ecCursorDown, command.Arg1, p1); return true;
    case 'g': SetCommand(command, ecTabClear, p1, command.Arg2); return true;
    case 'h': SetCommand(command, ecAnsiSetMode, p1, command.Arg2); return true;
    case 'l': SetCommand(command, ecAnsiResetMode, p1, command.Arg2); return true;
    case 'o': SetCommand(command, ecAreaQualify, p1, command.Arg2); return true;
    case 's': command.Cmd = ecSaveCursor; return true;
    case 'u': command.Cmd = ecRestoreCursor; return true;
    default: return false;
    }
}

// CSI finals of VT100 and VT220, FIRST the whole first parameter. Returns false
// for a final the table lacks.
bool VtCsi(const TEmulator& emu, uint8_t f, int32_t first, uint8_t p1, uint8_t p2, TEmuCommand& command) {
    const bool vt220 = emu.EmuType == etVT220;
    switch (f) {
    case '@':
        if (!vt220) return false;
        SetCommand(command, ecInsertChars, p1, command.Arg2);
        return true;
    case 'P':
        if (!vt220) return false;
        SetCommand(command, ecDeleteChars, p1, command.Arg2);
        return true;
    case 'J': SetCommand(command, ecEraseDisplay, p1, 1); return true;
    case 'K': SetCommand(command, ecEraseLine, p1, 0); return true;
    case 'X':
        if (!vt220) return false;
        SetCommand(command, ecEraseChars, p1, command.Arg2);
        return true;
    case 'g': SetCommand(command, ecTabClear, p1, command.Arg2); return true;
    case 'c':
        if (first != 0) return false;
        SetCommand(command, ecDeviceAttributes, 0, vt220 ? 2 : 1);
        return true;
    case 'h':
    case 'l': {
        const uint8_t cmd = ModeCommand(first);
        if (cmd == ecChar) return false;
        SetCommand(command, cmd, f == 'h' ? 1 : 0, command.Arg2);
        return true;
    }
    case 'q':
        if (vt220) return false;
        command.Cmd = ecNone;
        return true;
    case 'r': SetCommand(command, ecScrollRegion, p1, p2); return true;
    default: return false;
    }
}

// Finals every emulation with control sequences shares.
bool CommonCsi(uint8_t f, uint8_t p1, uint8_t p2, TEmuCommand& command) {
    switch (f) {
    case 'A': SetCommand(command, ecCursorUp, command.Arg1, p1); return true;
    case 'B': SetCommand(command, ecCursorDown, command.Arg1, p1); return true;
    case 'C': SetCommand(command, ecCursorRight, p1, command.Arg2); return true;
    case 'D': SetCommand(command, ecCursorLeft, p1, command.Arg2); return true;
    case 'H':
    case 'f': SetCommand(command, ecCursorPos, p2, p1); return true;
    case 'L': SetCommand(command, ecInsertLines, command.Arg1, p1); return true;
    case 'M': SetCommand(command, ecDeleteLines, command.Arg1, p1); return true;
    case 'R': SetCommand(command, ecPositionReport, p2, p1); return true;
    case 'i': SetCommand(command, ecMediaCopy, p1, command.Arg2); return true;
    case 'n': SetCommand(command, ecDeviceStatus, p1, command.Arg2); return true;
    default: return false;
    }
}

void ProcessFinal(TEmulator& emu, uint8_t f, TEmuCommand& command) {
    ConvertParams(emu, f);
    command.EmuType = static_cast<uint8_t>(emu.EmuType);
    command.Ch = f;
    command.Cmd = ecChar;
    // Arguments are bytes: a parameter passes as its low 8 bits.
    const uint8_t p1 = static_cast<uint8_t>(emu.Params[0]);
    const uint8_t p2 = static_cast<uint8_t>(emu.Params[1]);
    if (f == 'm') {
        SetAttributes(emu, command);
    } else if (!CommonCsi(f, p1, p2, command)) {
        if (IsAnsi(emu)) AnsiCsi(f, p1, command);
        else VtCsi(emu, f, emu.Params[0], p1, p2, command);
    }
    // A sequence the emulation does not execute shows nothing; a control that
    // ended the sequence early is still handled as in ground.
    if (command.Cmd == ecChar && IsCsiFinal(f)) command.Cmd = ecNone;
    ResetSequence(emu);
}

// A control sequence that is not executed (intermediates, a private marker other
// than "?", ":"): its bytes are taken up to the final byte.
void ProcessCsiIgnore(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (c >= 0x20 && c <= 0x3F) {
        emu.State = TParserState::CsiIgnore;
        return;
    }
    if (c == kESC && IsVt(emu)) {
        RestartEscape(emu);
        return;
    }
    if (!IsCsiFinal(c)) command.Cmd = ecChar;
    ResetSequence(emu);
}

// Parameter bytes that make a control sequence one the emulations do not execute.
// ANSI.SYS hosts send "=" as in ESC [ = 7 h, so ANSI keeps ignoring it alone.
bool SkipsSequence(const TEmulator& emu, uint8_t c) {
    return IsIntermediate(c) || c == ':' || c == '<' || c == '>' || (c == '=' && IsVt(emu));
}

void ProcessParameters(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (IsDigit(c)) {
        const int i = emu.ParamIndex - 1;
        if (emu.ParamLen[i] < kMaxParamDigits) {
            emu.Params[i] = (emu.ParamLen[i] == 0 ? 0 : emu.Params[i] * 10) + (c - '0');
            ++emu.ParamLen[i];
        }
        emu.State = TParserState::InParameter;
    } else if (c == ';') {
        if (NextParameter(emu, command)) emu.State = TParserState::AfterSemicolon;
    } else if (SkipsSequence(emu, c)) {
        ProcessCsiIgnore(emu, c, command);
    } else if (c == '=') {
        // ignored
    } else if (c == '?') {
        if (NextParameter(emu, command)) emu.State = TParserState::AfterQuestion;
    } else if (c == kESC && IsVt(emu)) {
        RestartEscape(emu);
    } else {
        ProcessFinal(emu, c, command);
    }
}

// ESC ( and ESC ) with a set the emulation lacks (any other final, intermediates
// too) are taken whole, the set left as it was.
void ProcessG0Designator(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (c == '0') CharsetSwitches().GraphicsG0 = true;
    else if (c == 'A' || c == 'B') CharsetSwitches().GraphicsG0 = false;
    else return ProcessEscIntermediate(emu, c, command);
    ResetSequence(emu);
}

void ProcessG1Designator(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (c == '0') CharsetSwitches().AsciiG1 = false;
    else if (c == 'A' || c == 'B') CharsetSwitches().AsciiG1 = true;
    else return ProcessEscIntermediate(emu, c, command);
    ResetSequence(emu);
}

// DEC private modes (any number of parameters) are recognised in VT100, VT220,
// ANSI and ANSI-BBS. Autowrap (7) is kept, since hosts turn it off to write the
// page's last cell; every other mode has no effect.
void ProcessPrivate(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (IsVt(emu) || IsAnsi(emu)) {
        if (IsDigit(c)) {
            emu.PrivateValue = std::min<int32_t>(emu.PrivateValue * 10 + (c - '0'), 99999);
            emu.State = TParserState::InPrivateParameter;
            return;
        }
        if (emu.PrivateValue == 7) emu.PrivateAutowrap = true;
        emu.PrivateValue = 0;
        if (c == ';') {
            emu.State = TParserState::InPrivateParameter;
            return;
        }
        if (c == 'h' || c == 'l') {
            if (emu.PrivateAutowrap) SetCommand(command, ecAutowrapMode, c == 'h' ? 1 : 0, command.Arg2);
            ResetSequence(emu);
            return;
        }
        // Any other private sequence is taken whole.
        if ((c >= 0x20 && c <= 0x7E) || (c == kESC && IsVt(emu))) {
            ProcessCsiIgnore(emu, c, command);
            return;
        }
    }
    command.Cmd = ecChar;
    ResetSequence(emu);
}

}  // namespace

TCharsetSwitches& CharsetSwitches() {
    static TCharsetSwitches switches;
    return switches;
}

std::unique_ptr<TEmulator> CreateEmulator() { return std::make_unique<TEmulator>(); }

void DestroyEmulator(std::unique_ptr<TEmulator>& emu) { emu.reset(); }

uint8_t DecGraphicsChar(uint8_t c) {
    switch (c) {
    case 96: return 254;
    case 97: return 177;
    case 106: return 217;
    case 107: return 191;
    case 108: return 218;
    case 109: return 192;
    case 110: return 197;
    case 113: return 196;
    case 115: return 95;
    case 116: return 195;
    case 117: return 180;
    case 118: return 193;
    case 119: return 194;
    case 120: return 179;
    default: return c;
    }
}

// VT52 graphics: blank, reserved, solid block, the fraction numerators 1/ 3/ 5/ 7/
// (shown as the digit), degree, plus-minus, right arrow, ellipsis, divide, down
// arrow, eight scan-line bars (upper ones as a line, lower ones as an underscore),
// subscripts 0-9 (as digits) and the paragraph sign.
uint8_t Vt52GraphicsChar(uint8_t c) {
    static constexpr uint8_t kMap[32] = {
        ' ', ' ', 219, '1', '3', '5', '7', 248, 241, 26, 250, 246, 25, 196, 196, 196,
        196, 196, 95,  95,  95,  '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 20,
    };
    return c >= 0x5F && c <= 0x7E ? kMap[c - 0x5F] : c;
}

bool ControlTakesNoCell(TEmulatorType type, uint8_t c) {
    switch (type) {
    case etVT52:
    case etVT100:
    case etVT220:
        return (c <= 0x1F && c != 8 && c != 9 && c != 10 && c != 11 && c != 12 && c != 13 && c != 27) ||
               c == 0x7F;
    case etANSI:
    case etANSIBBS: return c == 7;
    default: return false;
    }
}

namespace {

// One byte through the parser; inlined into both entry points, since it runs
// for every byte of every sequence.
[[gnu::always_inline]] inline void ProcessByte(TEmulator& emu, uint8_t c, TEmuCommand& command) {
    if (emu.EmuType == etNone) {
        command.Ch = c;
        command.Cmd = ecChar;
        return;
    }
    if (emu.FirstChar) {
        emu.FirstChar = false;
        command.Fore = 7;
        command.Back = 0;
        command.Attrib = 0;
        emu.AttrState = 0;
        CharsetSwitches().ShiftOutG1 = false;
        CharsetSwitches().Vt52Graphics = false;
    }
    if (emu.SeqLen < kMaxSeqText) emu.SeqText[emu.SeqLen++] = c;
    command.Ch = c;
    command.Cmd = ecNone;
    switch (emu.State) {
    case TParserState::Ground: ProcessGround(emu, c, command); break;
    case TParserState::Escape: ProcessEscape(emu, c, command); break;
    case TParserState::AfterSemicolon:
    case TParserState::InParameter:
    case TParserState::AfterCsi: ProcessParameters(emu, c, command); break;
    case TParserState::AfterG0Designator: ProcessG0Designator(emu, c, command); break;
    case TParserState::AfterG1Designator: ProcessG1Designator(emu, c, command); break;
    case TParserState::AfterQuestion:
    case TParserState::InPrivateParameter: ProcessPrivate(emu, c, command); break;
    case TParserState::AfterHash: ProcessHash(emu, c, command); break;
    case TParserState::AfterVt52Y:
    case TParserState::AfterVt52Row: ProcessVt52Address(emu, c, command); break;
    case TParserState::EscIntermediate: ProcessEscIntermediate(emu, c, command); break;
    case TParserState::CsiIgnore: ProcessCsiIgnore(emu, c, command); break;
    case TParserState::OscString:
    case TParserState::ControlString: ProcessString(emu, c); break;
    case TParserState::StringEscape: ProcessStringEscape(emu, c, command); break;
    }
    // Checked on the received byte: a graphics map may give a glyph below 32.
    if (command.Cmd == ecChar && command.Ch == c && ControlTakesNoCell(emu.EmuType, c)) command.Cmd = ecNone;
}

}  // namespace

void EmulatorProcessChar(TEmulator& emu, uint8_t c, TEmuCommand& command) { ProcessByte(emu, c, command); }

void EmulatorGroundGlyphs(const uint8_t* bytes, size_t n, uint8_t* glyphs, const TEmuCommand& command) {
    const TCharsetSwitches& sw = CharsetSwitches();
    if (!sw.Vt52Graphics && LineDrawingShown(sw)) {
        // The line-drawing set, the commonest: its map is looked up once a byte.
        static const std::array<uint8_t, 256> kLineDrawing = [] {
            std::array<uint8_t, 256> map{};
            for (int c = 0; c < 256; ++c) map[c] = DecGraphicsChar(static_cast<uint8_t>(c));
            return map;
        }();
        for (size_t i = 0; i < n; ++i) glyphs[i] = kLineDrawing[bytes[i]];
        return;
    }
    for (size_t i = 0; i < n; ++i) glyphs[i] = DisplayedChar(bytes[i], command);
}

namespace {

// A control sequence of digits and semicolons whose final byte is already in
// hand: taken in one pass, with the same result as byte by byte. Returns the
// bytes taken, or 0 when the sequence needs the byte-wise parser (split
// between blocks, a sixth parameter, private markers, intermediates, controls).
// The emulation's own CSI finals, as ProcessFinal takes them, from a whole
// sequence's parameters (`last` the index of the last one): an empty first one
// takes its default by final, an empty second bound of a region is 0.
void OwnCsiFinal(const TEmulator& emu, uint8_t c, const uint8_t* len, const int32_t* value, int last,
                 TEmuCommand& command) {
    const int32_t first = len[0] == 0 ? EmptyFirstParam(emu, c) : value[0];
    const int32_t second = last == 0 ? (c == 'r' ? 0 : 1) : (c == 'r' && len[1] == 0 ? 0 : value[1]);
    command.Cmd = ecChar;
    const auto p1 = static_cast<uint8_t>(first);
    if (IsAnsi(emu)) AnsiCsi(c, p1, command);
    else VtCsi(emu, c, first, p1, static_cast<uint8_t>(second), command);
    if (command.Cmd == ecChar) command.Cmd = ecNone;  // a sequence the emulation does not execute
}

size_t WholeControlSequence(TEmulator& emu, const uint8_t* data, size_t n, TEmuCommand& command) {
    if (n < 3 || data[1] != '[' || emu.FirstChar || emu.State != TParserState::Ground || data[0] != kESC ||
        !(IsAnsi(emu) || IsVt(emu)))
        return 0;
    uint8_t len[kMaxParams] = {};
    int32_t value[kMaxParams] = {};
    int k = 0;
    int32_t v = 0;  // the parameter being read
    int digits = 0;
    for (size_t i = 2; i < n; ++i) {
        const uint8_t c = data[i];
        const unsigned d = c - '0';
        if (d <= 9) {
            if (digits < kMaxParamDigits) {
                v = v * 10 + static_cast<int32_t>(d);
                ++digits;
            }
            continue;
        }
        len[k] = static_cast<uint8_t>(digits);
        // An empty parameter after the first is 1 whatever the final; the first's
        // default depends on it, and v holds 0 for it here.
        value[k] = digits == 0 && k > 0 ? 1 : v;
        if (c == ';') {
            if (k + 1 >= kMaxParams) return 0;
            ++k;
            v = 0;
            digits = 0;
        } else if (c == 'm') {  // the commonest sequence of colour art: straight to the attributes
            command.EmuType = static_cast<uint8_t>(emu.EmuType);  // an empty first parameter is 0 here
            command.Ch = c;
            ApplySgr(emu, value, k + 1, command);
            return i + 1;
        } else if (IsCsiFinal(c)) {
            command.EmuType = static_cast<uint8_t>(emu.EmuType);
            command.Ch = c;
            // Cursor moves and line edits: every emulation's same command, from
            // the parameters as they stand (an empty first one is 1 for these).
            if (!CommonCsi(c, static_cast<uint8_t>(len[0] == 0 ? 1 : value[0]), static_cast<uint8_t>(k == 0 ? 1 : value[1]),
                           command))
                OwnCsiFinal(emu, c, len, value, k, command);
            ResetSequence(emu);
            return i + 1;
        } else {
            return 0;
        }
    }
    return 0;
}

}  // namespace

namespace {

// The byte-wise path, kept out of line: the whole-sequence path above takes
// almost every sequence, and needs none of this one's registers saved.
[[gnu::noinline]] size_t SequenceByBytes(TEmulator& emu, const uint8_t* data, size_t n, TEmuCommand& command) {
    for (size_t i = 0; i < n;) {
        ProcessByte(emu, data[i++], command);
        if (command.Cmd != ecNone || emu.State == TParserState::Ground) return i;
    }
    return n;
}

}  // namespace

size_t EmulatorProcessSequence(TEmulator& emu, const uint8_t* data, size_t n, TEmuCommand& command) {
    if (const size_t taken = WholeControlSequence(emu, data, n, command)) return taken;
    return SequenceByBytes(emu, data, n, command);
}

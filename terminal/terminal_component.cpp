/*
 * Joins a terminal window to a serial port, an emulator and a keyboard emulator. Property setters
 * store a value and send it to the window as a message. CreateWnd replays the stored values onto a
 * new window. Messages from the window and the port come back through WndProc, which turns them
 * into events, activation changes or doorway keys, and hands the rest to the window's former
 * procedure. An emulator serves one terminal at a time through its in-use mark. Linked objects are
 * held as plain pointers, so Notification must be called before one of them dies.
 */
#include "terminal/terminal_component.h"

#include <algorithm>
#include <cctype>

#include "ports/serial/com_port.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"

using namespace platform;

namespace {

// Upper limit for rows times columns. SetRows and SetColumns shrink the other dimension to stay
// within it, and ResizeBuffer checks it again.
constexpr int kMaxBufferCells = 65535;
// Longest line GetBufferLine returns. It also caps the minimum that the display width imposes in
// SetColumns.
constexpr int kMaxLineChars = 133;

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter because tolower is undefined for negative char values.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// PC keyboard scan codes of the letters a..z.
constexpr uint8_t kLetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The doorway code of a key in any shift state, sent on key down; 0 for none.
uint8_t DoorwayKeyDownCode(int vk) {
    // The arrows are absent here, so KeyDown returns false for them and the window still moves its
    // cursor. Their codes go out from KeyUp.
    switch (vk) {
    case 33: return 0x49;  // Page Up
    case 34: return 0x51;  // Page Down
    case 35: return 0x4F;  // End
    case 36: return 0x47;  // Home
    case 45: return 0x52;  // Insert
    case 46: return 0x53;  // Delete
    case 122: return 0x55; // F11
    case 123: return 0x56; // F12
    // The ten keys run on from 0x3B: F1 (112) gives 0x3B and F10 (121) gives 0x3B + 9 = 0x44.
    default: return vk >= 112 && vk <= 121 ? static_cast<uint8_t>(0x3B + vk - 112) : 0;  // F1..F10
    }
}

// Alt with a digit or a letter.
uint8_t DoorwayAltCode(int vk) {
    // '1' gives 0x78 and '9' gives 0x80. Zero follows nine, as on the keyboard's top row, so it
    // needs its own line with 0x81.
    if (vk >= '1' && vk <= '9') return static_cast<uint8_t>(0x78 + vk - '1');
    if (vk == '0') return 0x81;
    if (vk >= 'A' && vk <= 'Z') return kLetterScanCodes[vk - 'A'];
    return 0;
}

// The arrows send their code on key up, beside their normal effect.
uint8_t DoorwayKeyUpCode(int vk) {
    switch (vk) {
    case 38: return 0x48;
    case 40: return 0x50;
    case 37: return 0x4B;
    case 39: return 0x4D;
    default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Emulator

TZidiCustomEmulator::TZidiCustomEmulator(TZidiBaseComponent* owner)
    : TZidiBaseComponent(owner), emulator_(CreateEmulator()) {
    emulator_->EmuType = etANSI;
    // The handler is tested for each byte, so clearing OnProcessChar after linking falls back to
    // the built-in parser. The routine captures this, and SetEmulator gives the window its
    // address, so the emulator must outlive the link.
    charRoutine_ = [this](TEmulator& emu, uint8_t c, TEmuCommand& command) {
        if (OnProcessChar) ProcessChar(c, command);
        else EmulatorProcessChar(emu, c, command);
    };
}

TZidiCustomEmulator::~TZidiCustomEmulator() = default;

// The record keeps its address (a terminal holds it) and starts afresh.
void TZidiCustomEmulator::SetEmulatorType(TEmulatorType type) {
    emulatorType_ = type;
    *emulator_ = TEmulator{};
    // The assignment above also reset EmuType to its default, so the type has to be written after
    // it.
    emulator_->EmuType = type;
}

void TZidiCustomEmulator::Loaded() {
    TZidiBaseComponent::Loaded();
    if (emulatorType_ == etANSI) SetEmulatorType(etANSI);
}

void TZidiCustomEmulator::ProcessChar(uint8_t c, TEmuCommand& command) {
    if (OnProcessChar) OnProcessChar(*this, c, command);
}

// ---------------------------------------------------------------------------
// Keyboard emulator

TZidiCustomKeyboardEmulator::TZidiCustomKeyboardEmulator(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    // The map pointer is null while the emulator is disabled. The result is then left untouched.
    keyRoutine_ = [](KeyMapRecord* keyMap, int vk, KeyResult& result) {
        if (keyMap) KeyMapProcessKey(*keyMap, vk, result);
    };
}

TZidiCustomKeyboardEmulator::~TZidiCustomKeyboardEmulator() { SetEnabled(false); }

// An existing key map is what "enabled" means, so there is no separate flag to keep in step.
// Asking for the present state does nothing, and the map is not read again.
void TZidiCustomKeyboardEmulator::SetEnabled(bool on) {
    if (on == Enabled()) return;
    if (!on) {
        DoneKeyMap(keyMap_);
        layouts_.clear();
        // Without this, enabling again could find the first layout's name already set, and
        // SetEmulatorType would return before loading it into the new map.
        emulatorType_.clear();
        return;
    }
    CheckException(this, InitKeyMap(keyMap_, mapFileName_));
    // A newly opened map knows nothing of options set while disabled, so both are copied in before
    // a layout is loaded.
    keyMap_->ProcessAllKeys = processAllKeys_;
    keyMap_->ProcessExtended = processExtended_;
    // A file with a single layout leaves the choice to the owner.
    if (KeyMapNumLayouts(*keyMap_) > 1) {
        KeyMapGetLayoutNames(*keyMap_);
        layouts_ = keyMap_->LayoutList;
        if (!layouts_.empty()) SetEmulatorType(layouts_.front());
    }
}

void TZidiCustomKeyboardEmulator::SetEmulatorType(const std::string& name) {
    if (name == emulatorType_) return;
    emulatorType_ = name;
    // Without a map only the name is kept, as there is nothing to load a layout into.
    if (!keyMap_) return;
    KeyMapSetLayoutName(*keyMap_, name);
    CheckException(this, KeyMapLoadLayout(*keyMap_));
}

void TZidiCustomKeyboardEmulator::SetMapFileName(const std::string& name) {
    if (name == mapFileName_) return;
    mapFileName_ = name;
    if (!Enabled()) return;
    // Closing and reopening is what reads the new file. A layout picked earlier is dropped, and a
    // file with several layouts starts again at its first.
    SetEnabled(false);
    SetEnabled(true);
}

void TZidiCustomKeyboardEmulator::SetProcessAllKeys(bool v) {
    processAllKeys_ = v;
    if (keyMap_) keyMap_->ProcessAllKeys = v;
}

void TZidiCustomKeyboardEmulator::SetProcessExtended(bool v) {
    processExtended_ = v;
    if (keyMap_) keyMap_->ProcessExtended = v;
}

// ---------------------------------------------------------------------------
// Terminal: window and messages

TZidiCustomTerminal::TZidiCustomTerminal(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {}

// ReleaseWindow calls the linked port and emulators, so they must still exist here or have been
// unlinked through Notification.
TZidiCustomTerminal::~TZidiCustomTerminal() { DestroyWnd(); }

// Returns 0 when there is no window. This lets setters run before CreateWnd: the message goes
// nowhere, but the stored value is sent later.
LResult TZidiCustomTerminal::Perform(uint32_t msg, WParam w, LParam l) {
    return window_ ? Send(window_->Window(), msg, w, l) : 0;
}

int TZidiCustomTerminal::Check(int code) { return CheckException(this, code); }

// The tables are indexed by the enum values, so their order must match the enum declarations. In
// each table the last entry combines the two before it, for example 8 | 16 = 24 for asBoth.
uint32_t TZidiCustomTerminal::StyleBits() const {
    static constexpr uint32_t kScroll[] = {0, kTermStyleHScroll, kTermStyleVScroll, kTermStyleHScroll | kTermStyleVScroll};
    static constexpr uint32_t kAuto[] = {0, 8, 16, 24};
    static constexpr uint32_t kIntegral[] = {0, 4, 2, 6};
    return kScroll[scrollBars_] | kAuto[autoScroll_] | kIntegral[static_cast<int>(integralSize_)] |
           (wantTabs_ ? kTermStyleWantTabs : 0);
}

void TZidiCustomTerminal::CreateWnd(TTerminal* window) {
    DestroyWnd();
    if (window == nullptr) {
        ownWindow_ = std::make_unique<TTerminal>(nullptr, StyleBits());
        window = ownWindow_.get();
    }
    window_ = window;
    // The former procedure is kept for two uses: WndProc forwards unhandled messages to it, and
    // DestroyWnd puts it back.
    windowProc_ = SubclassWindow(window_->Window(), [this](Hwnd, uint32_t msg, WParam w, LParam l) {
        return WndProc(msg, w, l);
    });
    if (comPort_) comPort_->RegisterUserWindow(Handle());
    if (emulator_) {
        // The links were made before this window existed, so they are made again to reach it. The
        // mark is cleared first because SetEmulator refuses an emulator that is in use.
        emulator_->SetInUse(false);
        SetEmulator(std::exchange(emulator_, nullptr));
    }
    if (keyBoardEmu_) {
        keyBoardEmu_->SetInUse(false);
        SetKeyBoardEmu(std::exchange(keyBoardEmu_, nullptr));
    }
    // ApplyColours searches palette_, so the palette message has to come before it.
    Perform(kMsgTermPalette, 1, reinterpret_cast<LParam>(palette_.data()));
    ResizeBuffer();
    ApplyColours();
    SetFont(font_);
    Perform(kMsgTermBlinkTime, blinkTime_);
    Perform(kMsgTermPersistentMark, persistentMark_);
    Perform(kMsgTermHalfDuplex, halfDuplex_);
    Perform(kMsgTermCaptureFilter, captureFilter_);
    Perform(kMsgTermSizeCells, displayColumns_, displayRows_);
    // Besides the tabs flag, this sends all the style bits, which a window passed in by the caller
    // has not yet received.
    SetWantTabs(true);
    // While loading, the clear is left to Loaded.
    if (!Loading()) ClearAll();
}

void TZidiCustomTerminal::DestroyWnd() {
    if (!window_) return;
    ReleaseWindow();
    // The former procedure goes back before an owned window is destroyed, so that window's last
    // messages no longer reach this object.
    SubclassWindow(window_->Window(), windowProc_);
    window_ = nullptr;
    ownWindow_.reset();
}

// What losing the window undoes: the port registration, a running capture, the
// binding, and the emulators' in-use marks.
void TZidiCustomTerminal::ReleaseWindow() {
    if (comPort_) comPort_->DeregisterUserWindow(Handle());
    // Sent directly, not through SetCapture, whose Check can raise. This code also runs from the
    // destructor.
    if (capture_ != cmOff) Perform(kMsgTermCapture, 0, 0);
    capture_ = cmOff;
    Perform(kMsgTermUnbind);
    if (emulator_) emulator_->SetInUse(false);
    if (keyBoardEmu_) keyBoardEmu_->SetInUse(false);
}

LResult TZidiCustomTerminal::WndProc(uint32_t msg, WParam w, LParam l) {
    switch (msg) {
    case kMsgPortOpened: PortOpened(); return 0;
    case kMsgPortClosing: PortClosing(); return 0;
    case kMsgTermStatus:
        // Screen row and column are packed in the two low bytes of w, buffer row and column in the
        // two halves of l. With w = 0x0503 the row is 3 and the column 5.
        TerminalStatus(static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>((w >> 8) & 0xFF),
                       static_cast<uint16_t>(l & 0xFFFF), static_cast<uint16_t>((l >> 16) & 0xFFFF));
        return 0;
    case kMsgTermError: TerminalError(static_cast<uint16_t>(w)); return 0;
    case kMsgTermPosReport: CursorPosReport(static_cast<int>(w), static_cast<int>(l)); return 0;
    case kWmKeyDown: {
        const TKeyMessage none;
        // l carries a pointer to the key details and may be 0. The default record then stands in
        // for them.
        const TKeyMessage& key = l ? *reinterpret_cast<const TKeyMessage*>(l) : none;
        const char ch = static_cast<char>(key.Char);
        // Returning 1 marks the key as taken, and the window's own procedure never sees it. A key
        // not taken goes on to that procedure below.
        if (KeyDown(static_cast<int>(w), key.Held(vkShift), key.Held(vkControl), key.Held(vkMenu), ch)) return 1;
        break;
    }
    case kWmKeyUp: KeyUp(static_cast<int>(w)); break;  // the window handles it too
    // In doorway mode Alt combinations and function keys belong to the remote side.
    case kMsgTermWantsAllKeys:
        if (DoorwayActive()) return 1;
        break;
    case WM_DESTROY: {
        // The window is going away under the component (its widget was freed first).
        ReleaseWindow();
        const LResult result = windowProc_ ? windowProc_(Handle(), msg, w, l) : 0;
        // Clearing the pointer makes a later DestroyWnd return at once and turns further Perform
        // calls into no-ops, so the dead window is not touched.
        window_ = nullptr;
        windowProc_ = nullptr;
        return result;
    }
    default: break;
    }
    return windowProc_ ? windowProc_(Handle(), msg, w, l) : 0;
}

void TZidiCustomTerminal::TerminalStatus(uint8_t row, uint8_t col, uint16_t bufRow, uint16_t bufCol) {
    if (OnTerminalStatus) OnTerminalStatus(*this, row, col, bufRow, bufCol);
}

void TZidiCustomTerminal::TerminalError(uint16_t errorCode) {
    if (OnTerminalError) OnTerminalError(*this, errorCode);
}

void TZidiCustomTerminal::CursorPosReport(int xPos, int yPos) {
    if (OnCursorPosReport) OnCursorPosReport(*this, xPos, yPos);
}

// ---------------------------------------------------------------------------
// Links and activation

void TZidiCustomTerminal::SetEmulator(TZidiCustomEmulator* emulator) {
    // Releasing the current emulator first lets the same one be assigned again without being
    // refused. It also means that a refused newcomer leaves the terminal with no emulator, not the
    // former one.
    if (emulator_) emulator_->SetInUse(false);
    emulator_ = nullptr;
    if (emulator && emulator->InUse()) emulator = nullptr;
    // No routine when no handler is assigned: the window then parses on its fast path.
    const TBuffer::TCharRoutine* routine =
        emulator && emulator->OnProcessChar ? &emulator->CharRoutine() : nullptr;
    // Whether a handler exists is decided here, at link time. OnProcessChar therefore has to be
    // assigned before the emulator is linked, or the emulator linked again afterwards.
    Perform(kMsgTermCharRoutine, 0, reinterpret_cast<LParam>(routine));
    Perform(kMsgTermEmulator, 0, reinterpret_cast<LParam>(emulator ? emulator->EmulatorRecord() : nullptr));
    if (!emulator) return;
    emulator_ = emulator;
    emulator_->SetInUse(true);
}

void TZidiCustomTerminal::SetKeyBoardEmu(TZidiCustomKeyboardEmulator* keyEmu) {
    if (keyBoardEmu_) keyBoardEmu_->SetInUse(false);
    keyBoardEmu_ = nullptr;
    if (keyEmu && keyEmu->InUse()) keyEmu = nullptr;
    Perform(kMsgTermKeyRoutine, 0, reinterpret_cast<LParam>(keyEmu ? &keyEmu->KeyRoutine() : nullptr));
    Perform(kMsgTermKeyEmu, 0, reinterpret_cast<LParam>(keyEmu ? keyEmu->KeyMap() : nullptr));
    if (!keyEmu) return;
    keyBoardEmu_ = keyEmu;
    keyBoardEmu_->SetInUse(true);
}

void TZidiCustomTerminal::SetComPort(TZidiCustomComPort* port) {
    if (port == comPort_) return;
    // The port is only registered while there is a window, so without one there is nothing to
    // undo. CreateWnd registers a port that was set earlier.
    if (comPort_ && window_) comPort_->DeregisterUserWindow(Handle());
    comPort_ = port;
    if (!window_) return;
    if (!comPort_) {
        Perform(kMsgTermUnbind);
        return;
    }
    comPort_->RegisterUserWindow(Handle());
    if (comPort_->Open() || comPort_->AutoOpen()) {
        Detach();
        if (active_ || activationPending_) {
            // A nonzero result means there was no dispatcher to attach to. The activation then
            // waits for PortOpened.
            activationPending_ = Attach() != 0;
        } else {
            activationPending_ = true;
        }
    } else {
        Perform(kMsgTermUnbind);
    }
}

void TZidiCustomTerminal::Notification(TZidiBaseComponent* component) {
    // A null argument would equal any empty link and lead to a call through a null port.
    if (component == nullptr) return;
    if (component == comPort_) {
        if (window_) {
            comPort_->DeregisterUserWindow(Handle());
            Perform(kMsgTermUnbind);
        }
        comPort_ = nullptr;
    }
    // Unlinking clears the in-use mark on the component itself, so it must still be alive during
    // this call.
    if (component == emulator_) SetEmulator(nullptr);
    if (component == keyBoardEmu_) SetKeyBoardEmu(nullptr);
}

// Returns an error code and does not raise, so callers can turn a failure into a pending
// activation. A result of 0 says that a port and dispatcher were found; if the bind message
// returns 0, the attach is skipped.
int TZidiCustomTerminal::Attach() {
    if (!comPort_) return ecPortNotAssigned;
    TZidiBaseDispatcher* dispatcher = comPort_->GetDispatcher();
    if (!dispatcher) return ecNoDispatcher;
    if (Perform(kMsgTermBind, dispatcher->Handle())) Perform(kMsgTermAttach);
    return 0;
}

int TZidiCustomTerminal::Detach() {
    if (!comPort_) return ecPortNotAssigned;
    if (!comPort_->Dispatcher()) return ecNoDispatcher;
    Perform(kMsgTermDetach);
    return 0;
}

void TZidiCustomTerminal::SetActive(bool on) {
    if (Loading()) {
        // The port may not be linked yet during loading, so the wish is only recorded and Loaded
        // acts on it.
        active_ = on;
        return;
    }
    if (!comPort_) {
        // Only switching on without a port is an error. Switching off just clears the flag.
        if (on) Check(ecPortNotAssigned);
        active_ = false;
        return;
    }
    active_ = on;
    if (!on) {
        activationPending_ = false;
        Detach();
        return;
    }
    // active_ stays true although nothing is attached yet. PortOpened tries again.
    if (Attach() != 0) activationPending_ = true;
}

void TZidiCustomTerminal::Loaded() {
    TZidiBaseComponent::Loaded();
    if (active_) {
        activationPending_ = true;
        if (comPort_) SetActive(true);
    }
    if (window_) ClearAll();
}

void TZidiCustomTerminal::PortOpened() {
    if (comPort_ && comPort_->Dispatcher()) Perform(kMsgTermBind, comPort_->Dispatcher()->Handle());
    if (activationPending_) {
        // Cleared before the call because SetActive sets it again when attaching fails.
        activationPending_ = false;
        SetActive(true);
    }
}

void TZidiCustomTerminal::PortClosing() {
    Perform(kMsgTermUnbind);
    // Remembers whether the terminal was active, so that reopening the port resumes it. This must
    // be read before active_ is cleared.
    activationPending_ = active_;
    active_ = false;
}

// ---------------------------------------------------------------------------
// Sizes

void TZidiCustomTerminal::SetRows(int v) {
    // The buffer cannot be shorter than a page. If the new height breaks the cell limit, the width
    // gives way: 1000 rows of 80 columns make 80000 cells, so the columns drop to 65535 / 1000 =
    // 65.
    v = std::max(v, pageHeight_);
    if (static_cast<long>(v) * columns_ > kMaxBufferCells) columns_ = kMaxBufferCells / v;
    rows_ = v;
    ResizeBuffer();
}

void TZidiCustomTerminal::SetColumns(int v) {
    // The mirror of SetRows: here the rows give way. With 200 rows, asking for 400 columns leaves
    // 65535 / 400 = 163 rows.
    v = std::max(v, std::min(displayColumns_, kMaxLineChars));
    if (static_cast<long>(rows_) * v > kMaxBufferCells) rows_ = kMaxBufferCells / v;
    columns_ = v;
    ResizeBuffer();
}

void TZidiCustomTerminal::SetPageHeight(int v) {
    pageHeight_ = std::clamp(v, 1, rows_);
    ResizeBuffer();
}

void TZidiCustomTerminal::ResizeBuffer() {
    if (static_cast<long>(rows_) * columns_ > kMaxBufferCells) Check(ecBufferTooBig);
    if (!window_) return;
    // Columns go in the upper half and rows in the lower: 80 by 200 becomes 0x005000C8.
    const LParam size = static_cast<LParam>(columns_) << 16 | rows_;
    Check(static_cast<int>(Perform(kMsgTermResize, pageHeight_, size)));
    // GetBufferLine reads through planes_, so it is brought up to date after each resize.
    Perform(kMsgTermPlanes, 0, reinterpret_cast<LParam>(&planes_));
}

int TZidiCustomTerminal::DisplayRows() const {
    // The window's buffer has the say once there is one. The stored value serves only until then.
    return window_ ? window_->Buffer().DisplayRows() : displayRows_;
}

int TZidiCustomTerminal::DisplayColumns() const {
    return window_ ? window_->Buffer().DisplayCols() : displayColumns_;
}

void TZidiCustomTerminal::SetDisplayRows(int v) {
    // The height can be set only when the integral size covers it; otherwise the call is ignored.
    // SetDisplayColumns does the same for the width.
    if (integralSize_ != TIntegralSize::isHeight && integralSize_ != TIntegralSize::isBoth) return;
    displayRows_ = std::clamp(v, 1, pageHeight_);
    Perform(kMsgTermSizeCells, DisplayColumns(), displayRows_);
}

void TZidiCustomTerminal::SetDisplayColumns(int v) {
    if (integralSize_ != TIntegralSize::isWidth && integralSize_ != TIntegralSize::isBoth) return;
    displayColumns_ = std::clamp(v, 1, columns_);
    Perform(kMsgTermSizeCells, displayColumns_, DisplayRows());
}

// ---------------------------------------------------------------------------
// Window style: scroll bars, auto scroll, integral size, tabs

void TZidiCustomTerminal::SetScrollBars(TScrollStyle v) {
    if (v == scrollBars_) return;
    scrollBars_ = v;
    // A scroll bar on an axis switches off auto scroll on that axis. With asBoth, a vertical bar
    // leaves asHorizontal, while ssBoth passes through asVertical here and ends as asNone on the
    // next line.
    if (v == ssHorizontal || v == ssBoth) autoScroll_ = autoScroll_ == asBoth ? asVertical : (autoScroll_ == asHorizontal ? asNone : autoScroll_);
    if (v == ssVertical || v == ssBoth) autoScroll_ = autoScroll_ == asBoth ? asHorizontal : (autoScroll_ == asVertical ? asNone : autoScroll_);
    RecreateWnd();
}

void TZidiCustomTerminal::SetAutoScroll(TAutoScroll v) {
    if (v == autoScroll_) return;
    autoScroll_ = v;
    RecreateWnd();
}

void TZidiCustomTerminal::SetIntegralSize(TIntegralSize v) {
    if (v == integralSize_) return;
    integralSize_ = v;
    RecreateWnd();
}

void TZidiCustomTerminal::SetWantTabs(bool on) {
    wantTabs_ = on;
    if (window_) window_->SetStyle(StyleBits());
}

// The window keeps its buffer across a change of style: it is taken out and
// put back, as when the window is made anew.
void TZidiCustomTerminal::RecreateWnd() {
    if (!window_ || Loading()) return;
    // The terminal is detached while the buffer is out of the window, and attached again once
    // buffer and planes are back.
    if (active_) Detach();
    const LResult snapshot = Perform(kMsgTermSnapshot, 0);
    window_->SetStyle(StyleBits());
    Perform(kMsgTermSnapshot, 1, snapshot);
    Perform(kMsgTermPlanes, 0, reinterpret_cast<LParam>(&planes_));
    if (active_) Attach();
}

void TZidiCustomTerminal::SetScrollback(bool on) {
    // The same message is sent for on and off, so this test keeps a repeated value from sending it
    // a second time.
    if (on == scrollback_) return;
    scrollback_ = on;
    if (on) {
        // Notes whether the full buffer width was showing on entry. Only then does leaving
        // scrollback widen the display to all columns again.
        scrollbackFullWidth_ = DisplayColumns() == columns_;
        Perform(kMsgTermScrollback);
        return;
    }
    Perform(kMsgTermScrollback);
    if (scrollbackFullWidth_) SetDisplayColumns(columns_);
}

// ---------------------------------------------------------------------------
// Capture and small properties

void TZidiCustomTerminal::SetCapture(TCaptureMode mode) {
    if (mode == capture_) return;
    if (window_) {
        // Bit 0 starts the capture and 256 asks for appending, so cmOff gives 0, cmOn 1 and
        // cmAppend 257. If Check raises, capture_ keeps its former mode.
        const WParam flags = (mode != cmOff ? 1 : 0) | (mode == cmAppend ? 256 : 0);
        Check(static_cast<int>(Perform(kMsgTermCapture, flags, reinterpret_cast<LParam>(captureFile_.c_str()))));
    }
    capture_ = mode;
}

void TZidiCustomTerminal::SetCaptureFile(const std::string& name) {
    // A name that differs only in case counts as the same file, so a running capture is not
    // interrupted.
    if (SameNameIgnoringCase(name, captureFile_)) return;
    const TCaptureMode mode = capture_;
    // The running capture is stopped under the old name and started under the new one in the same
    // mode.
    if (mode != cmOff) SetCapture(cmOff);
    captureFile_ = name;
    if (mode != cmOff) SetCapture(mode);
}

void TZidiCustomTerminal::SetCaptureFilter(uint8_t c) {
    captureFilter_ = c;
    Perform(kMsgTermCaptureFilter, c);
}

void TZidiCustomTerminal::SetBlinkTime(int ms) {
    blinkTime_ = ms;
    Perform(kMsgTermBlinkTime, static_cast<WParam>(ms));
}

void TZidiCustomTerminal::SetPersistentMark(bool on) {
    persistentMark_ = on;
    Perform(kMsgTermPersistentMark, on);
}

void TZidiCustomTerminal::SetHalfDuplex(bool on) {
    halfDuplex_ = on;
    Perform(kMsgTermHalfDuplex, on);
}

// ---------------------------------------------------------------------------
// Colours and font

void TZidiCustomTerminal::ApplyColours() {
    if (!window_) return;
    const LResult current = Perform(kMsgTermPalette, 2);
    // The reply holds the text colour's index in its low four bits and the background's from bit
    // 16. These are the entries overwritten when a wanted colour is not in the table.
    int fore = static_cast<int>(current & 15), back = static_cast<int>((current >> 16) & 15);
    bool changed = false;
    const auto lookup = [&](uint32_t colour, int& index) {
        auto it = std::find(palette_.begin(), palette_.end(), colour);
        if (it != palette_.end()) {
            index = static_cast<int>(it - palette_.begin());
            return;
        }
        palette_[index] = colour;
        changed = true;
    };
    // If the reply is 7, text uses entry 7 and background entry 0. A background colour missing
    // from the table replaces entry 0, and the whole palette is sent again before the indexes are
    // set.
    lookup(color_, back);
    lookup(fontColor_, fore);
    if (changed) Perform(kMsgTermPalette, 0, reinterpret_cast<LParam>(palette_.data()));
    Perform(kMsgTermSetColors, fore, back);
}

void TZidiCustomTerminal::SetColor(uint32_t colour) {
    color_ = colour;
    ApplyColours();
}

void TZidiCustomTerminal::SetFontColor(uint32_t colour) {
    fontColor_ = colour;
    ApplyColours();
}

void TZidiCustomTerminal::SetFont(const TTerminalFont& font) {
    font_ = font;
    if (!window_) return;
    // A reply of 0 means the font was refused. font_ is then reset as well, so Font() reports the
    // font that was sent last.
    if (Perform(kWmSetFont, reinterpret_cast<WParam>(&font_)) == 0) {
        font_ = TTerminalFont{};
        Perform(kWmSetFont, reinterpret_cast<WParam>(&font_));
    }
}

// ---------------------------------------------------------------------------
// Operations

void TZidiCustomTerminal::ClearScreen() { Perform(kMsgTermClear, 0); }
void TZidiCustomTerminal::ClearAll() { Perform(kMsgTermClear, 1); }

void TZidiCustomTerminal::WriteString(const std::string& s) {
    // The length travels beside the pointer, so the text may contain zero bytes.
    Perform(kMsgTermWrite, s.size(), reinterpret_cast<LParam>(s.data()));
}

void TZidiCustomTerminal::FlushDisplay() { Perform(kMsgTermFlush); }
void TZidiCustomTerminal::CopyToClipboard() { Perform(kWmCopy); }

void TZidiCustomTerminal::SetColors(uint8_t fore, uint8_t back) { Perform(kMsgTermSetColors, fore, back); }

int TZidiCustomTerminal::DisplayRowToBufferRow(int row) {
    // Rows count from 1, and 0 is taken as the first. With a page top of 175, display row 3
    // becomes buffer row 178, the numbering GetBufferLine expects.
    if (row == 0) row = 1;
    if (row < 0 || row > DisplayRows()) Check(ecBadArgument);
    return row + static_cast<int>(Perform(kMsgTermPageTop));
}

std::string TZidiCustomTerminal::GetBufferLine(int row) {
    if (row < 1 || row > rows_ || static_cast<long>(row) * columns_ > kMaxBufferCells) Check(ecBadArgument);
    if (window_) window_->RunReceived();  // bytes the window took from the line show
    // Without a buffer, or for a row beyond its present end, the result is an empty string.
    if (!planes_.Buffer || row > planes_.Buffer->Rows()) return {};
    const TBuffer& b = *planes_.Buffer;
    // Buffer rows count from 0, hence row - 1. The line is not trimmed: an 80-column buffer gives
    // 80 characters, trailing blanks included.
    return std::string(reinterpret_cast<const char*>(b.RowChars(row - 1)), std::min(b.Columns(), kMaxLineChars));
}

// ---------------------------------------------------------------------------
// Doorway keys

bool TZidiCustomTerminal::SendDoorway(uint8_t scanCode) {
    if (scanCode == 0) return false;
    // A doorway key is a zero byte followed by its code. The string is built from a character list
    // because a C string would end at the zero. Callers check DoorwayActive first, which
    // guarantees a port.
    comPort_->PutString(std::string{'\0', static_cast<char>(scanCode)});
    return true;
}

bool TZidiCustomTerminal::DoorwayActive() const { return doorway_ && comPort_ && comPort_->Open(); }

bool TZidiCustomTerminal::KeyDown(int vk, bool shift, bool ctrl, bool alt, char) {
    if (!DoorwayActive()) return false;
    // Alt+A (65) finds entry 0 of the letter table and sends 00 1E. Alt+F1 has no Alt code, so it
    // falls through and sends 00 3B, just as F1 does alone.
    if (alt && !shift && !ctrl && SendDoorway(DoorwayAltCode(vk))) return true;
    return SendDoorway(DoorwayKeyDownCode(vk));
}

void TZidiCustomTerminal::KeyUp(int vk) {
    if (!DoorwayActive()) return;
    SendDoorway(DoorwayKeyUpCode(vk));
}

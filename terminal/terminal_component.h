#pragma once
// The components that put a terminal on a form: the emulator (an emulation's
// parser state), the keyboard emulator (a key map) and the terminal control,
// which links the terminal window to a port, an emulator and a keyboard
// emulator, turns its properties into the window's messages and the window's
// reports into events, and sends PC doorway key codes when asked.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/core/zidi_base.h"
#include "terminal/emulator.h"
#include "terminal/keyboard_emulator.h"
#include "terminal/terminal_window.h"

class TZidiCustomComPort;

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TAutoScroll { asNone, asHorizontal, asVertical, asBoth };
enum class TIntegralSize { isNone, isWidth, isHeight, isBoth };
enum TCaptureMode { cmOff, cmOn, cmAppend };

// ---------------------------------------------------------------------------

class TZidiCustomEmulator : public TZidiBaseComponent {
public:
    explicit TZidiCustomEmulator(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomEmulator() override;

    TEmulatorType EmulatorType() const { return emulatorType_; }
    // Drops the sequence in progress: the record is made anew.
    void SetEmulatorType(TEmulatorType type);
    void Loaded() override;
    // Fires OnProcessChar.
    virtual void ProcessChar(uint8_t c, TEmuCommand& command);

    std::function<void(TZidiCustomEmulator& sender, uint8_t c, TEmuCommand& command)> OnProcessChar;

    TEmulator* EmulatorRecord() const { return emulator_.get(); }
    // The routine the window runs per byte: OnProcessChar when assigned, else the
    // record's parser.
    const TBuffer::TCharRoutine& CharRoutine() const { return charRoutine_; }
    bool InUse() const { return inUse_; }
    void SetInUse(bool v) { inUse_ = v; }

private:
    TEmulatorType emulatorType_ = etANSI;
    std::unique_ptr<TEmulator> emulator_;
    TBuffer::TCharRoutine charRoutine_;
    bool inUse_ = false;
};

class TZidiEmulator : public TZidiCustomEmulator {
public:
    using TZidiCustomEmulator::TZidiCustomEmulator;
};

// ---------------------------------------------------------------------------

class TZidiCustomKeyboardEmulator : public TZidiBaseComponent {
public:
    explicit TZidiCustomKeyboardEmulator(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomKeyboardEmulator() override;

    bool Enabled() const { return keyMap_ != nullptr; }
    // Opens the key map (raising on error) and, when it holds more than one
    // layout, selects the first; off closes it.
    void SetEnabled(bool on);
    // The name of the layout in use.
    const std::string& EmulatorType() const { return emulatorType_; }
    void SetEmulatorType(const std::string& name);
    const std::string& MapFileName() const { return mapFileName_; }
    void SetMapFileName(const std::string& name);
    bool ProcessAllKeys() const { return processAllKeys_; }
    void SetProcessAllKeys(bool v);
    bool ProcessExtended() const { return processExtended_; }
    void SetProcessExtended(bool v);
    const std::vector<std::string>& Layouts() const { return layouts_; }

    KeyMapRecord* KeyMap() const { return keyMap_.get(); }
    const TKeyRoutine& KeyRoutine() const { return keyRoutine_; }
    bool InUse() const { return inUse_; }
    void SetInUse(bool v) { inUse_ = v; }

private:
    std::unique_ptr<KeyMapRecord> keyMap_;
    TKeyRoutine keyRoutine_;
    std::string emulatorType_;
    std::string mapFileName_ = "AWKEYBRD.INI";
    bool processAllKeys_ = false;
    bool processExtended_ = false;
    std::vector<std::string> layouts_;
    bool inUse_ = false;
};

class TZidiKeyboardEmulator : public TZidiCustomKeyboardEmulator {
public:
    using TZidiCustomKeyboardEmulator::TZidiCustomKeyboardEmulator;
};

// ---------------------------------------------------------------------------

class TZidiCustomTerminal : public TZidiBaseComponent {
public:
    explicit TZidiCustomTerminal(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomTerminal() override;

    // Takes a window (a widget's, or a headless one made here when null), applies
    // every property to it and clears it.
    void CreateWnd(TTerminal* window = nullptr);
    void DestroyWnd();
    TTerminal* Window() const { return window_; }
    platform::Hwnd Handle() const { return window_ ? window_->Window() : 0; }

    // ---- links ----
    TZidiCustomComPort* ComPort() const { return comPort_; }
    void SetComPort(TZidiCustomComPort* port);
    TZidiCustomEmulator* Emulator() const { return emulator_; }
    // An emulator in use by another terminal is refused: the terminal gets none.
    void SetEmulator(TZidiCustomEmulator* emulator);
    TZidiCustomKeyboardEmulator* KeyBoardEmu() const { return keyBoardEmu_; }
    void SetKeyBoardEmu(TZidiCustomKeyboardEmulator* keyEmu);
    // A component of the form is going away.
    void Notification(TZidiBaseComponent* component);

    // ---- properties ----
    bool Active() const { return active_; }
    void SetActive(bool on);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle v);
    TAutoScroll AutoScroll() const { return autoScroll_; }
    void SetAutoScroll(TAutoScroll v);
    TIntegralSize IntegralSize() const { return integralSize_; }
    void SetIntegralSize(TIntegralSize v);
    bool Scrollback() const { return scrollback_; }
    void SetScrollback(bool on);
    int Rows() const { return rows_; }
    void SetRows(int v);
    int Columns() const { return columns_; }
    void SetColumns(int v);
    int PageHeight() const { return pageHeight_; }
    void SetPageHeight(int v);
    int DisplayRows() const;
    void SetDisplayRows(int v);
    int DisplayColumns() const;
    void SetDisplayColumns(int v);
    TCaptureMode Capture() const { return capture_; }
    void SetCapture(TCaptureMode mode);
    const std::string& CaptureFile() const { return captureFile_; }
    void SetCaptureFile(const std::string& name);
    uint8_t CaptureFilter() const { return captureFilter_; }
    void SetCaptureFilter(uint8_t c);
    int BlinkTime() const { return blinkTime_; }
    void SetBlinkTime(int ms);
    bool PersistentMark() const { return persistentMark_; }
    void SetPersistentMark(bool on);
    bool HalfDuplex() const { return halfDuplex_; }
    void SetHalfDuplex(bool on);
    bool Doorway() const { return doorway_; }
    void SetDoorway(bool on) { doorway_ = on; }
    bool WantTabs() const { return wantTabs_; }
    void SetWantTabs(bool on);
    // Colours as 0x00BBGGRR; one not in the table takes the entry in use.
    uint32_t Color() const { return color_; }
    void SetColor(uint32_t colour);
    const TTerminalFont& Font() const { return font_; }
    uint32_t FontColor() const { return fontColor_; }
    // A font the window refuses becomes the default terminal font.
    void SetFont(const TTerminalFont& font);
    void SetFontColor(uint32_t colour);

    // ---- operations ----
    void ClearScreen();
    void ClearAll();
    void WriteString(const std::string& s);
    void FlushDisplay();
    void CopyToClipboard();
    void SetColors(uint8_t fore, uint8_t back);
    int DisplayRowToBufferRow(int row);
    std::string GetBufferLine(int row);

    // ---- keys: the window's key messages come here first ----
    // True when the key was taken as a doorway code. `ch` is the typed
    // character, or 0.
    bool KeyDown(int virtualKey, bool shift, bool ctrl, bool alt, char ch);
    void KeyUp(int virtualKey);
    // Doorway on and the port open: doorway keys go to the line.
    bool DoorwayActive() const;

    // ---- events ----
    std::function<void(TZidiCustomTerminal& sender, uint8_t row, uint8_t col, uint16_t bufRow, uint16_t bufCol)>
        OnTerminalStatus;
    std::function<void(TZidiCustomTerminal& sender, uint16_t errorCode)> OnTerminalError;
    std::function<void(TZidiCustomTerminal& sender, int xPos, int yPos)> OnCursorPosReport;

    void Loaded() override;
    int Attach();
    int Detach();

protected:
    virtual void TerminalStatus(uint8_t row, uint8_t col, uint16_t bufRow, uint16_t bufCol);
    virtual void TerminalError(uint16_t errorCode);
    virtual void CursorPosReport(int xPos, int yPos);
    virtual platform::LResult WndProc(uint32_t msg, platform::WParam w, platform::LParam l);

private:
    platform::LResult Perform(uint32_t msg, platform::WParam w = 0, platform::LParam l = 0);
    int Check(int code);
    void ReleaseWindow();
    void ResizeBuffer();
    void SendPlanes();
    void SendStyle();
    void RecreateWnd();
    void ApplyColours();
    void PortOpened();
    void PortClosing();
    bool SendDoorway(uint8_t scanCode);
    uint32_t StyleBits() const;

    std::unique_ptr<TTerminal> ownWindow_;
    TTerminal* window_ = nullptr;
    platform::WindowProc windowProc_;
    TZidiCustomComPort* comPort_ = nullptr;
    TZidiCustomEmulator* emulator_ = nullptr;
    TZidiCustomKeyboardEmulator* keyBoardEmu_ = nullptr;
    bool active_ = true;
    bool activationPending_ = false;
    TScrollStyle scrollBars_ = ssNone;
    TAutoScroll autoScroll_ = asNone;
    TIntegralSize integralSize_ = TIntegralSize::isBoth;
    bool scrollback_ = false;
    bool scrollbackFullWidth_ = false;
    int rows_ = 200, columns_ = 80, pageHeight_ = 25;
    int displayRows_ = 15, displayColumns_ = 40;
    TCaptureMode capture_ = cmOff;
    std::string captureFile_ = "ZIDI.CAP";
    uint8_t captureFilter_ = 0;
    int blinkTime_ = 550;
    bool persistentMark_ = true;
    bool halfDuplex_ = false;
    bool doorway_ = false;
    bool wantTabs_ = false;
    uint32_t color_ = 0x000000;
    uint32_t fontColor_ = 0xC0C0C0;
    TTerminalFont font_;
    std::array<uint32_t, 16> palette_{};
    TTerminalPlanes planes_;
};

class TZidiTerminal : public TZidiCustomTerminal {
public:
    using TZidiCustomTerminal::TZidiCustomTerminal;
};

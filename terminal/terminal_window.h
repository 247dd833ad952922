#pragma once
// The terminal window: a message window of the class "awTerminal" that reads the
// bound dispatcher when data arrives, runs each byte through the screen buffer,
// and tells its surface what to repaint. It holds the view state (scroll-back
// browsing, the marking, the caret) and sends typed keys to the line through the
// keyboard emulator. The terminal component drives it with private messages.
//
// Everything visual goes through TTerminalSurface, so the window runs without a
// display (a null surface with fixed 8 x 16 cells) as well as inside a widget.

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "terminal/keyboard_emulator.h"
#include "terminal/screen_buffer.h"

class TZidiBaseDispatcher;

// Private messages to the window (wParam, lParam as noted at each handler).
constexpr uint32_t kMsgTermAttach = 0x7E3C;
constexpr uint32_t kMsgTermDetach = 0x7E3D;
constexpr uint32_t kMsgTermBind = 0x7E3E;
constexpr uint32_t kMsgTermUnbind = 0x7E3F;
constexpr uint32_t kMsgTermEmulator = 0x7E40;
constexpr uint32_t kMsgTermCharRoutine = 0x7E41;
constexpr uint32_t kMsgTermClear = 0x7E42;
constexpr uint32_t kMsgTermResize = 0x7E43;
constexpr uint32_t kMsgTermSetColors = 0x7E44;
constexpr uint32_t kMsgTermScrollback = 0x7E45;
constexpr uint32_t kMsgTermCapture = 0x7E46;
constexpr uint32_t kMsgTermWrite = 0x7E47;
constexpr uint32_t kMsgTermFlush = 0x7E48;
constexpr uint32_t kMsgTermDefaultProc = 0x7E49;
constexpr uint32_t kMsgTermMarkColors = 0x7E4A;
constexpr uint32_t kMsgTermSnapshot = 0x7E4B;
constexpr uint32_t kMsgTermPalette = 0x7E4C;
constexpr uint32_t kMsgTermSizeCells = 0x7E4D;
constexpr uint32_t kMsgTermCellSize = 0x7E4E;
constexpr uint32_t kMsgTermCaptureFilter = 0x7E4F;
constexpr uint32_t kMsgTermBlinkTime = 0x7E82;
constexpr uint32_t kMsgTermPersistentMark = 0x7E83;
constexpr uint32_t kMsgTermKeyEmu = 0x7E84;
constexpr uint32_t kMsgTermKeyRoutine = 0x7E85;
constexpr uint32_t kMsgTermHalfDuplex = 0x7E86;
constexpr uint32_t kMsgTermPlanes = 0x7E87;
constexpr uint32_t kMsgTermPageTop = 0x7E88;
// Reports from the window, to its own handler chain (the component subclasses it).
constexpr uint32_t kMsgTermStatus = 0x7E50;
constexpr uint32_t kMsgTermError = 0x7E52;
constexpr uint32_t kMsgTermPosReport = 0x7E53;
// Standard messages the window takes.
constexpr uint32_t kWmSetFont = 0x0030;  // wParam: const TTerminalFont* or 0 (default)
constexpr uint32_t kWmGetFont = 0x0031;
constexpr uint32_t kWmCopy = 0x0301;
// Keys reach the window as messages, so that whatever subclasses it (the terminal
// component) sees them first. Key down: wParam the virtual key, lParam a
// const TKeyMessage*; a nonzero result means the key was taken and nothing else
// (no character) follows for it. Key up: the same parameters. Char: wParam the
// typed character (Windows-1252 byte).
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmKeyUp = 0x0101;
constexpr uint32_t kWmChar = 0x0102;
// Nonzero when the window's owner wants every key, menu shortcuts included.
constexpr uint32_t kMsgTermWantsAllKeys = 0x7E89;

// Style bits of the window.
constexpr uint32_t kTermStyleWantTabs = 1;
constexpr uint32_t kTermStyleIntegralHeight = 2;
constexpr uint32_t kTermStyleIntegralWidth = 4;
constexpr uint32_t kTermStyleKeepHScroll = 8;
constexpr uint32_t kTermStyleKeepVScroll = 16;
constexpr uint32_t kTermStyleHScroll = 0x00100000;  // shows the horizontal scroll bar
constexpr uint32_t kTermStyleVScroll = 0x00200000;  // shows the vertical scroll bar

// Scroll-bar requests.
enum TScrollCode { sbLineUp = 0, sbLineDown = 1, sbPageUp = 2, sbPageDown = 3, sbThumb = 4, sbTop = 6, sbBottom = 7 };

struct TTerminalFont {
    std::string Family = "DejaVu Sans Mono";
    int PointSize = 10;
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TTerminalFont&) const = default;
};

// The key routine the keyboard-emulator component hands the window.
using TKeyRoutine = std::function<void(KeyMapRecord* keyMap, int virtualKey, KeyResult& result)>;

// A key as kWmKeyDown and kWmKeyUp carry it.
struct TKeyMessage {
    std::array<uint8_t, 256> KeyboardState{};  // Shift, Ctrl and Alt held (0x80)
    bool ProducesChar = false;                   // a character follows for this key
    uint8_t Char = 0;                            // the first such character, or 0
    bool Held(int virtualKey) const { return (KeyboardState[virtualKey] & 0x80) != 0; }
};

// What 0x7E87 fills in: the buffer whose planes the component reads.
struct TTerminalPlanes {
    const TBuffer* Buffer = nullptr;
};

struct TScrollRange {
    bool Shown = false;
    int Min = 0;
    int Max = 0;
    int Pos = 0;
    bool operator==(const TScrollRange&) const = default;
};

struct TCellPos {
    int Row = 0;  // buffer row
    int Col = 0;
    bool operator==(const TCellPos&) const = default;
    bool operator<(const TCellPos& o) const { return Row != o.Row ? Row < o.Row : Col < o.Col; }
};

class TTerminalSurface {
public:
    virtual ~TTerminalSurface() = default;
    // Cell size of a font; false for a font of variable pitch.
    virtual bool MeasureFont(const TTerminalFont& font, int& cellWidth, int& cellHeight) = 0;
    virtual void FontChanged(const TTerminalFont& font) = 0;
    virtual void Invalidate(const TDisplayUpdate& update) = 0;
    virtual void CaretChanged() = 0;
    virtual void ScrollBarsChanged() = 0;
    // The client area may not grow past this size; and a request for a new size.
    virtual void LimitClientSize(int width, int height) = 0;
    virtual void RequestClientSize(int width, int height) = 0;
    virtual void SetClipboardText(const std::string& screenBytes) = 0;
};

struct TTerminalSnapshot;

class TTerminal {
public:
    // Creates the window with the style bits; a null surface means headless.
    explicit TTerminal(TTerminalSurface* surface = nullptr, uint32_t style = 0);
    ~TTerminal();
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    platform::Hwnd Window() const { return window_; }
    // Runs the bytes taken from the line that still wait (see ReceiveData).
    void RunReceived();
    // The buffer with every byte taken from the line run through it.
    TBuffer& Buffer() {
        RunReceived();
        return *buffer_;
    }
    // The buffer as it is: bytes just taken from the line may still wait (painting
    // shows the page of the moment).
    const TBuffer& Buffer() const { return *buffer_; }
    TZidiBaseDispatcher* Dispatcher() const { return dispatcher_; }
    bool Attached() const { return attached_; }
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }
    const TTerminalFont& Font() const { return font_; }
    bool ScrollbackView() const { return scrollbackView_; }
    bool Focused() const { return focused_; }
    uint32_t Style() const { return style_; }
    void SetStyle(uint32_t style);
    TScrollRange VerticalRange() const;
    TScrollRange HorizontalRange() const;
    // The caret's cell in window coordinates; false when it is outside the window.
    bool CaretCell(int& col, int& row) const;
    bool IsMarked(int bufferRow, int col) const;
    bool MarkComplete() const { return markComplete_; }

    // ---- events from the surface ----
    void SetFocus(bool focused);
    void ClientResized(int width, int height, bool minimised = false);
    // A key went down; `producesChar` tells whether a character follows for it.
    void KeyDown(int virtualKey, const std::array<uint8_t, 256>& keyboardState, bool producesChar);
    // A typed character (Windows-1252 byte) that followed the last key.
    void Char(uint8_t c);
    // Pasted or otherwise typed text that no key lookup applies to.
    void SendText(const std::string& bytes);
    void MouseDown(int x, int y, bool shift);
    void MouseMove(int x, int y);
    void MouseUp();
    void Timer(uintptr_t id);
    void VScroll(int code, int pos = 0);
    void HScroll(int code, int pos = 0);
    // The text of a complete marking with CR LF after each row (screen bytes).
    std::string MarkedText() const;

    platform::LResult HandleMessage(uint32_t msg, platform::WParam wParam, platform::LParam lParam);

private:
    void ReceiveData(uint32_t count);
    void Repaint();
    void RepaintAll();
    void PostStatus();
    void SendStatus();
    bool Bind(uint32_t dispatcherHandle);
    void Attach();
    void Detach();
    void Unbind();
    int ApplyFont(const TTerminalFont* font);
    void UpdateDisplaySize();
    void ToggleScrollbackView();
    void ScrollView(int cols, int rows);
    void ScrollToEnd(bool vertical, bool last);
    bool BrowseKey(int virtualKey);
    void SendToLine(const std::string& bytes);
    TCellPos CellAt(int x, int y) const;
    void ExtendMark(const TCellPos& to);
    void DragStep();
    void BlinkStep();
    void Copy();
    platform::LResult TakeSnapshot();
    void InstallSnapshot(TTerminalSnapshot* snapshot);
    platform::LResult Palette(int op, uint32_t* table);
    int SetCapture(bool on, bool append, const char* fileName);

    TTerminalSurface* surface_;
    std::unique_ptr<TTerminalSurface> nullSurface_;
    platform::Hwnd window_ = 0;
    uint32_t style_;
    std::unique_ptr<TBuffer> buffer_;
    TTerminalFont font_;
    TZidiBaseDispatcher* dispatcher_ = nullptr;
    int cellWidth_ = 8, cellHeight_ = 16;
    int clientWidth_ = 0, clientHeight_ = 0;
    bool scrollbackView_ = false;
    bool dataWaiting_ = false;
    bool focused_ = false;
    bool persistentMark_ = false;
    bool halfDuplex_ = false;
    bool attached_ = false;
    bool statusDue_ = false;  // a status report is posted or timed
    int64_t lastStatusMs_ = INT64_MIN / 2;
    TEmulator* emulator_ = nullptr;
    KeyMapRecord* keyEmu_ = nullptr;
    const TKeyRoutine* keyRoutine_ = nullptr;
    KeyResult keyResult_;
    bool keySentAtDown_ = false;
    // Marking: the anchor, the span (end column not included) and the drag.
    TCellPos markAnchor_, markStart_, markEnd_;
    bool marking_ = false;
    bool markComplete_ = false;
    bool dragging_ = false;
    int dragY_ = 0;
    bool blinkShown_ = true;
    // The scroll-back view remembers the client size it started with.
    int viewClientWidth_ = 0, viewClientHeight_ = 0;
    std::string captureName_;
    bool captureAppend_ = false;
    // Bytes taken from the line and not yet run through the buffer, and the
    // block being run (kept apart so that bytes taken meanwhile wait their turn).
    std::vector<uint8_t> received_, running_;
    bool runPosted_ = false;
    bool runningReceived_ = false;
};

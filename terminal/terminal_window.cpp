#include "terminal/terminal_window.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"

using namespace platform;

namespace {

constexpr uintptr_t kDragTimer = 1;
constexpr uintptr_t kBlinkTimer = 2;
constexpr uintptr_t kStatusTimer = 3;
// Status reports come at most this often (about a frame).
constexpr int64_t kStatusMs = 16;
constexpr uint32_t kDefaultBlinkMs = 550;
constexpr uint32_t kDragMs = 50;
constexpr uint32_t kHeldBackRead = 8192;
constexpr int kFastDragPixels = 20;
// Posted to itself: the status report is due (see PostStatus).
constexpr uint32_t kMsgTermStatusDue = 0x7E5E;  // 0x7E51 belongs to the B+ terminal
// Posted to itself: bytes taken from the line wait to be run (see ReceiveData).
constexpr uint32_t kMsgTermRunReceived = 0x7E5F;
// Bytes taken from the line are run at once past this, so a flood is not held
// without bound.
constexpr size_t kMaxHeldBytes = 64 * 1024;

constexpr int vkPrior = 33, vkNext = 34, vkEnd = 35, vkHome = 36;
constexpr int vkLeft = 37, vkUp = 38, vkRight = 39, vkDown = 40;

// Headless windows measure every font as 8 x 16 cells, take every size asked
// for, and keep the last copied text.
class NullSurface : public TTerminalSurface {
public:
    explicit NullSurface(TTerminal* terminal) : terminal_(terminal) {}
    bool MeasureFont(const TTerminalFont&, int& w, int& h) override {
        w = 8;
        h = 16;
        return true;
    }
    void FontChanged(const TTerminalFont&) override {}
    void Invalidate(const TDisplayUpdate&) override {}
    void CaretChanged() override {}
    void ScrollBarsChanged() override {}
    void LimitClientSize(int, int) override {}
    void RequestClientSize(int width, int height) override { terminal_->ClientResized(width, height); }
    void SetClipboardText(const std::string& text) override { Clipboard = text; }
    std::string Clipboard;

private:
    TTerminal* terminal_;
};

}  // namespace

// A buffer taken out of a window while the window is made again.
struct TTerminalSnapshot {
    std::unique_ptr<TBuffer> Buffer;
    TTerminalFont Font;
    int CellWidth = 8, CellHeight = 16;
    std::string CaptureName;
    bool Capturing = false;
};

TTerminal::TTerminal(TTerminalSurface* surface, uint32_t style)
    : surface_(surface), style_(style), buffer_(std::make_unique<TBuffer>(200, 80, 25)) {
    if (surface_ == nullptr) {
        nullSurface_ = std::make_unique<NullSurface>(this);
        surface_ = nullSurface_.get();
    }
    window_ = CreateMessageWindow("awTerminal", [this](Hwnd, uint32_t msg, WParam w, LParam l) {
        return HandleMessage(msg, w, l);
    });
    buffer_->OnPositionReport = [this](int col, int row) { Send(window_, kMsgTermPosReport, WParam(col), row); };
    buffer_->OnTerminalError = [this](int code) { Send(window_, kMsgTermError, WParam(code & 0xFFFF), 0); };
    SetTimer(window_, kBlinkTimer, kDefaultBlinkMs);
    ApplyFont(nullptr);
}

TTerminal::~TTerminal() {
    // Bytes taken from the line still reach the buffer and a capture file; no
    // one is left to answer or repaint.
    buffer_->OnPositionReport = nullptr;
    buffer_->OnTerminalError = nullptr;
    buffer_->ReplySink = nullptr;
    if (!received_.empty()) buffer_->ProcessBlock(received_.data(), received_.size());
    if (buffer_->Capturing()) buffer_->SetCapture(false, false, {});
    Unbind();
    DestroyMessageWindow(window_);
}

void TTerminal::SetStyle(uint32_t style) {
    RunReceived();
    style_ = style;
    surface_->ScrollBarsChanged();
}

// ---------------------------------------------------------------------------
// Messages

LResult TTerminal::HandleMessage(uint32_t msg, WParam w, LParam l) {
    // Bytes taken from the line run before any other message sees the buffer.
    if (msg == kMsgTermRunReceived) runPosted_ = false;
    if (msg != kMsgTriggerAvail) RunReceived();
    switch (msg) {
    case kMsgTriggerAvail: ReceiveData(static_cast<uint32_t>(w)); return 0;
    case kMsgTermRunReceived: return 0;  // run above
    case kMsgTermStatusDue: SendStatus(); return 0;
    case kMsgTermAttach: Attach(); return 0;
    case kMsgTermDetach: Detach(); return 0;
    case kMsgTermBind: return Bind(static_cast<uint32_t>(w)) ? 1 : 0;
    case kMsgTermUnbind: Unbind(); return 0;
    case kMsgTermEmulator:
        emulator_ = reinterpret_cast<TEmulator*>(l);
        buffer_->SetEmulator(emulator_);
        return 0;
    case kMsgTermCharRoutine: {
        auto* routine = reinterpret_cast<const TBuffer::TCharRoutine*>(l);
        buffer_->SetCharRoutine(routine ? *routine : TBuffer::TCharRoutine{});
        return 0;
    }
    case kMsgTermClear:
        if (w == 0) buffer_->ClearScreen();
        else buffer_->ClearAll();
        Repaint();
        return 0;
    case kMsgTermResize: {
        const int rows = static_cast<int>(l & 0xFFFF), cols = static_cast<int>((l >> 16) & 0xFFFF);
        const int result = buffer_->Resize(rows, cols, static_cast<int>(w));
        if (result == 0) {
            markComplete_ = marking_ = false;
            ClientResized(clientWidth_, clientHeight_);
            RepaintAll();
        }
        return result;
    }
    case kMsgTermSetColors: buffer_->SetColors(static_cast<uint8_t>(w), static_cast<uint8_t>(l)); return 0;
    case kMsgTermScrollback: ToggleScrollbackView(); return 0;
    case kMsgTermCapture:
        return SetCapture((w & 0xFF) != 0, (w & 0xFF00) != 0, reinterpret_cast<const char*>(l));
    case kMsgTermWrite: {
        const auto* text = reinterpret_cast<const uint8_t*>(l);
        for (WParam i = 0; text && i < w; ++i) buffer_->ProcessChar(text[i]);
        return 0;
    }
    case kMsgTermFlush: Repaint(); return 0;
    case kMsgTermDefaultProc: return 0;  // one default procedure serves every window here
    case kMsgTermMarkColors:
        buffer_->MarkFore = static_cast<uint8_t>(w & 15);
        buffer_->MarkBack = static_cast<uint8_t>(l & 15);
        RepaintAll();
        return 0;
    case kMsgTermSnapshot:
        if (w == 0) return TakeSnapshot();
        InstallSnapshot(reinterpret_cast<TTerminalSnapshot*>(l));
        return 0;
    case kMsgTermPalette: return Palette(static_cast<int>(w), reinterpret_cast<uint32_t*>(l));
    case kMsgTermSizeCells:
        surface_->RequestClientSize(static_cast<int>(w) * cellWidth_, static_cast<int>(l) * cellHeight_);
        return 0;
    case kMsgTermCellSize: return (cellWidth_ & 0xFF) << 8 | (cellHeight_ & 0xFF);
    case kMsgTermCaptureFilter: buffer_->SetCaptureFilter(static_cast<uint8_t>(w)); return 0;
    case kMsgTermBlinkTime: SetTimer(window_, kBlinkTimer, static_cast<uint32_t>(w)); return 0;
    case kMsgTermPersistentMark: persistentMark_ = w != 0; return 0;
    case kMsgTermKeyEmu: keyEmu_ = reinterpret_cast<KeyMapRecord*>(l); return 0;
    case kMsgTermKeyRoutine: keyRoutine_ = reinterpret_cast<const TKeyRoutine*>(l); return 0;
    case kMsgTermHalfDuplex: halfDuplex_ = w != 0; return 0;
    case kMsgTermPlanes:
        if (l) reinterpret_cast<TTerminalPlanes*>(l)->Buffer = buffer_.get();
        return 0;
    case kMsgTermPageTop: return buffer_->PageTop();
    case kWmSetFont: return ApplyFont(reinterpret_cast<const TTerminalFont*>(w));
    case kWmCopy: Copy(); return 0;
    case kWmKeyDown: {
        const TKeyMessage none;
        const TKeyMessage& key = l ? *reinterpret_cast<const TKeyMessage*>(l) : none;
        KeyDown(static_cast<int>(w), key.KeyboardState, key.ProducesChar);
        return 0;
    }
    case kWmKeyUp: return 0;
    case kWmChar: Char(static_cast<uint8_t>(w)); return 0;
    case kMsgTermWantsAllKeys: return 0;
    case WM_TIMER:
        if (w == kStatusTimer) SendStatus();
        else Timer(w);
        return 0;
    default: return DefWindowProc(window_, msg, w, l);
    }
}

// Takes up to `count` bytes, as many as are ready (in the scroll-back view they
// wait), in one block (a second try covers an input flush between the count and
// the take). Offered by another thread (a port's dispatch thread, which waits
// for the answer), the line is handed back at once: the buffer runs the bytes
// from a message posted to itself, so the dispatch thread reads on while the
// engine works, and the bytes of several offers run as one block. Every other
// message and every call that acts on the buffer runs them first. Offered on
// this thread, they run at once, or, while the port reads the line beside
// this delivery, as soon as it is over, while that read fills the freed ring.
void TTerminal::ReceiveData(uint32_t count) {
    if (dispatcher_ == nullptr) return;
    if (scrollbackView_) {
        dataWaiting_ = true;
        return;
    }
    const size_t held = received_.size();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t n = std::min(count, dispatcher_->InBuffUsed());
        if (n == 0) break;
        received_.resize(held + n);
        if (dispatcher_->GetBlock(received_.data() + held, n) == ecOK) break;
        received_.resize(held);
    }
    const bool offeredHere = !InSendFromOtherThread();
    if (received_.empty()) Repaint();
    else if (offeredHere && !runningReceived_ && dispatcher_->AfterThisDelivery([this] { RunReceived(); })) return;
    else if ((offeredHere || received_.size() >= kMaxHeldBytes) && !runningReceived_) RunReceived();
    else if (!runPosted_) runPosted_ = Post(window_, kMsgTermRunReceived, 0, 0);
}

// Runs the bytes taken from the line through the buffer, in the order taken.
// A call from within the run (a report the buffer sends) leaves later bytes to
// the posted message.
void TTerminal::RunReceived() {
    if (received_.empty() || runningReceived_) return;
    runningReceived_ = true;
    running_.swap(received_);
    struct Done {
        TTerminal& t;
        ~Done() {
            t.running_.clear();
            t.runningReceived_ = false;
        }
    } done{*this};
    buffer_->ProcessBlock(running_.data(), running_.size());
    Repaint();
}

void TTerminal::Repaint() {
    const TDisplayUpdate update = buffer_->FlushDisplay();
    surface_->Invalidate(update);
    surface_->CaretChanged();
    if (update.All || update.ScrollRows != 0) surface_->ScrollBarsChanged();
    PostStatus();
}

void TTerminal::RepaintAll() {
    TDisplayUpdate update = buffer_->FlushDisplay();
    update.All = true;
    surface_->Invalidate(update);
    surface_->CaretChanged();
    surface_->ScrollBarsChanged();
}

// ---------------------------------------------------------------------------
// The dispatcher

bool TTerminal::Bind(uint32_t dispatcherHandle) {
    Unbind();
    std::lock_guard lock(DispatcherListLock());
    dispatcher_ = DispatcherAt(dispatcherHandle);
    if (dispatcher_ == nullptr) return false;
    buffer_->ReplySink = [this](const uint8_t* data, size_t n) {
        if (dispatcher_) dispatcher_->PutBlock(data, static_cast<uint32_t>(n));
    };
    return true;
}

void TTerminal::Attach() {
    if (dispatcher_ == nullptr || attached_) return;
    dispatcher_->RegisterWndTriggerHandler(window_);
    dispatcher_->SetAvailTriggerLevel(1);
    attached_ = true;
}

void TTerminal::Detach() {
    if (!attached_) return;
    if (dispatcher_) dispatcher_->DeregisterWndTriggerHandler(window_);
    attached_ = false;
}

void TTerminal::Unbind() {
    Detach();
    dispatcher_ = nullptr;
    buffer_->ReplySink = nullptr;
}

void TTerminal::SendToLine(const std::string& bytes) {
    if (dispatcher_ == nullptr || bytes.empty()) return;
    dispatcher_->PutString(bytes);
    if (!halfDuplex_) return;
    for (char c : bytes) buffer_->ProcessChar(static_cast<uint8_t>(c));
    Repaint();
}

// ---------------------------------------------------------------------------
// Font, size and scroll ranges

int TTerminal::ApplyFont(const TTerminalFont* font) {
    const TTerminalFont wanted = font ? *font : TTerminalFont{};
    int w = 0, h = 0;
    if (!surface_->MeasureFont(wanted, w, h) || w <= 0 || h <= 0) return 0;
    font_ = wanted;
    cellWidth_ = w;
    cellHeight_ = h;
    surface_->FontChanged(font_);
    surface_->LimitClientSize(buffer_->Columns() * cellWidth_, buffer_->PageHeight() * cellHeight_);
    UpdateDisplaySize();
    RepaintAll();
    return 1;
}

void TTerminal::ClientResized(int width, int height, bool minimised) {
    RunReceived();
    const int rowsBefore = buffer_->DisplayRows(), colsBefore = buffer_->DisplayCols();
    clientWidth_ = width;
    clientHeight_ = height;
    surface_->LimitClientSize(buffer_->Columns() * cellWidth_, buffer_->PageHeight() * cellHeight_);
    UpdateDisplaySize();
    if (!minimised && !scrollbackView_) {
        const int gainedRows = buffer_->DisplayRows() - rowsBefore;
        const int gainedCols = buffer_->DisplayCols() - colsBefore;
        int top = buffer_->PageTop(), left = buffer_->LeftCol();
        if (gainedRows < 0) top = std::min(top - gainedRows, buffer_->CursorRow());
        if (gainedRows > 0) top = std::max(top - gainedRows, 0);
        if (gainedCols > 0) left = std::max(left - gainedCols, 0);
        buffer_->SetViewOrigin(top, left);
    }
    RepaintAll();
}

// Whole cells of the client area, at least one, at most the page.
void TTerminal::UpdateDisplaySize() {
    const int rows = std::clamp(clientHeight_ / cellHeight_, 1, buffer_->PageHeight());
    const int cols = std::clamp(clientWidth_ / cellWidth_, 1, buffer_->Columns());
    if (clientHeight_ == 0 && clientWidth_ == 0) return;
    if (rows != buffer_->DisplayRows() || cols != buffer_->DisplayCols()) buffer_->SetDisplaySize(rows, cols);
}

TScrollRange TTerminal::VerticalRange() const {
    const TBuffer& b = *buffer_;
    TScrollRange r;
    if (scrollbackView_) {
        r.Shown = true;
        r.Max = b.MaxRow() >= b.DisplayRows() ? b.MaxRow() - b.DisplayRows() + 1 : b.MaxRow();
        r.Pos = b.PageTop();
    } else if (b.PageHeight() > b.DisplayRows()) {
        r.Shown = true;
        r.Max = b.PageHeight() - b.DisplayRows();
        r.Pos = std::clamp(b.PageTop() - std::max(0, b.MaxRow() - b.PageHeight() + 1), 0, r.Max);
    }
    return r;
}

TScrollRange TTerminal::HorizontalRange() const {
    const TBuffer& b = *buffer_;
    TScrollRange r;
    if (b.Columns() > b.DisplayCols()) {
        r.Shown = true;
        r.Max = b.Columns() - b.DisplayCols();
        r.Pos = b.LeftCol();
    }
    return r;
}

bool TTerminal::CaretCell(int& col, int& row) const {
    if (scrollbackView_) return false;
    col = buffer_->CursorCol() - buffer_->LeftCol();
    row = buffer_->CursorRow() - buffer_->PageTop();
    return col >= 0 && row >= 0 && col < buffer_->DisplayCols() && row < buffer_->DisplayRows();
}

// ---------------------------------------------------------------------------
// Scrolling the view

void TTerminal::ScrollView(int cols, int rows) {
    TBuffer& b = *buffer_;
    int top = b.PageTop(), left = b.LeftCol();
    if (scrollbackView_) {
        top = std::clamp(top + rows, 0, std::max(0, b.MaxRow() - b.DisplayRows() + 1));
    } else if (b.DisplayRows() < b.PageHeight()) {
        // Outside the scroll-back view the window moves over the page only.
        const int pageStart = std::max(0, b.MaxRow() - b.PageHeight() + 1);
        top = std::clamp(top + rows, pageStart, std::max(pageStart, b.MaxRow() - b.DisplayRows() + 1));
    }
    left = std::clamp(left + cols, 0, std::max(0, b.Columns() - b.DisplayCols()));
    b.SetViewOrigin(top, left);
    Repaint();
    surface_->ScrollBarsChanged();
}

void TTerminal::ScrollToEnd(bool vertical, bool last) {
    const TBuffer& b = *buffer_;
    if (vertical) ScrollView(0, last ? b.Rows() : -b.Rows());
    else ScrollView(last ? b.Columns() : -b.Columns(), 0);
    RepaintAll();
}

void TTerminal::VScroll(int code, int pos) {
    RunReceived();
    const TBuffer& b = *buffer_;
    switch (code) {
    case sbLineUp: ScrollView(0, -1); break;
    case sbLineDown: ScrollView(0, 1); break;
    case sbPageUp: ScrollView(0, -b.PageHeight()); break;
    case sbPageDown: ScrollView(0, b.PageHeight()); break;
    case sbThumb: {
        const int origin = scrollbackView_ ? 0 : std::max(0, b.MaxRow() - b.PageHeight() + 1);
        ScrollView(0, origin + pos - b.PageTop());
        break;
    }
    case sbTop: ScrollToEnd(true, false); break;
    case sbBottom: ScrollToEnd(true, true); break;
    default: break;
    }
}

void TTerminal::HScroll(int code, int pos) {
    RunReceived();
    const TBuffer& b = *buffer_;
    switch (code) {
    case sbLineUp: ScrollView(-1, 0); break;
    case sbLineDown: ScrollView(1, 0); break;
    case sbPageUp: ScrollView(-b.PageHeight(), 0); break;
    case sbPageDown: ScrollView(b.PageHeight(), 0); break;
    case sbThumb: ScrollView(pos - b.LeftCol(), 0); break;
    case sbTop: ScrollToEnd(false, false); break;
    case sbBottom: ScrollToEnd(false, true); break;
    default: break;
    }
}

// Entering keeps the view where it is and holds received data back; leaving puts
// the view back and reads what arrived meanwhile.
void TTerminal::ToggleScrollbackView() {
    if (!scrollbackView_) {
        scrollbackView_ = true;
        viewClientWidth_ = clientWidth_;
        viewClientHeight_ = clientHeight_;
        buffer_->SetScrollbackView(true);
    } else {
        scrollbackView_ = false;
        buffer_->SetScrollbackView(false);
        if (clientWidth_ != viewClientWidth_ || clientHeight_ != viewClientHeight_)
            surface_->RequestClientSize(viewClientWidth_, viewClientHeight_);
        if (dataWaiting_) {
            dataWaiting_ = false;
            Post(window_, kMsgTriggerAvail, kHeldBackRead, 0);
        }
    }
    RepaintAll();
    PostStatus();
}

// The status report carries the position as it is when the report goes out.
// Reports come at most once a frame: a flood of data read in many batches would
// otherwise wake the message loop once more for every batch, for a position no
// one can read that fast. The last one always follows the last batch.
void TTerminal::PostStatus() {
    if (statusDue_) return;
    const int64_t wait = lastStatusMs_ + kStatusMs - NowMs();
    statusDue_ = wait <= 0 ? Post(window_, kMsgTermStatusDue, 0, 0)
                           : SetTimer(window_, kStatusTimer, static_cast<uint32_t>(wait));
}

void TTerminal::SendStatus() {
    if (!statusDue_) return;
    statusDue_ = false;
    KillTimer(window_, kStatusTimer);
    lastStatusMs_ = NowMs();
    const TBuffer& b = *buffer_;
    const uint32_t position =
        scrollbackView_ ? 0 : static_cast<uint32_t>((b.CursorRow() - b.PageTop() + 1) | (b.CursorCol() + 1) << 8);
    Send(window_, kMsgTermStatus, position, static_cast<LParam>((b.PageTop() + 1) | (b.LeftCol() + 1) << 16));
}

// ---------------------------------------------------------------------------
// Keys

bool TTerminal::BrowseKey(int vk) {
    const TBuffer& b = *buffer_;
    switch (vk) {
    case vkPrior: ScrollView(0, -b.DisplayRows()); return true;
    case vkNext: ScrollView(0, b.DisplayRows()); return true;
    case vkHome: ScrollView(-b.LeftCol(), 0); return true;
    case vkEnd: {
        const uint8_t* row = b.RowChars(b.CursorRow());
        int last = b.Columns() - 1;
        while (last > 0 && row[last] == ' ') --last;
        ScrollView(last - b.DisplayCols() + 1 - b.LeftCol(), 0);
        return true;
    }
    case vkLeft: ScrollView(-1, 0); return true;
    case vkRight: ScrollView(1, 0); return true;
    case vkUp: ScrollView(0, -1); return true;
    case vkDown: ScrollView(0, 1); return true;
    default: return false;
    }
}

// A mapped key is sent at once when it is a navigation or function key, or when
// no character follows for it (Insert, Delete, keypad keys with Num Lock off):
// otherwise such a mapping would never reach the line.
void TTerminal::KeyDown(int vk, const std::array<uint8_t, 256>& state, bool producesChar) {
    RunReceived();
    keySentAtDown_ = false;
    if (scrollbackView_) {
        BrowseKey(vk);
        keyResult_ = KeyResult{};
        return;
    }
    keyResult_ = KeyResult{};
    keyResult_.KeyboardState = state;
    if (keyEmu_ == nullptr && keyRoutine_ == nullptr) return;
    if (keyRoutine_ && *keyRoutine_) (*keyRoutine_)(keyEmu_, vk, keyResult_);
    else keyResult_.KeyCode = static_cast<uint16_t>(vk);
    if (dispatcher_ && keyResult_.Mapped && (keyResult_.Extended || !producesChar)) {
        SendToLine(keyResult_.Sequence);
        keySentAtDown_ = true;
    }
}

void TTerminal::Char(uint8_t c) {
    RunReceived();
    if (dispatcher_ == nullptr || scrollbackView_) return;
    if (!keyResult_.Mapped) {
        SendToLine(std::string(1, static_cast<char>(c)));
    } else if (!keySentAtDown_) {
        SendToLine(keyResult_.Sequence);
        keySentAtDown_ = true;  // one key, one sequence, however many characters follow
    }
}

void TTerminal::SendText(const std::string& bytes) {
    RunReceived();
    if (dispatcher_ == nullptr || scrollbackView_) return;
    SendToLine(bytes);
}

// ---------------------------------------------------------------------------
// Marking and copying

TCellPos TTerminal::CellAt(int x, int y) const {
    const TBuffer& b = *buffer_;
    const int col = std::clamp(x / cellWidth_ + b.LeftCol(), 0, b.Columns() - 1);
    const int row = std::clamp((y < 0 ? -1 : y / cellHeight_) + b.PageTop(), 0, b.Rows() - 1);
    return {row, col};
}

void TTerminal::ExtendMark(const TCellPos& to) {
    markStart_ = std::min(markAnchor_, to);
    markEnd_ = std::max(markAnchor_, to);
    marking_ = true;
    surface_->Invalidate(TDisplayUpdate{0, true, {}, 0, 0});
}

void TTerminal::MouseDown(int x, int y, bool shift) {
    RunReceived();
    const TCellPos cell = CellAt(x, y);
    markComplete_ = false;
    if (shift && marking_) {
        ExtendMark(cell);
    } else {
        marking_ = false;
        markAnchor_ = markStart_ = markEnd_ = cell;
        if (!persistentMark_) ExtendMark(cell);
        else surface_->Invalidate(TDisplayUpdate{0, true, {}, 0, 0});
    }
    dragging_ = true;
    dragY_ = y;
    SetTimer(window_, kDragTimer, kDragMs);
}

void TTerminal::MouseMove(int x, int y) {
    RunReceived();
    if (!dragging_) return;
    dragY_ = y;
    if (y < 0 || y >= buffer_->DisplayRows() * cellHeight_) return;  // the timer scrolls
    ExtendMark(CellAt(x, y));
}

void TTerminal::MouseUp() {
    if (!dragging_) return;
    dragging_ = false;
    KillTimer(window_, kDragTimer);
    markComplete_ = marking_;
}

void TTerminal::DragStep() {
    if (!dragging_) return;
    const int bottom = buffer_->DisplayRows() * cellHeight_;
    int rows = 0;
    if (dragY_ < 0) rows = dragY_ < -kFastDragPixels ? -3 : -1;
    else if (dragY_ >= bottom) rows = dragY_ >= bottom + kFastDragPixels ? 3 : 1;
    if (rows == 0) return;
    ScrollView(0, rows);
    const TBuffer& b = *buffer_;
    const TCellPos edge = rows < 0 ? TCellPos{b.PageTop(), 0}
                                   : TCellPos{std::min(b.PageTop() + b.DisplayRows() - 1, b.Rows() - 1), b.Columns() - 1};
    ExtendMark(edge);
}

bool TTerminal::IsMarked(int row, int col) const {
    if (!marking_) return false;
    const TCellPos cell{row, col};
    return !(cell < markStart_) && cell < markEnd_;
}

std::string TTerminal::MarkedText() const {
    std::string text;
    if (!markComplete_) return text;
    const TBuffer& b = *buffer_;
    for (int row = markStart_.Row; row <= markEnd_.Row; ++row) {
        const int from = row == markStart_.Row ? markStart_.Col : 0;
        const int to = row == markEnd_.Row ? markEnd_.Col : b.Columns();
        if (to > from) text.append(reinterpret_cast<const char*>(b.RowChars(row)) + from, to - from);
        text += "\r\n";
    }
    return text;
}

void TTerminal::Copy() {
    if (!markComplete_) return;
    try {
        surface_->SetClipboardText(MarkedText());
    } catch (const std::bad_alloc&) {
        Send(window_, kMsgTermError, WParam(ecOutOfMemory & 0xFFFF), 0);
    }
}

// ---------------------------------------------------------------------------
// Focus, timers

void TTerminal::SetFocus(bool focused) {
    RunReceived();
    focused_ = focused;
    surface_->CaretChanged();
    if (focused) {
        RepaintAll();
        PostStatus();
    }
}

void TTerminal::Timer(uintptr_t) {
    RunReceived();
    BlinkStep();
    DragStep();
}

void TTerminal::BlinkStep() {
    blinkShown_ = !blinkShown_;
    buffer_->SetBlinkHidden(!blinkShown_);
    surface_->Invalidate(buffer_->FlushDisplay());
}

// ---------------------------------------------------------------------------
// Capture, snapshots, colours

int TTerminal::SetCapture(bool on, bool append, const char* fileName) {
    const std::string name = fileName ? fileName : "";
    const int result = buffer_->SetCapture(on, append, name);
    if (on && result == 0) {
        captureName_ = name;
        captureAppend_ = append;
    }
    return result;
}

LResult TTerminal::TakeSnapshot() {
    auto* snapshot = new TTerminalSnapshot;
    snapshot->Capturing = buffer_->Capturing();
    snapshot->CaptureName = captureName_;
    if (snapshot->Capturing) buffer_->SetCapture(false, false, {});
    snapshot->Font = font_;
    snapshot->CellWidth = cellWidth_;
    snapshot->CellHeight = cellHeight_;
    snapshot->Buffer = std::exchange(buffer_, std::make_unique<TBuffer>(200, 80, 25));
    buffer_->OnPositionReport = snapshot->Buffer->OnPositionReport;
    buffer_->OnTerminalError = snapshot->Buffer->OnTerminalError;
    return reinterpret_cast<LResult>(snapshot);
}

void TTerminal::InstallSnapshot(TTerminalSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    std::unique_ptr<TTerminalSnapshot> owned(snapshot);
    auto sink = std::move(buffer_->ReplySink);
    buffer_ = std::move(owned->Buffer);
    buffer_->ReplySink = std::move(sink);
    buffer_->OnPositionReport = [this](int col, int row) { Send(window_, kMsgTermPosReport, WParam(col), row); };
    buffer_->OnTerminalError = [this](int code) { Send(window_, kMsgTermError, WParam(code & 0xFFFF), 0); };
    ApplyFont(&owned->Font);
    if (owned->Capturing) SetCapture(true, true, owned->CaptureName.c_str());
    marking_ = markComplete_ = false;
    RepaintAll();
}

LResult TTerminal::Palette(int op, uint32_t* table) {
    switch (op) {
    case 0:
        if (table) std::copy_n(table, 16, buffer_->Palette.begin());
        RepaintAll();
        return 0;
    case 1:
        if (table) std::copy_n(buffer_->Palette.begin(), 16, table);
        return 0;
    default: return static_cast<LResult>(buffer_->CurBack()) << 16 | buffer_->CurFore();
    }
}

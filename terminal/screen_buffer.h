#pragma once
// The screen buffer: planes of characters and colours, Rows x Columns, whose last
// PageHeight rows in use form the emulated page and whose rows above the page are
// scroll-back. It runs every received byte through the emulator, executes the
// resulting command, answers status and identity requests through the reply
// sink, remembers which rows changed for the window, and feeds the capture file.
//
// Rows are kept as a ring: scrolling the whole buffer by one row moves the ring's
// origin instead of the planes, so a line feed at the end of the buffer is cheap.
// Each ring position names the plane slot that holds its row, so inserting,
// deleting and scrolling lines move slot numbers rather than cells. A slot known
// to be blank in one colour is marked so, and erasing it again costs nothing;
// erasing it in another colour only marks it so, its colour planes written when
// the row is next read or written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terminal/capture_file.h"
#include "terminal/emulator.h"

// What the window must do after a batch of bytes.
struct TDisplayUpdate {
    int ScrollRows = 0;          // the view content moved up by this many rows
    bool All = false;            // repaint the whole window
    std::vector<int> Rows;       // display rows (0-based) whose cells changed
    uint32_t StatusPosition = 0; // page row or (column shl 8), 1-based; 0 in the scroll-back view
    uint32_t StatusOrigin = 0;   // (PageTop + 1) or ((LeftCol + 1) shl 16)
};

class TBuffer {
public:
    static constexpr int kMaxColumns = 133;
    static constexpr int kMaxCells = 65535;
    static constexpr int kTabSlots = 25;
    static constexpr int kVTabSlots = 12;
    static constexpr int kDefaultPageHeight = 25;

    using TCharRoutine = std::function<void(TEmulator&, uint8_t, TEmuCommand&)>;

    // Throws std::runtime_error("Buffer allocation failed") when the size is refused.
    TBuffer(int rows = 200, int columns = 80, int pageHeight = kDefaultPageHeight);

    // Returns -1002 for a refused size and keeps the old buffer.
    int Resize(int rows, int columns, int pageHeight);
    void SetColors(uint8_t fore, uint8_t back);
    // The whole rows and columns the window shows (at most the page); resets the region.
    void SetDisplaySize(int displayRows, int displayCols);

    void SetEmulator(TEmulator* emu) { emulator_ = emu; }
    // Replaces the character routine; an empty routine means the built-in parser.
    void SetCharRoutine(TCharRoutine routine);

    void ProcessChar(uint8_t c);
    // Same as ProcessChar for each byte, with a fast path for runs of plain text.
    void ProcessBlock(const uint8_t* data, size_t n);

    void ClearScreen();
    void ClearAll();
    // Opens or closes the capture; returns the negated I/O result (0 = success).
    int SetCapture(bool on, bool append, const std::string& fileName);
    void SetCaptureFilter(uint8_t c) { captureFilter_ = c; }
    void SetScrollbackView(bool on);
    // Moves the view (scroll-back browsing, horizontal scrolling).
    void SetViewOrigin(int pageTop, int leftCol);
    void SetBlinkHidden(bool hidden);
    // Hands the window what changed since the last flush, and forgets it.
    TDisplayUpdate FlushDisplay();

    // Replies to the host (position report, device attributes); empty = not bound.
    std::function<void(const uint8_t*, size_t)> ReplySink;
    // ecPositionReport from the host: column and row as received.
    std::function<void(int col, int row)> OnPositionReport;
    // A capture write failed: 101 for a short write, else the I/O result.
    std::function<void(int code)> OnTerminalError;

    int Rows() const { return rows_; }
    int Columns() const { return cols_; }
    int PageHeight() const { return pageHeight_; }
    int DisplayRows() const { return displayRows_; }
    int DisplayCols() const { return displayCols_; }
    int CursorCol() const { return cursorCol_; }
    int CursorRow() const { return cursorRow_; }
    int PageTop() const { return pageTop_; }
    int LeftCol() const { return leftCol_; }
    int MaxRow() const { return maxRow_; }
    int RegionTop() const { return regionTop_; }
    int RegionBottom() const { return regionBottom_; }
    bool InRegion() const { return inRegion_; }
    uint8_t CurFore() const { return curFore_; }
    uint8_t CurBack() const { return curBack_; }
    uint8_t SgrFore() const { return sgrFore_; }
    uint8_t SgrBack() const { return sgrBack_; }
    uint8_t CurAttr() const { return curAttr_; }
    bool Capturing() const { return capture_.IsOpen(); }
    uint8_t CaptureFilter() const { return captureFilter_; }
    bool ScrollbackView() const { return scrollbackView_; }
    // A character was written on the last column and the wrap waits for the next
    // one (VT100 and VT220).
    bool WrapPending() const { return wrapPending_; }
    const TEmuCommand& Command() const { return command_; }
    TEmuCommand& Command() { return command_; }
    const std::array<uint8_t, kTabSlots>& TabStops() const { return tabStops_; }
    const std::array<uint8_t, kVTabSlots>& VTabStops() const { return vtabStops_; }

    // One buffer row of a plane: Columns() contiguous bytes.
    const uint8_t* RowChars(int row) const { return &chars_[RowOffset(row)]; }
    const uint8_t* RowColours(int row) const {
        PaintBlank(Slot(row));
        return &colours_[RowOffset(row)];
    }
    const uint8_t* RowBaseColours(int row) const {
        PaintBlank(Slot(row));
        return &baseColours_[RowOffset(row)];
    }
    const uint8_t* RowAttribs(int row) const { return &attribs_[RowOffset(row)]; }
    std::string RowText(int row) const;

    // Painting colours (0x00BBGGRR), ANSI order, dark then bright.
    std::array<uint32_t, 16> Palette;
    uint8_t MarkFore = 0;
    uint8_t MarkBack = 7;

    // The invariants every command keeps; the fuzz target checks them.
    bool InvariantsHold() const;

private:
    bool SlotsHold() const;

    size_t RingIndex(int row) const {
        int s = row + ringTop_;
        return static_cast<size_t>(s >= rows_ ? s - rows_ : s);
    }
    size_t Slot(int row) const { return slotOf_[RingIndex(row)]; }
    size_t RowOffset(int row) const { return Slot(row) * static_cast<size_t>(cols_); }
    uint8_t CurColour() const { return static_cast<uint8_t>(curBack_ << 4 | curFore_); }
    int PageEnd() const { return pageTop_ + pageHeight_ - 1; }
    int PageRow() const { return cursorRow_ - pageTop_ + 1; }
    bool PageRowInRegion() const { return PageRow() >= regionTop_ && PageRow() <= regionBottom_; }
    // A row whose cells are about to change: repainted at the next flush, and no
    // longer known blank. Called before the cells are written.
    void MarkRow(int row) { MarkSlot(Slot(row)); }
    void MarkSlot(size_t slot) {
        PaintBlank(slot);
        dirty_[slot] = 1;
        blankColour_[slot] = kNotBlank;
    }
    // Writes the colour planes of a blank slot whose colour was changed without them.
    void PaintBlank(size_t slot) const {
        if (blankColour_[slot] & kUnpainted) PaintBlankSlot(slot);
    }
    void PaintBlankSlot(size_t slot) const;

    TEmulatorType Emulation() const { return emulator_ != nullptr ? emulator_->EmuType : etNone; }
    bool IsVtEmulation() const { return Emulation() == etVT100 || Emulation() == etVT220; }
    // False where a character on the last column leaves the cursor there.
    bool WrapsAtLastColumn() const { return autowrap_ && Emulation() != etVT52; }
    const bool* PlainTable() const;
    void WriteRun(const uint8_t* p, size_t n);
    void WriteMappedRun(const uint8_t* p, size_t n);
    void Execute();
    bool ExecuteMotion();
    bool ExecuteEditing();
    bool ExecuteTabs();
    bool ExecuteReports();
    void WriteChar(uint8_t c);
    void CaptureByte(uint8_t c);
    void CaptureFailed(int code);
    void LineFeed();
    void ReverseIndex();
    void Repeat(int n);
    void AlignmentFill();
    bool ScrollRegionAtPageBottom();
    void ScrollRegionAtBufferEnd();
    void ShiftUpThrough(int bottomRow);
    void RotateDown(int fromRow, int toRow);
    void FillBlank(int row);
    void BlankRow(int row, uint8_t colour, uint8_t attr);
    void BlankSlot(size_t slot, uint8_t colour, uint8_t attr);
    void RotateRows(int first, int last, int by);
    void EraseCells(int row, int fromCol, int toCol);
    void EraseRows(int fromRow, int toRow);
    void FillRow(int row, uint8_t colour, uint8_t attr);
    void EraseDisplay(uint8_t mode);
    void EraseLine(uint8_t mode);
    void InsertChars(int n);
    void DeleteChars(int n);
    void ShiftRight(int fromCol, int n);
    void InsertLines(int n);
    void DeleteLines(int n);
    void CursorUp(int n);
    void CursorDown(int n);
    void SetScrollRegion(int top, int bottom);
    void SetAttributes();
    void SaveCursor();
    void RestoreCursor();
    void PositionReport();
    void DeviceAttributes();
    void Reply(const std::string& bytes);
    void HoldCursor() {
        cursorCol_ = cursorCol_ < 0 ? 0 : (cursorCol_ >= cols_ ? cols_ - 1 : cursorCol_);
        cursorRow_ = HoldRowToPage(cursorRow_);
    }
    int HoldRowToPage(int row) const { return row < pageTop_ ? pageTop_ : (row > PageEnd() ? PageEnd() : row); }

    // Tab stops are 1-based column (row) numbers: a stop n puts the cursor on index n - 1.
    template <size_t N> static void AddStop(std::array<uint8_t, N>& stops, int stop);
    template <size_t N> static void RemoveStop(std::array<uint8_t, N>& stops, int stop);
    template <size_t N> static int NextStop(const std::array<uint8_t, N>& stops, int from, int n, int limit);
    template <size_t N> static int PreviousStop(const std::array<uint8_t, N>& stops, int from, int n);
    void SetDefaultTabs(int columns);
    int VerticalStopRow() const;
    void TabClear(uint8_t mode);
    void TabControl(uint8_t mode);
    void VerticalTab(int n);
    void TabJustify();

    int rows_ = 0;
    int cols_ = 0;
    int pageHeight_ = 0;
    int ringTop_ = 0;
    std::vector<uint8_t> chars_, attribs_;
    // Written late for blank rows (PaintBlank), also by the const readers.
    mutable std::vector<uint8_t> colours_, baseColours_;
    std::vector<uint8_t> dirty_;  // per slot
    // The slot of each ring position (a permutation of 0..rows-1).
    std::vector<int> slotOf_;
    std::vector<int> rotateScratch_;
    // Per slot: kNotBlank, or the colour every cell of a blank row (space, no
    // attributes) has in both colour planes, with kUnpainted while the planes
    // still hold an earlier colour.
    static constexpr uint16_t kNotBlank = 0x100;
    static constexpr uint16_t kUnpainted = 0x200;
    static constexpr uint16_t kColourMask = 0xFF;
    mutable std::vector<uint16_t> blankColour_;
    int cursorCol_ = 0, cursorRow_ = 0, maxRow_ = 0, leftCol_ = 0, pageTop_ = 0;
    int regionTop_ = 1, regionBottom_ = 1;
    bool inRegion_ = true;
    uint8_t curFore_ = 7, curBack_ = 0, sgrFore_ = 7, sgrBack_ = 0, curAttr_ = 0;
    bool blinkHidden_ = false;
    int displayRowsWanted_ = 0, displayColsWanted_ = 0;
    int displayRows_ = 0, displayCols_ = 0;
    int savedCol_ = 0, savedRow_ = 0;
    uint8_t savedColour_ = 7, savedAttr_ = 0;
    bool savedValid_ = false;
    std::array<uint8_t, kTabSlots> tabStops_{};
    std::array<uint8_t, kVTabSlots> vtabStops_{};
    int pendingScrollRows_ = 0;
    bool fullRepaint_ = true;
    bool scrollbackView_ = false;
    int viewSavedCol_ = 0, viewSavedRow_ = 0, viewSavedLeft_ = 0, viewSavedTop_ = 0;
    TCaptureFile capture_;
    uint8_t captureFilter_ = 0;
    TEmuCommand command_;
    bool wrapPending_ = false;
    bool autowrap_ = true;
    uint8_t lastChar_ = 0;  // the last character written, for REP; 0 = none yet
    TEmulator* emulator_ = nullptr;
    TCharRoutine charRoutine_;
};

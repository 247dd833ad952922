#include "terminal/screen_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ports/core/error_codes.h"

namespace {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kEsc = 27;

constexpr std::array<uint32_t, 16> kDefaultPalette = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
    0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

// Bytes that a parser at rest shows as themselves (in the VT emulations and in
// ANSI, which differ in the controls that take no cell), and those that reach the
// buffer as plain characters without any parser.
struct PlainTables {
    bool parsedVt[256];
    bool parsedAnsi[256];
    bool raw[256];
    PlainTables() {
        for (int c = 0; c < 256; ++c) {
            raw[c] = c != 0 && c != 8 && c != 10 && c != 13;
            const bool parsed = raw[c] && c != 9 && c != 12 && c != 14 && c != 15 && c != 27 && c != 169 && c != 187;
            const auto byte = static_cast<uint8_t>(c);
            parsedVt[c] = parsed && !ControlTakesNoCell(etVT100, byte);
            parsedAnsi[c] = parsed && !ControlTakesNoCell(etANSI, byte);
        }
    }
};
const PlainTables kPlain;

// Where the run of plain bytes from data[from] ends. Every table leaves plain all
// bytes but some of the C0 controls, DEL, 169 and 187, so eight bytes without any
// of those are plain at once, and the table decides only the bytes that are.
inline size_t PlainRunEnd(const bool* plain, const uint8_t* data, size_t from, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    // The lowest byte flagged is the first byte below 32 or equal to one of the
    // three (a borrow only ever flags bytes above it).
    auto below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
    auto equal = [&](uint64_t w, uint64_t b) { return below(w ^ (kOnes * b), 1); };
    size_t j = from;
    while (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && j + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, data + j, sizeof w);
        const uint64_t suspect = below(w, 32) | equal(w, 0x7F) | equal(w, 169) | equal(w, 187);
        if (suspect == 0) {
            j += 8;
            continue;
        }
        j += static_cast<size_t>(__builtin_ctzll(suspect)) / 8;
        if (!plain[data[j]]) return j;
        ++j;  // a control the emulation shows as a glyph
    }
    while (j < n && plain[data[j]]) ++j;
    return j;
}

// Commands that leave a pending wrap in place: those that neither move the
// cursor nor change the page.
bool KeepsPendingWrap(uint8_t cmd) {
    switch (cmd) {
    case ecNone:
    case ecSetAttributes:
    case ecSaveCursor:
    case ecDeviceStatus:
    case ecDeviceAttributes:
    case ecPositionReport:
    case ecSetTab:
    case ecTabClear:
    case ecMediaCopy:
    case ecAnsiSetMode:
    case ecAnsiResetMode:
    case ecKeyboardLockMode:
    case ecControlRepMode:
    case ecInsertMode:
    case ecNewLineMode:
    case ecBadSequence: return true;
    default: return false;
    }
}

// Commands that call out of the buffer (replies to the host, position reports).
bool CallsOut(uint8_t cmd) { return cmd == ecDeviceStatus || cmd == ecPositionReport || cmd == ecDeviceAttributes; }

uint8_t HiddenColour(uint8_t colour) { return static_cast<uint8_t>((colour & 0xF0) | (colour >> 4)); }

}  // namespace

TBuffer::TBuffer(int rows, int columns, int pageHeight) : Palette(kDefaultPalette) {
    if (Resize(rows, columns, pageHeight) != 0) throw std::runtime_error("Buffer allocation failed");
}

int TBuffer::Resize(int rows, int columns, int pageHeight) {
    if (columns < 1 || columns > kMaxColumns || pageHeight < 1 || rows < pageHeight ||
        static_cast<long>(rows) * columns > kMaxCells)
        return ecBadArgument;
    rows_ = rows;
    cols_ = columns;
    pageHeight_ = pageHeight;
    ringTop_ = 0;
    const size_t cells = static_cast<size_t>(rows) * columns;
    chars_.assign(cells, kBlank);
    colours_.assign(cells, 0);
    baseColours_.assign(cells, 0);
    attribs_.assign(cells, 0);
    dirty_.assign(rows, 0);
    slotOf_.resize(rows);
    for (int r = 0; r < rows; ++r) slotOf_[r] = r;
    rotateScratch_.assign(rows, 0);
    blankColour_.assign(rows, kNotBlank);
    const uint8_t pageColour = static_cast<uint8_t>(curBack_ << 4 | curBack_);
    std::fill_n(colours_.begin(), static_cast<size_t>(pageHeight) * columns, pageColour);
    std::fill_n(baseColours_.begin(), static_cast<size_t>(pageHeight) * columns, pageColour);
    cursorCol_ = cursorRow_ = leftCol_ = pageTop_ = 0;
    SetDefaultTabs(columns);
    vtabStops_.fill(0);
    pendingScrollRows_ = 0;
    fullRepaint_ = true;
    maxRow_ = pageHeight - 1;
    savedValid_ = false;
    wrapPending_ = false;
    SetDisplaySize(displayRowsWanted_, displayColsWanted_);
    return 0;
}

void TBuffer::SetColors(uint8_t fore, uint8_t back) {
    sgrFore_ = curFore_ = fore & 15;
    sgrBack_ = curBack_ = back & 15;
}

void TBuffer::SetDisplaySize(int displayRows, int displayCols) {
    displayRowsWanted_ = std::max(displayRows, 0);
    displayColsWanted_ = std::max(displayCols, 0);
    displayRows_ = displayRowsWanted_ ? std::min(displayRowsWanted_, pageHeight_) : pageHeight_;
    displayCols_ = displayColsWanted_ ? std::min(displayColsWanted_, cols_) : cols_;
    regionTop_ = 1;
    regionBottom_ = pageHeight_;
    inRegion_ = PageRowInRegion();
    fullRepaint_ = true;
}

void TBuffer::SetCharRoutine(TCharRoutine routine) { charRoutine_ = std::move(routine); }

// ---------------------------------------------------------------------------
// Byte input

void TBuffer::ProcessChar(uint8_t c) {
    if (emulator_ == nullptr) {
        command_.Cmd = ecChar;
        command_.Ch = c;
    } else if (charRoutine_) {
        charRoutine_(*emulator_, c, command_);
    } else {
        EmulatorProcessChar(*emulator_, c, command_);
    }
    Execute();
    HoldCursor();
}

// The bytes shown as themselves while the parser is at rest, or null where a
// character routine replaces the parser.
const bool* TBuffer::PlainTable() const {
    if (emulator_ == nullptr) return kPlain.raw;
    if (charRoutine_) return nullptr;
    switch (emulator_->EmuType) {
    case etNone: return kPlain.raw;
    case etANSI:
    case etANSIBBS: return kPlain.parsedAnsi;
    default: return kPlain.parsedVt;
    }
}

void TBuffer::ProcessBlock(const uint8_t* data, size_t n) {
    const bool builtin = emulator_ != nullptr && !charRoutine_;
    // Replies and reports call out; the table is taken again after them.
    const bool* plain = PlainTable();
    size_t i = 0;
    while (i < n) {
        const uint8_t c = data[i];
        if (c == kEsc && builtin && emulator_->EmuType != etNone) {
            // A sequence's bytes mostly only advance the parser: they go in one call.
            i += EmulatorProcessSequence(*emulator_, data + i, n - i, command_);
            if (command_.Cmd == ecSetAttributes) {  // the commonest of colour art; it calls nothing
                SetAttributes();
                HoldCursor();
                continue;
            }
        } else if (plain != nullptr && plain[c] && (emulator_ == nullptr || EmulatorAtPlainGround(*emulator_))) {
            const size_t j = PlainRunEnd(plain, data, i + 1, n);
            WriteRun(data + i, j - i);
            i = j;
            continue;
        } else if (!builtin) {
            ProcessChar(data[i++]);
            continue;
        } else if (plain != nullptr && plain[c] && emulator_->EmuType != etNone && !emulator_->FirstChar &&
                   emulator_->State == TParserState::Ground && !wrapPending_ && cursorRow_ == HoldRowToPage(cursorRow_)) {
            // Text under a graphics character set: shown through the set's map, a
            // run at a time, where the cursor is on the page with no wrap pending.
            const size_t j = PlainRunEnd(plain, data, i + 1, n);
            WriteMappedRun(data + i, j - i);
            i = j;
            continue;
        } else if ((c == 8 || c == 10 || c == 13) && emulator_->State == TParserState::Ground &&
                   !emulator_->FirstChar) {
            // BS, LF and CR in ground reach the buffer as themselves in every emulation.
            ++i;
            command_.Cmd = ecChar;
            command_.Ch = c;
            WriteChar(c);
            HoldCursor();
            continue;
        } else if (emulator_->State == TParserState::Ground) {
            EmulatorProcessChar(*emulator_, data[i++], command_);  // a control in ground is one byte
        } else {
            i += EmulatorProcessSequence(*emulator_, data + i, n - i, command_);
        }
        if (command_.Cmd == ecNone) continue;
        Execute();
        HoldCursor();
        if (CallsOut(command_.Cmd)) plain = PlainTable();
    }
}

void TBuffer::WriteMappedRun(const uint8_t* p, size_t n) {
    uint8_t glyphs[256];
    while (n > 0) {
        const size_t k = std::min(n, sizeof glyphs);
        EmulatorGroundGlyphs(p, k, glyphs, command_);
        WriteRun(glyphs, k);
        p += k;
        n -= k;
    }
}

namespace {

// k bytes from s (or of v) with two stores of W bytes that overlap (W <= k <= 2 W).
template <size_t W> inline void CopyOverlapping(uint8_t* d, const uint8_t* s, size_t k) {
    uint8_t head[W], tail[W];
    std::memcpy(head, s, W);
    std::memcpy(tail, s + k - W, W);
    std::memcpy(d, head, W);
    std::memcpy(d + k - W, tail, W);
}

template <size_t W> inline void FillOverlapping(uint8_t* d, uint8_t v, size_t k) {
    uint8_t word[W];
    std::memset(word, v, W);
    std::memcpy(d, word, W);
    std::memcpy(d + k - W, word, W);
}

// The four planes of k cells. The art's runs are a few cells: up to 16 take two
// word stores a plane rather than four library calls.
inline void StoreCells(uint8_t* ch, uint8_t* co, uint8_t* base, uint8_t* at, const uint8_t* p, size_t k,
                       uint8_t shown, uint8_t colour, uint8_t attr) {
    if (k >= 8 && k <= 16) {
        CopyOverlapping<8>(ch, p, k);
        FillOverlapping<8>(co, shown, k);
        FillOverlapping<8>(base, colour, k);
        FillOverlapping<8>(at, attr, k);
    } else if (k >= 4 && k < 8) {
        CopyOverlapping<4>(ch, p, k);
        FillOverlapping<4>(co, shown, k);
        FillOverlapping<4>(base, colour, k);
        FillOverlapping<4>(at, attr, k);
    } else {
        std::memcpy(ch, p, k);
        std::memset(co, shown, k);
        std::memset(base, colour, k);
        std::memset(at, attr, k);
    }
}

}  // namespace

// Writes plain characters as ecChar commands would, a row segment at a time.
// A pending wrap needs no test per byte: it only exists with the cursor on the
// last column, where the bulk copy has no room and WriteChar takes the byte.
void TBuffer::WriteRun(const uint8_t* p, size_t n) {
    command_.Cmd = ecChar;
    command_.Ch = p[n - 1];
    lastChar_ = p[n - 1];
    const uint8_t colour = CurColour();
    const uint8_t shown = (curAttr_ & atBlink) && blinkHidden_ ? HiddenColour(colour) : colour;
    while (n > 0) {
        inRegion_ = PageRowInRegion();
        const size_t room = static_cast<size_t>(cols_ - 1 - cursorCol_);
        const size_t k = std::min(n, room);
        if (k > 0) {
            const size_t slot = Slot(cursorRow_);
            MarkSlot(slot);
            const size_t at = slot * static_cast<size_t>(cols_) + cursorCol_;
            StoreCells(&chars_[at], &colours_[at], &baseColours_[at], &attribs_[at], p, k, shown, colour, curAttr_);
            cursorCol_ += static_cast<int>(k);
            if (capture_.IsOpen()) {
                for (size_t m = 0; m < k; ++m) CaptureByte(p[m]);
            }
            p += k;
            n -= k;
        }
        if (n > 0 && !WrapsAtLastColumn() && !capture_.IsOpen() && cursorRow_ == HoldRowToPage(cursorRow_)) {
            // Each character overwrites the last column: only the run's last one stays.
            p += n - 1;
            n = 1;
        }
        if (n > 0) {  // the last column: written and wrapped one at a time
            WriteChar(*p++);
            --n;
            HoldCursor();
        }
    }
}

// ---------------------------------------------------------------------------
// Command execution

void TBuffer::Execute() {
    switch (command_.Cmd) {
    case ecChar:
        if (command_.Ch != 0) WriteChar(command_.Ch);
        return;
    case ecString: {
        const int len = std::min<int>(command_.Extra[0], 11);
        for (int i = 1; i <= len; ++i) WriteChar(command_.Extra[i]);
        return;
    }
    case ecSetAttributes:  // the commonest sequence of colour art; keeps a pending wrap
        SetAttributes();
        return;
    default: break;
    }
    if (!KeepsPendingWrap(command_.Cmd)) wrapPending_ = false;
    if (ExecuteMotion() || ExecuteEditing() || ExecuteTabs()) return;
    ExecuteReports();
}

bool TBuffer::ExecuteMotion() {
    const int a1 = command_.Arg1;
    const int a2 = command_.Arg2;
    switch (command_.Cmd) {
    case ecCursorPos:
        // VT52 direct addressing leaves a coordinate that lies off the page.
        if (a1 > 0 && !(command_.EmuType == etVT52 && a1 > cols_)) cursorCol_ = leftCol_ + a1 - 1;
        if (a2 > 0 && !(command_.EmuType == etVT52 && a2 > pageHeight_)) cursorRow_ = HoldRowToPage(pageTop_ + a2 - 1);
        cursorCol_ = std::clamp(cursorCol_, 0, cols_ - 1);
        inRegion_ = PageRowInRegion();
        return true;
    case ecCursorUp: CursorUp(a2); return true;
    case ecCursorDown: CursorDown(a2); return true;
    case ecCursorRight:
        if (cursorCol_ + a1 < cols_) cursorCol_ += a1;
        return true;
    case ecCursorLeft: cursorCol_ -= std::min(a1, cursorCol_); return true;
    case ecColumnAbsolute:
        if (a1 > 0) cursorCol_ = std::clamp(leftCol_ + a1 - 1, 0, cols_ - 1);
        return true;
    case ecLineAbsolute:
        if (a2 > 0) cursorRow_ = HoldRowToPage(pageTop_ + a2 - 1);
        return true;
    case ecNextLine:
        cursorRow_ = std::min(cursorRow_ + std::max(a2, 1), PageEnd());
        cursorCol_ = leftCol_;
        return true;
    case ecPrevLine:
        inRegion_ = PageRowInRegion();
        cursorRow_ = std::max(cursorRow_ - std::max(a2, 1), pageTop_);
        cursorCol_ = leftCol_;
        return true;
    case ecNewLine:
        inRegion_ = PageRowInRegion();
        cursorRow_ = std::min(cursorRow_ + 1, PageEnd());
        cursorCol_ = 0;
        return true;
    case ecSaveCursor: SaveCursor(); return true;
    case ecRestoreCursor: RestoreCursor(); return true;
    case ecScrollRegion: SetScrollRegion(a1, a2); return true;
    case ecIndex:
        inRegion_ = PageRowInRegion();
        LineFeed();
        return true;
    case ecReverseIndex:  // executed in the VT emulations; ANSI hosts insert a line instead
        if (Emulation() == etVT52 || IsVtEmulation()) ReverseIndex();
        return true;
    default: return false;
    }
}

bool TBuffer::ExecuteEditing() {
    switch (command_.Cmd) {
    case 7:
    case 8:
    case ecClearScreen:
    case ecEraseDisplay: EraseDisplay(command_.Arg1); return true;
    case 10:
    case 11:
    case 12:
    case ecEraseLine: EraseLine(command_.Arg1); return true;
    case ecEraseChars:
        EraseCells(cursorRow_, cursorCol_, std::min(cursorCol_ + command_.Arg1, cols_));
        return true;
    case ecInsertChars: InsertChars(command_.Arg1); return true;
    case ecDeleteChars: DeleteChars(command_.Arg1); return true;
    case ecInsertLines: InsertLines(command_.Arg2); return true;
    case ecDeleteLines: DeleteLines(std::max<int>(command_.Arg2, 1)); return true;
    case ecRepeat: Repeat(std::max<int>(command_.Arg1, 1)); return true;
    case ecAlignmentFill: AlignmentFill(); return true;
    case ecAutowrapMode: autowrap_ = command_.Arg1 != 0; return true;
    default: return false;
    }
}

bool TBuffer::ExecuteTabs() {
    switch (command_.Cmd) {
    case ecTab: cursorCol_ = NextStop(tabStops_, cursorCol_ + 1, 1, cols_) - 1; return true;
    case ecForwardTab: cursorCol_ = NextStop(tabStops_, cursorCol_ + 1, command_.Arg1, cols_) - 1; return true;
    case ecBackTab: cursorCol_ = PreviousStop(tabStops_, cursorCol_ + 1, command_.Arg1) - 1; return true;
    case ecTabJustify: TabJustify(); return true;
    case ecSetTab: AddStop(tabStops_, cursorCol_ + 1); return true;
    case ecTabClear: TabClear(command_.Arg1); return true;
    case ecTabControl: TabControl(command_.Arg1); return true;
    case ecSetVerticalTab: AddStop(vtabStops_, VerticalStopRow()); return true;
    case ecVerticalTab: VerticalTab(command_.Arg2); return true;
    default: return false;
    }
}

bool TBuffer::ExecuteReports() {
    switch (command_.Cmd) {
    case ecDeviceStatus:
        if (command_.Arg1 == 6) PositionReport();
        return true;
    case ecPositionReport:
        if (OnPositionReport) OnPositionReport(command_.Arg1, command_.Arg2);
        return true;
    case ecDeviceAttributes: DeviceAttributes(); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Writing characters and line feeds

void TBuffer::WriteChar(uint8_t c) {
    inRegion_ = PageRowInRegion();
    switch (c) {
    case 8:  // every emulation moves left; with no emulation BS erases the cell too
        wrapPending_ = false;
        if (cursorCol_ > 0) {
            --cursorCol_;
            if (Emulation() == etNone) {
                MarkRow(cursorRow_);
                chars_[RowOffset(cursorRow_) + cursorCol_] = kBlank;
            }
        }
        break;
    case 10:
        wrapPending_ = false;
        LineFeed();
        break;
    case 13:
        wrapPending_ = false;
        cursorCol_ = 0;
        break;
    default: {
        if (wrapPending_) {
            wrapPending_ = false;
            cursorCol_ = 0;
            LineFeed();
        }
        lastChar_ = c;
        const size_t slot = Slot(cursorRow_);
        MarkSlot(slot);
        const size_t at = slot * static_cast<size_t>(cols_) + cursorCol_;
        const uint8_t colour = CurColour();
        chars_[at] = c;
        baseColours_[at] = colour;
        colours_[at] = (curAttr_ & atBlink) && blinkHidden_ ? HiddenColour(colour) : colour;
        attribs_[at] = curAttr_;
        if (cursorCol_ + 1 < cols_) {
            ++cursorCol_;
        } else if (!WrapsAtLastColumn()) {  // the last column is overwritten
        } else if (IsVtEmulation()) {  // the next character wraps first
            wrapPending_ = true;
        } else {  // the wrap happens at once
            cursorCol_ = 0;
            LineFeed();
        }
        break;
    }
    }
    if (capture_.IsOpen()) CaptureByte(c);
}

void TBuffer::LineFeed() {
    const int topBefore = pageTop_;
    const int scrollBefore = pendingScrollRows_;
    ++cursorRow_;
    if (cursorRow_ > maxRow_ && cursorRow_ < rows_) maxRow_ = cursorRow_;
    if (pageTop_ + pageHeight_ == rows_ && cursorRow_ == pageTop_ + regionBottom_) {
        // The region's bottom reached the end of the buffer: no row left to move into.
        ScrollRegionAtBufferEnd();
        --cursorRow_;
        ++pendingScrollRows_;
    } else if (cursorRow_ >= pageTop_ + regionBottom_) {
        if (inRegion_) ScrollRegionAtPageBottom();
        else if (cursorRow_ > pageTop_ + displayRows_ - 1) cursorRow_ = pageTop_ + displayRows_ - 1;
    }
    if (cursorRow_ >= pageTop_ + displayRows_) pageTop_ = cursorRow_ - displayRows_ + 1;
    if (cursorRow_ < pageTop_) pageTop_ = cursorRow_;
    pageTop_ = std::clamp(pageTop_, 0, rows_ - pageHeight_);
    pendingScrollRows_ += pageTop_ - topBefore;
    if (pendingScrollRows_ != scrollBefore && PageRow() >= regionBottom_ && cursorRow_ < rows_) {
        FillRow(cursorRow_, CurColour(), curAttr_);
    }
}

// Up one row; on the region's top row the region scrolls down instead.
void TBuffer::ReverseIndex() {
    const int topRow = pageTop_ + regionTop_ - 1;
    if (cursorRow_ == topRow) {
        RotateRows(topRow, pageTop_ + regionBottom_ - 1, -1);
        EraseCells(topRow, 0, cols_);
    } else if (cursorRow_ > pageTop_) {
        --cursorRow_;
    }
    inRegion_ = PageRowInRegion();
}

// The last character written, n more times, as if each had been received; at
// most a page of them.
void TBuffer::Repeat(int n) {
    if (lastChar_ == 0) return;
    n = std::min(n, cols_ * pageHeight_);
    for (int i = 0; i < n; ++i) WriteChar(lastChar_);
}

// The page fills with "E" in plain white on black; the cursor goes home.
void TBuffer::AlignmentFill() {
    for (int r = pageTop_; r <= PageEnd(); ++r) {
        MarkRow(r);
        std::memset(&chars_[RowOffset(r)], 'E', cols_);
        FillRow(r, 0x07, 0);
    }
    regionTop_ = 1;
    regionBottom_ = pageHeight_;
    cursorCol_ = 0;
    cursorRow_ = pageTop_;
    inRegion_ = true;
}

// The page moves down one row; lines outside the region keep their place on it.
// The line leaving the region's top goes to the scroll-back row above the page.
bool TBuffer::ScrollRegionAtPageBottom() {
    const int oldTop = pageTop_;
    pageTop_ = cursorRow_ - regionBottom_ + 1;
    if (pageTop_ > rows_ - pageHeight_) {
        pageTop_ = oldTop;
        cursorRow_ = std::min(cursorRow_, PageEnd());
        return false;
    }
    if (regionBottom_ < displayRows_) {
        RotateRows(cursorRow_, PageEnd(), -1);
        EraseRows(cursorRow_, cursorRow_);
    }
    if (regionTop_ > 1) RotateDown(oldTop, oldTop + regionTop_ - 1);
    return true;
}

// The page is the end of the buffer: the region scrolls within itself and the rows
// above and below it keep their place. The line leaving the region's top becomes the
// last scroll-back row (the first buffer row is discarded); with no scroll-back it is
// lost. A region from the page's first row moves with the scroll-back as one band.
void TBuffer::ScrollRegionAtBufferEnd() {
    const int topRow = pageTop_ + regionTop_ - 1;
    const int bottomRow = pageTop_ + regionBottom_ - 1;
    if (regionTop_ > 1 && pageTop_ == 0) {
        RotateRows(topRow, bottomRow, 1);
        FillBlank(bottomRow);
        return;
    }
    ShiftUpThrough(bottomRow);
    // The rows above the region moved up with it: the region's old top line now
    // sits just above them; move it to the scroll-back row above the page.
    if (regionTop_ > 1) RotateDown(pageTop_ - 1, topRow - 1);
}

// Row toRow moves to fromRow; rows fromRow..toRow-1 move down by one.
void TBuffer::RotateDown(int fromRow, int toRow) { RotateRows(fromRow, toRow, -1); }

// Rows 0..bottomRow move up by one (row 0 is discarded), the rows below stay, and
// bottomRow becomes blank in the current colours and attributes.
void TBuffer::ShiftUpThrough(int bottomRow) {
    bottomRow = std::clamp(bottomRow, 0, rows_ - 1);
    ringTop_ = ringTop_ + 1 == rows_ ? 0 : ringTop_ + 1;
    // The first row came round to the end: it moves to bottomRow, the rows below
    // go back to their places.
    if (bottomRow < rows_ - 1) RotateRows(bottomRow, rows_ - 1, -1);
    FillBlank(bottomRow);
}

// A blank row in the current colours and attributes (the row freed by a scroll).
void TBuffer::FillBlank(int row) { BlankRow(row, CurColour(), curAttr_); }

// A row of spaces in `colour` with `attr`. A row known blank already costs at
// most a mark of its new colour: erasing up to the cursor recolours the whole
// scroll-back, again at each change of colour.
inline void TBuffer::BlankRow(int row, uint8_t colour, uint8_t attr) { BlankSlot(Slot(row), colour, attr); }

inline void TBuffer::BlankSlot(size_t slot, uint8_t colour, uint8_t attr) {
    const uint16_t was = blankColour_[slot];
    dirty_[slot] = 1;
    if (attr == 0 && was != kNotBlank) {
        if ((was & kColourMask) != colour) blankColour_[slot] = colour | kUnpainted;
        return;
    }
    const size_t at = slot * cols_;
    std::memset(&chars_[at], kBlank, cols_);
    std::memset(&attribs_[at], attr, cols_);
    std::memset(&colours_[at], colour, cols_);
    std::memset(&baseColours_[at], colour, cols_);
    blankColour_[slot] = attr == 0 ? colour : kNotBlank;
}

void TBuffer::PaintBlankSlot(size_t slot) const {
    const auto colour = static_cast<uint8_t>(blankColour_[slot] & kColourMask);
    const size_t at = slot * cols_;
    std::memset(&colours_[at], colour, cols_);
    std::memset(&baseColours_[at], colour, cols_);
    blankColour_[slot] = colour;
}

// Rows first..last take the content of the row `by` below them (above them for
// a negative `by`), the rows pushed out of the range coming round to its other
// end; each row of the range is repainted. The rows' slots move, not their cells.
void TBuffer::RotateRows(int first, int last, int by) {
    first = std::max(first, 0);
    last = std::min(last, rows_ - 1);
    const int k = last - first + 1;
    if (k <= 0) return;
    by %= k;
    if (by < 0) by += k;
    const size_t start = RingIndex(first);
    if (start + k <= static_cast<size_t>(rows_)) {
        std::rotate(&slotOf_[start], &slotOf_[start + by], &slotOf_[start + k]);
    } else {  // the range wraps round the ring's end
        for (int i = 0; i < k; ++i) rotateScratch_[i] = slotOf_[RingIndex(first + i)];
        for (int i = 0; i < k; ++i) slotOf_[RingIndex(first + i)] = rotateScratch_[(i + by) % k];
    }
    const int* slotOf = slotOf_.data();
    uint8_t* dirty = dirty_.data();
    for (size_t i = 0, ring = start; i < static_cast<size_t>(k); ++i) {
        dirty[slotOf[ring]] = 1;
        if (++ring == static_cast<size_t>(rows_)) ring = 0;
    }
}

// ---------------------------------------------------------------------------
// Erasing and editing

void TBuffer::EraseCells(int row, int fromCol, int toCol) {
    if (toCol <= fromCol) return;
    if (fromCol == 0 && toCol == cols_) {
        BlankRow(row, CurColour(), 0);
        return;
    }
    const size_t slot = Slot(row);
    MarkSlot(slot);
    const size_t at = slot * static_cast<size_t>(cols_) + fromCol;
    const size_t n = static_cast<size_t>(toCol - fromCol);
    std::memset(&chars_[at], kBlank, n);
    std::memset(&colours_[at], CurColour(), n);
    std::memset(&baseColours_[at], CurColour(), n);
    std::memset(&attribs_[at], 0, n);
}

// Walks the ring once: erasing up to the cursor recolours the whole scroll-back.
void TBuffer::EraseRows(int fromRow, int toRow) {
    const int first = std::max(fromRow, 0);
    const int last = std::min(toRow, rows_ - 1);
    if (first > last) return;
    const uint8_t colour = CurColour();
    // Blank rows, the most, only take a mark. The vectors' data pointers are held
    // here: the compiler must otherwise load them again after each byte store.
    const int* slotOf = slotOf_.data();
    uint16_t* blank = blankColour_.data();
    uint8_t* dirty = dirty_.data();
    const auto rows = static_cast<size_t>(rows_);
    size_t ring = RingIndex(first);
    for (int r = first; r <= last; ++r) {
        const auto slot = static_cast<size_t>(slotOf[ring]);
        const uint16_t was = blank[slot];
        if (was != kNotBlank) {
            dirty[slot] = 1;
            if ((was & kColourMask) != colour) blank[slot] = colour | kUnpainted;
        } else {
            BlankSlot(slot, colour, 0);
        }
        if (++ring == rows) ring = 0;
    }
}

void TBuffer::FillRow(int row, uint8_t colour, uint8_t attr) {
    const size_t slot = Slot(row);
    dirty_[slot] = 1;
    const bool wasBlank = blankColour_[slot] != kNotBlank;
    if (wasBlank && attr == 0 && (blankColour_[slot] & kColourMask) == colour) return;
    const size_t at = slot * cols_;
    std::memset(&colours_[at], colour, cols_);
    std::memset(&baseColours_[at], colour, cols_);
    std::memset(&attribs_[at], attr, cols_);
    blankColour_[slot] = wasBlank && attr == 0 ? colour : kNotBlank;
}

void TBuffer::EraseDisplay(uint8_t mode) {
    // With the reverse flag, erased cells take the background the host sees.
    const uint8_t back = curBack_;
    if (command_.Arg2 == 1 && (command_.Attrib & atReverse)) curBack_ = curFore_;
    switch (mode) {
    case 0:
        EraseCells(cursorRow_, cursorCol_, cols_);
        EraseRows(cursorRow_ + 1, rows_ - 1);
        break;
    case 1:
        EraseRows(0, cursorRow_ - 1);
        EraseCells(cursorRow_, 0, cursorCol_ + 1);
        break;
    case 2: ClearScreen(); break;
    default: break;
    }
    curBack_ = back;
}

void TBuffer::EraseLine(uint8_t mode) {
    const uint8_t back = curBack_;
    if (command_.Arg2 == 1 && (command_.Attrib & atReverse)) curBack_ = curFore_;
    switch (mode) {
    case 0: EraseCells(cursorRow_, cursorCol_, cols_); break;
    case 1: EraseCells(cursorRow_, 0, cursorCol_ + 1); break;
    case 2: EraseCells(cursorRow_, 0, cols_); break;
    default: break;
    }
    curBack_ = back;
}

void TBuffer::ClearScreen() {
    cursorCol_ = 0;
    if (2 * pageHeight_ + pageTop_ < rows_) {
        pageTop_ += pageHeight_;  // the old page becomes scroll-back
    } else {
        // As many line feeds on the last row as the page is high: the whole
        // buffer moves up by a page.
        ringTop_ = (ringTop_ + pageHeight_) % rows_;
        pageTop_ = rows_ - pageHeight_;
    }
    cursorRow_ = pageTop_;
    maxRow_ = std::max(maxRow_, PageEnd());
    for (int r = pageTop_; r <= PageEnd(); ++r) FillBlank(r);
    inRegion_ = PageRowInRegion();
    fullRepaint_ = true;
}

void TBuffer::ClearAll() {
    cursorCol_ = cursorRow_ = leftCol_ = pageTop_ = 0;
    wrapPending_ = false;
    ringTop_ = 0;
    maxRow_ = pageHeight_ - 1;
    const uint8_t colour = static_cast<uint8_t>(sgrBack_ << 4 | sgrFore_);
    std::fill(chars_.begin(), chars_.end(), kBlank);
    std::fill(colours_.begin(), colours_.end(), colour);
    std::fill(baseColours_.begin(), baseColours_.end(), colour);
    std::fill(attribs_.begin(), attribs_.end(), 0);
    std::fill(blankColour_.begin(), blankColour_.end(), colour);
    curFore_ = sgrFore_;
    curBack_ = sgrBack_;
    inRegion_ = PageRowInRegion();
    fullRepaint_ = true;
}

void TBuffer::ShiftRight(int fromCol, int n) {
    MarkRow(cursorRow_);
    const size_t at = RowOffset(cursorRow_) + fromCol;
    const size_t keep = static_cast<size_t>(cols_ - fromCol - n);
    for (auto* plane : {&chars_, &colours_, &baseColours_, &attribs_})
        std::memmove(plane->data() + at + n, plane->data() + at, keep);
}

void TBuffer::InsertChars(int n) {
    n = std::min(n, cols_ - cursorCol_);
    if (n <= 0) return;
    ShiftRight(cursorCol_, n);
    EraseCells(cursorRow_, cursorCol_, cursorCol_ + n);
}

void TBuffer::DeleteChars(int n) {
    n = std::min(n, cols_ - cursorCol_);
    if (n <= 0) return;
    MarkRow(cursorRow_);
    const size_t at = RowOffset(cursorRow_) + cursorCol_;
    const size_t keep = static_cast<size_t>(cols_ - cursorCol_ - n);
    for (auto* plane : {&chars_, &colours_, &baseColours_, &attribs_})
        std::memmove(plane->data() + at, plane->data() + at + n, keep);
    EraseCells(cursorRow_, cols_ - n, cols_);
}

void TBuffer::InsertLines(int n) {
    if (n <= 0) return;
    if (cursorRow_ + n > PageEnd()) {
        EraseRows(cursorRow_, PageEnd());
        return;
    }
    RotateRows(cursorRow_, PageEnd(), -n);
    EraseRows(cursorRow_, cursorRow_ + n - 1);
}

void TBuffer::DeleteLines(int n) {
    if (cursorRow_ + n > PageEnd()) {
        EraseRows(cursorRow_, PageEnd());
        return;
    }
    RotateRows(cursorRow_, PageEnd(), n);
    EraseRows(PageEnd() - n + 1, PageEnd());
}

// ---------------------------------------------------------------------------
// Cursor

void TBuffer::CursorUp(int n) {
    n = std::min(n, cursorRow_);
    const int regionTopRow = pageTop_ + regionTop_ - 1;
    inRegion_ = PageRowInRegion() || (cursorRow_ > regionTopRow && cursorRow_ - n < regionTopRow);
    cursorRow_ -= n;
    cursorRow_ = std::max(cursorRow_, inRegion_ ? regionTopRow : pageTop_);
}

void TBuffer::CursorDown(int n) {
    if (cursorRow_ + n >= rows_) return;
    const int regionBottomRow = pageTop_ + regionBottom_ - 1;
    inRegion_ = PageRowInRegion() || (cursorRow_ < regionBottomRow && cursorRow_ + n > regionBottomRow);
    cursorRow_ += n;
    const int lastDisplayRow = std::min(pageTop_ + displayRows_ - 1, PageEnd());
    cursorRow_ = std::min(cursorRow_, inRegion_ ? regionBottomRow : lastDisplayRow);
}

// Empty or zero bounds mean the whole page; a region that does not fit is ignored.
void TBuffer::SetScrollRegion(int top, int bottom) {
    if (top == 0) top = 1;
    if (bottom == 0) bottom = pageHeight_;
    if (top < 1 || top >= bottom || bottom > pageHeight_) return;
    regionTop_ = top;
    regionBottom_ = bottom;
    cursorCol_ = leftCol_;
    cursorRow_ = pageTop_;
    inRegion_ = regionTop_ == 1;
}

void TBuffer::SetAttributes() {
    if (command_.Fore >= 16 || command_.Back >= 16) return;
    sgrFore_ = command_.Fore;
    sgrBack_ = command_.Back;
    curAttr_ = command_.Attrib;
    const bool reverse = curAttr_ & atReverse;
    curFore_ = reverse ? sgrBack_ : sgrFore_;
    curBack_ = reverse ? sgrFore_ : sgrBack_;
}

void TBuffer::SaveCursor() {
    savedCol_ = cursorCol_;
    savedRow_ = cursorRow_;
    savedColour_ = CurColour();
    savedAttr_ = curAttr_;
    savedValid_ = true;
}

void TBuffer::RestoreCursor() {
    if (savedValid_) {
        cursorCol_ = savedCol_;
        cursorRow_ = HoldRowToPage(savedRow_);
        curFore_ = savedColour_ & 15;
        curBack_ = savedColour_ >> 4;
        curAttr_ = savedAttr_;
        savedValid_ = false;
    } else if (command_.EmuType == etANSI) {
        cursorCol_ = leftCol_;
        cursorRow_ = pageTop_;
        curFore_ = 7;
        curBack_ = 0;
        curAttr_ = 0;
    }
}

// ---------------------------------------------------------------------------
// Replies

void TBuffer::Reply(const std::string& bytes) {
    if (ReplySink) ReplySink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void TBuffer::PositionReport() {
    const int row = std::min(PageRow(), 999);
    const int col = std::min(cursorCol_ + 1, 999);
    Reply("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "R");
}

void TBuffer::DeviceAttributes() {
    if (command_.Arg1 != 0) return;
    switch (command_.Arg2) {
    case 0: Reply("\x1b/Z"); break;
    case 1: Reply("\x1b[?1;0c"); break;
    case 2: Reply("\x1b[?62c"); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Tab stops

// The stops stay in ascending order, empty slots (0) first and no stop twice.
template <size_t N> void TBuffer::AddStop(std::array<uint8_t, N>& stops, int stop) {
    if (stop < 1 || stop > 255 || stops[0] != 0) return;  // the list is full
    if (std::find(stops.begin(), stops.end(), stop) != stops.end()) return;
    size_t i = 0;  // the empty first slot moves up to the new stop's place
    while (i + 1 < N && stops[i + 1] < stop) {
        stops[i] = stops[i + 1];
        ++i;
    }
    stops[i] = static_cast<uint8_t>(stop);
}

template <size_t N> void TBuffer::RemoveStop(std::array<uint8_t, N>& stops, int stop) {
    for (auto& s : stops)
        if (s == stop) s = 0;
    std::sort(stops.begin(), stops.end());
}

// The n-th stop after `from` that lies on the line (at most `limit`); with fewer,
// the last one found; with none, `from`.
template <size_t N> int TBuffer::NextStop(const std::array<uint8_t, N>& stops, int from, int n, int limit) {
    if (n <= 0) return from;
    int found = from;
    int count = 0;
    for (uint8_t s : stops) {
        if (s > from && s <= limit) {
            found = s;
            if (++count == n) break;
        }
    }
    return found;
}

// Scans downward; empty slots below `from` count but give no column.
template <size_t N> int TBuffer::PreviousStop(const std::array<uint8_t, N>& stops, int from, int n) {
    if (n <= 0) return from;
    int found = from;
    int count = 0;
    for (size_t i = N; i-- > 0;) {
        if (stops[i] >= from) continue;
        if (stops[i] != 0) found = stops[i];
        if (++count == n) break;
    }
    return found;
}

void TBuffer::SetDefaultTabs(int columns) {
    tabStops_.fill(0);
    for (int k = 1; k <= columns / 8 && k <= kTabSlots; ++k) AddStop(tabStops_, 8 * k + 1);
}

// The cursor's page row number, the unit of vertical stops.
int TBuffer::VerticalStopRow() const { return std::min(PageRow(), pageHeight_); }

void TBuffer::TabClear(uint8_t mode) {
    if (command_.EmuType == etVT100 || command_.EmuType == etVT220) {
        // 0: the stop at the cursor; 3: every stop, none left.
        if (mode == 0) RemoveStop(tabStops_, cursorCol_ + 1);
        if (mode == 3) tabStops_.fill(0);
        return;
    }
    switch (mode) {
    case 0: RemoveStop(tabStops_, cursorCol_ + 1); break;
    case 1: RemoveStop(vtabStops_, VerticalStopRow()); break;
    case 2:
    case 3: SetDefaultTabs(displayCols_); break;
    case 4: vtabStops_.fill(0); break;
    default: break;
    }
}

void TBuffer::TabControl(uint8_t mode) {
    switch (mode) {
    case 0: AddStop(tabStops_, cursorCol_ + 1); break;
    case 1: AddStop(vtabStops_, VerticalStopRow()); break;
    case 2: RemoveStop(tabStops_, cursorCol_ + 1); break;
    case 3: RemoveStop(vtabStops_, VerticalStopRow()); break;
    case 4:
    case 5: SetDefaultTabs(displayCols_); break;
    case 6: vtabStops_.fill(0); break;
    default: break;
    }
}

void TBuffer::VerticalTab(int n) {
    const int pageRow = cursorRow_ - pageTop_;
    if (pageRow >= pageHeight_ - 1) return;
    cursorRow_ = pageTop_ + NextStop(vtabStops_, pageRow + 1, n, pageHeight_) - 1;
}

void TBuffer::TabJustify() {
    const int t = NextStop(tabStops_, cursorCol_ + 1, 1, cols_) - 1;
    const int shift = t - cursorCol_;
    if (shift <= 0) return;
    ShiftRight(cursorCol_, shift);
    EraseCells(cursorRow_, cursorCol_, t);
    cursorCol_ = t;
}

// ---------------------------------------------------------------------------
// Capture

int TBuffer::SetCapture(bool on, bool append, const std::string& fileName) {
    if (capture_.IsOpen() || !on) return capture_.Close();
    return capture_.Open(append, fileName);
}

void TBuffer::CaptureByte(uint8_t c) {
    if (captureFilter_ != 0 && c == captureFilter_) return;
    const int err = capture_.Put(c);
    if (err != 0) CaptureFailed(err);
}

void TBuffer::CaptureFailed(int code) {
    if (OnTerminalError) OnTerminalError(code);
}

// ---------------------------------------------------------------------------
// View and display

void TBuffer::SetScrollbackView(bool on) {
    if (on == scrollbackView_) return;
    scrollbackView_ = on;
    if (on) {
        viewSavedCol_ = cursorCol_;
        viewSavedRow_ = cursorRow_;
        viewSavedLeft_ = leftCol_;
        viewSavedTop_ = pageTop_;
    } else {
        cursorCol_ = viewSavedCol_;
        cursorRow_ = viewSavedRow_;
        leftCol_ = viewSavedLeft_;
        pageTop_ = viewSavedTop_;
    }
    fullRepaint_ = true;
}

void TBuffer::SetViewOrigin(int pageTop, int leftCol) {
    const int top = std::clamp(pageTop, 0, rows_ - pageHeight_);
    const int left = std::clamp(leftCol, 0, cols_ - 1);
    if (top == pageTop_ && left == leftCol_) return;
    pageTop_ = top;
    leftCol_ = left;
    if (!scrollbackView_) HoldCursor();
    fullRepaint_ = true;
}

void TBuffer::SetBlinkHidden(bool hidden) {
    if (hidden == blinkHidden_) return;
    blinkHidden_ = hidden;
    for (size_t i = 0; i < attribs_.size(); ++i) {
        if (!(attribs_[i] & atBlink)) continue;
        colours_[i] = hidden ? HiddenColour(baseColours_[i]) : baseColours_[i];
        dirty_[i / cols_] = 1;
    }
}

TDisplayUpdate TBuffer::FlushDisplay() {
    TDisplayUpdate update;
    update.ScrollRows = pendingScrollRows_;
    update.All = fullRepaint_;
    for (int r = 0; r < displayRows_; ++r) {
        const int row = pageTop_ + r;
        if (row < rows_ && dirty_[Slot(row)]) update.Rows.push_back(r);
    }
    std::fill(dirty_.begin(), dirty_.end(), 0);
    pendingScrollRows_ = 0;
    fullRepaint_ = false;
    if (!scrollbackView_)
        update.StatusPosition = static_cast<uint32_t>(PageRow() | (cursorCol_ + 1) << 8);
    update.StatusOrigin = static_cast<uint32_t>((pageTop_ + 1) | (leftCol_ + 1) << 16);
    return update;
}

std::string TBuffer::RowText(int row) const {
    return std::string(reinterpret_cast<const char*>(RowChars(row)), cols_);
}

bool TBuffer::InvariantsHold() const {
    return cursorCol_ >= 0 && cursorCol_ < cols_ && cursorRow_ >= pageTop_ && cursorRow_ <= PageEnd() &&
           pageTop_ >= 0 && pageTop_ + pageHeight_ <= rows_ && regionTop_ >= 1 && regionTop_ <= regionBottom_ &&
           regionBottom_ <= pageHeight_ && maxRow_ < rows_ && ringTop_ >= 0 && ringTop_ < rows_ && SlotsHold();
}

// The ring's slots are a permutation, and every slot marked blank is.
bool TBuffer::SlotsHold() const {
    std::vector<bool> seen(rows_, false);
    for (int slot : slotOf_) {
        if (slot < 0 || slot >= rows_ || seen[slot]) return false;
        seen[slot] = true;
    }
    for (int slot = 0; slot < rows_; ++slot) {
        if (blankColour_[slot] == kNotBlank) continue;
        // Colour planes not yet painted may hold any earlier colour.
        const bool painted = !(blankColour_[slot] & kUnpainted);
        const uint16_t colour = blankColour_[slot] & kColourMask;
        const size_t at = static_cast<size_t>(slot) * cols_;
        for (size_t i = at; i < at + cols_; ++i)
            if (chars_[i] != kBlank || attribs_[i] != 0 ||
                (painted && (colours_[i] != colour || baseColours_[i] != colour)))
                return false;
    }
    return true;
}

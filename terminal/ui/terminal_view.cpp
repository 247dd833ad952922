/*
 * Shows a TTerminal inside a Qt scroll area and feeds it the user's input. The terminal calls back
 * through the surface methods: changed rows and caret cells become rectangles that Schedule
 * gathers, FlushPaint hands them to Qt, and paintEvent then reads the buffer afresh. Input runs
 * the other way: keys become messages to the terminal's window, while mouse, focus, size and
 * scroll-bar events are direct calls on the terminal. Painting relies on FontChanged having filled
 * the glyph table for the current font.
 */
#include "terminal/ui/terminal_view.h"

#include <cmath>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "terminal/cp437.h"
#include "terminal/ui/cell_graphics.h"
#include "terminal/ui/qt_key_map.h"

namespace {

// The shortest gap in milliseconds between two timed flushes, about 60 a second.
constexpr int kFrameMs = 16;

// Red is the low byte: 0xFF8000 gives red 0, green 128, blue 255.
QColor ColourOf(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Gives -1 for an action with no scroll code, which OnScrollAction ignores.
int ScrollCodeOf(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return sbLineUp;
    case QAbstractSlider::SliderSingleStepAdd: return sbLineDown;
    case QAbstractSlider::SliderPageStepSub: return sbPageUp;
    case QAbstractSlider::SliderPageStepAdd: return sbPageDown;
    case QAbstractSlider::SliderToMinimum: return sbTop;
    case QAbstractSlider::SliderToMaximum: return sbBottom;
    case QAbstractSlider::SliderMove: return sbThumb;
    default: return -1;
    }
}

}  // namespace

TerminalView::TerminalView(QWidget* parent, uint32_t style) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt no longer clears the background, so paintEvent has to fill every pixel of the area it is
    // given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { OnScrollAction(true, action); });
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { OnScrollAction(false, action); });
    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    connect(frameTimer_, &QTimer::timeout, this, &TerminalView::FlushPaint);
    sinceFlush_.start();
    // Created last because the terminal receives this surface: Schedule needs the timer and the
    // running clock. Until the constructor returns, terminal_ is still null, which is why
    // CaretChanged and ScrollBarsChanged test it.
    terminal_ = std::make_unique<TTerminal>(this, style);
}

TerminalView::~TerminalView() = default;

QFont TerminalView::MakeFont(const TTerminalFont& wanted) {
    QFont font(QString::fromStdString(wanted.Family));
    // QFont accepts only sizes above zero, so an unset size becomes 10 points.
    font.setPointSize(wanted.PointSize > 0 ? wanted.PointSize : 10);
    font.setBold(wanted.Bold);
    font.setItalic(wanted.Italic);
    font.setKerning(false);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// A font qualifies when its narrow and wide letters advance alike. The cell is
// the advance rounded up; letter spacing makes every glyph advance by exactly it.
bool TerminalView::MeasureFont(const TTerminalFont& wanted, int& cellWidth, int& cellHeight) {
    QFont font = MakeFont(wanted);
    const QFontMetricsF metrics(font);
    const qreal narrow = metrics.horizontalAdvance(QLatin1Char('i'));
    const qreal wide = metrics.horizontalAdvance(QLatin1Char('W'));
    if (!QFontInfo(font).fixedPitch() && std::abs(narrow - wide) > 0.01) return false;
    if (std::abs(narrow - wide) > 0.01) return false;
    // The 0.01 keeps rounding noise from adding a pixel: an advance of 8.004 gives 8, while 8.4
    // gives 9. The outputs are written only once the widths have been found equal.
    cellWidth = static_cast<int>(std::ceil(wide - 0.01));
    cellHeight = static_cast<int>(std::ceil(metrics.height() - 0.01));
    return cellWidth > 0 && cellHeight > 0;
}

void TerminalView::FontChanged(const TTerminalFont& wanted) {
    font_ = MakeFont(wanted);
    const qreal advance = QFontMetricsF(font_).horizontalAdvance(QLatin1Char('W'));
    // Adds what the advance lacks to a whole cell: 8.4 rounds up to 9, so the spacing is 0.6. The
    // rounding must match MeasureFont's, or text laid out by Qt drifts away from the cell columns.
    font_.setLetterSpacing(QFont::AbsoluteSpacing, std::ceil(advance - 0.01) - advance);
    ascent_ = static_cast<int>(std::ceil(QFontMetricsF(font_).ascent() - 0.01));
    // Glyph numbers mean something only within one raw font, so the raw font, the glyph run and
    // the table below are renewed together.
    rawFont_ = QRawFont::fromFont(font_);
    glyphRun_.setRawFont(rawFont_);
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t ch = Cp437ToUnicode(static_cast<uint8_t>(byte));
        // Spaces and cell graphics need no glyph: PaintRow fills the background and
        // DrawRunGraphics draws the graphics. They must not get 0, which would push their whole
        // run into text layout.
        if (ch == u' ' || IsCellGraphic(static_cast<uint8_t>(byte))) {
            glyphs_[byte] = kNoGlyph;
            continue;
        }
        const QList<quint32> found = rawFont_.isValid() ? rawFont_.glyphIndexesForString(QString(QChar(ch))) : QList<quint32>{};
        // Anything but exactly one glyph counts as missing. With an invalid raw font every
        // remaining byte gets 0, and its runs are drawn as text.
        glyphs_[byte] = found.size() == 1 ? found[0] : 0;
    }
    // The size hint is a multiple of the cell size, so layouts have to ask for it again.
    updateGeometry();
}

QSize TerminalView::CellsSize(int cols, int rows) const {
    return QSize(cols * terminal_->CellWidth(), rows * terminal_->CellHeight());
}

QSize TerminalView::sizeHint() const {
    // The hint covers one page of the buffer, without scrollback or scroll bars.
    const TBuffer& b = std::as_const(*terminal_).Buffer();
    return CellsSize(b.Columns(), b.PageHeight());
}

// ---------------------------------------------------------------------------
// Surface

void TerminalView::Invalidate(const TDisplayUpdate& update) {
    // A scroll moves every row, and no pixels are copied here, so the whole viewport is repainted.
    if (update.All || update.ScrollRows != 0) {
        Schedule(viewport()->rect());
        return;
    }
    const int cellHeight = terminal_->CellHeight();
    const int width = viewport()->width();
    // Rows count from the top of the window: row 3 at a cell height of 16 covers y 48 to 63.
    for (int row : update.Rows) Schedule(QRect(0, row * cellHeight, width, cellHeight));
}

void TerminalView::InvalidateCaretCell() {
    if (!caretRect_.isNull()) Schedule(caretRect_);
}

void TerminalView::Schedule(const QRect& rect) {
    // The region grows even while the timer runs, so the flush already due takes this rectangle
    // too. Otherwise a quiet spell of 16 ms or more flushes at once, and a shorter one waits for
    // the rest: 5 ms after the last flush the timer is set to 11.
    pending_ += rect;
    if (frameTimer_->isActive()) return;
    const qint64 since = sinceFlush_.elapsed();
    if (since >= kFrameMs) FlushPaint();
    else frameTimer_->start(static_cast<int>(kFrameMs - since));
}

void TerminalView::FlushPaint() {
    // Schedule can call this directly, so a running timer is stopped and the clock restarted on
    // either path. update() only queues a paint event; the drawing happens later in paintEvent.
    frameTimer_->stop();
    sinceFlush_.restart();
    if (pending_.isEmpty()) return;
    viewport()->update(pending_);
    pending_ = QRegion();
}

void TerminalView::CaretChanged() {
    // The old cell is scheduled before caretRect_ is overwritten, and the new one after. Without
    // the first call the inverted block would stay on the screen where the caret was. A null
    // rectangle means no caret is shown.
    InvalidateCaretCell();
    int col = 0, row = 0;
    if (terminal_ && terminal_->Focused() && terminal_->CaretCell(col, row)) {
        caretRect_ = QRect(col * terminal_->CellWidth(), row * terminal_->CellHeight(), terminal_->CellWidth(),
                           terminal_->CellHeight());
    } else {
        caretRect_ = QRect();
    }
    InvalidateCaretCell();
}

void TerminalView::ScrollBarsChanged() {
    // Changing a bar's policy can resize the viewport, which reaches the terminal through
    // resizeEvent and may lead back here; updatingBars_ makes such a nested call return.
    if (!terminal_ || updatingBars_) return;
    // Scrolling text asks after every read; the bars change far less often,
    // and laying them out again is costly.
    const BarState state{terminal_->VerticalRange(), terminal_->HorizontalRange(), terminal_->Style(),
                         std::as_const(*terminal_).Buffer().DisplayRows(), std::as_const(*terminal_).Buffer().DisplayCols()};
    if (bars_ && *bars_ == state) return;
    bars_ = state;
    updatingBars_ = true;
    const uint32_t style = state.Style;
    const auto apply = [](QScrollBar* bar, const TScrollRange& range, bool styled, bool keep) {
        // With signals blocked, setting the range and value is not taken for scrolling by the
        // user.
        const QSignalBlocker block(bar);
        bar->setRange(range.Min, range.Shown ? range.Max : 0);
        bar->setValue(range.Pos);
        bar->setEnabled(range.Shown);
        // A bar needs its style bit in any case. With nothing to scroll it is hidden, unless the
        // keep bit is set: then it stays visible but disabled, with its maximum at 0.
        return styled && (range.Shown || keep) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    };
    const TScrollRange& v = state.Vertical;
    const TScrollRange& h = state.Horizontal;
    verticalScrollBar()->setPageStep(state.PageRows);
    horizontalScrollBar()->setPageStep(state.PageCols);
    setVerticalScrollBarPolicy(
        apply(verticalScrollBar(), v, style & kTermStyleVScroll, style & kTermStyleKeepVScroll));
    setHorizontalScrollBarPolicy(
        apply(horizontalScrollBar(), h, style & kTermStyleHScroll, style & kTermStyleKeepHScroll));
    updatingBars_ = false;
}

// Qt emits actionTriggered after moving the slider position but before changing the value. The
// terminal scrolls to where it can, and the slider is then put at the position it really took,
// which Qt goes on to adopt as the value.
void TerminalView::OnScrollAction(bool vertical, int action) {
    const int code = ScrollCodeOf(action);
    if (code < 0) return;
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    if (vertical) terminal_->VScroll(code, bar->sliderPosition());
    else terminal_->HScroll(code, bar->sliderPosition());
    bar->setSliderPosition(vertical ? terminal_->VerticalRange().Pos : terminal_->HorizontalRange().Pos);
}

// Turns a client limit into a widget limit by adding the margins and the bars that are switched
// on. A 640-pixel client with no margins and a 15-pixel vertical bar allows a widget 655 wide.
void TerminalView::LimitClientSize(int width, int height) {
    const QMargins frame = contentsMargins();
    const int barW = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? verticalScrollBar()->sizeHint().width() : 0;
    const int barH =
        horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? horizontalScrollBar()->sizeHint().height() : 0;
    setMaximumSize(width + frame.left() + frame.right() + barW, height + frame.top() + frame.bottom() + barH);
}

void TerminalView::RequestClientSize(int width, int height) {
    const QSize now = viewport()->size();
    // Resizing by the difference keeps whatever surrounds the viewport: a 660-wide widget with a
    // 640-wide viewport asked for 800 becomes 820 wide.
    resize(size() + QSize(width - now.width(), height - now.height()));
}

void TerminalView::SetClipboardText(const std::string& screenBytes) {
    // Line ends stay line ends; every other byte shows as on the screen.
    std::u16string text = Cp437ToUtf16(screenBytes);
    // Indexing both strings with i relies on one UTF-16 unit per screen byte.
    for (size_t i = 0; i < screenBytes.size(); ++i) {
        if (screenBytes[i] == '\r' || screenBytes[i] == '\n') text[i] = static_cast<char16_t>(screenBytes[i]);
    }
    QApplication::clipboard()->setText(QString::fromStdU16String(text));
}

// ---------------------------------------------------------------------------
// Painting: runs of equal colour, one text call each; no underline or hidden text.

void TerminalView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const TBuffer& b = std::as_const(*terminal_).Buffer();
    const int cellWidth = terminal_->CellWidth(), cellHeight = terminal_->CellHeight();
    const QRect area = e->rect();
    // Only what no cell covers is filled here: every run fills its own cells.
    const QRect cells(0, 0, std::min(b.DisplayCols(), b.Columns() - b.LeftCol()) * cellWidth,
                      std::min(b.DisplayRows(), b.Rows() - b.PageTop()) * cellHeight);
    // The cells end at the window's or the buffer's edge, whichever comes first: with 80 columns
    // in both and LeftCol at 10, only 70 are covered and the other 10 are filled here.
    for (const QRect& rest : QRegion(area).subtracted(cells)) painter.fillRect(rest, ColourOf(b.Palette[b.CurBack()]));
    painter.setFont(font_);
    // Pixels to cells, with QRect's bottom and right inclusive: y 20 to 40 at a cell height of 16
    // touches rows 1 and 2.
    const int firstRow = area.top() / cellHeight;
    const int lastRow = std::min(area.bottom() / cellHeight, b.DisplayRows() - 1);
    const int firstCol = area.left() / cellWidth;
    const int lastCol = std::min(area.right() / cellWidth, b.DisplayCols() - 1);
    for (int row = firstRow; row <= lastRow; ++row) PaintRow(painter, row, firstCol, lastCol);
    // Comes last, since it inverts the pixels the rows have just drawn.
    PaintCaret(painter);
}

void TerminalView::PaintRow(QPainter& painter, int windowRow, int firstCol, int lastCol) {
    const TBuffer& b = std::as_const(*terminal_).Buffer();
    const int row = b.PageTop() + windowRow;
    // Window rows below the end of the buffer were already filled by paintEvent.
    if (row >= b.Rows()) return;
    const int cellWidth = terminal_->CellWidth(), cellHeight = terminal_->CellHeight();
    const uint8_t* chars = b.RowChars(row);
    const uint8_t* colours = b.RowColours(row);
    // Same layout as a cell's colour byte, background in the high four bits: background 7 and
    // foreground 0 make 0x70.
    const uint8_t markColour = static_cast<uint8_t>(b.MarkBack << 4 | b.MarkFore);
    const int end = std::min(b.LeftCol() + lastCol + 1, b.Columns());
    const auto colourAt = [&](int col) { return terminal_->IsMarked(row, col) ? markColour : colours[col]; };
    // Colours 07 07 1F 07 make three runs, of 2, 1 and 1 cells. The edge of the marked area also
    // ends a run, because colourAt replaces the colour of marked cells.
    for (int col = b.LeftCol() + firstCol; col < end;) {
        const uint8_t colour = colourAt(col);
        int stop = col + 1;
        while (stop < end && colourAt(stop) == colour) ++stop;
        const QRect rect((col - b.LeftCol()) * cellWidth, windowRow * cellHeight, (stop - col) * cellWidth, cellHeight);
        // The background goes first; the text and the graphics then draw different characters of
        // the run over it.
        painter.fillRect(rect, ColourOf(b.Palette[colour >> 4]));
        const QColor fore = ColourOf(b.Palette[colour & 15]);
        painter.setPen(fore);
        DrawRunText(painter, rect, chars + col, stop - col);
        DrawRunGraphics(painter, rect, chars + col, stop - col, fore);
        col = stop;
    }
}

// The run's characters at their cells. Line, block and shade characters are
// drawn from the cell (DrawRunGraphics), not the font.
void TerminalView::DrawRunText(QPainter& painter, const QRect& rect, const uint8_t* chars, int count) {
    const int cellWidth = terminal_->CellWidth();
    runGlyphs_.clear();
    runPositions_.clear();
    bool missing = false;
    for (int i = 0; i < count && !missing; ++i) {
        const quint32 glyph = glyphs_[chars[i]];
        // One missing glyph ends the collecting, and the whole run, not just that character, goes
        // to drawText below.
        missing = glyph == 0;
        if (glyph == 0 || glyph == kNoGlyph) continue;
        runGlyphs_.append(glyph);
        runPositions_.append(QPointF(i * cellWidth, 0));
    }
    if (!missing) {
        if (runGlyphs_.isEmpty()) return;
        glyphRun_.setGlyphIndexes(runGlyphs_);
        glyphRun_.setPositions(runPositions_);
        // Glyph positions are relative to the baseline, hence the ascent added to the top of the
        // row.
        painter.drawGlyphRun(QPointF(rect.left(), rect.top() + ascent_), glyphRun_);
        return;
    }
    // A character the font lacks: the run is laid out as text, so that a
    // fallback font draws it.
    QString run(count, QChar(' '));
    // Cell graphics stay spaces, so the characters after them keep their places in the string.
    for (int i = 0; i < count; ++i)
        if (!IsCellGraphic(chars[i])) run[i] = QChar(Cp437ToUnicode(chars[i]));
    painter.drawText(rect.left(), rect.top() + ascent_, run);
}

// Equal neighbours that fill their cells alike are drawn as one wider cell.
void TerminalView::DrawRunGraphics(QPainter& painter, const QRect& rect, const uint8_t* chars, int count,
                                   const QColor& fore) {
    const int cellWidth = terminal_->CellWidth();
    for (int i = 0; i < count;) {
        int next = i + 1;
        if (!IsCellGraphic(chars[i])) {
            i = next;
            continue;
        }
        // With a cell width of 9, equal spanning characters at 2, 3 and 4 become one rectangle at
        // offset 18, 27 wide. Characters that do not span get one call per cell.
        if (CellGraphicSpans(chars[i]))
            while (next < count && chars[next] == chars[i]) ++next;
        DrawCellGraphic(painter, chars[i],
                        QRect(rect.left() + i * cellWidth, rect.top(), (next - i) * cellWidth, rect.height()), fore);
        i = next;
    }
}

// The caret is a solid cell-sized block that inverts what is under it.
void TerminalView::PaintCaret(QPainter& painter) {
    int col = 0, row = 0;
    // Asks the terminal again instead of using caretRect_, which only serves to schedule repaints.
    if (!terminal_->Focused() || !terminal_->CaretCell(col, row)) return;
    const QRect rect(col * terminal_->CellWidth(), row * terminal_->CellHeight(), terminal_->CellWidth(),
                     terminal_->CellHeight());
    painter.save();
    // XOR with white complements each colour, so 0000AA turns into FFFF55 and the character stays
    // readable. The saved state keeps this mode from affecting later drawing.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.fillRect(rect, Qt::white);
    painter.restore();
}

// ---------------------------------------------------------------------------
// Input

bool TerminalView::event(QEvent* e) {
    // Qt sends ShortcutOverride before it tries a key as a shortcut; accepting it makes the key
    // arrive as an ordinary key press. The window is asked only when the form's callback is unset
    // or declines.
    if (e->type() == QEvent::ShortcutOverride &&
        ((WantsAllKeys && WantsAllKeys()) || platform::Send(Window(), kMsgTermWantsAllKeys) != 0)) {
        e->accept();
        return true;
    }
    return QAbstractScrollArea::event(e);
}

void TerminalView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const QSize client = ClientWithoutSpareBars();
    // The size passed on can be larger than the present viewport, as if bars that are no longer
    // needed had already gone.
    terminal_->ClientResized(client.width(), client.height(), isMinimized());
}

// The viewport, grown by the scroll bars that go once it is: a bar shown because
// the page did not fit would otherwise keep, by its own width, the page from
// fitting and so itself from going.
QSize TerminalView::ClientWithoutSpareBars() const {
    const QSize shown = viewport()->size();
    const uint32_t keep = terminal_->Style() & (kTermStyleKeepHScroll | kTermStyleKeepVScroll);
    // Bars that are kept, or that belong to the scrollback view, do not go away, so their room is
    // not counted.
    if (keep != 0 || terminal_->ScrollbackView()) return shown;
    const QScrollBar* down = verticalScrollBar();
    const QScrollBar* across = horizontalScrollBar();
    // For a 640x400 page, a 625x400 viewport beside a 15-pixel bar counts as 640x400, and the page
    // fits. Both directions must fit, otherwise the real viewport size is returned.
    const QSize whole = shown + QSize(down->isVisibleTo(this) ? down->width() : 0,
                                      across->isVisibleTo(this) ? across->height() : 0);
    const TBuffer& b = std::as_const(*terminal_).Buffer();
    const QSize page = CellsSize(b.Columns(), b.PageHeight());
    return whole.width() >= page.width() && whole.height() >= page.height() ? whole : shown;
}

// Keys go to the window as key messages, so that a terminal component that
// took the window (doorway codes) sees them before the window does.
void TerminalView::keyPressEvent(QKeyEvent* e) {
    const int vk = VirtualKeyFromQt(e->key(), e->modifiers());
    const QString text = e->text();
    // A key the form takes stops here and sends no message at all.
    if (KeyFilter && KeyFilter(vk, e->modifiers(), text)) return;
    const std::string chars = Utf16ToCp437(text.toStdU16String());
    TKeyMessage key;
    key.KeyboardState = KeyboardStateFromQt(e->modifiers());
    key.ProducesChar = !chars.empty();
    key.Char = chars.empty() ? 0 : static_cast<uint8_t>(chars[0]);
    // The message carries the address of a local variable, so a receiver must not keep it after
    // Send returns. A nonzero answer means the key was dealt with, and its characters are not
    // sent.
    if (platform::Send(Window(), kWmKeyDown, vk, reinterpret_cast<platform::LParam>(&key)) != 0) return;
    // key.Char holds just the first byte, while here each byte gets its own message. The cast
    // keeps bytes above 127 positive: 0x82 goes out as 130.
    for (char c : chars) platform::Send(Window(), kWmChar, static_cast<uint8_t>(c));
}

// A held key repeats its key-down only; it goes up once.
void TerminalView::keyReleaseEvent(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    const int vk = VirtualKeyFromQt(e->key(), e->modifiers());
    // Returns nothing, so unlike KeyFilter it cannot hold the message back.
    if (KeyUpFilter) KeyUpFilter(vk, e->modifiers());
    TKeyMessage key;
    key.KeyboardState = KeyboardStateFromQt(e->modifiers());
    platform::Send(Window(), kWmKeyUp, vk, reinterpret_cast<platform::LParam>(&key));
}

void TerminalView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    // A scroll area's mouse events come in viewport coordinates, the same origin the cells are
    // painted from.
    const QPoint at = e->position().toPoint();
    terminal_->MouseDown(at.x(), at.y(), e->modifiers() & Qt::ShiftModifier);
}

void TerminalView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    // The button is not checked here; which moves matter is left to the terminal.
    terminal_->MouseMove(at.x(), at.y());
}

void TerminalView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) terminal_->MouseUp();
}

void TerminalView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // PaintCaret and CaretChanged show a caret only while the terminal reports focus.
    terminal_->SetFocus(true);
}

void TerminalView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    terminal_->SetFocus(false);
}

bool TerminalView::focusNextPrevChild(bool next) {
    // Returning false tells Qt that focus did not move, so Tab is delivered to keyPressEvent like
    // other keys.
    if (terminal_->Style() & kTermStyleWantTabs) return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

#pragma once
// The terminal window on the screen: a scroll area that paints the window's
// buffer in a fixed-pitch font through the terminal font's code page, draws the
// caret, and hands keys, the mouse and the scroll bars to the window.

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QRegion>

class QTimer;

#include "terminal/terminal_window.h"

class TerminalView : public QAbstractScrollArea, public TTerminalSurface {
    Q_OBJECT
public:
    explicit TerminalView(QWidget* parent = nullptr, uint32_t style = kTermStyleWantTabs);
    ~TerminalView() override;

    TTerminal& Terminal() { return *terminal_; }
    platform::Hwnd Window() const { return terminal_->Window(); }
    // The client area that shows `cols` x `rows` cells (scroll bars not counted).
    QSize CellsSize(int cols, int rows) const;

    // Keys offered to the form first; true when it took the key. The text is
    // what the key types, empty for keys that type nothing. Keys it leaves go to
    // the window as key messages: a terminal component that took the window
    // (TZidiCustomTerminal::CreateWnd(&view.Terminal())) gets them first.
    std::function<bool(int virtualKey, Qt::KeyboardModifiers, const QString& text)> KeyFilter;
    std::function<void(int virtualKey, Qt::KeyboardModifiers)> KeyUpFilter;
    // True when the form wants every key, menu shortcuts included; the window's
    // owner is asked too (a component in doorway mode wants them).
    std::function<bool()> WantsAllKeys;

    // ---- TTerminalSurface ----
    bool MeasureFont(const TTerminalFont& font, int& cellWidth, int& cellHeight) override;
    void FontChanged(const TTerminalFont& font) override;
    void Invalidate(const TDisplayUpdate& update) override;
    void CaretChanged() override;
    void ScrollBarsChanged() override;
    void LimitClientSize(int width, int height) override;
    void RequestClientSize(int width, int height) override;
    void SetClipboardText(const std::string& screenBytes) override;

    // The font made for a terminal font description.
    static QFont MakeFont(const TTerminalFont& font);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int, int) override {}
    QSize sizeHint() const override;

private:
    QSize ClientWithoutSpareBars() const;
    void PaintRow(class QPainter& painter, int windowRow, int firstCol, int lastCol);
    void DrawRunText(QPainter& painter, const QRect& rect, const uint8_t* chars, int count);
    void DrawRunGraphics(QPainter& painter, const QRect& rect, const uint8_t* chars, int count, const QColor& fore);
    void PaintCaret(QPainter& painter);
    void OnScrollAction(bool vertical, int action);
    void InvalidateCaretCell();
    void Schedule(const QRect& rect);
    void FlushPaint();

    std::unique_ptr<TTerminal> terminal_;
    QFont font_;
    int ascent_ = 0;
    // The font's glyph for each screen byte, looked up once a font: a run of
    // cells is drawn from these at the cells' places, with no text layout per
    // frame. Glyph 0 means the font lacks the character (laid out as text, so
    // that a fallback font shows it); kNoGlyph means nothing to draw.
    static constexpr quint32 kNoGlyph = ~0u;
    QRawFont rawFont_;
    std::array<quint32, 256> glyphs_{};
    QGlyphRun glyphRun_;
    QList<quint32> runGlyphs_;
    QList<QPointF> runPositions_;
    QRect caretRect_;
    bool updatingBars_ = false;
    // What the scroll bars show now.
    struct BarState {
        TScrollRange Vertical, Horizontal;
        uint32_t Style = 0;
        int PageRows = 0, PageCols = 0;
        bool operator==(const BarState&) const = default;
    };
    std::optional<BarState> bars_;
    // Repaints are gathered and handed to Qt at most once a frame, so that a
    // flood of data costs one paint per frame, not one per read.
    QTimer* frameTimer_ = nullptr;
    QElapsedTimer sinceFlush_;
    QRegion pending_;
};

/*
 * Draws a clickable keyboard from one fixed list of key caps and reports the virtual key and
 * caption of the key that is clicked. Painting, hit testing and the mouse handlers share Keys and
 * KeyRect, so the drawn key and the area that answers the mouse agree, and a key is known by its
 * index in the list. A press records that index in downKey_, moves switch shownPressed_ as the
 * pointer leaves the key and comes back, and a release over the same key calls OnKeyClick.
 */
#include "terminal/ui/key_layout_map.h"

#include <QMouseEvent>
#include <QPainter>

#include "terminal/cp437.h"

namespace {

using TKeyCap = TKeyLayoutMap::TKeyCap;

QString Arrow(uint8_t glyph) { return QString(QChar(Cp437ToUnicode(glyph))); }

// Appends keys one cell wide from a column on, each {virtual key, caption}.
void AddRun(std::vector<TKeyCap>& keys, int row, int column, std::initializer_list<std::pair<int, QString>> run) {
    // The column steps once per key, so a run has no gaps: 14 captions from column 0 fill columns
    // 0-13.
    for (const auto& [vk, caption] : run) keys.push_back({row, column++, 1, vk, caption});
}

// Columns: the main block 0-13, the navigation block 15-17, the keypad 19-22.
std::vector<TKeyCap> BuildKeys() {
    std::vector<TKeyCap> k;
    k.push_back({0, 0, 1, 27, "Esc"});
    // F1 lies in column 2 with virtual key 112, F12 in column 13 with 123; column 1 stays empty.
    for (int f = 0; f < 12; ++f) k.push_back({0, 2 + f, 1, 112 + f, QString("F%1").arg(f + 1)});
    AddRun(k, 0, 15, {{44, "Psn"}, {0, "ScLk"}, {0, "Paus"}});

    AddRun(k, 2, 0, {{0, "`"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"},
                     {56, "8"}, {57, "9"}, {48, "0"}, {0, "-"}, {0, "="}, {8, "Back"}});
    AddRun(k, 2, 15, {{45, "Ins"}, {36, "Home"}, {33, "PgUp"}});
    // Keypad minus sends virtual key 109 (older files said 108, read as 109).
    AddRun(k, 2, 19, {{0, "Num"}, {111, "/"}, {106, "*"}, {109, "-"}});

    AddRun(k, 3, 0, {{9, "Tab"}, {0, "Q"}, {0, "W"}, {0, "E"}, {0, "R"}, {0, "T"}, {0, "Y"}, {0, "U"}, {0, "I"},
                     {0, "O"}, {0, "P"}, {0, "["}, {0, "]"}, {0, "\\"}});
    AddRun(k, 3, 15, {{46, "Del"}, {35, "End"}, {34, "PgDn"}});
    AddRun(k, 3, 19, {{103, "7"}, {104, "8"}, {105, "9"}, {107, "+"}});

    AddRun(k, 4, 0, {{0, "Caps"}, {0, "A"}, {0, "S"}, {0, "D"}, {0, "F"}, {0, "G"}, {0, "H"}, {0, "J"}, {0, "K"},
                     {0, "L"}, {0, ";"}, {0, "'"}});
    // The twelve keys before it end at column 11, so Enter takes columns 12 and 13 and closes the
    // main block at the same edge as the rows above.
    k.push_back({4, 12, 2, 0, "Enter"});
    AddRun(k, 4, 19, {{100, "4"}, {101, "5"}, {102, "6"}});

    k.push_back({5, 0, 2, 0, "Shift"});
    AddRun(k, 5, 2, {{0, "Z"}, {0, "X"}, {0, "C"}, {0, "V"}, {0, "B"}, {0, "N"}, {0, "M"}, {0, ","}, {0, "."},
                     {0, "/"}});
    k.push_back({5, 12, 2, 0, "Shift"});
    k.push_back({5, 16, 1, 38, Arrow(0x18)});
    AddRun(k, 5, 19, {{97, "1"}, {98, "2"}, {99, "3"}, {0, "Ent"}});

    k.push_back({6, 0, 2, 0, "Ctrl"});
    k.push_back({6, 2, 2, 0, "Alt"});
    k.push_back({6, 4, 6, 0, "Space"});
    k.push_back({6, 10, 2, 0, "Alt"});
    k.push_back({6, 12, 2, 0, "Ctrl"});
    AddRun(k, 6, 15, {{37, Arrow(0x1B)}, {40, Arrow(0x19)}, {39, Arrow(0x1A)}});
    // The zero covers columns 19-20, which puts the point in column 21, under the 3.
    k.push_back({6, 19, 2, 96, "0"});
    k.push_back({6, 21, 1, 110, "."});
    return k;
}

}  // namespace

TKeyLayoutMap::TKeyLayoutMap(QWidget* parent) : QWidget(parent) {
    // The terminal window's fixed-pitch stand-in for the "Terminal" font.
    captionFont_ = QFont("DejaVu Sans Mono");
    captionFont_.setStyleHint(QFont::TypeWriter);
    captionFont_.setPointSize(6);
    // Crisp pixels as a bitmap font draws them: the disabled caption's two layers stay apart.
    captionFont_.setStyleStrategy(QFont::NoAntialias);
    setMouseTracking(false);
    // A click on the picture leaves the keyboard focus where it was, so an edit box beside it does
    // not finish editing by itself; whoever handles OnKeyClick has to collect its text.
    setFocusPolicy(Qt::NoFocus);
}

const std::vector<TKeyLayoutMap::TKeyCap>& TKeyLayoutMap::Keys() {
    // Built on first use and never changed, so indexes and references into the list stay good for
    // the life of the program.
    static const std::vector<TKeyCap> keys = BuildKeys();
    return keys;
}

QRect TKeyLayoutMap::KeyRect(const TKeyCap& key) const {
    // Whole pixels only: a width of 600 gives 26 per column, and the last 2 pixels stay blank. At
    // 26 x 24 a key in column 12 with span 2 starts at 312 + 1 and is 52 - 2 = 50 wide.
    const int cellWidth = width() / kGridColumns;
    const int cellHeight = height() / kGridRows;
    return QRect(key.Column * cellWidth, key.Row * cellHeight, key.Span * cellWidth, cellHeight).adjusted(1, 1, -1, -1);
}

// The one-pixel inset of KeyRect leaves gaps between keys, and a point in a gap gives -1 like one
// outside the picture.
int TKeyLayoutMap::KeyAt(const QPoint& point) const {
    const auto& keys = Keys();
    for (size_t i = 0; i < keys.size(); ++i)
        if (KeyRect(keys[i]).contains(point)) return int(i);
    return -1;
}

TKeyLayoutMap::TKeyState TKeyLayoutMap::StateOf(int index) const {
    // The index must be a real one, so callers sort out the -1 of KeyAt first. Having no virtual
    // key outranks being pressed.
    if (Keys()[size_t(index)].VirtualKey == 0) return ksDisabled;
    return (index == downKey_ && shownPressed_) ? ksPressed : ksUp;
}

void TKeyLayoutMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setFont(captionFont_);
    const auto& keys = Keys();
    for (size_t i = 0; i < keys.size(); ++i) DrawKey(painter, keys[i], StateOf(int(i)));
}

void TKeyLayoutMap::DrawKey(QPainter& painter, const TKeyCap& key, TKeyState state) const {
    const QRect r = KeyRect(key);
    const QColor face(0xC0, 0xC0, 0xC0), light(Qt::white), shadow(0x80, 0x80, 0x80), dark(Qt::black);
    painter.fillRect(r, face);
    const bool pressed = state == ksPressed;
    // A raised key: light top-left, dark bottom-right; pressed, the other way round.
    painter.setPen(pressed ? dark : light);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(pressed ? light : dark);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    if (!pressed) {
        painter.setPen(shadow);
        painter.drawLine(r.bottomLeft() + QPoint(1, -1), r.bottomRight() + QPoint(-1, -1));
        painter.drawLine(r.topRight() + QPoint(-1, 1), r.bottomRight() + QPoint(-1, -1));
    }
    const QRect text = r.adjusted(1, 1, -1, -1);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    if (state == ksDisabled) {
        painter.setPen(light);
        // The light copy goes first, one pixel down and right, so that the grey caption drawn over
        // it looks engraved.
        painter.drawText(text.translated(1, 1), flags, key.Caption);
        painter.setPen(shadow);
        painter.drawText(text, flags, key.Caption);
    } else {
        painter.setPen(dark);
        painter.drawText(pressed ? text.translated(1, 1) : text, flags, key.Caption);
    }
}

void TKeyLayoutMap::SetShownPressed(bool pressed) {
    if (pressed == shownPressed_) return;
    shownPressed_ = pressed;
    // Repaints just the held key, so downKey_ must still be set when the shown state changes.
    if (downKey_ >= 0) update(KeyRect(Keys()[size_t(downKey_)]));
}

void TKeyLayoutMap::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int index = KeyAt(event->position().toPoint());
    // A disabled key never becomes downKey_, which keeps virtual key 0 from reaching OnKeyClick.
    if (index < 0 || Keys()[size_t(index)].VirtualKey == 0) return;
    downKey_ = index;
    SetShownPressed(true);
}

void TKeyLayoutMap::mouseMoveEvent(QMouseEvent* event) {
    if (downKey_ < 0) return;
    // Qt keeps sending moves here while the button is held, even from outside the widget, so the
    // key rises when the pointer leaves it and sinks again on its return.
    SetShownPressed(KeyAt(event->position().toPoint()) == downKey_);
}

void TKeyLayoutMap::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || downKey_ < 0) return;
    const int index = downKey_;
    const bool over = KeyAt(event->position().toPoint()) == index;
    // The key is raised before downKey_ is cleared, as SetShownPressed needs the index to repaint
    // it. Both are done before the callback, which may open a dialog and must not find a key still
    // held.
    SetShownPressed(false);
    downKey_ = -1;
    if (over && OnKeyClick) {
        const TKeyCap& key = Keys()[size_t(index)];
        OnKeyClick(key.VirtualKey, key.Caption);
    }
}

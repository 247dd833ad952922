#include "terminal/ui/cell_graphics.h"

#include <algorithm>
#include <array>

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRect>

namespace {

// The arms of a line character: 0 none, 1 single, 2 double.
struct Arms {
    uint8_t Up, Down, Left, Right;
};

// 0xB3-0xDA in code-page order.
constexpr std::array<Arms, 0xDA - 0xB3 + 1> kLines = {{
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0}, {2, 2, 2, 0},  // B3-B9
    {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 1, 0},               // BA-BF
    {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1},               // C0-C5
    {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2},               // C6-CB
    {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1}, {0, 1, 2, 2},               // CC-D1
    {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1}, {2, 2, 1, 1},               // D2-D7
    {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},                                                         // D8-DA
}};

// Where the strokes of one cell lie: single strokes on the centre lines, double
// strokes one stroke to either side, with a gap of a stroke between them.
struct Grid {
    int X, Y, W, H;  // the cell
    int T;           // stroke thickness
    int Cx, Cy;      // left / top edge of the centre strokes
    int X1, X2;      // left edges of the two strokes of a double vertical
    int Y1, Y2;      // top edges of the two strokes of a double horizontal

    explicit Grid(const QRect& cell)
        : X(cell.x()), Y(cell.y()), W(cell.width()), H(cell.height()), T(std::max(1, std::min(W, H) / 8)),
          Cx(X + (W - T) / 2), Cy(Y + (H - T) / 2), X1(Cx - T), X2(Cx + T), Y1(Cy - T),
          Y2(Cy + 2 * T) {}
};

class LinePainter {
public:
    LinePainter(QPainter& painter, const Grid& g, const QColor& colour) : p_(painter), g_(g), colour_(colour) {}

    void Vertical(int x, int top, int bottom) {
        if (bottom > top) p_.fillRect(QRect(x, top, g_.T, bottom - top), colour_);
    }
    void Horizontal(int y, int left, int right) {
        if (right > left) p_.fillRect(QRect(left, y, right - left, g_.T), colour_);
    }

    void Draw(const Arms& a) {
        const int bottom = g_.Y + g_.H, right = g_.X + g_.W, t = g_.T;
        const bool hDouble = a.Left == 2 || a.Right == 2, vDouble = a.Up == 2 || a.Down == 2;
        // Single arms reach the centre, or the double strokes they meet: the near
        // one where the double line runs through, the far one at a corner.
        const int upEnd = a.Down == 1 || !hDouble ? g_.Cy + t : a.Left == 2 && a.Right == 2 ? g_.Y1 + t : g_.Y2 + t;
        const int downStart = a.Up == 1 || !hDouble ? g_.Cy : a.Left == 2 && a.Right == 2 ? g_.Y2 : g_.Y1;
        const int leftEnd = a.Right == 1 || !vDouble ? g_.Cx + t : a.Up == 2 && a.Down == 2 ? g_.X1 + t : g_.X2 + t;
        const int rightStart = a.Left == 1 || !vDouble ? g_.Cx : a.Up == 2 && a.Down == 2 ? g_.X2 : g_.X1;
        if (a.Up == 1) Vertical(g_.Cx, g_.Y, upEnd);
        if (a.Down == 1) Vertical(g_.Cx, downStart, bottom);
        if (a.Left == 1) Horizontal(g_.Cy, g_.X, leftEnd);
        if (a.Right == 1) Horizontal(g_.Cy, rightStart, right);
        // Double arms: each stroke ends at the inner corner on its own side, runs
        // on where the line continues, or turns at the outer corner.
        const bool vThrough = a.Up == 2 && a.Down == 2, hThrough = a.Left == 2 && a.Right == 2;
        for (int side = 0; side < 2; ++side) {
            const int x = side == 0 ? g_.X1 : g_.X2;
            const uint8_t own = side == 0 ? a.Left : a.Right, other = side == 0 ? a.Right : a.Left;
            if (a.Up == 2)
                Vertical(x, g_.Y, own == 2 ? g_.Y1 + t : vThrough || other != 2 ? g_.Cy + t : g_.Y2 + t);
            if (a.Down == 2) Vertical(x, own == 2 ? g_.Y2 : vThrough || other != 2 ? g_.Cy : g_.Y1, bottom);
            const int y = side == 0 ? g_.Y1 : g_.Y2;
            const uint8_t ownV = side == 0 ? a.Up : a.Down, otherV = side == 0 ? a.Down : a.Up;
            if (a.Left == 2)
                Horizontal(y, g_.X, ownV == 2 ? g_.X1 + t : hThrough || otherV != 2 ? g_.Cx + t : g_.X2 + t);
            if (a.Right == 2) Horizontal(y, ownV == 2 ? g_.X2 : hThrough || otherV != 2 ? g_.Cx : g_.X1, right);
        }
    }

private:
    QPainter& p_;
    const Grid& g_;
    QColor colour_;
};

// A 2 x 2 dither of the colour over transparent: one, two or three dots of
// four. The brush is laid from the painter's origin, so shaded cells side by
// side continue one pattern without seams. The tile repeats the dither over
// 32 x 32 premultiplied pixels: the painter then blends whole spans of it
// rather than wrapping and converting every second pixel, for the same dots.
constexpr int kShadeTile = 32;

QBrush MakeShadeBrush(uint8_t byte, const QColor& colour) {
    QImage tile(kShadeTile, kShadeTile, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    for (int y = 0; y < kShadeTile; y += 2) {
        for (int x = 0; x < kShadeTile; x += 2) {
            tile.setPixelColor(x, y, colour);
            if (byte >= 0xB1) tile.setPixelColor(x + 1, y + 1, colour);
            if (byte == 0xB2) tile.setPixelColor(x + 1, y, colour);
        }
    }
    return QBrush(tile);
}

// Art repeats a few shades in a few colours: each brush is made once. Painting
// runs on the GUI thread only.
const QBrush& ShadeBrush(uint8_t byte, const QColor& colour) {
    static QHash<quint64, QBrush> made;
    const quint64 key = quint64(byte) << 32 | colour.rgba();
    auto it = made.find(key);
    if (it == made.end()) {
        if (made.size() >= 256) made.clear();  // palettes changed many times
        it = made.insert(key, MakeShadeBrush(byte, colour));
    }
    return *it;
}

}  // namespace

bool IsCellGraphic(uint8_t byte) { return byte >= 0xB0 && byte <= 0xDF; }

bool CellGraphicSpans(uint8_t byte) {
    return (byte >= 0xB0 && byte <= 0xB2) || byte == 0xDB || byte == 0xDC || byte == 0xDF;
}

bool DrawCellGraphic(QPainter& painter, uint8_t byte, const QRect& cell, const QColor& colour) {
    if (!IsCellGraphic(byte)) return false;
    const int x = cell.x(), y = cell.y(), w = cell.width(), h = cell.height();
    switch (byte) {
    case 0xB0:
    case 0xB1:
    case 0xB2: painter.fillRect(cell, ShadeBrush(byte, colour)); return true;
    case 0xDB: painter.fillRect(cell, colour); return true;
    case 0xDC: painter.fillRect(QRect(x, y + h / 2, w, h - h / 2), colour); return true;
    case 0xDD: painter.fillRect(QRect(x, y, w / 2, h), colour); return true;
    case 0xDE: painter.fillRect(QRect(x + w / 2, y, w - w / 2, h), colour); return true;
    case 0xDF: painter.fillRect(QRect(x, y, w, h / 2), colour); return true;
    default: break;
    }
    const Grid grid(cell);
    LinePainter(painter, grid, colour).Draw(kLines[byte - 0xB3]);
    return true;
}

/*
 * Draws rectangles, lines and bevelled edges on a QPainter with GDI's pixel rules. Shapes are
 * composed of solid fills, so the painter's pen and brush are neither used nor changed. Rectangles
 * exclude their Right and Bottom, which is why the last row or column is found at Bottom - 1 or
 * Right - 1. GdiDrawEdge builds on Ring and Shrink, working from the outside inwards.
 */
#include "kit/gdi.h"

#include <cstdlib>

QRect ToQRect(const TKitRect& rect) { return QRect(rect.Left, rect.Top, rect.Width(), rect.Height()); }

TKitRect FromQRect(const QRect& rect) { return KitBounds(rect.x(), rect.y(), rect.width(), rect.height()); }

void GdiFillRect(QPainter& painter, const TKitRect& rect, TColor color) {
    if (rect.IsEmpty()) return;
    painter.fillRect(ToQRect(rect), ToQColor(color));
}

void GdiFrameRect(QPainter& painter, const TKitRect& r, TColor color) {
    if (r.IsEmpty()) return;
    GdiFillRect(painter, {r.Left, r.Top, r.Right, r.Top + 1}, color);
    GdiFillRect(painter, {r.Left, r.Bottom - 1, r.Right, r.Bottom}, color);
    GdiFillRect(painter, {r.Left, r.Top, r.Left + 1, r.Bottom}, color);
    GdiFillRect(painter, {r.Right - 1, r.Top, r.Right, r.Bottom}, color);
}

void GdiRectangle(QPainter& painter, const TKitRect& rect, TColor pen, int penWidth, TColor fill) {
    // The outline straddles the rectangle's edge, with the odd pixel of an even width going
    // outside at the top left. For a side from 10 to 20, width 2 gives 9 to 20 and width 3 gives 9
    // to 21.
    int w = std::max(1, penWidth), before = w / 2, after = w - 1 - before;
    TKitRect outer{rect.Left - before, rect.Top - before, rect.Right + after, rect.Bottom + after};
    if (fill != clNone) GdiFillRect(painter, GrowRect(outer, -w), fill);
    // A thick outline is w one-pixel frames, each inside the one before.
    for (int i = 0; i < w; ++i) GdiFrameRect(painter, GrowRect(outer, -i), pen);
}

// The final point is not painted, and fewer than two points draw nothing.
void GdiPolyline(QPainter& painter, const std::vector<TKitPoint>& points, TColor color) {
    QColor c = ToQColor(color);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        int x = points[i].X, y = points[i].Y, x1 = points[i + 1].X, y1 = points[i + 1].Y;
        // Straight segments in one fill, from the point up to, not including, the next.
        if (y == y1 && x != x1) {
            // Going left from 10 to 5 fills 6 to 10: the start is included and the end is left to
            // the next segment.
            painter.fillRect(x < x1 ? QRect(x, y, x1 - x, 1) : QRect(x1 + 1, y, x - x1, 1), c);
            continue;
        }
        if (x == x1 && y != y1) {
            painter.fillRect(y < y1 ? QRect(x, y, 1, y1 - y) : QRect(x, y1 + 1, 1, y - y1), c);
            continue;
        }
        // Bresenham's line, with dy held negative so one error term serves both axes. From (0, 0)
        // to (4, 2) it paints (0, 0), (1, 1), (2, 1) and (3, 2).
        int dx = std::abs(x1 - x), dy = -std::abs(y1 - y), sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1, err = dx + dy;
        while (x != x1 || y != y1) {
            painter.fillRect(x, y, 1, 1, c);
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }
}

void GdiBevelBands(QPainter& painter, const TKitRect& r, int w, TColor topLeft, TColor bottomRight) {
    QColor tl = ToQColor(topLeft), br = ToQColor(bottomRight);
    for (int y = r.Top; y < r.Bottom; ++y) {
        bool middleRow = y - r.Top >= w && r.Bottom - 1 - y >= w;
        for (int x = r.Left; x < r.Right; ++x) {
            // On rows clear of the top and bottom bands, jumps from the end of the left band to
            // the start of the right one. The last test prevents a backward jump when the bands
            // meet.
            if (middleRow && x == r.Left + w && r.Right - w > x) x = r.Right - w;  // skip the inside
            int left = x - r.Left, right = r.Right - 1 - x, top = y - r.Top, bottom = r.Bottom - 1 - y;
            bool inTop = top < w, inLeft = left < w, inBottom = bottom < w, inRight = right < w;
            if (!(inTop || inLeft || inBottom || inRight)) continue;
            bool isTopLeft;
            // The two mixed corners are split along their diagonal, and pixels on the diagonal
            // itself go to the bottom-right colour.
            if (inTop && inRight && !inLeft)
                isTopLeft = top < right;
            else if (inLeft && inBottom && !inTop)
                isTopLeft = left < bottom;
            else
                isTopLeft = inTop || inLeft;
            painter.fillRect(x, y, 1, 1, isTopLeft ? tl : br);
        }
    }
}

namespace {

// The system colours of a ring's two halves, by edge kind; 0 when none.
TColor TopLeftColor(unsigned kind, bool soft) {
    // The soft style swaps the outer and inner colours of the top-left half; the bottom-right half
    // has no such variant.
    switch (kind) {
    case BDR_RAISEDOUTER: return soft ? clBtnHighlight : cl3DLight;
    case BDR_SUNKENOUTER: return soft ? cl3DDkShadow : clBtnShadow;
    case BDR_RAISEDINNER: return soft ? cl3DLight : clBtnHighlight;
    case BDR_SUNKENINNER: return soft ? clBtnShadow : cl3DDkShadow;
    default: return 0;
    }
}

TColor BottomRightColor(unsigned kind) {
    switch (kind) {
    case BDR_RAISEDOUTER: return cl3DDkShadow;
    case BDR_SUNKENOUTER: return clBtnHighlight;
    case BDR_RAISEDINNER: return clBtnShadow;
    case BDR_SUNKENINNER: return cl3DLight;
    default: return 0;
    }
}

// One ring: top and left first, then bottom and right over the corners they share.
void Ring(QPainter& painter, const TKitRect& r, unsigned kind, unsigned flags) {
    bool soft = flags & BF_SOFT;
    TColor tl = TopLeftColor(kind, soft), br = BottomRightColor(kind);
    if (flags & BF_MONO) tl = br = clWindowFrame;
    // Flat is applied after mono, so it wins when both flags are set.
    if (flags & BF_FLAT) tl = br = clBtnShadow;
    if (flags & BF_TOP) GdiFillRect(painter, {r.Left, r.Top, r.Right, r.Top + 1}, tl);
    if (flags & BF_LEFT) GdiFillRect(painter, {r.Left, r.Top, r.Left + 1, r.Bottom}, tl);
    if (flags & BF_BOTTOM) GdiFillRect(painter, {r.Left, r.Bottom - 1, r.Right, r.Bottom}, br);
    if (flags & BF_RIGHT) GdiFillRect(painter, {r.Right - 1, r.Top, r.Right, r.Bottom}, br);
}

// Only sides that were drawn move inwards, so the next ring still reaches the edge where a side
// was left out.
void Shrink(TKitRect& r, unsigned flags) {
    if (flags & BF_LEFT) ++r.Left;
    if (flags & BF_TOP) ++r.Top;
    if (flags & BF_RIGHT) --r.Right;
    if (flags & BF_BOTTOM) --r.Bottom;
}

} // namespace

void GdiDrawEdge(QPainter& painter, TKitRect& rect, unsigned edge, unsigned flags) {
    TKitRect inner = rect;
    // Bits 0 and 1 choose the outer ring, bits 2 and 3 the inner. A skipped ring does not shrink
    // the rectangle, so an inner ring alone sits on the outer edge.
    for (unsigned kind : {edge & 0x3u, edge & 0xCu}) {
        if (kind == 0 || kind == 0x3 || kind == 0xC) continue;  // none, or both kinds of one ring
        Ring(painter, inner, kind, flags);
        Shrink(inner, flags);
    }
    if (flags & BF_MIDDLE) GdiFillRect(painter, inner, clBtnFace);
    // The caller's rectangle changes only with BF_ADJUST, and then becomes the area inside the
    // rings.
    if (flags & BF_ADJUST) rect = inner;
}

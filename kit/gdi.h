#pragma once
// Drawing helpers with the classic device-context semantics on QPainter:
// rectangles exclude their right and bottom edges, polylines leave out their
// last point, system edges come in raised/sunken outer/inner kinds with the soft
// and adjust flags. Every kit drawing routine goes through these.

#include <QPainter>
#include <vector>

#include "kit/core/geometry.h"
#include "kit/kit_color.h"

QRect ToQRect(const TKitRect& rect);
TKitRect FromQRect(const QRect& rect);

// Fills [Left, Right) x [Top, Bottom).
void GdiFillRect(QPainter& painter, const TKitRect& rect, TColor color);
// A one-pixel outline on the rectangle's outermost pixels.
void GdiFrameRect(QPainter& painter, const TKitRect& rect, TColor color);
// The outline of a pen `penWidth` wide centred on the rectangle's border
// (pen width 1: its outermost pixels), filled inside unless `fill` is clNone.
void GdiRectangle(QPainter& painter, const TKitRect& rect, TColor pen, int penWidth, TColor fill);
// One-pixel lines through the points, the last point itself left out.
void GdiPolyline(QPainter& painter, const std::vector<TKitPoint>& points, TColor color);
// Two bands `width` wide: bottom and right in `bottomRight`, top and left in
// `topLeft`, the corners split on the diagonal.
void GdiBevelBands(QPainter& painter, const TKitRect& rect, int width, TColor topLeft, TColor bottomRight);

// Edge kinds and flags of the system edge routine.
enum : unsigned {
    BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = 0x5, EDGE_SUNKEN = 0xA, EDGE_ETCHED = 0x6, EDGE_BUMP = 0x9,
    BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_TOPLEFT = 0x3, BF_BOTTOMRIGHT = 0xC,
    BF_RECT = 0xF, BF_MIDDLE = 0x800, BF_SOFT = 0x1000, BF_ADJUST = 0x2000, BF_FLAT = 0x4000, BF_MONO = 0x8000
};
// Draws up to two rings (outer, then inner) on the chosen sides; with BF_ADJUST
// the rectangle shrinks by the rings drawn on each side.
void GdiDrawEdge(QPainter& painter, TKitRect& rect, unsigned edge, unsigned flags);

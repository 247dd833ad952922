/*
 * Paints the kit's decorations with QPainter under GDI conventions: frames, bitmaps, gradients and
 * 3-D text; it also turns images into bitmap files. The frame routines hand back the room inside
 * through the rectangle they were given, so calls can be nested. Bitmap drawing runs through
 * DrawBitmapClipped, which picks the target rectangles and prepares transparency before it paints.
 * A gradient is first a list of colours and then a set of bands. Rotated text must be measured
 * before it is drawn, because measuring stores the position in the caption and drawing reads it
 * back.
 */
#include "kit/drawing.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <cmath>

#include "kit/core/kit_errors.h"
#include "kit/core/packed_stream.h"
#include "kit/gdi.h"
#include "kit/style_objects.h"

// Frames and borders

bool DrawBevelFrame(QPainter& painter, TKitRect& rect, TKitBevelStyle style, int width, TColor shadow, TColor light) {
    // False means that nothing was drawn and rect is unchanged, so a caller can tell whether room
    // was used up.
    if (width <= 0 || style == TKitBevelStyle::bvNone || style == TKitBevelStyle::bvShadow) return false;
    TColor topLeft = light, bottomRight = shadow;
    // Light from the top left makes a raised frame; swapping the two colours makes it look sunken.
    if (style == TKitBevelStyle::bvLowered || style == TKitBevelStyle::bvFrameLowered) std::swap(topLeft, bottomRight);
    if (style == TKitBevelStyle::bvNormal) topLeft = bottomRight = clBlack;
    TKitRect& r = rect;
    if (style == TKitBevelStyle::bvFrameLowered || style == TKitBevelStyle::bvFrameRaised) {
        for (int k = 0; k < width; ++k) {
            GdiFrameRect(painter, {r.Left + k + 1, r.Top + k + 1, r.Right, r.Bottom}, bottomRight);
            GdiFrameRect(painter, {r.Left, r.Top, r.Right - k - 1, r.Bottom - k - 1}, topLeft);
        }
        // Two frames set one pixel apart take up one pixel more than width: with width 1, rect
        // shrinks by 2 on each side.
        r = GrowRect(r, -(width + 1));
        return true;
    }
    if (width == 1) {
        // Right and Bottom lie outside the rectangle, so the far lines run at Right - 1 and Bottom
        // - 1: for a 10 by 8 rectangle at the origin, x = 9 and y = 7.
        GdiPolyline(painter, {{r.Left, r.Bottom - 1}, {r.Left, r.Top}, {r.Right - 1, r.Top}}, topLeft);
        GdiPolyline(painter, {{r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left, r.Bottom - 1}}, bottomRight);
    } else {
        GdiBevelBands(painter, r, width, topLeft, bottomRight);
    }
    r = GrowRect(r, -width);
    return true;
}

bool DrawShadowFrame(QPainter& painter, TKitRect& rect, TColor pen, bool transparent, int penWidth, int offset,
                     TColor face, TColor shadow) {
    if (!transparent) GdiFillRect(painter, rect, face);
    // The shadow is painted first and the body over it, so what stays visible is a strip offset
    // pixels wide at the right and bottom.
    GdiFillRect(painter, {rect.Left + offset, rect.Top + offset, rect.Right, rect.Bottom}, shadow);
    int h = penWidth / 2;
    // A pen is centred on its outline, so half its width is taken off each side to keep the stroke
    // inside. With a 100 by 50 rectangle, pen 1 and offset 4, the body is 96 by 46, and rect comes
    // back as 1, 1, 95, 45.
    TKitRect body{rect.Left + h, rect.Top + h, rect.Right - offset - h, rect.Bottom - offset - h};
    GdiRectangle(painter, body, pen, penWidth, face);
    rect = GrowRect(body, -(h + 1));
    return true;
}

int StandardBorderWidth(TKitBorderStyle style) {
    switch (style) {
    case TKitBorderStyle::lsNone: return 0;
    case TKitBorderStyle::lsSingle:
    case TKitBorderStyle::lsSingleRaised:
    case TKitBorderStyle::lsSingleLowered: return 1;
    default: return 2;
    }
}

bool DrawStandardBorder(QPainter& painter, TKitRect& rect, TKitBorderStyle style, unsigned extra) {
    // The lambda passes rect itself, so an edge drawn with BF_ADJUST moves the sides it has drawn
    // inward and the next call paints inside it. Two calls in a row thus make a double border.
    auto edge = [&](unsigned kind, unsigned sides, unsigned more) { GdiDrawEdge(painter, rect, kind, sides | more); };
    constexpr unsigned adjust = BF_ADJUST, soft = BF_SOFT;
    using S = TKitBorderStyle;
    switch (style) {
    case S::lsNone: break;
    case S::lsSingle:
        edge(BDR_SUNKENOUTER, BF_TOPLEFT, adjust | soft | extra);
        edge(BDR_RAISEDOUTER, BF_BOTTOMRIGHT, 0);
        break;
    case S::lsLowered: edge(EDGE_SUNKEN, BF_RECT, adjust | soft | extra); break;
    case S::lsRaised: edge(EDGE_RAISED, BF_RECT, adjust | soft | extra); break;
    case S::lsRaisedspb:
        edge(BDR_RAISEDOUTER, BF_RECT, adjust | soft | extra);
        edge(BDR_RAISEDINNER, BF_BOTTOMRIGHT, adjust);
        break;
    case S::lsLoweredspb:
        edge(BDR_SUNKENOUTER, BF_RECT, adjust | extra);
        edge(BDR_SUNKENINNER, BF_TOPLEFT, adjust | extra);
        break;
    case S::lsRaisedExt:
        edge(BDR_RAISEDOUTER, BF_RECT, adjust | soft | extra);
        edge(BDR_RAISEDINNER, BF_BOTTOMRIGHT, adjust);
        --rect.Top;
        --rect.Left;
        break;
    case S::lsLoweredExt:
        edge(BDR_SUNKENOUTER, BF_RECT, adjust | extra);
        edge(BDR_SUNKENINNER, BF_TOPLEFT, adjust);
        // The inner edge took a pixel from the left and top alone; these steps take the same from
        // the other two sides, which makes the inset 2 all round.
        --rect.Right;
        --rect.Bottom;
        break;
    case S::lsFrameInset: edge(EDGE_ETCHED, BF_RECT, adjust | extra); break;
    case S::lsFrameOffset:
        edge(BDR_RAISEDINNER, BF_RECT, adjust | extra);
        edge(BDR_SUNKENOUTER, BF_RECT, adjust | extra);
        break;
    case S::lsWindowBorder:
        edge(BDR_RAISEDOUTER, BF_BOTTOMRIGHT, adjust | extra);
        --rect.Top;
        --rect.Left;
        edge(BDR_RAISEDINNER, BF_RECT, adjust | extra);
        break;
    case S::lsSingleRaised: edge(BDR_RAISEDINNER, BF_RECT, adjust | extra); break;
    case S::lsSingleLowered: edge(BDR_SUNKENOUTER, BF_RECT, adjust | extra); break;
    case S::lsDoubleRaised:
        edge(BDR_RAISEDINNER, BF_RECT, adjust | extra);
        edge(BDR_RAISEDINNER, BF_RECT, adjust | extra);
        break;
    case S::lsDoubleLowered:
        edge(BDR_SUNKENOUTER, BF_RECT, adjust | extra);
        edge(BDR_SUNKENOUTER, BF_RECT, adjust | extra);
        break;
    }
    return true;
}

// Bitmaps

namespace {

// Alpha is forced to full, so that comparing two colours comes down to their red, green and blue.
QRgb Opaque(TColor color) { return ToQColor(color).rgb() | 0xFF000000; }

// Works on a copy: the non-const scanLine detaches the image from the caller's, even when the
// format already fits. Matching pixels become 0, which is fully transparent.
QImage KeyedOut(const QImage& bitmap, QRgb key) {
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] | 0xFF000000) == key) line[x] = 0;
    }
    return image;
}

// The picture DrawBitmapExt draws: transparent, brush-copied or masked.
QImage PreparedBitmap(const QImage& bitmap, TColor color, uint16_t flags, const QImage* mask) {
    // The flags are tried in this order, so transparency wins over brush copy, and brush copy over
    // the mask.
    if (flags & kDrawTransparent) return KeyedOut(bitmap, Opaque(color));
    if (flags & kDrawBrushCopy) {
        // The bitmap's own transparent colour (its bottom-left pixel) becomes the brush.
        QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
        // The key is read before the loop because the loop may overwrite that very pixel. An empty
        // image does not get this far: DrawBitmapClipped returns when there are no target
        // rectangles.
        QRgb key = image.pixel(0, image.height() - 1) | 0xFF000000, brush = Opaque(color);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) | 0xFF000000) == key) image.setPixel(x, y, brush);
        return image;
    }
    if ((flags & kDrawMasked) && mask) {
        QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
        // Light mask pixels (grey 128 and up) cut the picture out, dark ones keep it. Pixels
        // beyond the edge of a smaller mask stay as they are.
        QImage m = mask->convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height() && y < m.height(); ++y)
            for (int x = 0; x < image.width() && x < m.width(); ++x)
                if (qGray(m.pixel(x, y)) >= 128) image.setPixel(x, y, 0);
        return image;
    }
    return bitmap;
}

TKitRect MovedByOffset(const TKitRect& rect, int32_t offset) {
    if (offset == 0) return rect;
    // The offset packs x in the low and y in the high 16 bits, both signed: 0x0005FFFE means 2 to
    // the left and 5 down. The int16_t casts bring back the sign.
    int dx = int16_t(uint32_t(offset) & 0xFFFF), dy = int16_t(uint32_t(offset) >> 16);
    return {rect.Left + dx, rect.Top + dy, rect.Right + dx, rect.Bottom + dy};
}

} // namespace

// Replaces the whole image with one of the rectangle's size; where the rectangle lies plays no
// part.
void FillBitmap(QImage* bitmap, const TKitRect& rect, TColor color) {
    if (!bitmap || rect.IsEmpty()) return;
    *bitmap = QImage(rect.Width(), rect.Height(), QImage::Format_RGB32);
    bitmap->fill(ToQColor(color));
}

void MakeMaskAndImage(const QImage& source, const TKitRect& rect, QImage* mask, TColor transparent, QImage* image) {
    if (!mask || !image) return;
    *image = source.copy(ToQRect(rect)).convertToFormat(QImage::Format_RGB32);
    *mask = QImage(image->size(), QImage::Format_RGB32);
    QRgb key = Opaque(transparent);
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x) {
            bool clear = (image->pixel(x, y) | 0xFF000000) == key;
            // White marks the transparent pixels, which is the sense PreparedBitmap expects of a
            // mask. The image turns black there, so the pair also suits the usual AND and OR
            // painting.
            mask->setPixel(x, y, clear ? 0xFFFFFFFF : 0xFF000000);
            if (clear) image->setPixel(x, y, 0xFF000000);
        }
}

void MakeBitmapMask(const QImage& bitmap, QImage* mask, QImage* image, TColor color) {
    MakeMaskAndImage(bitmap, KitBounds(0, 0, bitmap.width(), bitmap.height()), mask, color, image);
}

void DrawTransparentOver(QPainter& painter, const TKitRect& rect, const QImage& bitmap, TColor colorA, TColor colorB,
                         QImage& work) {
    if (bitmap.isNull()) return;
    // The caller keeps work between calls. While the size stays the same it is not cleared, so
    // successive bitmaps pile up on it; a new size starts afresh on colorA.
    if (work.size() != bitmap.size()) {
        work = QImage(bitmap.size(), QImage::Format_RGB32);
        work.fill(ToQColor(colorA));
    }
    {
        // The inner block ends this painter before work is read below.
        QPainter onWork(&work);
        onWork.drawImage(0, 0, KeyedOut(bitmap, Opaque(colorB)));
    }
    // colorA now acts as the key, so the places no bitmap has covered let the background through.
    DrawBitmapExt(painter, rect, work, colorA, kDrawTransparent | kDrawStretch);
}

void IconToBitmap(QImage* bitmap, const QImage& icon, TColor color) {
    if (!bitmap || icon.isNull()) return;
    *bitmap = QImage(icon.size(), QImage::Format_RGB32);
    bitmap->fill(ToQColor(color));
    // The icon's own alpha blends it over the fill, so color shows through its transparent parts.
    QPainter painter(bitmap);
    painter.drawImage(0, 0, icon);
}

// Stretching is tried first, then tiling, then centring; with none of them the bitmap keeps its
// size at the top-left corner. A bitmap without area gives no rectangles, and callers draw
// nothing.
std::vector<TKitRect> BitmapTargetRects(const TKitRect& dest, int bw, int bh, uint16_t flags) {
    if (bw <= 0 || bh <= 0) return {};
    int w = dest.Width(), h = dest.Height();
    if (flags & kDrawStretch) {
        // One side follows the destination and the other keeps the bitmap's proportions. For a 40
        // by 20 bitmap in 100 by 60, keeping the height gives 120 by 60, wider than the
        // destination, and keeping the width gives 100 by 50.
        switch (flags & kDrawProportional) {
        case kDrawKeepHeight: return {KitBounds(dest.Left, dest.Top, int(std::nearbyint(double(h) / bh * bw)), h)};
        case kDrawKeepWidth: return {KitBounds(dest.Left, dest.Top, w, int(std::nearbyint(double(w) / bw * bh)))};
        case kDrawProportional: return {FitRectProportional(KitBounds(0, 0, bw, bh), dest)};
        default: return {dest};
        }
    }
    if (flags & kDrawTile) {
        std::vector<TKitRect> tiles;
        // The extra row and column cover a remainder: 100 by 60 with 40 by 20 tiles gives 4 rows
        // of 3. Tiles can reach past the destination, so kDrawClip is needed to hold them in.
        for (int row = 0; row < h / bh + 1; ++row)
            for (int column = 0; column < w / bw + 1; ++column)
                tiles.push_back(KitBounds(dest.Left + column * bw, dest.Top + row * bh, bw, bh));
        return tiles;
    }
    // For a bitmap larger than the destination the halves are negative, and it hangs over on both
    // sides.
    if (flags & kDrawCenter) return {KitBounds(dest.Left + (w - bw) / 2, dest.Top + (h - bh) / 2, bw, bh)};
    return {KitBounds(dest.Left, dest.Top, bw, bh)};
}

void DrawBitmapClipped(QPainter& painter, const TKitRect& dest, const QImage& bitmap, TColor color,
                       int32_t clipOffset, uint16_t flags, const QImage* mask) {
    std::vector<TKitRect> targets = BitmapTargetRects(dest, bitmap.width(), bitmap.height(), flags);
    if (targets.empty()) return;
    QImage picture = PreparedBitmap(bitmap, color, flags, mask);
    painter.save();
    // Stretched pixels keep hard edges and exact colours instead of being blended.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // clipOffset moves the clip and not the picture. Intersecting keeps a clip the caller has
    // already set in force.
    if (flags & kDrawClip) painter.setClipRect(ToQRect(MovedByOffset(dest, clipOffset)), Qt::IntersectClip);
    for (const TKitRect& target : targets) painter.drawImage(ToQRect(target), picture);
    painter.restore();
}

void DrawBitmapExt(QPainter& painter, const TKitRect& dest, const QImage& bitmap, TColor color, uint16_t flags,
                   const QImage* mask) {
    DrawBitmapClipped(painter, dest, bitmap, color, 0, flags, mask);
}

// Gradients

void CreateGradientColors(TColor start, TColor end, int count, std::vector<TColor>* list) {
    if (!list || count <= 0) return;
    list->clear();
    // System colours are resolved to real ones first, since the channels are taken apart below.
    TColor s = ColorToRGB(start), e = ColorToRGB(end);
    for (int i = 0; i < count; ++i) {
        // One colour is a case of its own because the formula would divide by count - 1 = 0.
        if (count == 1) {
            list->push_back(s);
            break;
        }
        // The first entry is exactly the start and the last exactly the end: a channel going from
        // 0 to 200 in 5 steps gives 0, 50, 100, 150, 200. The difference may be negative.
        auto channel = [&](int from, int to) { return from + MulDiv(i, to - from, count - 1); };
        list->push_back(RGBColor(channel(GetRValue(s), GetRValue(e)), channel(GetGValue(s), GetGValue(e)),
                                 channel(GetBValue(s), GetBValue(e))));
    }
}

std::vector<TColor> CreateGradientPalette(const std::vector<TColor>* list) {
    return list ? *list : std::vector<TColor>();
}

namespace {

// A rectangle drawn with no pen covers one pixel less to the right and bottom;
// corner styles may give inverted corners, which are put in order first.
void NoPenRectangle(QPainter& painter, int left, int top, int right, int bottom, TColor color) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    GdiFillRect(painter, {left, top, right - 1, bottom - 1}, color);
}

// Paints at the origin, so the caller translates the painter or supplies an image. The nested
// styles run from the last colour, the largest shape, down to the first, so each smaller shape
// covers the middle or corner of the one before.
void GradientBands(QPainter& painter, int w, int h, TKitGradientStyle style, const std::vector<TColor>& colors) {
    int n = int(colors.size()), cx = w / 2, cy = h / 2;
    using G = TKitGradientStyle;
    switch (style) {
    case G::gstHorizontal:
        // A band ends where the next begins, by the same formula, so rounding leaves no gaps:
        // width 100 with 4 colours splits at 25, 50 and 75.
        for (int k = 0; k < n; ++k) GdiFillRect(painter, {MulDiv(k, w, n), 0, MulDiv(k + 1, w, n), h}, colors[k]);
        break;
    case G::gstVertical:
        for (int k = n - 1; k >= 0; --k) GdiFillRect(painter, {0, MulDiv(k, h, n), w, MulDiv(k + 1, h, n)}, colors[k]);
        break;
    case G::gstSquare:
        for (int k = n - 1; k >= 0; --k) {
            int dx = MulDiv(k + 1, w, n) / 2, dy = MulDiv(k + 1, h, n) / 2;
            // The 2 makes up for the pixel NoPenRectangle takes off and for the halves lost on odd
            // sizes: width 101 has its centre at 50 and dx 50, and the fill still reaches column
            // 100.
            NoPenRectangle(painter, cx - dx, cy - dy, cx + dx + 2, cy + dy + 2, colors[k]);
        }
        break;
    case G::gstElliptic:
        painter.setPen(Qt::NoPen);
        for (int k = n - 1; k >= 0; --k) {
            // To cover the corners of a rectangle, an ellipse needs half axes of about 0.707 times
            // its sides. The factor 5/7, about 0.714, is just above that: width 100 gives 71 for
            // the outermost ellipse.
            int a = int(std::nearbyint(MulDiv(k + 1, w, n) * 5 / 7.0)), b = int(std::nearbyint(MulDiv(k + 1, h, n) * 5 / 7.0));
            painter.setBrush(ToQColor(colors[k]));
            painter.drawEllipse(QRect(cx - a, cy - b, 2 * a - 1, 2 * b - 1));
        }
        break;
    default:
        for (int k = n - 1; k >= 0; --k) {
            // The first colour ends up in the corner the style names. The calls for the top-right
            // and bottom-left corners pass some sides in reverse and rely on NoPenRectangle to put
            // them in order.
            int dx = MulDiv(k + 1, w, n), dy = MulDiv(k + 1, h, n);
            switch (style) {
            case G::gstTopLeft: NoPenRectangle(painter, 0, 0, dx + 1, dy + 1, colors[k]); break;
            case G::gstTopRight: NoPenRectangle(painter, w - dx, dy + 1, w + 1, 0, colors[k]); break;
            case G::gstBottomLeft: NoPenRectangle(painter, dx + 1, h - dy, 0, h + 1, colors[k]); break;
            default: NoPenRectangle(painter, w - dx, h - dy, w + 1, h + 1, colors[k]); break;
            }
        }
    }
}

} // namespace

void GradientFillCore(QPainter& painter, const TKitRect& rect, TKitGradientStyle style, int32_t clipOffset,
                      uint16_t flags, const std::vector<TColor>* colors) {
    if (!colors || colors->empty() || rect.IsEmpty()) return;
    int w = rect.Width(), h = rect.Height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // With this bit set the bands are composed on an image and copied in one step. The image's
    // bounds also cut off whatever reaches outside the rectangle, as the outer ellipses do.
    if (flags & 0x0004) {
        QImage offscreen(w, h, QImage::Format_RGB32);
        {
            QPainter onImage(&offscreen);
            GradientBands(onImage, w, h, style, *colors);
        }
        painter.drawImage(rect.Left, rect.Top, offscreen);
    } else {
        // The clip is set before the translation because its rectangle is in the caller's
        // coordinates.
        if (flags & kDrawClip) painter.setClipRect(ToQRect(MovedByOffset(rect, clipOffset)), Qt::IntersectClip);
        painter.translate(rect.Left, rect.Top);
        GradientBands(painter, w, h, style, *colors);
    }
    painter.restore();
}

void GradientFill(QPainter& painter, const TKitRect& rect, TColor start, int32_t clipOffset, uint16_t flags,
                  TKitGradientStyle style, int count, TColor end) {
    std::vector<TColor> colors;
    // A count of 0 or less leaves the list empty, and GradientFillCore then draws nothing.
    CreateGradientColors(start, end, count, &colors);
    GradientFillCore(painter, rect, style, clipOffset, flags, &colors);
}

// Text

namespace {

// Where two alignment bits are set, centre wins over right and bottom over vertical centre. The
// prefix bit works the other way round: "&" marks a mnemonic unless DT_NOPREFIX is given.
int QtTextFlags(unsigned format) {
    int flags = format & DT_CENTER ? Qt::AlignHCenter : format & DT_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
    flags |= format & DT_BOTTOM ? Qt::AlignBottom : format & DT_VCENTER ? Qt::AlignVCenter : Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
    if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
    if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
    if (format & DT_NOCLIP) flags |= Qt::TextDontClip;
    return flags;
}

// One pass of the text. The move applies to x and y alike and counts from the layer before, not
// from the starting place.
struct Layer {
    int move;
    int colorKind;  // 0 face, 1 light, 2 shadow
};

// Layers come from back to front, the face last. With l = 1 and s = 2, the sunken shadow style
// draws the shadow at 0, the light at 3 and the face at 2; the raised one draws the shadow at 3,
// the light at 0 and the face at 1.
std::vector<Layer> LayersOf(TKitThreeDStyle style, int l, int s) {
    using T = TKitThreeDStyle;
    switch (style) {
    case T::tdSunken: return {{l, 1}, {-l, 0}};
    case T::tdRaised: return {{0, 1}, {l, 0}};
    case T::tdSunkenShadow:
    case T::tdPColorSunken: return {{0, 2}, {l + s, 1}, {-l, 0}};
    case T::tdRaisedShadow:
    case T::tdPColorRaised: return {{l + s, 2}, {-l - s, 1}, {l, 0}};
    case T::tdShadow: return {{s, 2}, {-s, 0}};
    default: return {{0, 0}};
    }
}

// The furthest any layer lies from the start. It must agree with the moves in LayersOf, since both
// measuring and drawing set this much room aside.
int DepthOf(TKitThreeDStyle style, int l, int s) {
    using T = TKitThreeDStyle;
    switch (style) {
    case T::tdSunken:
    case T::tdRaised: return l;
    case T::tdSunkenShadow:
    case T::tdRaisedShadow:
    case T::tdPColorSunken:
    case T::tdPColorRaised: return l + s;
    case T::tdShadow: return s;
    default: return 0;
    }
}

QFont Traced(QFont font, const TKit3DCaption* caption) {
    // A tracing of 0 leaves whatever letter spacing the font already has.
    if (caption && caption->Tracing() != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, caption->Tracing());
    return font;
}

} // namespace

int Text3DDepth(const TKit3DCaption* caption) {
    return caption ? DepthOf(caption->Style(), caption->LightDepth(), caption->ShadowDepth()) : 0;
}

void DrawText3D(QPainter& painter, const QString& text, const TKit3DCaption* caption, const TKitRect* clip,
                uint16_t flags, unsigned format, TKitRect rect) {
    if (text.isEmpty() || rect.IsEmpty()) return;
    int qtFlags = QtTextFlags(format);
    // Without a caption the text is drawn plainly with the painter's own pen and font, and flags
    // and clip are not looked at.
    if (!caption) {
        painter.drawText(ToQRect(rect), qtFlags, text);
        return;
    }
    auto* fx = dynamic_cast<const TKitFxCaption*>(caption);
    bool rotated = fx && fx->Angle() != 0;
    if (fx) {
        // The position was stored by CalcText3DRect; for text that is not rotated it is set to 0,
        // 0 there.
        rect.Left += fx->PosX();
        rect.Top += fx->PosY();
    }
    painter.save();
    if (flags & kText3DClip) painter.setClipRect(ToQRect(clip ? *clip : rect), Qt::IntersectClip);
    painter.setFont(Traced(painter.font(), caption));

    TKitThreeDStyle style = caption->Style();
    QColor face;
    if ((flags & kText3DEnabled) || caption->DisabledStyle() == TKitDisabledStyle::dsNone) {
        bool pcolor = style == TKitThreeDStyle::tdPColorSunken || style == TKitThreeDStyle::tdPColorRaised;
        // The face colour has to be fetched here, before the brush is cleared and the pen changed
        // for the layers.
        face = pcolor ? painter.brush().color() : painter.pen().color();
    } else {
        face = ToQColor(clGrayText);
        // Disabled text in these cases becomes sunken whatever its style was, so the depth below
        // must be taken from the changed style.
        if (caption->DisabledStyle() == TKitDisabledStyle::ds3d ||
            (caption->DisabledStyle() == TKitDisabledStyle::dsAuto && (flags & kText3DAutoSunken)))
            style = TKitThreeDStyle::tdSunken;
    }
    int l = caption->LightDepth(), s = caption->ShadowDepth();
    QColor colors[3] = {face, ToQColor(caption->LightColor()), ToQColor(caption->ShadowColor())};
    // Leaves room for the moves: in a rectangle from 0 to 100, raised text with a light depth of 2
    // is laid out 98 wide, and its face layer then spans 2 to 100.
    rect.Right -= DepthOf(style, l, s);

    painter.setBrush(Qt::NoBrush);
    QFontMetrics metrics(painter.font());
    for (const Layer& layer : LayersOf(style, l, s)) {
        rect = {rect.Left + layer.move, rect.Top + layer.move, rect.Right + layer.move, rect.Bottom + layer.move};
        painter.setPen(colors[layer.colorKind]);
        if (rotated) {
            painter.save();
            painter.translate(rect.Left, rect.Top);
            painter.rotate(-fx->Angle());  // counter-clockwise, as an escapement turns
            // This form of drawText takes a baseline point, so the ascent puts the top left of the
            // text on the pivot. The alignment flags have no effect on rotated text.
            painter.drawText(QPoint(0, metrics.ascent()), text);
            painter.restore();
        } else {
            painter.drawText(ToQRect(rect), qtFlags, text);
        }
    }
    painter.restore();
}

// Takes the top-left corner of rect, and its width when wrapping, and gives back the size the text
// needs. It also writes the drawing position into an effect caption, so it has to run again when
// text, font or angle change.
void CalcText3DRect(const QFont& font, const QString& text, TKit3DCaption* caption, int margin, bool prefix,
                    bool wordBreak, TKitRect& rect) {
    QFontMetrics metrics(Traced(font, caption));
    auto* fx = dynamic_cast<TKitFxCaption*>(caption);
    int depth = Text3DDepth(caption);
    if (fx && fx->Angle() != 0) {
        int width = metrics.horizontalAdvance(text), height = metrics.height();
        rect = KitBounds(rect.Left, rect.Top, width + depth, height + depth);
        RotateRectBounds(rect, fx->Angle());
        double a = fx->Angle() * M_PI / 180.0, hw = width / 2.0, hh = height / 2.0;
        int correction = std::max(0, depth / 2 - 1);
        // Finds where the unrotated top-left corner must lie for the text to sit centred in the
        // turned bounds. Text of 40 by 10 at 90 degrees, with bounds of 10 by 40 and no depth,
        // gives x = 5 - 5 = 0 and y = 20 + 20 = 40: it starts at the bottom left and runs upwards.
        int x = int(std::nearbyint(rect.Width() / 2.0 - hw * std::cos(a) - hh * std::sin(a))) - correction;
        int y = int(std::nearbyint(rect.Height() / 2.0 + hw * std::sin(a) - hh * std::cos(a))) - correction;
        fx->SetPosition(x, y);
    } else {
        // Clears a position left over from an earlier angle, which DrawText3D would otherwise
        // still add.
        if (fx) fx->SetPosition(0, 0);
        // Text with nothing to show is measured as a blank, so it still has the height of a line.
        QString measured = text.isEmpty() || (prefix && text == "&") ? QStringLiteral(" ") : text;
        int flags = Qt::TextExpandTabs | (wordBreak ? Qt::TextWordWrap : 0) | (prefix ? Qt::TextShowMnemonic : 0);
        // Without wrapping, or with no width given, the room is so large that it sets no limit.
        int room = wordBreak && rect.Width() > 0 ? rect.Width() : 1 << 20;
        QRect bounds = metrics.boundingRect(QRect(rect.Left, rect.Top, room, 1 << 20), flags, measured);
        rect = KitBounds(rect.Left, rect.Top, bounds.width() + depth, bounds.height() + depth);
    }
    // At least one pixel is added per side, even with margin 0, all of it at the right and bottom,
    // so the top-left corner stays put.
    rect.Right += (margin + 1) * 2;
    rect.Bottom += (margin + 1) * 2;
}

void MeasureText3D(const QString& text, TKit3DCaption* caption, TKitRect& rect, int margin, bool prefix,
                   bool wordBreak, const QFont& font) {
    CalcText3DRect(font, text, caption, margin, prefix, wordBreak, rect);
}

void AlignText3D(TKitAlignment alignment, const QString& text, TKit3DCaption* caption, TKitRect& result, bool prefix,
                 bool wordBreak, const QFont& font, const TKitRect& bounds) {
    // The bounds serve as the wrapping width. Once measured, the size is placed inside the full
    // bounds by AlignRect.
    TKitRect measured = bounds;
    --measured.Right;
    CalcText3DRect(font, text, caption, 0, prefix, wordBreak, measured);
    result = AlignRect(alignment, measured, bounds);
}

bool IsTrueTypeFont(const QFont& font) {
    // QFontInfo describes the font that was actually matched, which may differ from the one asked
    // for. Other scalable outline fonts count here as well as TrueType.
    QFontInfo info(font);
    return QFontDatabase::isSmoothlyScalable(info.family(), info.styleName());
}

// Bitmap file images

TKitPixmap PixmapFromImage(const QImage& image) {
    // One format for all sources, with alpha not multiplied into the colours, so that pixels can
    // be copied as plain 32-bit values.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    TKitPixmap pixmap(argb.width(), argb.height());
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) pixmap.At(x, y) = argb.pixel(x, y);
    return pixmap;
}

QImage ImageFromPixmap(const TKitPixmap& pixmap) {
    QImage image(pixmap.Width, pixmap.Height, QImage::Format_ARGB32);
    for (int y = 0; y < pixmap.Height; ++y)
        for (int x = 0; x < pixmap.Width; ++x) image.setPixel(x, y, pixmap.At(x, y));
    return image;
}

std::vector<uint8_t> BitmapToDIBFile(const QImage& bitmap, int colourMode) {
    if (bitmap.isNull()) throw Exception(kBitmapInvalidText);
    // The choice has to be made here, because the pixmap below holds 32-bit pixels and no longer
    // shows the source's depth. A 1-bit image gets 2 colours, an 8-bit one 256.
    if (colourMode == 0 && bitmap.depth() <= 8) colourMode = bitmap.depth() == 1 ? 2 : bitmap.depth() == 4 ? 16 : 256;
    return BitmapToDIBFile(PixmapFromImage(bitmap), colourMode);
}

void WriteBitmapDIB(TKitByteStream& stream, const QImage& bitmap, int colourMode, bool withSize) {
    // The file is built in full first, so a null bitmap throws before anything reaches the stream.
    std::vector<uint8_t> file = BitmapToDIBFile(bitmap, colourMode);
    if (withSize) WriteInt32(stream, int32_t(file.size()));
    stream.WriteBuffer(file.data(), file.size());
}

void SaveBitmapDIB(TKitMemoryStream& stream, const QImage& bitmap, int colourMode) {
    // A one-bit image is stored with 2 colours whatever mode was asked for.
    if (bitmap.format() == QImage::Format_Mono || bitmap.format() == QImage::Format_MonoLSB) colourMode = 2;
    WriteBitmapDIB(stream, bitmap, colourMode, false);
    // Rewound so that the caller can read the file from its start.
    stream.Seek(0);
}

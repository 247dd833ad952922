#pragma once
// The kit's drawing routines: bevel and border frames, bitmaps (centred,
// stretched, tiled, transparent), gradient fills, text with 3D effects and
// rotation, and bitmap file images. They keep no state. A rectangle passed by
// reference shrinks to the area left inside what was drawn.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdint>
#include <vector>

#include "kit/core/byte_stream.h"
#include "kit/core/dib.h"
#include "kit/core/geometry.h"
#include "kit/core/style_types.h"
#include "kit/kit_color.h"

class TKit3DCaption;

// Frames and borders.
bool DrawBevelFrame(QPainter& painter, TKitRect& rect, TKitBevelStyle style, int width, TColor shadow, TColor light);
bool DrawShadowFrame(QPainter& painter, TKitRect& rect, TColor pen, bool transparent, int penWidth, int offset,
                     TColor face, TColor shadow);
int StandardBorderWidth(TKitBorderStyle style);
bool DrawStandardBorder(QPainter& painter, TKitRect& rect, TKitBorderStyle style, unsigned extraFlags = 0);

// Bitmap drawing flags.
enum : uint16_t {
    kDrawClip = 0x0001, kDrawCenter = 0x0008, kDrawStretch = 0x0010, kDrawTile = 0x0020, kDrawTransparent = 0x0040,
    kDrawBrushCopy = 0x0080, kDrawMasked = 0x0100, kDrawKeepHeight = 0x0200, kDrawKeepWidth = 0x0400,
    kDrawProportional = 0x0600, kDrawPalette = 0x1000
};

void FillBitmap(QImage* bitmap, const TKitRect& rect, TColor color);
// Copies `rect` of `source` into `image`; `mask` becomes white where the
// transparent colour was and black elsewhere; the transparent part of `image` turns black.
void MakeMaskAndImage(const QImage& source, const TKitRect& rect, QImage* mask, TColor transparent, QImage* image);
void MakeBitmapMask(const QImage& bitmap, QImage* mask, QImage* image, TColor color);
void DrawTransparentOver(QPainter& painter, const TKitRect& rect, const QImage& bitmap, TColor colorA, TColor colorB,
                         QImage& work);
void IconToBitmap(QImage* bitmap, const QImage& icon, TColor color);
// Where the bitmap lands in `dest` by the flags: one rectangle, or one per tile.
// An empty bitmap lands nowhere.
std::vector<TKitRect> BitmapTargetRects(const TKitRect& dest, int bitmapWidth, int bitmapHeight, uint16_t flags);
void DrawBitmapExt(QPainter& painter, const TKitRect& dest, const QImage& bitmap, TColor color, uint16_t flags,
                   const QImage* mask = nullptr);
// The clip offset moves the clip rectangle by its low (x) and high (y) signed halves.
void DrawBitmapClipped(QPainter& painter, const TKitRect& dest, const QImage& bitmap, TColor color,
                       int32_t clipOffset, uint16_t flags, const QImage* mask = nullptr);

// Gradients. A count of 1 gives the start colour.
void CreateGradientColors(TColor start, TColor end, int count, std::vector<TColor>* list);
// True colour has no palettes: the entries the palette would hold.
std::vector<TColor> CreateGradientPalette(const std::vector<TColor>* list);
void GradientFillCore(QPainter& painter, const TKitRect& rect, TKitGradientStyle style, int32_t clipOffset,
                      uint16_t flags, const std::vector<TColor>* colors);
void GradientFill(QPainter& painter, const TKitRect& rect, TColor start, int32_t clipOffset, uint16_t flags,
                  TKitGradientStyle style, int count, TColor end);

// Text-format flags.
enum : unsigned {
    DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800
};
// DrawText3D flags.
enum : uint16_t { kText3DEnabled = 0x02, kText3DAutoSunken = 0x04, kText3DClip = 0x08 };

// The face colour is the painter's pen colour (its brush colour for the
// tdPColor styles).
void DrawText3D(QPainter& painter, const QString& text, const TKit3DCaption* caption, const TKitRect* clip,
                uint16_t flags, unsigned format, TKitRect rect);
// The depth a 3D style adds to the text's width and height.
int Text3DDepth(const TKit3DCaption* caption);
void CalcText3DRect(const QFont& font, const QString& text, TKit3DCaption* caption, int margin, bool prefix,
                    bool wordBreak, TKitRect& rect);
void MeasureText3D(const QString& text, TKit3DCaption* caption, TKitRect& rect, int margin, bool prefix,
                   bool wordBreak, const QFont& font);
void AlignText3D(TKitAlignment alignment, const QString& text, TKit3DCaption* caption, TKitRect& result, bool prefix,
                 bool wordBreak, const QFont& font, const TKitRect& bounds);
bool IsTrueTypeFont(const QFont& font);

// Bitmap file images of QImages.
TKitPixmap PixmapFromImage(const QImage& image);
QImage ImageFromPixmap(const TKitPixmap& pixmap);
std::vector<uint8_t> BitmapToDIBFile(const QImage& bitmap, int colourMode);
void WriteBitmapDIB(TKitByteStream& stream, const QImage& bitmap, int colourMode, bool withSize);
// A one-bit image is written in colour mode 2; the stream is rewound.
void SaveBitmapDIB(TKitMemoryStream& stream, const QImage& bitmap, int colourMode);

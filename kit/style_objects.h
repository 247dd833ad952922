/*
 * Defines small settings objects in which plain getters and setters surround a few derived values.
 * SetAndChange carries the simple setters, and the classes that cache something, the bevel its
 * thickness and the gradient its colours, override Change to rebuild it. Constructors fill those
 * caches directly, so an object can be read before its first change. The caption and fill classes
 * come in pairs, where the derived class copies the inherited fields through a protected helper
 * and adds its own in a single Assign.
 */
#pragma once
// The kit's style objects, published by its controls as sub-properties: bevel,
// gradient, 3D caption, rotated caption, shape fill, fill object and shadow.
// Every setter stores a changed value and calls Change, so the owner repaints
// through OnChange. Assign copies every property and notifies once.

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <vector>

#include "kit/core/geometry.h"
#include "kit/core/kit_object.h"
#include "kit/core/style_types.h"
#include "kit/kit_color.h"

// A border in one of three modes: custom bevels with a flat border between them, a standard
// border, or a system-style edge. The settings of all modes are kept side by side, so switching
// the mode and back loses nothing.
class TKitBevel : public TKitObject {
public:
    // Fills the cache without a notification. With the defaults below the result is 0, so a new
    // bevel draws nothing.
    TKitBevel() { RecomputeExtend(); }

    TKitBevelMode Mode() const { return mode_; }
    void SetMode(TKitBevelMode mode) { SetAndChange(mode_, mode); }
    TKitBevelStyle StyleOuter() const { return styleOuter_; }
    TKitBevelStyle StyleInner() const { return styleInner_; }
    // bvShadow couples the two styles: set on one, both are; left on one, the other drops to bvNone.
    void SetStyleOuter(TKitBevelStyle style) { SetStyle(styleOuter_, styleInner_, style); }
    void SetStyleInner(TKitBevelStyle style) { SetStyle(styleInner_, styleOuter_, style); }
    int WidthOuter() const { return widthOuter_; }
    // Widths come in as bytes and are read back as int, so a negative width cannot be stored.
    void SetWidthOuter(uint8_t width) { SetAndChange(widthOuter_, width); }
    int WidthInner() const { return widthInner_; }
    void SetWidthInner(uint8_t width) { SetAndChange(widthInner_, width); }
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(uint8_t width) { SetAndChange(borderWidth_, width); }
    int BorderInnerWidth() const { return borderInnerWidth_; }
    void SetBorderInnerWidth(uint8_t width) { SetAndChange(borderInnerWidth_, width); }
    TColor BorderColor() const { return borderColor_; }
    void SetBorderColor(TColor color) { SetAndChange(borderColor_, color); }
    TColor LightColor() const { return lightColor_; }
    void SetLightColor(TColor color) { SetAndChange(lightColor_, color); }
    TColor ShadowColor() const { return shadowColor_; }
    void SetShadowColor(TColor color) { SetAndChange(shadowColor_, color); }
    TKitBorderStyle StandardStyle() const { return standardStyle_; }
    // Notifies only in bmStandard.
    void SetStandardStyle(TKitBorderStyle style);
    TKitEdgeStyle EdgeStyle() const { return edgeStyle_; }
    // Notifies in any mode, unlike SetStandardStyle.
    void SetEdgeStyle(TKitEdgeStyle style) { SetAndChange(edgeStyle_, style); }
    TKitFrameSides BorderSides() const { return borderSides_; }
    void SetBorderSides(TKitFrameSides sides) { SetAndChange(borderSides_, sides); }

    // Pixels taken from each side (cached, recomputed on every change).
    int BevelExtend() const { return extend_; }
    // Draws the bevel and returns the rectangle left inside it.
    TKitRect PaintBevel(QPainter& painter, TKitRect rect, bool transparent) const;
    void Assign(const TKitBevel& source);
    void Change() override;

private:
    // Serves both style setters: field is the member being set and other its partner, which
    // changes only when bvShadow comes or goes.
    void SetStyle(TKitBevelStyle& field, TKitBevelStyle& other, TKitBevelStyle style);
    // Has to run after any change to the mode, a style, a width or the side set, as PaintBevel and
    // BevelExtend trust extend_ as it stands.
    void RecomputeExtend();

    TKitBevelMode mode_ = TKitBevelMode::bmCustom;
    TKitBevelStyle styleOuter_ = TKitBevelStyle::bvNone, styleInner_ = TKitBevelStyle::bvNone;
    // The bevel widths start at 1 but take no room while their style is bvNone; the two border
    // widths count regardless of the styles in bmCustom.
    uint8_t widthOuter_ = 1, widthInner_ = 1, borderWidth_ = 0, borderInnerWidth_ = 0;
    TColor borderColor_ = clBtnFace, lightColor_ = clBtnHighlight, shadowColor_ = clBtnShadow;
    TKitBorderStyle standardStyle_ = TKitBorderStyle::lsSingleLowered;
    TKitEdgeStyle edgeStyle_ = TKitEdgeStyle::etEtched;
    // Read only in bmEdge, where an empty set means no edge and no room for one.
    TKitFrameSides borderSides_ = kAllFrameSides;
    // Derived from the fields above; written by RecomputeExtend alone.
    int extend_ = 0;
};

// A run of colours between two end points together with the direction it is painted in. The
// colours are worked out when a setting changes and not while painting, so a fill can use the list
// as it is.
class TKitGradient : public TKitObject {
public:
    // Builds the list for the default colours, so that Colors() matches the settings from the
    // start.
    TKitGradient() { CreateColors(); }

    TColor Color() const { return color_; }
    // Rebuilds the colour list at once.
    void SetColor(TColor color);
    TColor EndColor() const { return endColor_; }
    void SetEndColor(TColor color) { SetAndChange(endColor_, color); }
    TKitGradientStyle Style() const { return style_; }
    void SetStyle(TKitGradientStyle style) { SetAndChange(style_, style); }
    int ColorCount() const { return colorCount_; }
    // 1 to 256.
    void SetColorCount(int count);
    bool PaletteRealize() const { return paletteRealize_; }
    void SetPaletteRealize(bool on) { SetAndChange(paletteRealize_, on); }

    // A reference to the live list: its contents are replaced at the next change, so copy it to
    // keep it.
    const std::vector<TColor>& Colors() const { return colors_; }
    void Assign(const TKitGradient& source);
    void Change() override;

private:
    void CreateColors();

    TColor color_ = clBlue, endColor_ = clBlack;
    TKitGradientStyle style_ = TKitGradientStyle::gstVertical;
    // Number of colours asked for when the list is built, not a width in pixels.
    int colorCount_ = 16;
    bool paletteRealize_ = false;
    // Derived from color_, endColor_ and colorCount_; CreateColors clears and refills it.
    std::vector<TColor> colors_;
};

// Settings for text with a light and a shadow side. It holds no derived values and so needs no
// Change override.
class TKit3DCaption : public TKitObject {
public:
    TKitThreeDStyle Style() const { return style_; }
    void SetStyle(TKitThreeDStyle style) { SetAndChange(style_, style); }
    int LightDepth() const { return lightDepth_; }
    void SetLightDepth(uint8_t depth) { SetAndChange(lightDepth_, depth); }
    int ShadowDepth() const { return shadowDepth_; }
    void SetShadowDepth(uint8_t depth) { SetAndChange(shadowDepth_, depth); }
    TColor LightColor() const { return lightColor_; }
    void SetLightColor(TColor color) { SetAndChange(lightColor_, color); }
    TColor ShadowColor() const { return shadowColor_; }
    void SetShadowColor(TColor color) { SetAndChange(shadowColor_, color); }
    TKitDisabledStyle DisabledStyle() const { return disabledStyle_; }
    void SetDisabledStyle(TKitDisabledStyle style) { SetAndChange(disabledStyle_, style); }
    // Extra pixels between characters.
    int Tracing() const { return tracing_; }
    void SetTracing(int pixels) { SetAndChange(tracing_, pixels); }
    void Assign(const TKit3DCaption& source);

protected:
    // Copies the fields without opening an update of its own, so that the Assign of a derived
    // class can include them in its single one.
    void CopyCaption(const TKit3DCaption& source);

private:
    TKitThreeDStyle style_ = TKitThreeDStyle::tdNone;
    uint8_t lightDepth_ = 1, shadowDepth_ = 1;
    TColor lightColor_ = clBtnHighlight, shadowColor_ = clBtnShadow;
    TKitDisabledStyle disabledStyle_ = TKitDisabledStyle::dsAuto;
    int tracing_ = 0;
};

// Adds a rotation and a position to the 3D caption. Its Assign hides the inherited one, which
// would copy only the base fields.
class TKitFxCaption : public TKit3DCaption {
public:
    int Angle() const { return angle_; }
    // Degrees 0..360; 360 is kept as 0.
    void SetAngle(int degrees);
    int PosX() const { return posX_; }
    void SetPosX(int16_t x) { SetAndChange(posX_, x); }
    int PosY() const { return posY_; }
    void SetPosY(int16_t y) { SetAndChange(posY_, y); }
    // Both at once, without a notification.
    void SetPosition(int x, int y);
    void Assign(const TKitFxCaption& source);

private:
    // Kept in 0 to 359 by SetAngle.
    int angle_ = 0;
    int16_t posX_ = 0, posY_ = 0;
};

// Describes what an area is filled with. The images, gradient and tile mode are all kept whatever
// the style is, and the style selects which of them count.
class TKitShapeFill : public TKitObject {
public:
    // Gradient() hands out a reference that can be changed without passing through this class, so
    // the fill watches the gradient to learn of such edits.
    TKitShapeFill() { Watch(gradient_); }

    TKitFillStyle Style() const { return style_; }
    void SetStyle(TKitFillStyle style) { SetAndChange(style_, style); }
    const QImage& Bitmap() const { return bitmap_; }
    void SetBitmap(const QImage& bitmap);
    // The bitmap an sfBitmapList fill takes from a bitmap list.
    const QImage& ListBitmap() const { return listBitmap_; }
    void SetListBitmap(const QImage& bitmap);
    TKitGradient& Gradient() { return gradient_; }
    const TKitGradient& Gradient() const { return gradient_; }
    TKitTileMode TileMode() const { return tileMode_; }
    void SetTileMode(TKitTileMode mode) { SetAndChange(tileMode_, mode); }
    // sfNone; or sfBitmap / sfBitmapList with an empty bitmap.
    bool IsEmpty() const;
    void Assign(const TKitShapeFill& source);

protected:
    // Every property, without a notification.
    void CopyFill(const TKitShapeFill& source);
    // Protected so that a derived class can choose another default in its constructor without a
    // notification.
    TKitFillStyle style_ = TKitFillStyle::sfBrush;

private:
    // bitmap_ serves both sfBitmap and sfBrushBitmap; listBitmap_ is held apart, so changing the
    // style does not lose either image.
    QImage bitmap_, listBitmap_;
    TKitGradient gradient_;
    TKitTileMode tileMode_ = TKitTileMode::tmTile;
};

// A shape fill that can paint itself, with a brush, a placement for untiled bitmaps and drawing
// options added.
class TKitFillObject : public TKitShapeFill {
public:
    // Starts empty, whereas the base class starts with a brush; written directly, as nobody can be
    // listening yet.
    TKitFillObject() { style_ = TKitFillStyle::sfNone; }

    const QBrush& Brush() const { return brush_; }
    void SetBrush(const QBrush& brush);
    TKitAlignment Alignment() const { return alignment_; }
    // These three notify only for a bitmap style that is not tiled, stretched or centred.
    void SetAlignment(TKitAlignment alignment);
    int OffsetX() const { return offsetX_; }
    void SetOffsetX(int x);
    int OffsetY() const { return offsetY_; }
    void SetOffsetY(int y);
    TKitFillOptions Options() const { return options_; }
    void SetOptions(TKitFillOptions options) { SetAndChange(options_, options); }

    // Fills the rectangle by the style; false when nothing (or only the
    // background) was drawn.
    bool FillRect(QPainter& painter, const TKitRect& rect, TColor color) const;
    void Assign(const TKitFillObject& source);

private:
    // True in the one case where FillRect reads the alignment and the offsets.
    bool PlacementShows() const;
    // The template is defined in the source file, which works because its only callers are the
    // three setters there.
    template <class T>
    void SetPlacement(T& field, T value);

    // A solid white brush, so sfBrush paints white and needs no background until another brush is
    // set.
    QBrush brush_{Qt::white};
    TKitAlignment alignment_ = TKitAlignment::agTopLeft;
    // Added after the alignment, so they shift the bitmap from its aligned place and may be
    // negative.
    int offsetX_ = 0, offsetY_ = 0;
    TKitFillOptions options_ = foFillInner | foQuickDraw | foGrUseBitmap;
};

// Plain shadow settings without derived values; the depth is stored as given, with no range check.
class TKitShadow : public TKitObject {
public:
    TColor Color() const { return color_; }
    void SetColor(TColor color) { SetAndChange(color_, color); }
    int Depth() const { return depth_; }
    void SetDepth(int depth) { SetAndChange(depth_, depth); }
    TKitShadowStyle Style() const { return style_; }
    void SetStyle(TKitShadowStyle style) { SetAndChange(style_, style); }
    void Assign(const TKitShadow& source);

private:
    TColor color_ = clBtnShadow;
    int depth_ = 6;
    TKitShadowStyle style_ = TKitShadowStyle::hssSolid;
};

/*
 * Keeps the visual settings of controls and paints two of them, the bevel and the fill. Setters
 * report a visible alteration through Change, where the bevel first refreshes its cached thickness
 * and the gradient its colour list. PaintBevel then works from the outside in, shrinking the
 * rectangle as it goes, while FillRect picks one drawing path by fill style. The Assign methods
 * write fields directly between BeginUpdate and EndUpdate, so derived values have to be rebuilt
 * rather than copied.
 */
#include "kit/style_objects.h"

#include "kit/drawing.h"
#include "kit/gdi.h"

namespace {

bool IsFrame(TKitBevelStyle style) {
    return style == TKitBevelStyle::bvFrameLowered || style == TKitBevelStyle::bvFrameRaised;
}

// `width` one-pixel outlines in `color`, or just the room when transparent.
void BorderRing(QPainter& painter, TKitRect& rect, int width, TColor color, bool transparent) {
    // The caller's rect moves in by one pixel per turn, so width 2 leaves {2,2,8,8} of {0,0,10,10}
    // and the next layer is drawn inside that.
    for (int i = 0; i < width; ++i) {
        if (!transparent) GdiFrameRect(painter, rect, color);
        rect = GrowRect(rect, -1);
    }
}

unsigned EdgeKind(TKitEdgeStyle style) {
    // Indexed by the enum's ordinal, so the entries must stay in the order of TKitEdgeStyle; a
    // style added there needs its flag at the same place here.
    constexpr unsigned kinds[] = {BDR_RAISEDINNER, BDR_RAISEDOUTER, BDR_SUNKENINNER, BDR_SUNKENOUTER,
                                  EDGE_BUMP,       EDGE_ETCHED,     EDGE_RAISED,     EDGE_SUNKEN};
    return kinds[int(style)];
}

unsigned EdgeSides(TKitFrameSides sides) {
    unsigned flags = 0;
    if (sides & fsBottom) flags |= BF_BOTTOM;
    if (sides & fsLeft) flags |= BF_LEFT;
    if (sides & fsRight) flags |= BF_RIGHT;
    if (sides & fsTop) flags |= BF_TOP;
    return flags;
}

} // namespace

// Bevel

void TKitBevel::SetStyle(TKitBevelStyle& field, TKitBevelStyle& other, TKitBevelStyle style) {
    if (field == style) return;
    // The old value has to be looked at before field is overwritten. Since field differs from
    // style here, at most one of these two tests holds. Both members are written directly, so one
    // Change covers the pair.
    if (field == TKitBevelStyle::bvShadow) other = TKitBevelStyle::bvNone;
    if (style == TKitBevelStyle::bvShadow) other = TKitBevelStyle::bvShadow;
    field = style;
    Change();
}

void TKitBevel::SetStandardStyle(TKitBorderStyle style) {
    if (standardStyle_ == style) return;
    standardStyle_ = style;
    // The other modes neither draw this style nor count it in extend_, so it is just stored; a
    // later SetMode picks it up.
    if (mode_ == TKitBevelMode::bmStandard) Change();
}

// Must mirror PaintBevel: room taken there has to be counted here, and a sum of 0 makes PaintBevel
// skip drawing.
void TKitBevel::RecomputeExtend() {
    using B = TKitBevelStyle;
    switch (mode_) {
    case TKitBevelMode::bmStandard: extend_ = StandardBorderWidth(standardStyle_) + borderInnerWidth_; break;
    case TKitBevelMode::bmEdge: extend_ = (borderSides_ ? 2 : 0) + borderInnerWidth_; break;
    case TKitBevelMode::bmCustom:
        // SetStyle keeps bvShadow on both styles or on neither, so testing the inner one agrees
        // with PaintBevel testing the outer. Outer width 4, inner width 1 and no inner border give
        // 4 / 2 + 1 + 0 + 1 = 4.
        if (styleInner_ == B::bvShadow) {
            extend_ = widthOuter_ / 2 + widthInner_ + borderInnerWidth_ + 1;
            break;
        }
        extend_ = borderWidth_ + borderInnerWidth_;
        if (styleOuter_ != B::bvNone || styleInner_ != B::bvNone) {
            // A frame style costs one pixel beyond its width: border 2, an outer frame of width 1
            // and no inner style give 2 + 1 + 1 = 4.
            if (styleOuter_ != B::bvNone) extend_ += widthOuter_ + (IsFrame(styleOuter_) ? 1 : 0);
            if (styleInner_ != B::bvNone) extend_ += widthInner_ + (IsFrame(styleInner_) ? 1 : 0);
        }
        break;
    }
}

void TKitBevel::Change() {
    // Refreshed before the change is passed on, so a listener asking for BevelExtend gets the new
    // thickness.
    RecomputeExtend();
    TKitObject::Change();
}

TKitRect TKitBevel::PaintBevel(QPainter& painter, TKitRect rect, bool transparent) const {
    if (extend_ == 0) return rect;
    switch (mode_) {
    case TKitBevelMode::bmCustom:
        if (styleOuter_ == TKitBevelStyle::bvShadow) {
            DrawShadowFrame(painter, rect, lightColor_, transparent, widthInner_, widthOuter_, borderColor_,
                            shadowColor_);
        } else {
            DrawBevelFrame(painter, rect, styleOuter_, widthOuter_, shadowColor_, lightColor_);
            BorderRing(painter, rect, borderWidth_, borderColor_, transparent);
            DrawBevelFrame(painter, rect, styleInner_, widthInner_, shadowColor_, lightColor_);
        }
        break;
    case TKitBevelMode::bmStandard: DrawStandardBorder(painter, rect, standardStyle_); break;
    case TKitBevelMode::bmEdge:
        if (borderSides_) {
            // The edge is drawn from a copy and the room is cut separately: two pixels, whichever
            // sides are drawn, in step with the 2 in RecomputeExtend.
            TKitRect edge = rect;
            GdiDrawEdge(painter, edge, EdgeKind(edgeStyle_), EdgeSides(borderSides_));
            rect = GrowRect(rect, -2);
        }
        break;
    }
    // Runs in every mode, inside whatever the mode has drawn.
    BorderRing(painter, rect, borderInnerWidth_, borderColor_, transparent);
    return rect;
}

void TKitBevel::Assign(const TKitBevel& s) {
    BeginUpdate();
    // extend_ is not copied, since it follows from these fields.
    mode_ = s.mode_;
    styleOuter_ = s.styleOuter_;
    styleInner_ = s.styleInner_;
    widthOuter_ = s.widthOuter_;
    widthInner_ = s.widthInner_;
    borderWidth_ = s.borderWidth_;
    borderInnerWidth_ = s.borderInnerWidth_;
    borderColor_ = s.borderColor_;
    lightColor_ = s.lightColor_;
    shadowColor_ = s.shadowColor_;
    standardStyle_ = s.standardStyle_;
    edgeStyle_ = s.edgeStyle_;
    borderSides_ = s.borderSides_;
    EndUpdate(true);
}

// Gradient

void TKitGradient::SetColor(TColor color) {
    if (color_ == color) return;
    color_ = color;
    CreateColors();
    Change();
}

// Clamped before the comparison: 0 is kept as 1 and 300 as 256.
void TKitGradient::SetColorCount(int count) { SetAndChange(colorCount_, std::clamp(count, 1, 256)); }

void TKitGradient::CreateColors() {
    colors_.clear();
    CreateGradientColors(color_, endColor_, colorCount_, &colors_);
}

void TKitGradient::Change() {
    // The list comes first, because a repaint set off by the notification reads Colors().
    CreateColors();
    TKitObject::Change();
}

void TKitGradient::Assign(const TKitGradient& s) {
    BeginUpdate();
    color_ = s.color_;
    endColor_ = s.endColor_;
    style_ = s.style_;
    colorCount_ = s.colorCount_;
    paletteRealize_ = s.paletteRealize_;
    EndUpdate(true);
}

// Captions

void TKit3DCaption::Assign(const TKit3DCaption& s) {
    BeginUpdate();
    CopyCaption(s);
    EndUpdate(true);
}

void TKit3DCaption::CopyCaption(const TKit3DCaption& s) {
    style_ = s.style_;
    lightDepth_ = s.lightDepth_;
    shadowDepth_ = s.shadowDepth_;
    lightColor_ = s.lightColor_;
    shadowColor_ = s.shadowColor_;
    disabledStyle_ = s.disabledStyle_;
    tracing_ = s.tracing_;
}

void TKitFxCaption::SetAngle(int degrees) {
    // The remainder keeps the sign of the dividend, so -90 stays -90 here and becomes 270 below,
    // while 725 gives 5. The stored angle is thus 0 to 359.
    int angle = degrees % 360;
    SetAndChange(angle_, angle < 0 ? angle + 360 : angle);
}

void TKitFxCaption::SetPosition(int x, int y) {
    BeginUpdate();
    SetPosX(int16_t(x));
    SetPosY(int16_t(y));
    EndUpdate(false);
}

void TKitFxCaption::Assign(const TKitFxCaption& s) {
    BeginUpdate();
    CopyCaption(s);
    angle_ = s.angle_;
    posX_ = s.posX_;
    posY_ = s.posY_;
    EndUpdate(true);
}

// Fills

void TKitShapeFill::SetBitmap(const QImage& bitmap) {
    // There is no comparison with the old image, so setting the same picture again also counts as
    // a change.
    bitmap_ = bitmap;
    Change();
}

void TKitShapeFill::SetListBitmap(const QImage& bitmap) {
    listBitmap_ = bitmap;
    Change();
}

bool TKitShapeFill::IsEmpty() const {
    switch (style_) {
    case TKitFillStyle::sfNone: return true;
    case TKitFillStyle::sfBitmap: return bitmap_.isNull();
    case TKitFillStyle::sfBitmapList: return listBitmap_.isNull();
    // This covers sfBrushBitmap without a bitmap too, as FillRect falls back to the plain colour
    // there.
    default: return false;
    }
}

void TKitShapeFill::Assign(const TKitShapeFill& s) {
    BeginUpdate();
    CopyFill(s);
    EndUpdate(true);
}

void TKitShapeFill::CopyFill(const TKitShapeFill& s) {
    // Copied through the gradient's own Assign, so that its colour list is handled by the gradient
    // and not here.
    gradient_.Assign(s.gradient_);
    style_ = s.style_;
    bitmap_ = s.bitmap_;
    listBitmap_ = s.listBitmap_;
    tileMode_ = s.tileMode_;
}

void TKitFillObject::SetBrush(const QBrush& brush) {
    brush_ = brush;
    Change();
}

bool TKitFillObject::PlacementShows() const {
    return (style_ == TKitFillStyle::sfBitmap || style_ == TKitFillStyle::sfBitmapList) &&
           TileMode() == TKitTileMode::tmNone;
}

template <class T>
void TKitFillObject::SetPlacement(T& field, T value) {
    if (field == value) return;
    // Stored even when it does not show, so a later switch to tmNone draws with the current value.
    field = value;
    if (PlacementShows()) Change();
}

void TKitFillObject::SetAlignment(TKitAlignment alignment) { SetPlacement(alignment_, alignment); }
void TKitFillObject::SetOffsetX(int x) { SetPlacement(offsetX_, x); }
void TKitFillObject::SetOffsetY(int y) { SetPlacement(offsetY_, y); }

bool TKitFillObject::FillRect(QPainter& painter, const TKitRect& rect, TColor color) const {
    switch (style_) {
    case TKitFillStyle::sfNone: return false;
    case TKitFillStyle::sfBrushBitmap:
        painter.fillRect(ToQRect(rect), Bitmap().isNull() ? QBrush(ToQColor(color)) : QBrush(Bitmap()));
        return true;
    case TKitFillStyle::sfBrush:
        // A pattern leaves gaps that would show old pixels; a solid brush covers the rectangle and
        // needs no fill below it.
        if (brush_.style() != Qt::SolidPattern) GdiFillRect(painter, rect, color);  // the background
        painter.fillRect(ToQRect(rect), brush_);
        return true;
    case TKitFillStyle::sfGradient: {
        uint16_t flags = (options_ & foGrUseBitmap ? 0x0004 : 0) | (Gradient().PaletteRealize() ? kDrawPalette : 0);
        GradientFillCore(painter, rect, Gradient().Style(), 0, flags, &Gradient().Colors());
        return true;
    }
    default: break;
    }
    // Styles not handled above get here, and only sfBitmap takes its own bitmap; the rest use the
    // list bitmap.
    const QImage& bitmap = style_ == TKitFillStyle::sfBitmap ? Bitmap() : ListBitmap();
    bool background = options_ & foFillInner;
    if (bitmap.isNull()) {
        if (background) GdiFillRect(painter, rect, color);
        return false;
    }
    switch (TileMode()) {
    case TKitTileMode::tmNone: {
        if (background) GdiFillRect(painter, rect, color);
        TKitRect placed = AlignRect(alignment_, KitBounds(0, 0, bitmap.width(), bitmap.height()), rect);
        // The box moves as a whole and keeps its size: {10,10,26,26} with offsets 3 and -2 becomes
        // {13,8,29,24}.
        placed = {placed.Left + offsetX_, placed.Top + offsetY_, placed.Right + offsetX_, placed.Bottom + offsetY_};
        DrawBitmapExt(painter, placed, bitmap, color, kDrawPalette);
        break;
    }
    case TKitTileMode::tmCenter:
        if (background) GdiFillRect(painter, rect, color);
        DrawBitmapExt(painter, rect, bitmap, color, kDrawCenter | kDrawPalette);
        break;
    // Stretching and tiling cover the whole rectangle, so neither looks at foFillInner.
    case TKitTileMode::tmStretch: DrawBitmapExt(painter, rect, bitmap, color, kDrawStretch | kDrawPalette); break;
    case TKitTileMode::tmTile: DrawBitmapExt(painter, rect, bitmap, color, kDrawTile | kDrawClip | kDrawPalette); break;
    }
    return true;
}

void TKitFillObject::Assign(const TKitFillObject& s) {
    BeginUpdate();
    CopyFill(s);
    brush_ = s.brush_;
    alignment_ = s.alignment_;
    offsetX_ = s.offsetX_;
    offsetY_ = s.offsetY_;
    options_ = s.options_;
    EndUpdate(true);
}

void TKitShadow::Assign(const TKitShadow& s) {
    BeginUpdate();
    color_ = s.color_;
    depth_ = s.depth_;
    style_ = s.style_;
    EndUpdate(true);
}

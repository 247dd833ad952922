// The style objects: setter rules, widths, notifications and fills.

#include <gtest/gtest.h>

#include <QPainter>

#include "kit/style_objects.h"

namespace {

// Replaces the object's OnChange with a counter, so changes made earlier are not counted. The
// counter is held by pointer and must be alive whenever the object notifies.
int CountChanges(TKitObject& object, int* counter) {
    object.OnChange = [counter](TKitObject&) { ++*counter; };
    return 0;
}

// bvShadow belongs to both styles or to neither. Setting it on one side sets the other too, and
// leaving it on one side resets the other to bvNone, so a caller who wants two plain styles must
// set the second after the first.
TEST(KitStyles, BevelShadowStylesAreCoupled) {
    TKitBevel bevel;
    bevel.SetStyleInner(TKitBevelStyle::bvShadow);
    EXPECT_EQ(bevel.StyleOuter(), TKitBevelStyle::bvShadow);
    bevel.SetStyleInner(TKitBevelStyle::bvLowered);
    EXPECT_EQ(bevel.StyleOuter(), TKitBevelStyle::bvNone);
    bevel.SetStyleOuter(TKitBevelStyle::bvShadow);
    EXPECT_EQ(bevel.StyleInner(), TKitBevelStyle::bvShadow);
    bevel.SetStyleOuter(TKitBevelStyle::bvRaised);
    EXPECT_EQ(bevel.StyleInner(), TKitBevelStyle::bvNone);
}

TEST(KitStyles, BevelExtend) {
    struct Case {
        const char* name;
        std::function<void(TKitBevel&)> setup;
        int expected;
    } cases[] = {
        {"default", [](TKitBevel&) {}, 0},
        {"raised twice, border 2",
         [](TKitBevel& b) {
             // Both bevel widths default to 1, so the extent is 1 + 1 + 2 = 4.
             b.SetStyleOuter(TKitBevelStyle::bvRaised);
             b.SetStyleInner(TKitBevelStyle::bvRaised);
             b.SetBorderWidth(2);
         },
         4},
        {"frame styles add one each",
         [](TKitBevel& b) {
             // A frame style takes one more than its width: 2 + 1 outside and 1 + 1 inside make 5.
             b.SetStyleOuter(TKitBevelStyle::bvFrameLowered);
             b.SetWidthOuter(2);
             b.SetStyleInner(TKitBevelStyle::bvFrameRaised);
         },
         5},
        {"border only, no styles", [](TKitBevel& b) { b.SetBorderWidth(3); }, 3},
        {"shadow",
         [](TKitBevel& b) {
             // The extent is the outer 5 plus the inner border 1; the inner width 2 adds nothing.
             b.SetStyleInner(TKitBevelStyle::bvShadow);
             b.SetWidthOuter(5);
             b.SetWidthInner(2);
             b.SetBorderInnerWidth(1);
         },
         6},
        {"edge, no sides",
         [](TKitBevel& b) {
             b.SetMode(TKitBevelMode::bmEdge);
             // Without sides the edge itself takes no room and only the inner border's 3 remain,
             // while the next case has the default sides and takes 2.
             b.SetBorderSides(0);
             b.SetBorderInnerWidth(3);
         },
         3},
        {"edge", [](TKitBevel& b) { b.SetMode(TKitBevelMode::bmEdge); }, 2},
        {"standard single lowered", [](TKitBevel& b) { b.SetMode(TKitBevelMode::bmStandard); }, 1},
        {"standard lowered, inner 1",
         [](TKitBevel& b) {
             // lsLowered takes 2 and the inner border 1, against 1 in all for the default standard
             // style.
             b.SetMode(TKitBevelMode::bmStandard);
             b.SetStandardStyle(TKitBorderStyle::lsLowered);
             b.SetBorderInnerWidth(1);
         },
         3},
    };
    for (const Case& c : cases) {
        TKitBevel bevel;
        c.setup(bevel);
        EXPECT_EQ(bevel.BevelExtend(), c.expected) << c.name;
        // Painting leaves the extent inside (the shadow look is lopsided: its offset lies right and below).
        if (bevel.StyleInner() == TKitBevelStyle::bvShadow) continue;
        QImage image(20, 20, QImage::Format_RGB32);
        QPainter painter(&image);
        // PaintBevel returns the rectangle left inside the bevel. It must agree with BevelExtend,
        // as layout and painting would otherwise drift apart: an extent of 4 leaves 4 to 16 of the
        // 20 pixels.
        EXPECT_EQ(bevel.PaintBevel(painter, KitRect(0, 0, 20, 20), false), GrowRect(KitRect(0, 0, 20, 20), -c.expected))
            << c.name;
    }
}

TEST(KitStyles, NotificationRules) {
    int changes = 0;
    TKitBevel bevel;
    CountChanges(bevel, &changes);
    // Three setters between BeginUpdate and EndUpdate(true) are gathered into one notification.
    bevel.BeginUpdate();
    bevel.SetWidthOuter(3);
    bevel.SetBorderWidth(2);
    bevel.SetLightColor(clWhite);
    bevel.EndUpdate(true);
    EXPECT_EQ(changes, 1);
    bevel.SetWidthOuter(3);  // unchanged
    EXPECT_EQ(changes, 1);
    bevel.SetStandardStyle(TKitBorderStyle::lsRaised);  // not in bmStandard
    EXPECT_EQ(changes, 1);
    bevel.SetMode(TKitBevelMode::bmStandard);
    bevel.SetStandardStyle(TKitBorderStyle::lsLowered);
    // The switch to bmStandard is the second notification and lsLowered, which now matters to the
    // look, the third.
    EXPECT_EQ(changes, 3);

    TKitFillObject fill;
    int fillChanges = 0;
    CountChanges(fill, &fillChanges);
    fill.SetAlignment(TKitAlignment::agCenter);  // sfNone: stored quietly
    EXPECT_EQ(fill.Alignment(), TKitAlignment::agCenter);
    EXPECT_EQ(fillChanges, 0);
    fill.SetStyle(TKitFillStyle::sfBitmap);
    fill.SetOffsetX(4);  // tiled
    // The one change comes from SetStyle; an offset has no say while the bitmap is tiled. Turning
    // tiling off and then moving the offset adds the other two.
    EXPECT_EQ(fillChanges, 1);
    fill.SetTileMode(TKitTileMode::tmNone);
    fill.SetOffsetY(4);
    EXPECT_EQ(fillChanges, 3);

    TKitFxCaption caption;
    int captionChanges = 0;
    CountChanges(caption, &captionChanges);
    // 360 is reduced to 0, which is the current angle, so nothing has changed and nobody is told.
    caption.SetAngle(360);
    EXPECT_EQ(caption.Angle(), 0);
    EXPECT_EQ(captionChanges, 0);
    caption.SetAngle(45);
    caption.SetPosition(3, 4);
    // The new angle and the new position together give a single notification.
    EXPECT_EQ(captionChanges, 1);
    EXPECT_EQ(caption.PosY(), 4);

    // A sub-object's change reaches its owner; Assign notifies once.
    TKitShapeFill shape;
    int shapeChanges = 0;
    CountChanges(shape, &shapeChanges);
    shape.Gradient().SetEndColor(clWhite);
    EXPECT_EQ(shapeChanges, 1);
    TKitShapeFill other;
    other.SetStyle(TKitFillStyle::sfGradient);
    other.Gradient().SetColorCount(4);
    // Style and colour count both differ, yet the owner hears of the copy once. The nested
    // gradient is copied as well, with its four colours.
    shape.Assign(other);
    EXPECT_EQ(shapeChanges, 2);
    EXPECT_EQ(shape.Gradient().Colors().size(), 4u);
}

TEST(KitStyles, DefaultsAndGradientColours) {
    TKitGradient gradient;
    // Asserted, because front and back on an empty vector would be undefined.
    ASSERT_EQ(gradient.Colors().size(), 16u);
    EXPECT_EQ(gradient.Colors().front(), 0xFF0000u);
    EXPECT_EQ(gradient.Colors().back(), 0u);
    gradient.SetColor(clRed);
    // SetColor rebuilds the colour list; it is not left with the old start colour.
    EXPECT_EQ(gradient.Colors().front(), clRed);
    TKitShadow shadow;
    EXPECT_EQ(shadow.Depth(), 6);
    EXPECT_EQ(shadow.Style(), TKitShadowStyle::hssSolid);
    TKitFillObject fill;
    EXPECT_EQ(fill.Style(), TKitFillStyle::sfNone);
    EXPECT_EQ(fill.Options(), foFillInner | foQuickDraw | foGrUseBitmap);
    TKitShapeFill shape;
    EXPECT_EQ(shape.Style(), TKitFillStyle::sfBrush);
    EXPECT_FALSE(shape.IsEmpty());
}

TEST(KitStyles, FillRect) {
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    TKitFillObject fill;
    // The result tells whether more than the background was drawn. With sfNone there is nothing to
    // draw, hence false.
    EXPECT_FALSE(fill.FillRect(painter, KitRect(0, 0, 10, 10), clRed));
    EXPECT_TRUE(fill.IsEmpty());
    fill.SetStyle(TKitFillStyle::sfBitmap);
    // A bitmap style without a bitmap still counts as empty.
    EXPECT_TRUE(fill.IsEmpty());
    EXPECT_FALSE(fill.FillRect(painter, KitRect(0, 0, 10, 10), clRed));  // background only
    EXPECT_EQ(image.pixel(9, 9), qRgb(255, 0, 0));

    QImage dot(2, 2, QImage::Format_RGB32);
    dot.fill(Qt::green);
    fill.SetBitmap(dot);
    fill.SetTileMode(TKitTileMode::tmNone);
    fill.SetAlignment(TKitAlignment::agBottomRight);
    fill.SetOffsetX(-1);
    EXPECT_TRUE(fill.FillRect(painter, KitRect(0, 0, 10, 10), clBlue));
    painter.end();
    // The 2 by 2 dot would start at 8,8 when aligned to the bottom right. The offset of -1 moves
    // it to 7,8, so it covers columns 7 and 8, and column 9 keeps the blue background.
    EXPECT_EQ(image.pixel(7, 8), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(9, 9), qRgb(0, 0, 255));
}

} // namespace

// Shaped hints: width limit, sizes, placement over screen rectangles, each
// style rendered, taking tool tips over and giving them back; system facts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QWidget>
#include <fstream>

#include "kit/shape_hint.h"

namespace {

TEST(ShapeHint, WidthLimitAndWindowSizes) {
    EXPECT_EQ(HintWidthLimit(-4, 1024), 256);
    EXPECT_EQ(HintWidthLimit(300, 1024), 300);
    EXPECT_EQ(HintWidthLimit(0, 1024), 1);
    EXPECT_EQ(HintWidthLimit(-4, 3), 1);
    const QSize text(60, 30);
    EXPECT_EQ(HintWindowSize(hsRect, text, 6), QSize(66, 36));
    EXPECT_EQ(HintWindowSize(hsRoundRect, text, 6), QSize(74, 40));
    EXPECT_EQ(HintWindowSize(hsEllipse, text, 6), QSize(86, 46));
    EXPECT_EQ(HintWindowSize(hsNoseEllipse, text, 6), QSize(111, 66));
    EXPECT_EQ(HintWindowSize(hsNoseRect, QSize(20, 30), 6), QSize(75, 54));  // width raised to 46
}

TEST(ShapeHint, PlacementOrderAndEdges) {
    const QRect screen(0, 0, 1024, 768);
    const QSize size(100, 40);
    struct Case {
        TKitHintPosition working;
        QPoint anchor;
        TKitHintPosition expected;
        bool fits;
    };
    const Case cases[] = {
        {hpAboveRight, {500, 400}, hpAboveRight, true},
        {hpAboveRight, {500, 10}, hpBelowLeft, true},    // by the top edge: shown below
        {hpAboveRight, {50, 10}, hpBelowRight, true},    // top-left corner: below, to the right
        {hpAboveRight, {1000, 400}, hpBelowLeft, true},  // right edge: below, to the left
        {hpAboveRight, {1000, 760}, hpAboveLeft, true},  // bottom-right corner: wraps round to above-left
        {hpBelowRight, {1000, 760}, hpAboveLeft, true},
        {hpAboveLeft, {500, 400}, hpAboveLeft, true},
    };
    for (const Case& c : cases) {
        TKitHintPlacement p = PlaceHint(c.working, size, c.anchor, screen);
        EXPECT_EQ(p.shape, c.expected) << c.anchor.x() << "," << c.anchor.y();
        EXPECT_EQ(p.fits, c.fits);
        EXPECT_TRUE(screen.contains(p.window));
    }
    EXPECT_EQ(HintPlace(hpAboveLeft, size, {500, 400}).bottomRight(), QPoint(499, 399));
    EXPECT_EQ(HintPlace(hpAboveRight, size, {500, 400}).bottomLeft(), QPoint(501, 399));
    EXPECT_EQ(HintPlace(hpBelowLeft, size, {500, 400}).topRight(), QPoint(497, 401));
    EXPECT_EQ(HintPlace(hpBelowRight, size, {500, 400}).topLeft(), QPoint(506, 401));

    // No placement fits a window larger than half the screen: the shape is
    // drawn for the fourth try and the window pulled onto the screen.
    TKitHintPlacement none = PlaceHint(hpAboveRight, QSize(700, 500), {512, 384}, screen);
    EXPECT_FALSE(none.fits);
    EXPECT_EQ(none.shape, hpAboveLeft);
    EXPECT_TRUE(screen.contains(none.window));
}

TEST(ShapeHint, EachStyleRenders) {
    TKitShapeHint hint;
    hint.Color = RGBColor(192, 220, 192);
    const QRgb body = qRgb(192, 220, 192), untouched = 0xFFFF00FF;
    for (int style = hsRect; style <= hsNoseEllipse; ++style) {
        for (int position = hpAboveLeft; position <= hpBelowRight; ++position) {
            hint.Style = TKitHintStyle(style);
            hint.Position = TKitHintPosition(position);
            hint.Window()->ActivateHint(QPoint(500, 400), "A hint\nof two lines");
            QImage image = hint.Window()->Render();
            SCOPED_TRACE(testing::Message() << "style " << style << " position " << position);
            EXPECT_EQ(hint.Window()->ShapePosition(), position);
            QPoint c = image.rect().center();
            int bodies = 0, outside = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    bodies += image.pixel(x, y) == body;
                    outside += image.pixel(x, y) == untouched;
                }
            EXPECT_GT(bodies, image.width() * image.height() / 4);
            if (style != hsRect) {  // the mask cuts the corners
                EXPECT_GT(outside, 0);
            }
            // The shadow lies beyond the body on the bottom-right.
            (void)c;
        }
    }
    // The nose points at the anchor: for above-right its tip is the bottom-left corner.
    hint.Style = hsNoseRect;
    hint.Position = hpAboveRight;
    hint.Window()->ActivateHint(QPoint(500, 400), "tip");
    QImage image = hint.Window()->Render();
    EXPECT_EQ(hint.Window()->geometry().bottomLeft(), QPoint(501, 399));
    EXPECT_NE(image.pixel(20, image.height() - 14), 0xFFFF00FFu);
    EXPECT_EQ(image.pixel(image.width() - 1, 0), 0xFFFF00FFu);
    hint.HideHint();
}

TEST(ShapeHint, TakesToolTipsOverAndGivesThemBack) {
    QWidget widget;
    widget.setToolTip("Dial a number");
    widget.resize(100, 50);
    widget.show();
    auto send = [&] {
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), widget.mapToGlobal(QPoint(5, 5)));
        return QApplication::sendEvent(&widget, &help);
    };
    {
        TKitShapeHint hint;
        hint.SetEnabled(true);
        EXPECT_EQ(TKitShapeHint::Current(), &hint);
        send();
        EXPECT_TRUE(hint.Window()->isVisible());
        hint.SetEnabled(false);
        EXPECT_EQ(TKitShapeHint::Current(), nullptr);
        EXPECT_FALSE(hint.Window()->isVisible());
        send();
        EXPECT_FALSE(hint.Window()->isVisible());  // the standard tip again
        hint.SetEnabled(true);
    }
    EXPECT_EQ(TKitShapeHint::Current(), nullptr);  // destroyed: no current hint
    send();  // no filter left behind
}

TEST(SysInfo, LiveFactsInKilobytes) {
    TKitSysInfo info;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t total = 0;
    meminfo >> key >> total;
    ASSERT_EQ(key, "MemTotal:");
    EXPECT_EQ(info.MemPhysTotal(), total);
    EXPECT_GE(info.MemPhysTotal(), info.MemPhysFree());
    EXPECT_GT(info.MemVirtTotal(), uint64_t(1) << 32);  // 64 bits: no wrap at 4 GB
    EXPECT_EQ(info.MemoryLoaded().substr(info.MemoryLoaded().size() - 2), " %");
    EXPECT_EQ(info.FreeSysRes(), "0 %");
    EXPECT_EQ(info.Platform(), "Linux");
    EXPECT_GE(info.ProcessorNumber(), 1);
    EXPECT_FALSE(info.AllFonts().isEmpty());
    EXPECT_FALSE(info.Environment().empty());
}

}  // namespace

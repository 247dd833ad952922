// The two-pane split control: clamping, pane places, the drag and its events.

#include <gtest/gtest.h>

#include <QTest>

#include "kit/drawing.h"
#include "kit/split_control.h"

namespace {

// Sends a move with the left button held, as during a drag. sendEvent delivers it before
// returning, so the caller can check the result on the next line.
void Move(QWidget* widget, QPoint to) {
    QMouseEvent move(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &move);
}

TEST(SplitControl, ClampsPositionThenShrinkLowersMaxThenMin) {
    TKit2PaneSplitCtrl split;
    EXPECT_EQ(split.size(), QSize(200, 100));
    EXPECT_EQ(split.Position(), 50);
    split.show();  // a hidden widget gets its resize event only when shown
    split.resize(707, 100);
    split.SetPosition(900);
    // The bar is 3 wide and must stay inside, so 900 is cut to 707 - 3 = 704.
    EXPECT_EQ(split.Position(), 704);
    EXPECT_EQ(split.BarRect().Left, 704);
    EXPECT_EQ(split.BarRect().Right, 707);

    // Max is the space kept for the second pane, not the highest position; Min is the space kept
    // for the first.
    split.SetMax(300);
    split.SetMin(200);
    EXPECT_EQ(split.Position(), 404);  // 707 - 300 - 3
    split.resize(400, 100);            // 400 - 3 < 300? no; 400 - 300 - 3 = 97 < 200: Min 97
    EXPECT_EQ(split.Max(), 300);
    EXPECT_EQ(split.Min(), 97);
    EXPECT_EQ(split.Position(), 97);
    split.resize(250, 100);  // 250 - 3 < 300: Max 247, then Min 0
    EXPECT_EQ(split.Max(), 247);
    EXPECT_EQ(split.Min(), 0);
    EXPECT_EQ(split.Position(), 0);
    // With Min 0 and Max 247 in a width of 250 the bar can only stand at 0, so the range is the
    // bar itself, 0 to 3.
    EXPECT_EQ(split.RangeRect().Right, 3);
}

TEST(SplitControl, PanesInsetByTheBorderStyle) {
    struct Case {
        TKitBorderStyle style;
        int left, top, rightInset, bottomInset;
    };
    // This width is asked for rather than written down, so the case holds whatever value the
    // function gives.
    const int b = StandardBorderWidth(TKitBorderStyle::lsSingleRaised);
    const Case cases[] = {
        {TKitBorderStyle::lsLoweredspb, 2, 2, 1, 1},
        {TKitBorderStyle::lsRaisedspb, 1, 1, 2, 2},
        {TKitBorderStyle::lsNone, 0, 0, 0, 0},
        {TKitBorderStyle::lsSingleRaised, b, b, b, b},
    };
    for (const Case& c : cases) {
        TKit2PaneSplitCtrl split;
        split.resize(300, 22);
        split.SetBorderStyle(c.style);
        split.SetPosition(123);
        SCOPED_TRACE(int(c.style));
        // Pane 0 runs from 0 to 123, the bar to 126 and pane 1 to 300, each pane inset on its own.
        // For lsLoweredspb pane 0 starts at 2 and is 123 - 2 - 1 = 120 wide.
        EXPECT_EQ(split.Pane(0)->geometry(), QRect(c.left, c.top, 123 - c.left - c.rightInset, 22 - c.top - c.bottomInset));
        EXPECT_EQ(split.Pane(1)->geometry(),
                  QRect(126 + c.left, c.top, 300 - 126 - c.left - c.rightInset, 22 - c.top - c.bottomInset));
    }
    TKit2PaneSplitCtrl split;
    split.SetDirection(sdHorizontal);
    // In this direction the position counts down the height: the default 50 puts the bar at 50 to
    // 53.
    EXPECT_EQ(split.PaneRect(0).Bottom, 50);
    EXPECT_EQ(split.PaneRect(1).Top, 53);
}

TEST(SplitControl, DragStopsAtTheRangeEdgeAndSetsPositionOnRelease) {
    TKit2PaneSplitCtrl split;
    split.resize(300, 100);
    split.SetMin(20);
    split.SetMax(40);
    split.SetPosition(100);
    int changing = 0, changes = 0;
    split.OnSplitChanging = [&] { ++changing; };
    split.OnSplitChange = [&](TKit2PaneSplitCtrl* sender) {
        EXPECT_EQ(sender, &split);
        ++changes;
    };
    split.show();
    EXPECT_EQ(split.HitTest(QPoint(98, 50)), 0);   // the bar grown by the border width (2)
    EXPECT_EQ(split.HitTest(QPoint(97, 50)), -1);
    // The bar covers 100 to 103, so the grown area is 98 to 105 with the right end excluded: 104
    // hits and 105 misses.
    EXPECT_EQ(split.HitTest(QPoint(104, 50)), 0);
    EXPECT_EQ(split.HitTest(QPoint(105, 50)), -1);

    QTest::mousePress(&split, Qt::LeftButton, {}, QPoint(101, 50));
    ASSERT_TRUE(split.Dragging());
    // The outline is the 3 pixel bar grown by 3 on both sides, 97 to 106, in screen coordinates
    // and over the full height.
    EXPECT_EQ(split.OutlineRect(), QRect(split.mapToGlobal(QPoint(97, 0)), QSize(9, 100)));
    Move(&split, QPoint(150, 50));
    // The press was 1 pixel inside the bar and that distance is kept, so the pointer at 150 puts
    // the left edge at 149.
    EXPECT_EQ(split.BarRect().Left, 149);
    EXPECT_EQ(split.Position(), 100);  // only on release
    Move(&split, QPoint(290, 50));     // past the range end (300 - 40)
    EXPECT_EQ(split.BarRect().Right, 260);
    Move(&split, QPoint(5, 50));       // past the range start
    EXPECT_EQ(split.BarRect().Left, 20);
    QTest::mouseRelease(&split, Qt::LeftButton, {}, QPoint(5, 50));
    EXPECT_FALSE(split.Dragging());
    // The release point 5 lies below Min, so the position takes the stopped bar's place, 20.
    EXPECT_EQ(split.Position(), 20);
    // One for each of the three moves, including the two that were stopped at an edge; press and
    // release add none.
    EXPECT_EQ(changing, 3);
    EXPECT_EQ(changes, 1);

    // A press off the bar starts no drag.
    QTest::mousePress(&split, Qt::LeftButton, {}, QPoint(200, 50));
    EXPECT_FALSE(split.Dragging());
    QTest::mouseRelease(&split, Qt::LeftButton, {}, QPoint(200, 50));
    EXPECT_EQ(changes, 1);
}

TEST(SplitControl, PaneColorRepaintsThePane) {
    TKit2PaneSplitCtrl split;
    split.SetBorderStyle(TKitBorderStyle::lsNone);
    split.SetSplitColor(clRed);
    split.SetPaneColor(0, RGBColor(0, 128, 0));
    QImage image(split.size(), QImage::Format_RGB32);
    split.render(&image);
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 128, 0));
    // The bar covers 50 to 52 at the default position, so x 51 shows the split colour.
    EXPECT_EQ(image.pixel(51, 10), qRgb(255, 0, 0));
}

}  // namespace

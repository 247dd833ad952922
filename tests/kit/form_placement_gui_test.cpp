// Form placement and the explode overlay on the offscreen platform.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "kit/form_placement.h"

namespace {

// Places real widgets on the primary screen and reads back where they land, then runs the explode
// overlay with a callback that records the pauses instead of waiting. The recorded rectangles are
// compared with those ExplodeSteps computes for the same frame.
TEST(KitFormPlacement, CenteredOverAControlStaysOnScreen) {
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(screen.right() - 120, screen.top() + 100, 100, 60);
    QWidget form;
    form.resize(300, 200);
    EXPECT_EQ(ShowFormCentered(&owner, &form, false), 0);
    // Centring alone would put the form's left edge 220 pixels before the screen's right edge, so
    // 300 pixels of width would run off; the position is pulled back until the form just fits.
    EXPECT_EQ(form.x(), screen.x() + screen.width() - 300);
    EXPECT_EQ(form.y(), screen.top() + 100 + (60 - 200) / 2);
    EXPECT_EQ(ShowFormCentered(nullptr, &form, false), 0);
    CenterFormOnScreen(&form);
    EXPECT_EQ(form.x(), screen.x() + (screen.width() - 300) / 2);
    form.hide();
}

TEST(KitFormPlacement, ExplodeOverlayShowsEveryStepWithAPause) {
    QWidget form;
    form.setGeometry(200, 150, 240, 160);
    std::vector<int> pauses;
    TKitExplodeOverlay overlay([&](int ms) { pauses.push_back(ms); });
    QRect f = form.frameGeometry();
    TKitRect frame = KitBounds(f.x(), f.y(), f.width(), f.height());
    ExplodeFrom(&form, 10, 20, 0, 2, &overlay);
    ASSERT_EQ(overlay.Shown().size(), 40u);
    EXPECT_EQ(overlay.Shown(), ExplodeSteps(frame, 10, 20, 40));
    EXPECT_EQ(pauses, std::vector<int>(40, 1));
    EXPECT_FALSE(overlay.isVisible());

    TKitExplodeOverlay two([&](int) {});
    // The extended run is 40 travelling steps followed by 40 growing ones, hence 80.
    ExplodeFromExt(&form, 10, 20, true, 3, 10, 20, 40, &two);
    EXPECT_EQ(two.Shown().size(), 80u);
    EXPECT_EQ(two.Shown().back(), frame);
}

} // namespace

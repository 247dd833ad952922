// Rectangle arithmetic, form placement, the explode steps and folder names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/core/geometry.h"
#include "kit/core/kit_paths.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks the rectangle and placement arithmetic on plain numbers, without widgets, and then the
// folder name helpers. The results are whole pixels, so many cases are chosen where a division
// leaves a remainder and the rounding direction shows. Halves round away from zero in MulDiv,
// while centring and the explode steps cut the fraction off. The last test points two environment
// variables at a temporary directory and must clear them again.
TEST(Geometry, MulDivRoundsHalvesAwayFromZero) {
    // 5 * -1 / 2 is -2.5 and gives -3, while 100 / 16 is 6.25 and gives 6. A zero denominator
    // returns -1. 2000000000 * 3 does not fit in 32 bits, so the product must be held in a wider
    // type.
    struct Case {
        int number, numerator, denominator, expected;
    } cases[] = {
        {7, 1, 2, 4}, {-7, 1, 2, -4}, {5, -1, 2, -3}, {6, 1, 4, 2}, {-6, 1, -4, 2}, {1, 100, 16, 6},
        {2, 100, 16, 13}, {3, 100, 16, 19}, {1, 1, 0, -1}, {2000000000, 3, 4, 1500000000}, {-10, 1, 3, -3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << "*" << c.numerator << "/" << c.denominator;
}

TEST(Geometry, RectangleRoutines) {
    TKitRect r = KitRect(10, 20, 30, 60);
    AdjustRect(r, 1, 2, -3, -4);
    EXPECT_EQ(r, KitRect(11, 22, 27, 56));
    EXPECT_EQ(GrowRect(KitRect(5, 5, 10, 10), 2), KitRect(3, 3, 12, 12));
    // The rectangle is 16 by 34 after AdjustRect, so growing it by 3 and 4 gives 19 by 38.
    GrowRectSize(r, 3, 4);
    int w = 0, h = 0;
    RectSize(r, w, h);
    EXPECT_EQ(w, 19);
    EXPECT_EQ(h, 38);
    // The smaller of the two scales wins: 100/40 is 2.5 and 100/20 is 5, so 40 by 20 becomes 100
    // by 50, placed at the target's top left.
    EXPECT_EQ(FitRectProportional(KitRect(0, 0, 40, 20), KitRect(5, 5, 105, 105)), KitRect(5, 5, 105, 55));
    EXPECT_EQ(FitRectProportional(KitRect(0, 0, 30, 90), KitRect(0, 0, 100, 100)), KitRect(0, 0, 33, 100));
    // An empty source has no proportions to keep; the result is empty and nothing is divided by
    // zero.
    EXPECT_TRUE(FitRectProportional(KitRect(0, 0, 0, 0), KitRect(0, 0, 100, 100)).IsEmpty());
    int ints[] = {3, -7, 12, 0};
    double reals[] = {2.5, -0.5, 1};
    EXPECT_EQ(MaxOfInts(ints), 12);
    EXPECT_EQ(MinOfInts(ints), -7);
    EXPECT_EQ(MinOfReals(reals), -0.5);
    // 5.5 becomes 5 and -5.5 becomes -5: the half is cut towards zero on both sides.
    EXPECT_EQ(Midpoint(3, 8), 5);
    EXPECT_EQ(Midpoint(-3, -8), -5);
}

TEST(Geometry, RotateRectBounds) {
    TKitRect r = KitRect(10, 10, 50, 30);
    RotateRectBounds(r, 0);
    EXPECT_EQ(r, KitRect(10, 10, 50, 30));
    // A real rotation moves the bounds to the origin, whereas angle 0 leaves the position alone.
    // The 40 by 20 sides swap to 20 by 40.
    RotateRectBounds(r, 90);
    EXPECT_EQ(r, KitRect(0, 0, 20, 40));
    TKitRect square = KitRect(0, 0, 10, 10);
    // The diagonal of a 10 by 10 square is 14.14, cut to 14.
    RotateRectBounds(square, 45);
    EXPECT_EQ(square, KitRect(0, 0, 14, 14));
}

TEST(Geometry, AlignRectPlacesTheItemByRowAndColumn) {
    // The spare room is 21 by 11, so centring adds 10 and 5: left 110, top 205. The far edges give
    // 131 - 10 = 121 and 215 - 4 = 211.
    TKitRect item = KitRect(0, 0, 10, 4), bounds = KitRect(100, 200, 131, 215);
    struct Case {
        TKitAlignment alignment;
        int left, top;
    } cases[] = {
        {TKitAlignment::agTopLeft, 100, 200},    {TKitAlignment::agTopCenter, 110, 200},
        {TKitAlignment::agTopRight, 121, 200},   {TKitAlignment::agCenterLeft, 100, 205},
        {TKitAlignment::agCenter, 110, 205},     {TKitAlignment::agCenterRight, 121, 205},
        {TKitAlignment::agBottomLeft, 100, 211}, {TKitAlignment::agBottomCenter, 110, 211},
        {TKitAlignment::agBottomRight, 121, 211},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlignRect(c.alignment, item, bounds), KitBounds(c.left, c.top, 10, 4)) << int(c.alignment);
}

TEST(Geometry, CenteredFormStaysOnTheScreen) {
    // Centred over a control in the middle; by the right and bottom edges; past the top-left.
    EXPECT_EQ(CenteredFormPosition(KitRect(400, 300, 600, 400), 100, 50, 1024, 768), (TKitPoint{450, 325}));
    // Centring gives (835, 630), which is limited to 1024 - 300 = 724 and 768 - 200 = 568.
    EXPECT_EQ(CenteredFormPosition(KitRect(950, 700, 1020, 760), 300, 200, 1024, 768), (TKitPoint{724, 568}));
    EXPECT_EQ(CenteredFormPosition(KitRect(0, 0, 20, 20), 300, 200, 1024, 768), (TKitPoint{0, 0}));
    EXPECT_EQ(ScreenCenteredPosition(300, 201, 1024, 768), (TKitPoint{362, 283}));
}

TEST(Geometry, ExplodeGrowsOutOfThePoint) {
    TKitRect form = KitRect(100, 50, 300, 250);
    // A count of 3 is not used as given and yields 40 steps, while the 4 in the last check does
    // make each step a quarter of the way.
    std::vector<TKitRect> steps = ExplodeSteps(form, 20, 10, 3);
    ASSERT_EQ(steps.size(), 40u);
    // One fortieth of the way: 20 + 80/40 = 22, 10 + 40/40 = 11, and 200/40 = 5 for both sides.
    EXPECT_EQ(steps[0], KitBounds(22, 11, 5, 5));
    EXPECT_EQ(steps[19], KitBounds(60, 30, 100, 100));
    EXPECT_EQ(steps.back(), form);
    // Moving left and up, the coordinates are truncated as a whole.
    EXPECT_EQ(ExplodeSteps(KitRect(10, 10, 50, 50), 100, 100, 4)[0], KitBounds(77, 77, 10, 10));
}

TEST(Geometry, ExtendedExplodeTravelsThenGrows) {
    TKitRect form = KitRect(100, 50, 300, 250);
    std::vector<TKitRect> steps = ExplodeExtSteps(form, 20, 10, true, 10, 20, 40);
    ASSERT_EQ(steps.size(), 80u);
    // In the first half the size stays 20 by 10 and only the position moves, by 40/40 and 240/40 a
    // step.
    EXPECT_EQ(steps[0], KitBounds(21, 16, 20, 10));
    EXPECT_EQ(steps[39], KitBounds(60, 250, 20, 10));
    // Growing starts where the travel ended: 20 + 180/40 is 24.5, cut to 24, and 10 + 190/40 is
    // 14.75, cut to 14.
    EXPECT_EQ(steps[40], KitBounds(61, 245, 24, 14));
    EXPECT_EQ(steps.back(), form);
    EXPECT_EQ(ExplodeExtSteps(form, 20, 10, false, 10, 20, 40).size(), 40u);
}

TEST(KitPaths, BackslashRoutinesUseSlash) {
    struct Case {
        const char* in;
        const char* added;
        const char* removed;
    } cases[] = {
        {"", "/", ""}, {"dir", "dir/", "dir"}, {"dir/", "dir/", "dir"}, {"/", "/", ""}, {"  ", "  /", "  "},
    };
    // Adding never doubles a slash, and removing turns the root "/" into an empty string. Blanks
    // are kept as ordinary characters.
    for (const Case& c : cases) {
        EXPECT_EQ(AddBackslash(c.in), c.added) << '"' << c.in << '"';
        EXPECT_EQ(RemoveBackslash(c.in), c.removed) << '"' << c.in << '"';
    }
    EXPECT_TRUE(IsBlank("   "));
    EXPECT_FALSE(IsBlank(" x "));
    EXPECT_EQ(TrimText("\t  text \r\n"), "text");
}

TEST(KitPaths, PrefixFolders) {
    test_support::TempDir temp("vexa-kit");
    const std::string home = temp.Path();
    // The folders are looked up through these variables, so the expected paths do not depend on
    // the user's home.
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    EXPECT_EQ(GetPrefixDir(0, true), home + "/cfg/");
    EXPECT_EQ(GetPrefixDir(1, false), home + "/data/fonts");
    EXPECT_EQ(GetPrefixDir(2, true), GetProgramDir());
    EXPECT_EQ(GetPrefixDir(2, true).back(), '/');
    // An unknown index gives an empty string, even when a trailing slash is asked for.
    EXPECT_EQ(GetPrefixDir(3, true), "");
    // The variables belong to the whole process; left set, they would point later tests at a
    // deleted directory.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

} // namespace

#pragma once
// Rectangle and number routines shared by the kit's drawing and placement.
//
// A rectangle is (Left, Top, Right, Bottom) with Right and Bottom outside it,
// so its width is Right - Left.

#include <cstdint>
#include <span>
#include <vector>

struct TKitPoint {
    int X = 0, Y = 0;
    bool operator==(const TKitPoint&) const = default;
};

struct TKitRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TKitRect&) const = default;
};

inline TKitRect KitRect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }
inline TKitRect KitBounds(int left, int top, int width, int height) {
    return {left, top, left + width, top + height};
}

enum class TKitAlignment {
    agTopLeft, agTopCenter, agTopRight, agCenterLeft, agCenter, agCenterRight, agBottomLeft, agBottomCenter,
    agBottomRight
};

// number * numerator / denominator with a 64-bit product, rounded half away
// from zero; -1 when the denominator is 0.
int MulDiv(int number, int numerator, int denominator);

void AdjustRect(TKitRect& rect, int dLeft, int dTop, int dRight, int dBottom);
TKitRect GrowRect(const TKitRect& rect, int n);
void GrowRectSize(TKitRect& rect, int dx, int dy);
void RectSize(const TKitRect& rect, int& width, int& height);
// The item scaled by the smaller ratio to fit the bounds, at the bounds' top-left.
// An empty item gives an empty rectangle there.
TKitRect FitRectProportional(const TKitRect& item, const TKitRect& bounds);
// The bounding box of the rectangle turned by `angle` degrees about its centre,
// moved to start at (0, 0); angle 0 leaves it alone.
void RotateRectBounds(TKitRect& rect, int angle);
// The item's size placed inside the bounds by the alignment.
TKitRect AlignRect(TKitAlignment alignment, const TKitRect& item, const TKitRect& bounds);

int MaxOfInts(std::span<const int> values);
int MinOfInts(std::span<const int> values);
double MinOfReals(std::span<const double> values);
int Midpoint(int a, int b);

// Where ShowFormCentered puts a form of `formWidth` x `formHeight` over `control`
// (both in screen coordinates): centred, then pulled back inside the screen's
// right and bottom edges and not above or left of 0.
TKitPoint CenteredFormPosition(const TKitRect& control, int formWidth, int formHeight, int screenWidth,
                               int screenHeight);
TKitPoint ScreenCenteredPosition(int formWidth, int formHeight, int screenWidth, int screenHeight);

// The rectangles of the explode effect growing out of (x, y) to `form`, one per
// step. Steps of 3 or fewer become 40.
std::vector<TKitRect> ExplodeSteps(const TKitRect& form, int x, int y, int steps);
// The extended effect: with two stages a start-sized rectangle first travels from
// (x, y) to (x + (Left - x) div 2, Bottom); then it travels from there to the
// form's top-left while growing to the form's size.
std::vector<TKitRect> ExplodeExtSteps(const TKitRect& form, int x, int y, bool twoStages, int startHeight,
                                      int startWidth, int steps);

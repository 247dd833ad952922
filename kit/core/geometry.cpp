/*
 * Computes new rectangles and positions from integer coordinates: rounding, fitting, rotation,
 * alignment, centring and the frames of the explode effect. Each function works only on its
 * arguments, so there is no shared state and no required order of calls. Some change the rectangle
 * passed by reference, others return a new one. Fractional results mostly truncate toward zero,
 * while MulDiv and the rotation round. The two explode functions share the helpers that settle the
 * step count and interpolate one coordinate.
 */
#include "kit/core/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    int64_t product = int64_t(number) * numerator;
    bool negative = (product < 0) != (denominator < 0);
    // Widening the denominator first keeps its absolute value representable even for the lowest
    // int.
    uint64_t magnitude = uint64_t(std::llabs(product)), divisor = uint64_t(std::llabs(int64_t(denominator)));
    // Half the divisor is added to magnitudes, and the sign goes back on afterwards, so both signs
    // round alike: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 gives -3.
    uint64_t quotient = (magnitude + divisor / 2) / divisor;
    return negative ? -int64_t(quotient) : int64_t(quotient);
}

void AdjustRect(TKitRect& rect, int dLeft, int dTop, int dRight, int dBottom) {
    rect.Left += dLeft;
    rect.Top += dTop;
    rect.Right += dRight;
    rect.Bottom += dBottom;
}

TKitRect GrowRect(const TKitRect& rect, int n) { return {rect.Left - n, rect.Top - n, rect.Right + n, rect.Bottom + n}; }

void GrowRectSize(TKitRect& rect, int dx, int dy) {
    rect.Right += dx;
    rect.Bottom += dy;
}

void RectSize(const TKitRect& rect, int& width, int& height) {
    width = rect.Width();
    height = rect.Height();
}

TKitRect FitRectProportional(const TKitRect& item, const TKitRect& bounds) {
    // Leaves early because the ratios below divide by the item's width and height.
    if (item.Width() <= 0 || item.Height() <= 0) return {bounds.Left, bounds.Top, bounds.Left, bounds.Top};
    // The smaller ratio keeps both sides inside: a 200 x 100 item in 100 x 100 bounds has ratios
    // 0.5 and 1, giving 100 x 50.
    double scale = std::min(double(bounds.Width()) / item.Width(), double(bounds.Height()) / item.Height());
    return KitBounds(bounds.Left, bounds.Top, int(item.Width() * scale), int(item.Height() * scale));
}

void RotateRectBounds(TKitRect& rect, int angle) {
    if (angle == 0) return;
    double radians = angle * M_PI / 180.0, c = std::cos(radians), s = std::sin(radians);
    // Corners are taken relative to the centre, so the original position plays no part in the
    // result.
    double hw = rect.Width() / 2.0, hh = rect.Height() / 2.0;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (double dx : {-hw, hw}) {
        for (double dy : {-hh, hh}) {
            // Rounding absorbs the tiny error of cos and sin: 40 x 20 at 90 degrees has corners at
            // x = ±10 and y = ±20, giving 20 x 40.
            int x = int(std::nearbyint(dx * c - dy * s)), y = int(std::nearbyint(dx * s + dy * c));
            minX = first ? x : std::min(minX, x);
            maxX = first ? x : std::max(maxX, x);
            minY = first ? y : std::min(minY, y);
            maxY = first ? y : std::max(maxY, y);
            first = false;
        }
    }
    rect = {0, 0, maxX - minX, maxY - minY};
}

TKitRect AlignRect(TKitAlignment alignment, const TKitRect& item, const TKitRect& bounds) {
    // Relies on TKitAlignment listing its values row by row, left to right: agCenterRight is 5, so
    // column 2 and row 1. Reordering the enum breaks this.
    int index = int(alignment), column = index % 3, row = index / 3;
    // Both are negative when the item is larger than the bounds, and it then sticks out past them.
    int dx = bounds.Width() - item.Width(), dy = bounds.Height() - item.Height();
    int x = column == 0 ? 0 : column == 1 ? dx / 2 : dx;
    int y = row == 0 ? 0 : row == 1 ? dy / 2 : dy;
    return KitBounds(bounds.Left + x, bounds.Top + y, item.Width(), item.Height());
}

// An empty span gives 0, since there is no element to dereference.
int MaxOfInts(std::span<const int> values) { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }

int MinOfInts(std::span<const int> values) { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }

double MinOfReals(std::span<const double> values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

int Midpoint(int a, int b) { return (a + b) / 2; }

TKitPoint CenteredFormPosition(const TKitRect& control, int formWidth, int formHeight, int screenWidth,
                               int screenHeight) {
    int x = control.Left + (control.Width() - formWidth) / 2;
    int y = control.Top + (control.Height() - formHeight) / 2;
    // The clamp to 0 comes last so that it wins for a form wider than the screen: 1000 on 800
    // gives at most -200, then 0, keeping the left edge visible.
    x = std::max(0, std::min(x, screenWidth - formWidth));
    y = std::max(0, std::min(y, screenHeight - formHeight));
    return {x, y};
}

TKitPoint ScreenCenteredPosition(int formWidth, int formHeight, int screenWidth, int screenHeight) {
    return {(screenWidth - formWidth) / 2, (screenHeight - formHeight) / 2};
}

namespace {

int Normalised(int steps) { return steps <= 3 ? 40 : steps; }

// i/steps of the way from `from` to `to`, truncated.
int Along(int from, int to, int i, int steps) { return int(from + double(to - from) * i / steps); }

} // namespace

// Starts at i = 1, so the first frame already has some size, and the last frame is exactly the
// form: 400 wide in 40 steps gives 10, 20, up to 400.
std::vector<TKitRect> ExplodeSteps(const TKitRect& form, int x, int y, int steps) {
    steps = Normalised(steps);
    std::vector<TKitRect> rects;
    for (int i = 1; i <= steps; ++i) {
        int width = int(int64_t(form.Width()) * i / steps), height = int(int64_t(form.Height()) * i / steps);
        rects.push_back(KitBounds(Along(x, form.Left, i, steps), Along(y, form.Top, i, steps), width, height));
    }
    return rects;
}

// Note that startHeight comes before startWidth. With two stages the result holds twice the step
// count, the first half at constant size.
std::vector<TKitRect> ExplodeExtSteps(const TKitRect& form, int x, int y, bool twoStages, int startHeight,
                                      int startWidth, int steps) {
    steps = Normalised(steps);
    std::vector<TKitRect> rects;
    int fromX = x, fromY = y;
    if (twoStages) {
        int midX = x + (form.Left - x) / 2, midY = form.Bottom;
        for (int i = 1; i <= steps; ++i)
            rects.push_back(KitBounds(Along(x, midX, i, steps), Along(y, midY, i, steps), startWidth, startHeight));
        // The second stage starts where the first one ended, so the movement has no jump.
        fromX = midX;
        fromY = midY;
    }
    for (int i = 1; i <= steps; ++i)
        rects.push_back(KitBounds(Along(fromX, form.Left, i, steps), Along(fromY, form.Top, i, steps),
                                  Along(startWidth, form.Width(), i, steps),
                                  Along(startHeight, form.Height(), i, steps)));
    return rects;
}

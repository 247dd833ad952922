/*
 * Turns stored colours into displayable ones. A value with the system flag is looked up by index
 * in a fixed table, whose row gives a palette role or the classic colour to use; a value without
 * it is cut to 24 bits. ToQColor goes through that lookup, while FromQColor yields a literal
 * colour without alpha, so a round trip loses the system index.
 */
#include "kit/kit_color.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

struct SystemColorEntry {
    int index;
    TColor classic;  // the classic scheme
    int role;        // a QPalette::ColorRole, or -1 for the classic colour always
    bool disabled;   // the role's disabled colour
};

constexpr int kNoRole = -1;

constexpr SystemColorEntry kSystemColors[] = {
    {0, RGBColor(192, 192, 192), QPalette::Button, false},
    {1, RGBColor(0, 128, 128), kNoRole, false},
    {2, RGBColor(0, 0, 128), kNoRole, false},
    {3, RGBColor(128, 128, 128), kNoRole, false},
    {4, RGBColor(192, 192, 192), QPalette::Window, false},
    {5, RGBColor(255, 255, 255), QPalette::Base, false},
    {6, RGBColor(0, 0, 0), kNoRole, false},
    {7, RGBColor(0, 0, 0), QPalette::WindowText, false},
    {8, RGBColor(0, 0, 0), QPalette::Text, false},
    {9, RGBColor(255, 255, 255), kNoRole, false},
    {10, RGBColor(192, 192, 192), kNoRole, false},
    {11, RGBColor(192, 192, 192), kNoRole, false},
    {12, RGBColor(128, 128, 128), kNoRole, false},
    {13, RGBColor(0, 0, 128), QPalette::Highlight, false},
    {14, RGBColor(255, 255, 255), QPalette::HighlightedText, false},
    {15, RGBColor(192, 192, 192), QPalette::Button, false},
    {16, RGBColor(128, 128, 128), QPalette::Dark, false},
    {17, RGBColor(128, 128, 128), QPalette::Text, true},
    {18, RGBColor(0, 0, 0), QPalette::ButtonText, false},
    {19, RGBColor(192, 192, 192), kNoRole, false},
    {20, RGBColor(255, 255, 255), QPalette::Light, false},
    {21, RGBColor(0, 0, 0), QPalette::Shadow, false},
    {22, RGBColor(223, 223, 223), QPalette::Midlight, false},
    {23, RGBColor(0, 0, 0), QPalette::ToolTipText, false},
    {24, RGBColor(255, 255, 225), QPalette::ToolTipBase, false},
    {25, RGBColor(192, 192, 192), kNoRole, false},
    {26, RGBColor(0, 0, 255), QPalette::Link, false},
    {27, RGBColor(16, 132, 208), kNoRole, false},
    {28, RGBColor(181, 181, 181), kNoRole, false},
};

} // namespace

TColor ColorToRGB(TColor color) {
    // The mask turns clNone into 0xFFFFFF, white, so a caller that gives clNone a meaning must
    // test for it before converting.
    if (!(color & kSystemColorFlag)) return color & 0xFFFFFF;
    int index = int(color & 0xFF);
    for (const SystemColorEntry& entry : kSystemColors) {
        if (entry.index != index) continue;
        // The palette needs a GUI application object; until one exists the classic colour stands
        // in. For clGrayText, 0x80000011, the index is 17 and the result 0x808080 without a GUI,
        // else the palette's disabled text colour.
        if (entry.role == kNoRole || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return entry.classic;
        // Read afresh on each call, so a changed palette takes effect at the next conversion.
        QPalette palette = QGuiApplication::palette();
        QPalette::ColorGroup group = entry.disabled ? QPalette::Disabled : QPalette::Active;
        return FromQColor(palette.color(group, QPalette::ColorRole(entry.role)));
    }
    // An index with no row, such as 29, resolves to black.
    return 0;
}

QColor ToQColor(TColor color) {
    TColor rgb = ColorToRGB(color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

TColor FromQColor(const QColor& color) { return RGBColor(color.red(), color.green(), color.blue()); }

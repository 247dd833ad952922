/*
 * Defines the kit's colour value and the constants and helpers that build and split it. The top
 * bit tells the two kinds apart: a system constant holds only an index and gets its real colour
 * when ColorToRGB runs, while a literal holds its channels directly. The channel getters ignore
 * that bit, so a system colour has to be resolved before it is split.
 */
#pragma once
// Colours as the kit stores them: 0x00BBGGRR, or a system colour (0x80000000 |
// index). Every system colour resolves through one table: the application
// palette where a role exists, the classic scheme for the rest (caption colours).

#include <QColor>
#include <cstdint>

using TColor = uint32_t;

inline constexpr TColor kSystemColorFlag = 0x80000000;
// SystemColor(15), for instance, is 0x8000000F. ColorToRGB reads just the low byte as the index,
// so an index must stay within 0 to 255.
inline constexpr TColor SystemColor(int index) { return kSystemColorFlag | uint32_t(index); }

inline constexpr TColor clScrollBar = SystemColor(0);
inline constexpr TColor clBackground = SystemColor(1);
inline constexpr TColor clActiveCaption = SystemColor(2);
inline constexpr TColor clInactiveCaption = SystemColor(3);
inline constexpr TColor clMenu = SystemColor(4);
inline constexpr TColor clWindow = SystemColor(5);
inline constexpr TColor clWindowFrame = SystemColor(6);
inline constexpr TColor clMenuText = SystemColor(7);
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clCaptionText = SystemColor(9);
inline constexpr TColor clActiveBorder = SystemColor(10);
inline constexpr TColor clInactiveBorder = SystemColor(11);
inline constexpr TColor clAppWorkSpace = SystemColor(12);
inline constexpr TColor clHighlight = SystemColor(13);
inline constexpr TColor clHighlightText = SystemColor(14);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBtnShadow = SystemColor(16);
inline constexpr TColor clGrayText = SystemColor(17);
inline constexpr TColor clBtnText = SystemColor(18);
inline constexpr TColor clInactiveCaptionText = SystemColor(19);
inline constexpr TColor clBtnHighlight = SystemColor(20);
inline constexpr TColor cl3DDkShadow = SystemColor(21);
inline constexpr TColor cl3DLight = SystemColor(22);
inline constexpr TColor clInfoText = SystemColor(23);
inline constexpr TColor clInfoBk = SystemColor(24);
inline constexpr TColor clHotLight = SystemColor(26);
inline constexpr TColor clGradientActiveCaption = SystemColor(27);
inline constexpr TColor clGradientInactiveCaption = SystemColor(28);

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
// Blue sits in the highest of the three bytes, the reverse of the usual RRGGBB notation.
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clRed = 0x0000FF;
// The top bit is clear, so this is no system colour, and it lies above the 24-bit range, so it
// cannot equal a literal with valid channels.
inline constexpr TColor clNone = 0x1FFFFFFF;

// Each channel must lie in 0 to 255: nothing is masked, and a larger one would spill into its
// neighbour. RGBColor(16, 132, 208) gives 0xD08410.
inline constexpr TColor RGBColor(int r, int g, int b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }
inline constexpr int GetRValue(TColor c) { return c & 0xFF; }
inline constexpr int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
inline constexpr int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

// The 0x00BBGGRR value of a colour (system colours resolved).
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

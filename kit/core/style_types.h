#pragma once
// The enumerations of the kit's style objects and drawing routines. Their
// numeric order is stored, so it never changes.

enum class TKitBevelMode { bmCustom, bmStandard, bmEdge };
enum class TKitBevelStyle { bvNone, bvLowered, bvRaised, bvFrameLowered, bvFrameRaised, bvNormal, bvShadow };
enum class TKitBorderStyle {
    lsNone, lsSingle, lsLowered, lsRaised, lsRaisedspb, lsLoweredspb, lsRaisedExt, lsLoweredExt, lsFrameInset,
    lsFrameOffset, lsWindowBorder, lsSingleRaised, lsSingleLowered, lsDoubleRaised, lsDoubleLowered
};
enum class TKitEdgeStyle { etRaisedInner, etRaisedOuter, etSunkenInner, etSunkenOuter, etBump, etEtched, etRaised, etSunken };
// A set of TKitFrameSide bits.
enum TKitFrameSide : unsigned { fsBottom = 1, fsLeft = 2, fsRight = 4, fsTop = 8 };
using TKitFrameSides = unsigned;
inline constexpr TKitFrameSides kAllFrameSides = fsBottom | fsLeft | fsRight | fsTop;

enum class TKitGradientStyle {
    gstHorizontal, gstVertical, gstSquare, gstElliptic, gstTopLeft, gstTopRight, gstBottomLeft, gstBottomRight
};
enum class TKitThreeDStyle {
    tdNone, tdSunken, tdRaised, tdSunkenShadow, tdRaisedShadow, tdPColorSunken, tdPColorRaised, tdShadow
};
enum class TKitDisabledStyle { dsAuto, dsStandard, ds3d, dsNone };
enum class TKitFillStyle { sfNone, sfBrushBitmap, sfBrush, sfBitmap, sfBitmapList, sfGradient };
enum class TKitTileMode { tmNone, tmCenter, tmStretch, tmTile };
// A set of TKitFillOption bits.
enum TKitFillOption : unsigned { foFillInner = 1, foQuickDraw = 2, foGrUseBitmap = 4 };
using TKitFillOptions = unsigned;
enum class TKitShadowStyle { hssNone, hssSolid, hssTracing };

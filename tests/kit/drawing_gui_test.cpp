// The drawing routines against hand-computed pixels on offscreen images.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <map>

#include "kit/core/kit_errors.h"
#include "kit/drawing.h"
#include "kit/gdi.h"
#include "kit/style_objects.h"

namespace {

// Opaque magenta. pixel() on an RGB32 image reports alpha 0xFF, so pixels compare with this value
// directly.
constexpr QRgb kUntouched = 0xFFFF00FF;

// Renders into a w x h image filled with the untouched colour.
template <class Draw>
QImage Render(int w, int h, Draw draw) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kUntouched);
    QPainter painter(&image);
    draw(painter);
    return image;
}

// Compares an image with rows of letters, each letter a colour of `legend`; '.' untouched.
void ExpectPixels(const QImage& image, const std::vector<std::string>& rows, std::map<char, TColor> legend,
                  const char* what) {
    // A wrong height ends only this helper, before rows[y] could run past the end; the calling
    // test carries on.
    ASSERT_EQ(image.height(), int(rows.size())) << what;
    for (int y = 0; y < image.height(); ++y) {
        std::string actual;
        for (int x = 0; x < image.width(); ++x) {
            QRgb pixel = image.pixel(x, y);
            // A colour missing from the legend stays '?', so it shows up in the printed row
            // instead of passing unnoticed.
            char letter = '?';
            if (pixel == kUntouched) letter = '.';
            // Keys are tried in map order and the first match stands, since a letter is replaced
            // only while it is '?'. Colours go through ToQColor, so system colours work in a
            // legend as well.
            for (auto [key, color] : legend)
                if (letter == '?' && pixel == (ToQColor(color).rgb() | 0xFF000000)) letter = key;
            actual += letter;
        }
        EXPECT_EQ(actual, rows[y]) << what << ", row " << y;
    }
}

constexpr TColor kLight = RGBColor(250, 250, 250), kShadow = RGBColor(90, 90, 90);

// DrawBevelFrame changes `rect` in place to the area left inside the frame, so each case sets it
// anew and checks both the pixels and the remainder.
TEST(KitDrawing, BevelFrames) {
    std::map<char, TColor> legend{{'L', kLight}, {'S', kShadow}, {'B', clBlack}};
    TKitRect rect = KitRect(0, 0, 4, 3);
    QImage one = Render(4, 3, [&](QPainter& p) {
        EXPECT_TRUE(DrawBevelFrame(p, rect, TKitBevelStyle::bvRaised, 1, kShadow, kLight));
    });
    ExpectPixels(one, {"LLLS", "L..S", "LSSS"}, legend, "raised, width 1");
    EXPECT_EQ(rect, KitRect(1, 1, 3, 2));

    // Two rings, each with its own corners. The bottom-left corner is light here as it is in the
    // raised frame, so a lowered bevel is not the raised picture with its colours swapped.
    rect = KitRect(0, 0, 6, 6);
    QImage two = Render(6, 6, [&](QPainter& p) { DrawBevelFrame(p, rect, TKitBevelStyle::bvLowered, 2, kShadow, kLight); });
    ExpectPixels(two, {"SSSSSL", "SSSSLL", "SS..LL", "SS..LL", "SLLLLL", "LLLLLL"}, legend, "lowered, width 2");
    EXPECT_EQ(rect, KitRect(2, 2, 4, 4));

    // A light outline over (0, 0, 4, 3) lies on top of a shadow outline one pixel right and down,
    // which leaves two opposite corners untouched. The rect loses two pixels on each side, so its
    // height ends as 4 - 2 - 2 = 0.
    rect = KitRect(0, 0, 5, 4);
    QImage frame = Render(5, 4, [&](QPainter& p) {
        DrawBevelFrame(p, rect, TKitBevelStyle::bvFrameRaised, 1, kShadow, kLight);
    });
    ExpectPixels(frame, {"LLLL.", "LSSLS", "LLLLS", ".SSSS"}, legend, "frame raised");
    EXPECT_EQ(rect, KitRect(2, 2, 3, 2));

    // bvNormal ignores both bevel colours and draws its ring in black.
    QImage normal = Render(3, 3, [&](QPainter& p) {
        TKitRect r = KitRect(0, 0, 3, 3);
        DrawBevelFrame(p, r, TKitBevelStyle::bvNormal, 1, kShadow, kLight);
    });
    ExpectPixels(normal, {"BBB", "B.B", "BBB"}, legend, "normal");

    // Zero width, bvNone and bvShadow must return false, draw no pixel and leave the rect as it
    // was.
    for (auto [style, width] : {std::pair{TKitBevelStyle::bvRaised, 0}, {TKitBevelStyle::bvNone, 1},
                                {TKitBevelStyle::bvShadow, 1}}) {
        rect = KitRect(0, 0, 4, 4);
        QImage nothing = Render(4, 4, [&](QPainter& p) {
            EXPECT_FALSE(DrawBevelFrame(p, rect, style, width, kShadow, kLight));
        });
        ExpectPixels(nothing, {"....", "....", "....", "...."}, legend, "nothing");
        EXPECT_EQ(rect, KitRect(0, 0, 4, 4));
    }
}

TEST(KitDrawing, PolylinesLeaveOutTheirLastPoint) {
    QImage image = Render(5, 4, [](QPainter& p) {
        // The last stretch runs from (1, 3) through (2, 2) to (3, 1). Its end point stays
        // untouched, so row 1 holds a single black pixel.
        GdiPolyline(p, {{4, 0}, {1, 0}, {1, 3}, {3, 1}}, clBlack);
    });
    ExpectPixels(image, {".BBBB", ".B...", ".BB..", ".B..."}, {{'B', clBlack}}, "left, down, then up-right");
}

TEST(KitDrawing, ShadowFrame) {
    constexpr TColor pen = RGBColor(1, 2, 3), face = RGBColor(200, 200, 0), shadow = RGBColor(0, 0, 200);
    TKitRect rect = KitRect(0, 0, 8, 8);
    // The shadow depth of 2 comes off the right and bottom first: the frame takes 0 to 5 and the
    // shadow is the same square moved by 2. Not being transparent, the two corners that neither
    // covers get the face colour.
    QImage image = Render(8, 8, [&](QPainter& p) { DrawShadowFrame(p, rect, pen, false, 1, 2, face, shadow); });
    ExpectPixels(image, {"PPPPPPFF", "PFFFFPFF", "PFFFFPXX", "PFFFFPXX", "PFFFFPXX", "PPPPPPXX", "FFXXXXXX", "FFXXXXXX"},
                 {{'P', pen}, {'F', face}, {'X', shadow}}, "shadow frame");
    // The remainder is the face inside the pen: 8 less 2 of shadow is 6, less one pixel of pen on
    // each side is 4.
    EXPECT_EQ(rect, KitRect(1, 1, 5, 5));

    rect = KitRect(0, 0, 9, 9);
    QImage thick = Render(9, 9, [&](QPainter& p) { DrawShadowFrame(p, rect, pen, true, 3, 1, face, shadow); });
    // Pen 3 centred on (1, 1, 7, 7): a ring from 0 to 7, the face inside; the shadow one pixel out.
    ExpectPixels(thick, {"PPPPPPPP.", "PPPPPPPPX", "PPPPPPPPX", "PPPFFPPPX", "PPPFFPPPX", "PPPPPPPPX", "PPPPPPPPX",
                         "PPPPPPPPX", ".XXXXXXXX"},
                 {{'P', pen}, {'F', face}, {'X', shadow}}, "thick, transparent");
    // 9 less 1 of shadow is 8, and 3 of pen on both sides leaves the 2 x 2 face.
    EXPECT_EQ(rect, KitRect(3, 3, 5, 5));
}

TEST(KitDrawing, SystemEdges) {
    std::map<char, TColor> legend{{'l', cl3DLight}, {'H', clBtnHighlight}, {'D', cl3DDkShadow}, {'S', clBtnShadow}};
    TKitRect rect = KitRect(0, 0, 6, 5);
    // EDGE_RAISED is two nested rings, light and dark shadow outside, highlight and shadow inside.
    // BF_ADJUST writes the area within them back to the rect.
    QImage raised = Render(6, 5, [&](QPainter& p) { GdiDrawEdge(p, rect, EDGE_RAISED, BF_RECT | BF_ADJUST); });
    ExpectPixels(raised, {"lllllD", "lHHHSD", "lH..SD", "lSSSSD", "DDDDDD"}, legend, "raised");
    EXPECT_EQ(rect, KitRect(2, 2, 4, 3));

    rect = KitRect(0, 0, 4, 4);
    // Only the top and left are asked for, so both lines run their full length to (3, 0) and (0,
    // 3). BF_SOFT makes this ring dark shadow.
    QImage soft = Render(4, 4, [&](QPainter& p) { GdiDrawEdge(p, rect, BDR_SUNKENOUTER, BF_TOPLEFT | BF_SOFT); });
    ExpectPixels(soft, {"DDDD", "D...", "D...", "D..."}, legend, "sunken outer, soft, top and left");
    EXPECT_EQ(rect, KitRect(0, 0, 4, 4));  // no adjust flag
}

TEST(KitDrawing, StandardBorderPixels) {
    std::map<char, TColor> legend{{'H', clBtnHighlight}, {'S', clBtnShadow}};
    TKitRect rect = KitRect(0, 0, 4, 4);
    QImage single = Render(4, 4, [&](QPainter& p) { DrawStandardBorder(p, rect, TKitBorderStyle::lsSingleLowered); });
    ExpectPixels(single, {"SSSH", "S..H", "S..H", "HHHH"}, legend, "single lowered");
    EXPECT_EQ(rect, KitRect(1, 1, 3, 3));
    rect = KitRect(0, 0, 5, 5);
    // A lowered ring around a raised one. The inner ring turns the colours round, which gives the
    // look of a groove.
    QImage inset = Render(5, 5, [&](QPainter& p) { DrawStandardBorder(p, rect, TKitBorderStyle::lsFrameInset); });
    ExpectPixels(inset, {"SSSSH", "SHHSH", "SH.SH", "SSSSH", "HHHHH"}, legend, "frame inset");
    EXPECT_EQ(rect, KitRect(2, 2, 3, 3));
}

TEST(KitDrawing, StandardBorderWidths) {
    using S = TKitBorderStyle;
    // Walks the styles by number, with lsDoubleLowered as the last. Style 0 has no width, yet
    // drawing it still returns true and leaves the rect alone.
    for (int i = 0; i <= int(S::lsDoubleLowered); ++i) {
        auto style = S(i);
        int width = StandardBorderWidth(style);
        // This is the nominal width. The branches below show that some styles move the rect by
        // other amounts.
        EXPECT_EQ(width, i == 0 ? 0 : (style == S::lsSingle || style == S::lsSingleRaised || style == S::lsSingleLowered) ? 1 : 2);
        TKitRect rect = KitRect(0, 0, 10, 10);
        Render(10, 10, [&](QPainter& p) { EXPECT_TRUE(DrawStandardBorder(p, rect, style)); });
        // lsSingle takes its pixel off the left and top only; right and bottom stay at 10.
        if (style == S::lsSingle) {
            EXPECT_EQ(rect, KitRect(1, 1, 10, 10));
        } else if (style == S::lsRaisedExt || style == S::lsWindowBorder) {
            // Two rings at the right and bottom, the top-left given back.
            EXPECT_EQ(rect, KitRect(0, 0, 8, 8)) << i;
        } else if (style == S::lsLoweredExt) {
            EXPECT_EQ(rect, KitRect(2, 2, 8, 8)) << i;
        } else if (style == S::lsRaisedspb || style == S::lsLoweredspb) {
            // These two take 3 pixels off the width in all, although their nominal width is 2.
            // Only the width is checked.
            EXPECT_EQ(rect.Width(), 10 - 3) << i;
        } else {
            EXPECT_EQ(rect, GrowRect(KitRect(0, 0, 10, 10), -width)) << i;
        }
    }
}

TEST(KitDrawing, GradientBandsRoundToNearest) {
    std::vector<TColor> colors;
    CreateGradientColors(clBlue, clBlack, 16, &colors);
    ASSERT_EQ(colors.size(), 16u);
    EXPECT_EQ(colors.front(), clBlue);
    EXPECT_EQ(colors.back(), clBlack);
    // Sixteen colours make fifteen steps of 255 / 15 = 17, so the second is 255 - 17 = 238.
    EXPECT_EQ(colors[1], RGBColor(0, 0, 238));
    QImage image = Render(3, 100, [&](QPainter& p) {
        GradientFill(p, KitRect(0, 0, 3, 100), clBlue, 0, 0, TKitGradientStyle::gstVertical, 16, clBlack);
    });
    // Each row where the colour changes starts a new band. A band is 100 / 16 = 6.25 rows high, so
    // the starts 6.25, 12.5, 18.75 and 25 round to 6, 13, 19 and 25.
    std::vector<int> edges;
    for (int y = 1; y < 100; ++y)
        if (image.pixel(1, y) != image.pixel(1, y - 1)) edges.push_back(y);
    // Must stop the test here when it fails, because the next check reads four elements.
    ASSERT_GE(edges.size(), 4u);
    EXPECT_EQ(std::vector<int>(edges.begin(), edges.begin() + 4), (std::vector<int>{6, 13, 19, 25}));
    EXPECT_EQ(edges.size(), 15u);
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 255));

    // One colour is the start colour; none draws nothing.
    QImage single = Render(4, 4, [&](QPainter& p) {
        GradientFill(p, KitRect(0, 0, 4, 4), clRed, 0, 0, TKitGradientStyle::gstSquare, 1, clBlack);
    });
    EXPECT_EQ(single.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(single.pixel(3, 3), qRgb(255, 0, 0));
    QImage none = Render(4, 4, [&](QPainter& p) {
        GradientFill(p, KitRect(0, 0, 4, 4), clRed, 0, 0, TKitGradientStyle::gstSquare, 0, clBlack);
    });
    EXPECT_EQ(none.pixel(2, 2), kUntouched);

    // Corner styles put colour 0 in their corner; off-screen drawing gives the same pixels.
    for (auto style : {TKitGradientStyle::gstTopLeft, TKitGradientStyle::gstTopRight,
                       TKitGradientStyle::gstBottomLeft, TKitGradientStyle::gstBottomRight, TKitGradientStyle::gstSquare,
                       TKitGradientStyle::gstHorizontal}) {
        auto draw = [&](uint16_t flags) {
            return Render(20, 10, [&](QPainter& p) {
                GradientFill(p, KitRect(0, 0, 20, 10), clWhite, 0, flags, style, 4, clBlack);
            });
        };
        QImage direct = draw(0), offscreen = draw(0x0004);
        EXPECT_EQ(direct, offscreen) << int(style);
        // The image is 20 x 10, so 19 and 9 are its last column and row. Styles not named here
        // start at the left or top and keep 0.
        int x = style == TKitGradientStyle::gstTopRight || style == TKitGradientStyle::gstBottomRight ? 19 : 0;
        int y = style == TKitGradientStyle::gstBottomLeft || style == TKitGradientStyle::gstBottomRight ? 9 : 0;
        // The square style has its first colour in the middle instead of a corner.
        if (style == TKitGradientStyle::gstSquare) x = 10, y = 5;
        EXPECT_EQ(direct.pixel(x, y), qRgb(255, 255, 255)) << int(style);
    }
}

TEST(KitDrawing, BitmapPlacement) {
    // Two whole tiles and one part tile are needed each way, 3 x 3 = 9. The part tiles keep their
    // full size and overhang the area. KitBounds takes a position and a size, KitRect two corners.
    EXPECT_EQ(BitmapTargetRects(KitRect(0, 0, 25, 25), 10, 10, kDrawTile).size(), 9u);
    EXPECT_EQ(BitmapTargetRects(KitRect(5, 5, 30, 30), 10, 10, kDrawTile).back(), KitBounds(25, 25, 10, 10));
    // (25 - 10) / 2 is 7.5 and is cut to 7.
    EXPECT_EQ(BitmapTargetRects(KitRect(0, 0, 25, 25), 10, 10, kDrawCenter)[0], KitBounds(7, 7, 10, 10));
    EXPECT_EQ(BitmapTargetRects(KitRect(0, 0, 100, 50), 20, 10, kDrawStretch)[0], KitRect(0, 0, 100, 50));
    // The height fills the area and the width follows the bitmap's shape: 50 * 20 / 30 = 33.
    EXPECT_EQ(BitmapTargetRects(KitRect(0, 0, 100, 50), 20, 30, kDrawStretch | kDrawKeepHeight)[0], KitRect(0, 0, 33, 50));
    // Here the width is fixed, so the height becomes 100 * 30 / 20 = 150 and runs past the bottom
    // of the area.
    EXPECT_EQ(BitmapTargetRects(KitRect(0, 0, 100, 50), 20, 30, kDrawStretch | kDrawKeepWidth)[0], KitRect(0, 0, 100, 150));
    // Proportional takes the smaller of the scales 100 / 20 and 50 / 30, so the bitmap fits both
    // ways.
    EXPECT_EQ(BitmapTargetRects(KitRect(0, 0, 100, 50), 20, 30, kDrawStretch | kDrawProportional)[0], KitRect(0, 0, 33, 50));
    EXPECT_EQ(BitmapTargetRects(KitRect(3, 4, 30, 30), 10, 10, 0)[0], KitBounds(3, 4, 10, 10));
    // A bitmap without width gives an empty list whatever the flags, including those that scale by
    // its size.
    for (uint16_t flags : {0, 0x08, 0x10, 0x210, 0x410, 0x610, 0x20})
        EXPECT_TRUE(BitmapTargetRects(KitRect(0, 0, 25, 25), 0, 10, flags).empty()) << flags;
    QImage nothing = Render(4, 4, [&](QPainter& p) { DrawBitmapExt(p, KitRect(0, 0, 4, 4), QImage(), clRed, 0x630); });
    EXPECT_EQ(nothing.pixel(1, 1), kUntouched);
}

TEST(KitDrawing, TiledTransparentAndClipped) {
    QImage tile(2, 2, QImage::Format_RGB32);
    tile.fill(qRgb(255, 0, 0));
    tile.setPixel(1, 1, qRgb(0, 255, 0));
    // Transparent red: only the green pixel of each tile lands; clipped to 5 x 5.
    QImage image = Render(6, 6, [&](QPainter& p) {
        // A third tile starts at 4 in each direction, and its green pixel would land on column or
        // row 5. The clip cuts that off.
        DrawBitmapExt(p, KitRect(0, 0, 5, 5), tile, clRed, kDrawTile | kDrawTransparent | kDrawClip);
    });
    ExpectPixels(image, {"......", ".G.G..", "......", ".G.G..", "......", "......"}, {{'G', RGBColor(0, 255, 0)}},
                 "tiles");
    QImage moved = Render(6, 6, [&](QPainter& p) {
        // The origin packs two 16-bit offsets into one integer. Both are 2, so tiling starts at
        // (2, 2) and nothing is drawn above or left of it.
        DrawBitmapClipped(p, KitRect(0, 0, 4, 4), tile, clRed, int32_t(2 << 16 | 2), kDrawTile | kDrawClip);
    });
    EXPECT_EQ(moved.pixel(1, 1), kUntouched);
    EXPECT_EQ(moved.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(moved.pixel(3, 3), qRgb(0, 255, 0));

    QImage mask, masked;
    // The mask is white where the picture is transparent and black elsewhere, and the masked
    // picture is black in the transparent places. ANDing a background with the first and ORing in
    // the second then composes the two.
    MakeBitmapMask(tile, &mask, &masked, clRed);
    EXPECT_EQ(mask.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(mask.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(masked.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(masked.pixel(1, 1), qRgb(0, 255, 0));
}

TEST(KitDrawing, RaisedCaptionIsTwoLayers) {
    TKit3DCaption caption;
    caption.SetStyle(TKitThreeDStyle::tdRaised);
    caption.SetLightColor(RGBColor(255, 255, 255));
    QFont font;
    font.setPixelSize(14);
    // DrawText3D takes the font and the main text colour from the painter, so both renderings must
    // start from the same state.
    auto start = [&](QPainter& p) {
        p.setFont(font);
        p.setPen(QColor(0, 0, 128));
    };
    TKitRect rect = KitRect(2, 2, 60, 22);
    QImage drawn = Render(64, 24, [&](QPainter& p) {
        start(p);
        DrawText3D(p, "Ab", &caption, nullptr, kText3DEnabled, DT_LEFT, rect);
    });
    // Built with Qt's own text drawing, so the test does not depend on how the font looks. The
    // light copy must come first: the main text lies one pixel right and down and covers it where
    // they overlap.
    QImage expected = Render(64, 24, [&](QPainter& p) {
        start(p);
        p.setPen(QColor(255, 255, 255));
        p.drawText(QRect(2, 2, 57, 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, "Ab");
        p.setPen(QColor(0, 0, 128));
        p.drawText(QRect(3, 3, 57, 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, "Ab");
    });
    EXPECT_EQ(drawn, expected);
    QImage blank = Render(64, 24, [](QPainter&) {});
    // Without this, two empty images would also count as equal.
    EXPECT_NE(drawn, blank);
    // Nothing for an empty text.
    EXPECT_EQ(Render(64, 24, [&](QPainter& p) { DrawText3D(p, "", &caption, nullptr, 2, 0, rect); }), blank);
}

TEST(KitDrawing, TextMeasureAddsDepthAndMargins) {
    QFont font;
    font.setPixelSize(12);
    TKit3DCaption caption;
    TKitRect plain = KitRect(0, 0, 200, 100);
    // Measured before the caption gets its style and depth, as the base for the comparison.
    CalcText3DRect(font, "Hello", &caption, 0, true, false, plain);
    caption.SetStyle(TKitThreeDStyle::tdRaisedShadow);
    caption.SetShadowDepth(3);
    TKitRect deep = KitRect(0, 0, 200, 100);
    CalcText3DRect(font, "Hello", &caption, 2, true, false, deep);
    // A margin of 2 on both sides adds 4, and the raised shadow of depth 3 adds another 4.
    EXPECT_EQ(deep.Width(), plain.Width() + 4 + 4);
    EXPECT_EQ(deep.Height(), plain.Height() + 4 + 4);
    TKitRect amp = KitRect(0, 0, 200, 100), space = KitRect(0, 0, 200, 100);
    // A lone ampersand only marks a mnemonic, so it measures the same as an empty text.
    CalcText3DRect(font, "&", nullptr, 0, true, false, amp);
    CalcText3DRect(font, "", nullptr, 0, true, false, space);
    EXPECT_EQ(amp, space);

    TKitFxCaption turned;
    turned.SetAngle(90);
    TKitRect box = KitRect(10, 10, 300, 300);
    CalcText3DRect(font, "Hello", &turned, 0, false, false, box);
    TKitRect flat = KitRect(0, 0, 300, 300);
    CalcText3DRect(font, "Hello", nullptr, 0, false, false, flat);
    // Turned text is measured from zero, not from the 10 the box came in with. At 90 degrees the
    // text's length becomes the box's height, give or take a pixel of rounding.
    EXPECT_EQ(box.Left, 0);
    EXPECT_NEAR(box.Height() - 2, QFontMetrics(font).horizontalAdvance("Hello"), 1);
}

TEST(KitDrawing, BitmapFileImagesReadBackByQt) {
    // Seven pixels do not fill whole four-byte rows at any depth, so wrong row padding would shift
    // the picture. The colour formulas stay within 0 to 255.
    QImage image(7, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) image.setPixel(x, y, qRgb(x * 40, y * 100, 255 - x * 30));
    for (int mode : {-1, 0, 2, 16, 256}) {
        std::vector<uint8_t> file = BitmapToDIBFile(image, mode);
        // Qt's reader acts as an independent judge of the file's headers, palette and row order.
        QImage back = QImage::fromData(file.data(), int(file.size()), "BMP");
        ASSERT_FALSE(back.isNull()) << mode;
        ASSERT_EQ(back.size(), image.size());
        // With few bits the colours cannot survive exactly, so each pixel is expected as its
        // nearest palette entry at that depth.
        int bits = DIBBitsPerPixel(mode);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(back.pixel(x, y) | 0xFF000000, NearestPaletteColour(image.pixel(x, y), bits)) << mode;
    }
    TKitMemoryStream stream;
    // The stream must be back at its start after saving, ready to be read. The bit count sits 14
    // bytes into the info header, which follows a file header of 14 bytes.
    SaveBitmapDIB(stream, QImage(9, 2, QImage::Format_Mono), 0);
    EXPECT_EQ(stream.Position(), 0u);
    EXPECT_EQ(stream.Bytes()[28], 1);  // one bit per pixel
    EXPECT_THROW(BitmapToDIBFile(QImage(), 0), Exception);
}

} // namespace

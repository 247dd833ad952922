// The status light painted offscreen, pixel by pixel: fill and bevel without a
// glyph, the glyph's halves with their transparent colour, and the sizes.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "ports/ui/status_light.h"

namespace {

// What the light paints over a backdrop of `backdrop` (nothing of the
// window's own background is drawn, so transparent pixels keep it).
QImage Paint(TZidiCustomStatusLight& light, QColor backdrop = Qt::blue) {
    QImage image(light.size(), QImage::Format_ARGB32);
    image.fill(backdrop);
    light.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

} // namespace

TEST(StatusLightGui, PlainLightFillAndBevel) {
    TZidiStatusLight light;
    EXPECT_EQ(light.size(), QSize(13, 13));
    EXPECT_FALSE(light.Lit());
    EXPECT_STREQ(light.ZidiVersion(), "v2.54");

    QImage dark = Paint(light);
    EXPECT_EQ(At(dark, 6, 6), QColor(0, 128, 0));  // NotLitColor 0x008000
    EXPECT_EQ(At(dark, 6, 0), QColor(Qt::white));   // top
    EXPECT_EQ(At(dark, 0, 6), QColor(Qt::white));   // left
    EXPECT_EQ(At(dark, 12, 6), QColor(128, 128, 128));  // right
    EXPECT_EQ(At(dark, 6, 12), QColor(128, 128, 128));  // bottom
    EXPECT_EQ(At(dark, 11, 11), QColor(0, 128, 0));

    light.SetLit(true);
    EXPECT_EQ(At(Paint(light), 6, 6), QColor(255, 0, 0));  // LitColor 0x0000FF is red
    light.SetLitColor(0xFF0000);                            // BGR: blue
    EXPECT_EQ(At(Paint(light), 6, 6), QColor(0, 0, 255));
    light.SetNotLitColor(0x00FFFF);  // yellow, shown once unlit
    light.SetLit(false);
    EXPECT_EQ(At(Paint(light), 6, 6), QColor(255, 255, 0));
}

TEST(StatusLightGui, GlyphHalvesWithTransparentCorner) {
    // 20 x 8: the lit half red, the unlit half green, each with a magenta
    // corner pixel; magenta (the top-left colour) is transparent.
    QImage source(20, 8, QImage::Format_RGB32);
    source.fill(Qt::red);
    QPainter(&source).fillRect(10, 0, 10, 8, Qt::green);
    source.setPixelColor(0, 0, Qt::magenta);
    source.setPixelColor(10, 0, Qt::magenta);
    source.setPixelColor(19, 7, Qt::magenta);

    TZidiStatusLight light;
    light.resize(40, 40);
    light.SetGlyph(QPixmap::fromImage(source));
    EXPECT_TRUE(light.HasGlyph());
    EXPECT_EQ(light.size(), QSize(10, 8));  // half the glyph, whatever was asked
    light.resize(30, 30);
    EXPECT_EQ(light.size(), QSize(10, 8));

    QImage unlit = Paint(light, Qt::blue);
    EXPECT_EQ(At(unlit, 5, 4), QColor(Qt::green));
    EXPECT_EQ(At(unlit, 0, 0), QColor(Qt::blue));  // transparent
    EXPECT_EQ(At(unlit, 9, 7), QColor(Qt::blue));

    light.SetLit(true);
    QImage lit = Paint(light, Qt::blue);
    EXPECT_EQ(At(lit, 5, 4), QColor(Qt::red));
    EXPECT_EQ(At(lit, 0, 0), QColor(Qt::blue));
    EXPECT_EQ(At(lit, 9, 7), QColor(Qt::red));
    // Colours do not show while a glyph is used.
    light.SetLitColor(0x00FF00);
    EXPECT_EQ(At(Paint(light), 5, 4), QColor(Qt::red));

    light.SetGlyph(QPixmap());
    EXPECT_FALSE(light.HasGlyph());
    EXPECT_EQ(light.size(), QSize(13, 13));
}

// A light that is destroyed leaves its controller's set.
TEST(StatusLightGui, DestroyedLightLeavesTheSet) {
    TZidiSLController sl;
    auto* light = new TZidiStatusLight;
    TLightSet set;
    set.TXDLight = light;
    sl.SetLights(set);
    delete light;
    EXPECT_EQ(sl.Lights().TXDLight, nullptr);
}

// The caption styler: the painted bar, the title while hooked, the buttons
// and the drag; the form background fill.

#include <gtest/gtest.h>

#include <QDialog>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>

#include "kit/core/sys_info.h"
#include "kit/form_styler.h"

namespace {

// Paints caption bars into images and reads single pixels, then drives the styler and the form
// fills on real widgets. The caption tests go through this helper with a look structure, so they
// need no window. The styler tests build a form, attach a styler and check title, flags, bar
// geometry and mouse handling. The fill tests attach a fill to a form, enable it and render the
// form to an image. The magenta ground laid here makes unpainted pixels stand out.
QImage PaintBar(const TKitCaptionLook& look, int width = 320, int height = 19) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(0xFFFF00FF);
    QPainter painter(&image);
    PaintCaptionBar(painter, image.rect(), look);
    return image;
}

// The distinct colours along the bottom row.
int Bands(const QImage& image) {
    // Counts runs, not a set of colours: the first pixel opens run one and each change between
    // neighbours opens another. Black, black, red, red gives 2; black, red, black would give 3.
    int bands = 1;
    for (int x = 1; x < image.width(); ++x) bands += image.pixel(x, image.height() - 1) != image.pixel(x - 1, image.height() - 1);
    return bands;
}

TEST(FormStyler, GradientFromBlackToTheCaptionColourInColorsBands) {
    TKitCaptionLook look;
    // Glyph pixels reaching the bottom row would add runs to the count, so the text is emptied.
    look.text.clear();
    for (int colors : {2, 8, 32}) {
        look.colors = colors;
        QImage bar = PaintBar(look);
        // Format_RGB32 reads back with alpha 0xFF, so opaque black is 0xFF000000 and not 0.
        EXPECT_EQ(bar.pixel(0, 10), 0xFF000000u) << colors;
        EXPECT_EQ(bar.pixel(319, 10), ToQColor(clActiveCaption).rgb()) << colors;
        EXPECT_EQ(Bands(bar), colors);
    }
    // Inactive: with fsInactiveGradient the gradient to the inactive caption
    // colour; without it a plain bar in that colour.
    look.active = false;
    look.colors = 32;
    look.options = 35 | fsInactiveGradient;
    QImage gradient = PaintBar(look);
    EXPECT_EQ(gradient.pixel(0, 10), 0xFF000000u);
    EXPECT_EQ(gradient.pixel(319, 10), ToQColor(clInactiveCaption).rgb());
    look.options = 35;
    QImage plain = PaintBar(look);
    EXPECT_EQ(plain.pixel(0, 10), ToQColor(clInactiveCaption).rgb());
    // A single run shows that the whole row has one flat colour, which the left pixel alone would
    // not prove.
    EXPECT_EQ(Bands(plain), 1);
}

TEST(FormStyler, TextColourRules) {
    TKitCaptionLook look;
    look.text = "MMMMMMMM";
    look.font.setPixelSize(16);
    look.colors = 2;
    look.fontColor = RGBColor(0, 200, 0);
    // Looks for an exact match, which needs at least one pixel fully covered by a glyph. Blended
    // edge pixels have other values, so thin or tiny text could fail here although its colour is
    // right.
    auto has = [](const QImage& image, QRgb colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == colour) return true;
        return false;
    };
    // Black caption text is expected to turn white, since the gradient starts at black and black
    // letters would vanish at that end.
    TColor captionText = ColorToRGB(clCaptionText) == clBlack ? clWhite : clCaptionText;
    look.options = 35;  // default font: the caption text colour
    EXPECT_TRUE(has(PaintBar(look), ToQColor(captionText).rgb()));
    look.options = fsUseFontColor | fsUseFormCaption;
    EXPECT_TRUE(has(PaintBar(look), qRgb(0, 200, 0)));
    // The options still ask for the font colour, yet an inactive bar uses the inactive caption
    // text colour: the active state outranks fsUseFontColor.
    look.active = false;
    EXPECT_TRUE(has(PaintBar(look), ToQColor(clInactiveCaptionText).rgb()));
}

TEST(FormStyler, TitleIsABlankWhileHookedAndComesBack) {
    QWidget form;
    form.setWindowTitle("Phonebook");
    // With the fsUseFormCaption bit cleared, the styler keeps the title itself and leaves a single
    // blank in the window. The constructor hooks at once, with no further call needed.
    TKitFormStyler styler(&form, 35 & ~unsigned(fsUseFormCaption));
    EXPECT_EQ(form.windowTitle(), " ");
    EXPECT_EQ(styler.CaptionText(), "Phonebook");
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    // A title set while hooked is taken over by the styler and replaced by the blank again, so
    // callers can go on using setWindowTitle.
    form.setWindowTitle("Phonebook - 3 entries");
    EXPECT_EQ(form.windowTitle(), " ");
    EXPECT_EQ(styler.CaptionText(), "Phonebook - 3 entries");
    // Switching off puts back the latest title, not the one the form had when it was hooked. It
    // also drops the frameless flag and the bar, so a pointer from Bar() must not be kept across
    // this call.
    styler.SetEnabled(false);
    EXPECT_EQ(form.windowTitle(), "Phonebook - 3 entries");
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(styler.Bar(), nullptr);

    QWidget plain;
    plain.setWindowTitle("Setup");
    // The default options leave the title in the window, where CaptionText reads the same text.
    TKitFormStyler defaults(&plain);
    EXPECT_EQ(plain.windowTitle(), "Setup");
    EXPECT_EQ(defaults.CaptionText(), "Setup");
}

TEST(FormStyler, BarLayoutCloseButtonAndDrag) {
    QMainWindow form;
    form.resize(400, 300);
    auto* central = new QWidget;
    form.setCentralWidget(central);
    TKitFormStyler styler(&form, 35 | fsInactiveGradient);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const TKitCaptionMetrics& m = KitCaptionMetrics();
    TKitCaptionBar* bar = styler.Bar();
    // The bar is inset by the frame width at the left, top and right, so its width is 400 less two
    // frame widths.
    EXPECT_EQ(bar->geometry(), QRect(m.FrameWidth, m.FrameWidth, 400 - 2 * m.FrameWidth, m.CaptionHeight));
    EXPECT_GE(central->geometry().top(), bar->geometry().bottom());
    EXPECT_TRUE(bar->CloseButton()->isVisible());
    EXPECT_TRUE(bar->MaximizeButton()->isVisible());

    QPoint start = form.pos();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(50, 5));
    // The event is built by hand to carry the held left button and a global position computed
    // before the form moves. From (50, 5) to (80, 25) is a shift of (30, 20), which the form must
    // follow exactly.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 5), bar->mapToGlobal(QPointF(80, 25)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(80, 25));
    EXPECT_EQ(form.pos(), start + QPoint(30, 20));

    // The bottom-right sizing border: the platform cannot here, so we follow the mouse.
    QRect before = form.geometry();
    // In a 400 by 300 form, (398, 298) lies two pixels from the corner. Moving to (428, 318) must
    // add 30 to the width and 20 to the height.
    QTest::mousePress(&form, Qt::LeftButton, {}, QPoint(398, 298));
    QMouseEvent grow(QEvent::MouseMove, QPointF(398, 298), form.mapToGlobal(QPointF(428, 318)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(&form, &grow);
    QTest::mouseRelease(&form, Qt::LeftButton, {}, QPoint(428, 318));
    EXPECT_EQ(form.geometry().size(), before.size() + QSize(30, 20));

    bar->CloseButton()->click();
    EXPECT_FALSE(form.isVisible());
}

TEST(FormStyler, FixedDialogHasNoMaximizeButton) {
    QDialog dialog;
    // A fixed size leaves nothing to maximize. The dialog also shows no minimize button and insets
    // its bar by DialogFrameWidth instead of FrameWidth.
    dialog.setFixedSize(200, 100);
    TKitFormStyler styler(&dialog);
    dialog.show();
    EXPECT_FALSE(styler.Bar()->MaximizeButton()->isVisible());
    EXPECT_FALSE(styler.Bar()->MinimizeButton()->isVisible());
    EXPECT_TRUE(styler.Bar()->CloseButton()->isVisible());
    EXPECT_EQ(styler.Bar()->x(), KitCaptionMetrics().DialogFrameWidth);
}

// An image list of two strips: strip 1 holds a plain image and a 2x2 one
// with a colour per quadrant.
std::unique_ptr<TKitImageList> TwoStrips() {
    // The caller owns the list; the links in the tests only refer to it, which lets a test destroy
    // it while a link is still set.
    auto list = std::make_unique<TKitImageList>();
    // AddItem returns the index of the new strip, and Images turns that index into a reference to
    // fill in.
    TKitImageListItem& first = list->Images(list->AddItem());
    first.SetSize(2, 2);
    first.Add(TKitPixmap(2, 2, 0xFF0000FF));
    TKitImageListItem& second = list->Images(list->AddItem());
    second.SetSize(2, 2);
    second.Add(TKitPixmap(2, 2, 0xFF00FF00));
    TKitPixmap quadrants(2, 2);
    // Pixels are written as alpha, red, green, blue: 0xFF0A141E is (10, 20, 30), the colour
    // expected later in the top-left corner.
    quadrants.At(0, 0) = 0xFF0A141E, quadrants.At(1, 0) = 0xFFC80000;
    quadrants.At(0, 1) = 0xFF00C800, quadrants.At(1, 1) = 0xFF0000C8;
    second.Add(quadrants);
    return list;
}

QImage Rendered(QWidget& form) {
    // Rendering to an image needs no shown window and paints before it returns, so the pixels can
    // be checked at once.
    QImage image(form.size(), QImage::Format_RGB32);
    form.render(&image);
    return image;
}

TEST(FormFill, TheChosenImageIsStretchedOverTheClientArea) {
    QWidget form;
    form.resize(40, 30);
    form.setAutoFillBackground(true);
    // A background colour used by none of the images tells "nothing drawn" apart from a drawn
    // image.
    form.setPalette(QPalette(QColor(1, 2, 3)));
    auto list = TwoStrips();
    TKitBack back(&form);
    back.ImageLink().SetImageList(list.get());
    back.ImageLink().SetListIndex(1);
    back.ImageLink().SetImageIndex(1);
    back.SetEnabled(true);
    QImage image = Rendered(form);
    // Stretched to 40 by 30, each source pixel covers about 20 by 15. The samples lie one pixel in
    // from the corners, well inside their quadrants.
    EXPECT_EQ(image.pixel(1, 1), qRgb(10, 20, 30));
    EXPECT_EQ(image.pixel(38, 1), qRgb(200, 0, 0));
    EXPECT_EQ(image.pixel(1, 28), qRgb(0, 200, 0));
    EXPECT_EQ(image.pixel(38, 28), qRgb(0, 0, 200));

    // Each index picks its own strip and image.
    struct Case {
        int listIndex, imageIndex;
        QRgb centre;
    };
    const QRgb own = qRgb(1, 2, 3);  // nothing drawn: the form's own background
    // Strip 0 has one image, so image 1 is out of range; there are two strips, so strip 2 is too.
    // Both cases draw nothing instead of failing.
    for (Case c : {Case{0, 0, qRgb(0, 0, 255)}, Case{1, 0, qRgb(0, 255, 0)}, Case{0, 1, own}, Case{2, 0, own}}) {
        TKitBack other(&form);
        other.ImageLink().SetImageList(list.get());
        other.ImageLink().SetListIndex(c.listIndex);
        other.ImageLink().SetImageIndex(c.imageIndex);
        // Both fills hook the same form, so the first is switched off to let the pixel show only
        // what the second one draws.
        back.SetEnabled(false);
        other.SetEnabled(true);
        EXPECT_EQ(Rendered(form).pixel(20, 15), c.centre) << c.listIndex << "/" << c.imageIndex;
    }

    // The list going away clears the reference; the form paints itself again.
    back.SetEnabled(true);
    // The list dies before the link that refers to it. The link must reset its pointer to null, or
    // the next paint would read freed memory.
    list.reset();
    EXPECT_EQ(back.ImageLink().ImageList(), nullptr);
    EXPECT_EQ(Rendered(form).pixel(20, 15), own);
}

TEST(FormFill, AChangeOfTheListRepaintsTheForm) {
    QWidget form;
    form.resize(40, 30);
    auto list = TwoStrips();
    TKitBack back(&form);
    int changes = 0;
    back.ImageLink().SetImageList(list.get());
    // The fill has already put its own handler here. The replacement counts and then calls the
    // saved one, so the form is still repainted.
    auto repaint = back.ImageLink().OnChange;
    back.ImageLink().OnChange = [&] {
        ++changes;
        repaint();
    };
    list->Change();
    back.ImageLink().SetImageIndex(-1);  // ignored
    back.ImageLink().SetImageIndex(0);   // unchanged: ignored
    back.ImageLink().SetListIndex(1);
    // The two changes are the list's own Change and the new list index. SetImageList ran before
    // the counter was attached and is not counted.
    EXPECT_EQ(changes, 2);
}

TEST(FormFill, OwnerDraw) {
    QWidget form;
    form.resize(40, 30);
    TKitCustomFormFill fill(&form);
    // In this mode the fill draws no image and hands the painter and the full client rectangle to
    // OnPaint.
    fill.PaintMode = pcOwnerDraw;
    QRect given;
    fill.OnPaint = [&](QPainter& painter, QRect r) {
        given = r;
        painter.fillRect(0, 0, 5, 5, Qt::red);
    };
    fill.SetEnabled(true);
    QImage image = Rendered(form);
    EXPECT_EQ(given, QRect(0, 0, 40, 30));
    EXPECT_EQ(image.pixel(2, 2), qRgb(255, 0, 0));
}

}  // namespace

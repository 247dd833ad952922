// The transparent button: frames by style and state, the pressed shift, the
// glyph cells and their derived copies, the press latch, the pop-up and the
// accelerator.

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "kit/transparent_button.h"

namespace {

// A full-alpha value, because QImage::pixel gives an opaque colour for Format_RGB32; a pixel that
// still holds it after Render was not painted.
constexpr QRgb kUntouched = 0xFFFF00FF;

// Only DrawChildren is passed, without DrawWindowBackground, so Qt does not fill the button's
// background first. What its painting leaves alone keeps kUntouched, and that is how the tests see
// transparency.
QImage Render(TTransparentButton& button) {
    QImage image(button.size(), QImage::Format_RGB32);
    image.fill(kUntouched);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Gives the opaque form that QImage::pixel returns, so colours compare with plain ==.
QRgb Rgb(TColor color) { return ToQColor(color).rgb() | 0xFF000000; }

// A strip of `cells` cells, each h x h: cell i filled with colour i, the
// bottom-left pixel of the strip the transparent blue.
QImage Strip(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(200, 0, 0));
    // 96 x 24 makes 4 cells, while 120 x 24 would make 5 and 100 x 24 does not divide evenly, so
    // both become one red cell. Cell 0 keeps the red fill; the loop paints the others.
    int cells = width % height == 0 && width / height <= 4 ? width / height : 1;
    for (int i = 1; i < cells; ++i)
        for (int y = 0; y < height; ++y)
            for (int x = i * height; x < (i + 1) * height; ++x) image.setPixel(x, y, qRgb(0, 40 * i, 0));
    image.setPixel(0, height - 1, qRgb(0, 0, 255));
    return image;
}

// The event goes straight to the button and is handled before sendEvent returns, so the inside
// state does not need a real pointer to be moved.
void Enter(TTransparentButton& button) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
}

TEST(TransparentButton, FramesByStyleAndState) {
    const TColor kNoFrame = clNone;
    struct Case {
        TFrameStyle style;
        bool pressed, inside;
        TColor outerTop, outerBottom, innerTop, innerBottom;  // clNone: untouched
    };
    // Each row runs on a fresh button, so no state carries over from the row before.
    const Case cases[] = {
        {fsRegular, false, false, clBtnHighlight, clBlack, clBtnFace, clBtnShadow},
        {fsRegular, true, true, clBlack, clBtnHighlight, clBtnShadow, clBtnFace},
        {fsIndent, false, false, clBtnShadow, clBtnHighlight, clBtnHighlight, clBtnShadow},
        {fsIndent, true, true, clBlack, clBtnHighlight, clBtnShadow, clBtnFace},
        {fsExplorer, false, false, kNoFrame, kNoFrame, kNoFrame, kNoFrame},
        {fsExplorer, false, true, clBtnHighlight, clBtnShadow, kNoFrame, kNoFrame},
        {fsExplorer, true, true, clBtnShadow, clBtnHighlight, kNoFrame, kNoFrame},
        {fsNone, false, true, kNoFrame, kNoFrame, kNoFrame, kNoFrame},
        {fsNone, true, true, kNoFrame, kNoFrame, kNoFrame, kNoFrame},
        {fsLight, false, false, clBtnHighlight, clBtnShadow, kNoFrame, kNoFrame},
        {fsLight, true, true, clBtnShadow, clBtnHighlight, kNoFrame, kNoFrame},
        {fsDark, false, false, clBtnFace, cl3DDkShadow, kNoFrame, kNoFrame},
        {fsDark, true, true, cl3DDkShadow, clBtnFace, kNoFrame, kNoFrame},
        {fsMono, false, false, clBtnHighlight, cl3DDkShadow, kNoFrame, kNoFrame},
        {fsMono, true, true, cl3DDkShadow, clBtnHighlight, kNoFrame, kNoFrame},
    };
    // clNone stands for "no frame here" in the table and is never looked up as a colour; it turns
    // into the fill of the image.
    auto expect = [](TColor color) { return color == clNone ? kUntouched : Rgb(color); };
    for (const Case& c : cases) {
        TTransparentButton button;
        // At 12 x 10 the outer frame lies on columns 0 and 11 and rows 0 and 9, and the inner one
        // on columns 1 and 10 and rows 1 and 8. The pixels probed below follow from this size.
        button.resize(12, 10);
        button.SetFrameStyle(c.style);
        button.show();
        if (c.inside) Enter(button);
        if (c.pressed) QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_EQ(button.Pressed(), c.pressed);
        QImage image = Render(button);
        SCOPED_TRACE(testing::Message() << "style " << c.style << " pressed " << c.pressed << " inside " << c.inside);
        EXPECT_EQ(image.pixel(0, 0), expect(c.outerTop));
        // The left edge shares the top colour, so a point halfway down is enough to tell it from
        // the corner.
        EXPECT_EQ(image.pixel(0, 5), expect(c.outerTop));
        EXPECT_EQ(image.pixel(11, 9), expect(c.outerBottom));
        EXPECT_EQ(image.pixel(11, 0), expect(c.outerBottom));  // the bottom colour takes the far corners
        EXPECT_EQ(image.pixel(1, 1), expect(c.innerTop));
        EXPECT_EQ(image.pixel(10, 8), expect(c.innerBottom));
        EXPECT_EQ(image.pixel(5, 5), kUntouched);  // transparent face
        // Ends the press before the button is destroyed, so the next row starts with no mouse
        // button held.
        if (c.pressed) QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    }
}

TEST(TransparentButton, OpaqueFaceAndPressedShift) {
    TTransparentButton button;
    button.resize(20, 20);
    // Without a frame, the pixel at (1, 1) can only show the face, and the glyph is the only other
    // thing drawn.
    button.SetFrameStyle(fsNone);
    button.SetTransparent(false);
    button.SetGlyph(Strip(4, 4));
    button.show();
    // The 4 x 4 glyph is centred in 20 x 20: (20 - 4) / 2 = 8 on both axes.
    TKitRect g = button.GlyphRect();
    EXPECT_EQ(g.Left, 8);
    EXPECT_EQ(g.Top, 8);
    QImage up = Render(button);
    EXPECT_EQ(up.pixel(1, 1), Rgb(clBtnFace));
    EXPECT_EQ(up.pixel(8, 8), qRgb(200, 0, 0));
    EXPECT_EQ(up.pixel(8, 11), Rgb(clBtnFace));  // the transparent colour shows the face
    // The button stays pressed to the end of the test. The glyph moves by one pixel both ways, so
    // its corner is found at (9, 9) and (8, 8) falls back to the face.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(3, 3));
    QImage down = Render(button);
    EXPECT_EQ(down.pixel(8, 8), Rgb(clBtnFace));
    EXPECT_EQ(down.pixel(9, 9), qRgb(200, 0, 0));
    // Still pressed, but with the shift turned off the glyph is back at (8, 8).
    button.SetShowPressed(false);
    EXPECT_EQ(Render(button).pixel(8, 8), qRgb(200, 0, 0));
}

TEST(TransparentButton, GlyphCellsAndDerivedCopies) {
    TTransparentButton button;
    // The count set here gives way when the strip divides into square cells: 96 / 24 = 4 replaces
    // 3. The image list then holds the 4 cells and 2 derived copies, which makes 6.
    button.SetNumGlyphs(3);
    button.SetGlyph(Strip(96, 24));
    EXPECT_EQ(button.NumGlyphs(), 4);
    EXPECT_EQ(button.ImageCount(), 6);
    EXPECT_EQ(button.Image(0).width(), 24);
    // 120 / 24 = 5 is above the limit of four cells, so the strip counts as one wide glyph, and 1
    // cell plus 2 copies gives 3 images.
    button.SetGlyph(Strip(120, 24));
    EXPECT_EQ(button.NumGlyphs(), 1);
    EXPECT_EQ(button.ImageCount(), 3);
    EXPECT_EQ(button.Image(0).width(), 120);
    button.SetNumGlyphs(3);
    // 100 is no multiple of 24, so the count that was set stays, and each cell is 100 / 3 = 33
    // pixels wide, rounded down.
    button.SetGlyph(Strip(100, 24));
    EXPECT_EQ(button.NumGlyphs(), 3);
    EXPECT_EQ(button.Image(0).width(), 33);

    // Grey: (R*11 + G*59 + B*30) / 100 of 200,0,0 = 22.
    button.SetGlyph(Strip(24, 24));
    EXPECT_EQ(button.Image(1).pixel(5, 5), qRgb(22, 22, 22));
    // The bottom-left pixel marks the transparent colour, and the grey copy must keep it
    // transparent instead of turning it into a grey.
    EXPECT_EQ(qAlpha(button.Image(1).pixel(0, 23)), 0);
}

TEST(TransparentButton, ImageIndexRule) {
    TTransparentButton button;
    button.SetGlyph(Strip(24, 24));
    EXPECT_EQ(button.CurrentImageIndex(), 1);  // explorer, auto-grey, mouse outside: the grey copy
    Enter(button);
    // With the mouse inside, the coloured cell 0 replaces the grey copy.
    EXPECT_EQ(button.CurrentImageIndex(), 0);
    button.setEnabled(false);
    EXPECT_EQ(button.CurrentImageIndex(), 2);  // one cell, disabled: the embossed copy
    // The embossed copy: what is neither white nor the corner's colour becomes
    // the shape, in shadow at its place and highlight one pixel down-right.
    QImage shape(24, 24, QImage::Format_RGB32);
    // A red 8 x 8 square covers 8 to 15 on both axes of a grey ground, with a white column at x =
    // 12. The ground is also the corner's colour, so only the red pixels make up the shape.
    shape.fill(qRgb(192, 192, 192));
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 16; ++x) shape.setPixel(x, y, x == 12 ? qRgb(255, 255, 255) : qRgb(200, 0, 0));
    QImage embossed = MakeDisabledBitmap(shape);
    EXPECT_EQ(embossed.pixel(2, 2), Rgb(clBtnFace));
    EXPECT_EQ(embossed.pixel(8, 8), Rgb(clBtnShadow));
    // (16, 16) lies just outside the square and gets its highlight from the shape pixel (15, 15).
    EXPECT_EQ(embossed.pixel(16, 16), Rgb(clBtnHighlight));
    // The white column is background: lit from its left neighbour, not shadowed.
    EXPECT_EQ(embossed.pixel(12, 10), Rgb(clBtnHighlight));
    // (13, 10) is red, so it belongs to the shape and is drawn in shadow.
    EXPECT_EQ(embossed.pixel(13, 10), Rgb(clBtnShadow));

    button.setEnabled(true);
    button.SetAutoGray(false);
    button.SetGlyph(Strip(48, 24));
    EXPECT_EQ(button.CurrentImageIndex(), 0);
    button.setEnabled(false);
    EXPECT_EQ(button.CurrentImageIndex(), 1);  // two cells, disabled: cell 1

    button.setEnabled(true);
    // 72 / 24 = 3 cells, and the third, index 2, is the one shown while the button is pressed.
    button.SetGlyph(Strip(72, 24));
    button.show();
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(button.CurrentImageIndex(), 2);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(3, 3));
}

TEST(TransparentButton, PressDragOutAndReleaseIsNoClick) {
    TTransparentButton button;
    int clicks = 0;
    button.OnClick = [&] { ++clicks; };
    button.show();
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(button.Pressed());
    QTest::mouseMove(&button, QPoint(60, 5));
    // This move names the left button as held in its buttons argument. The test counts on x = 60
    // lying beyond the button's right edge.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 5), QPointF(60, 5), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&button, &move);
    EXPECT_FALSE(button.Pressed());
    // Coming back with the button still held presses it again, so leaving only lifts the face and
    // does not end the latch.
    QMouseEvent back(QEvent::MouseMove, QPointF(6, 6), QPointF(6, 6), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&button, &back);
    EXPECT_TRUE(button.Pressed());
    QApplication::sendEvent(&button, &move);
    // The release happens outside, so the press that began inside must not count as a click.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 5));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.Pressed());

    // Down keeps it pressed through a release, and no click comes.
    button.SetDown(true);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(button.Pressed());
    EXPECT_EQ(clicks, 1);
    button.SetDown(false);
    EXPECT_FALSE(button.Pressed());

    // Disabled: no press at all.
    button.setEnabled(false);
    // Down was cleared just before, so the missing click is due to the disabled state alone.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
}

TEST(TransparentButton, MovableFollowsTheMouse) {
    QWidget parent;
    TTransparentButton button(&parent);
    button.move(10, 10);
    button.SetMovable(true);
    parent.show();
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    // Positions are local to the button: from the press at (5, 5) to (12, 8) is a step of (7, 3),
    // which takes the button from (10, 10) to (17, 13).
    QMouseEvent move(QEvent::MouseMove, QPointF(12, 8), QPointF(12, 8), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&button, &move);
    EXPECT_EQ(button.pos(), QPoint(17, 13));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(TransparentButton, PopUpDropsUnderTheButtonWithNoClickAfter) {
    QWidget window;
    TTransparentButton button(&window);
    button.move(30, 20);
    button.resize(50, 40);
    QMenu menu;
    button.SetPopUpMenu(&menu);
    int clicks = 0, runs = 0;
    QPoint at;
    button.OnClick = [&] { ++clicks; };
    // The runner stands in for showing the menu, so no menu loop blocks the test. It is called
    // while the button still looks pressed.
    button.MenuRunner = [&](QMenu* shown, QPoint where) {
        EXPECT_EQ(shown, &menu);
        EXPECT_TRUE(button.Pressed());
        at = where;
        ++runs;
    };
    window.show();
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    // The menu runs within the press itself, before any release is sent.
    EXPECT_EQ(runs, 1);
    // The height is 40, so local (0, 40) is the first row below the button, at its left edge.
    EXPECT_EQ(at, button.mapToGlobal(QPoint(0, 40)));
    EXPECT_FALSE(button.Pressed());
    // The late release finds the button already up and must not add a click.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 0);
}

TEST(TransparentButton, AltLetterClicksOrDropsTheMenu) {
    QWidget window;
    TTransparentButton session(&window), setup(&window);
    session.SetCaption("&Session");
    setup.SetCaption("S&etup");
    int clicks = 0, menus = 0;
    session.OnClick = [&] { ++clicks; };
    QMenu menu;
    setup.SetPopUpMenu(&menu);
    setup.MenuRunner = [&](QMenu*, QPoint) { ++menus; };
    window.show();
    window.activateWindow();
    // Qt matches shortcuts against the active window, so the key presses below would do nothing
    // before the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The key goes to the window and not to a button, so the click can only come through the
    // accelerator.
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
    // A button with a pop-up menu answers its letter by dropping the menu.
    QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
    EXPECT_EQ(menus, 1);
    // The accelerator follows the caption: without "&" the letter is free.
    session.SetCaption("Session");
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
    session.SetCaption("Se&ssion");
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks, 2);
}

}  // namespace

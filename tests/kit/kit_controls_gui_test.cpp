// Control bases and the simple label: alignment flags, auto size, the link
// targets, a failing link, and a link reaching a test desktop handler.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>

#include "kit/kit_controls.h"
#include "kit_fixture.h"

namespace {

// Exercises the control bases and then the simple label, mostly by setting properties and reading
// back sizes, colours and states. A label's link goes from its jump text or caption through the
// jump mode to the Opener callback, whose result decides whether the label stays usable. Most link
// tests replace Opener to catch the target or force a failure. The last one leaves it alone and
// lets the desktop start a small script that writes down what it was given.
TEST(KitControls, AlignmentFlagsAndDefaultSizes) {
    // The column adds 0, 1 or 2 and the row 0, 4 or 8. Alignment 5 is row 1, column 2, so its
    // flags are 4 + 2 = 6.
    const unsigned expected[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(AlignmentFlags(TKitAlignment(i)), expected[i]);
    TKitCustomControl custom;
    EXPECT_EQ(custom.size(), QSize(100, 40));
    TKitBaseGraphicControl graphic;
    EXPECT_EQ(graphic.size(), QSize(30, 30));
    EXPECT_TRUE(graphic.Transparent());
}

TEST(KitControls, WheelStepsAndImageLinkIndices) {
    TKitCustomControl custom;
    int steps = 0;
    custom.OnMouseWheel = [&](int, int, int s) { steps = s; };
    // Qt reports 120 for one wheel notch, so -240 is two notches towards the user and arrives as
    // -2.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&custom, &wheel);
    EXPECT_EQ(steps, -2);

    int changes = 0;
    TKitImageListLink& link = custom.ImageLink();
    link.OnChange = [&] { ++changes; };
    link.SetImageIndex(-1);
    link.SetImageIndex(0);
    // A negative index is ignored and 0 is the value already held, so neither call reports a
    // change.
    EXPECT_EQ(changes, 0);
    link.SetImageIndex(3);
    link.SetListIndex(2);
    EXPECT_EQ(changes, 2);
}

TEST(KitControls, TransparentParentBackgroundRepaintsCapableChildren) {
    TKitCustomControl parent;
    TKitSimpleLabel label(&parent);
    EXPECT_FALSE(label.IsTransparentCapable());
    parent.SetTransparentBackground(true);
    EXPECT_TRUE(label.IsTransparentCapable());
    // Both sides must agree: the parent offers a transparent background and the label itself is
    // transparent.
    label.SetTransparent(false);
    EXPECT_FALSE(label.IsTransparentCapable());
}

TEST(SimpleLabel, AutoSizeFollowsTheCaptionAndEmptyDrawsNothing) {
    TKitSimpleLabel label;
    label.SetCaption("ab");
    int narrow = label.width();
    label.SetCaption("a much longer caption");
    EXPECT_GT(label.width(), narrow * 3);
    EXPECT_GE(label.height(), QFontMetrics(label.font()).height());

    // Auto size goes off first, or the empty caption could resize the label and the image would
    // not be covered.
    label.SetAutoSize(false);
    label.resize(20, 20);
    label.SetCaption("");
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(0xFFFF00FF);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the background, so any pixel
    // that is no longer magenta was drawn by the label.
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(image.pixel(x, y), 0xFFFF00FF);
}

TEST(SimpleLabel, JumpTargetsAndModes) {
    struct Case {
        TKitJumpModes mode;
        const char *caption, *jump, *target;
    };
    // A jump text that is not blank wins over the caption; one of spaces counts as empty. Internet
    // mode puts mailto: before a bare mail address, while application mode passes "a@b" on
    // unchanged.
    const Case cases[] = {
        {jmInternet, "user@example.org", "", "mailto:user@example.org"},
        {jmInternet, "https://example.org", "", "https://example.org"},
        {jmInternet, "&Home page", "https://example.org/x", "https://example.org/x"},
        {jmInternet, "home", "   ", "home"},
        {jmApplication, "a@b", "", "a@b"},
    };
    for (const Case& c : cases) {
        TKitSimpleLabel label;
        label.SetCaption(c.caption);
        label.SetJump(c.jump);
        label.SetJumpMode(c.mode);
        QString opened;
        // Returning true reports success, which keeps the link active and lets it take the visited
        // colour.
        label.Opener = [&](const QString& target) {
            opened = target;
            return true;
        };
        label.show();
        QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(opened, c.target) << c.caption;
        EXPECT_EQ(label.PressCount(), 1);
        EXPECT_EQ(label.FontColor(), RGBColor(128, 0, 128));  // stays in the visited colour
        EXPECT_TRUE(label.font().underline());
    }
}

TEST(SimpleLabel, FailedInternetLinkDisablesTheLabel) {
    TKitSimpleLabel label;
    label.SetCaption("nowhere");
    label.SetJumpMode(jmInternet);
    EXPECT_EQ(label.FontColor(), clBlue);
    label.Opener = [](const QString&) { return false; };
    int clicks = 0;
    label.OnClick = [&] { ++clicks; };
    // OnClick runs even though the link fails. The failure then resets the jump mode, disables the
    // label and removes the underline, so the dead link cannot be followed again.
    label.Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(label.JumpMode(), jmNone);
    EXPECT_FALSE(label.isEnabled());
    EXPECT_FALSE(label.font().underline());

    // An application link's failure is ignored.
    TKitSimpleLabel app;
    app.SetCaption("tool");
    app.SetJumpMode(jmApplication);
    app.Opener = [](const QString&) { return false; };
    app.Click();
    EXPECT_TRUE(app.isEnabled());
    EXPECT_EQ(app.JumpMode(), jmApplication);
}

TEST(SimpleLabel, AcceleratorFocusesItsControl) {
    QWidget window;
    TKitSimpleLabel label(&window);
    QLineEdit edit(&window), other(&window);
    label.SetCaption("&Host");
    label.SetFocusControl(&edit);
    window.show();
    window.activateWindow();
    // Shortcuts work only in the active window, so the key press has to wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus is parked on the other field, so that only the shortcut can bring it to the edit. The
    // same is done again before the second key press.
    other.setFocus();
    QTest::keyClick(&window, Qt::Key_H, Qt::AltModifier);
    EXPECT_TRUE(edit.hasFocus());
    other.setFocus();
    // Without the accelerator the "&" no longer marks a key, and Alt+H must leave the focus where
    // it is.
    label.SetShowAccelChar(false);
    QTest::keyClick(&window, Qt::Key_H, Qt::AltModifier);
    EXPECT_FALSE(edit.hasFocus());
}

// A desktop file for a private URL scheme and for mailto, made the default in
// a temporary mimeapps.list; its program writes its argument to a file.
class DesktopHandler : public TempDirTest {};

TEST_F(DesktopHandler, LinkReachesTheDefaultHandler) {
    // Without one of these programs no link can be opened from here, so the test is skipped
    // instead of failing.
    if (QStandardPaths::findExecutable("xdg-open").isEmpty() && QStandardPaths::findExecutable("gio").isEmpty())
        GTEST_SKIP() << "no desktop opener";
    std::string out = Path("opened.txt");
    // The script appends, since two links are written to the same file and the second would
    // otherwise erase the first.
    Put("bin/handler", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + out + "\n");
    // A freshly written file has no execute permission, and the desktop could not start it without
    // one.
    QFile::setPermissions(QString::fromStdString(Path("bin/handler")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    Put("data/applications/vexa-test.desktop",
        "[Desktop Entry]\nType=Application\nName=Vexa test handler\nExec=" + Path("bin/handler") +
            " %u\nMimeType=x-scheme-handler/vexatest;x-scheme-handler/mailto;\n");
    Put("config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/vexatest=vexa-test.desktop\n"
        "x-scheme-handler/mailto=vexa-test.desktop\n");
    // Saved before they are changed, because the environment is shared by the whole test process.
    QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME"),
               oldDirs = qgetenv("XDG_DATA_DIRS");
    // The opener reads a scheme's default handler only on a desktop (a display
    // named); none is drawn on, so any name does.
    const bool hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    if (!hadDisplay) qputenv("DISPLAY", ":77");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Path("data")));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Path("config")));
    // Points at a directory that is not there, which hides the handlers installed on the machine
    // from the lookup.
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(Path("none")));

    TKitSimpleLabel link, mail, dead;
    link.SetCaption("vexatest://host/page");
    link.SetJumpMode(jmInternet);
    mail.SetCaption("user@example.org");
    mail.SetJumpMode(jmInternet);
    dead.SetCaption("vexanohandler://x");
    dead.SetJumpMode(jmInternet);
    link.Click();
    mail.Click();
    dead.Click();
    // Put back before the checks, so the environment is restored whichever of them fails.
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_DATA_DIRS", oldDirs);
    if (!hadDisplay) qunsetenv("DISPLAY");

    // The handler is a separate process and may write after Click has returned, so the file is
    // polled for up to five seconds. The mail link is clicked after the page link, and its line is
    // the one waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Contents(out).find("mailto") != std::string::npos; }, 5000));
    std::string opened = Contents(out);
    // The line break in the search text shows that the argument ended there and nothing was added
    // to it.
    EXPECT_NE(opened.find("vexatest://host/page\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("mailto:user@example.org\n"), std::string::npos) << opened;
    EXPECT_TRUE(link.isEnabled());
    // No handler is registered for this scheme, so the opener reports failure and the label
    // switches itself off.
    EXPECT_FALSE(dead.isEnabled());
    EXPECT_EQ(dead.JumpMode(), jmNone);
}

}  // namespace

// The about dialog's layout and texts, and the wave component playing through
// ALSA's "file" plugin.

#include <gtest/gtest.h>

#include <optional>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <alsa/asoundlib.h>

#include "kit/about_dialog.h"
#include "kit/core/byte_stream.h"
#include "kit/core/wave_out.h"
#include "kit/form_styler.h"
#include "kit/kit_controls.h"
#include "kit_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

// Exercises the about dialog and the wave output. The dialog tests set fields on a TKitAboutDlg,
// call Build, and find the resulting widgets by object name to check texts, positions and flags;
// no event loop is needed, and Execute is driven through hooks. The sound test makes ALSA's
// default device write to a file in a temporary home directory, so what was played can be compared
// byte for byte.
template <class T>
T* Child(QDialog* dialog, const char* name) {
    // Null when either the name or the widget type does not match, so a renamed child shows up as
    // a null pointer.
    return dialog->findChild<T*>(name);
}

TEST(AboutDialog, EmptyAppnameShowsTheTitleAndTheInfoCaption) {
    // The display name is state of the whole process; Build takes it where Appname is empty.
    QApplication::setApplicationDisplayName("Vexa Test");
    TKitAboutDlg about;
    about.Version = "Version 1.0\nBuild 7";
    about.Description = "A communications program";
    about.Copyright = "Copyright nobody";
    about.Jump = "https://example.org";
    std::unique_ptr<QDialog> dialog = about.Build();
    EXPECT_EQ(dialog->windowTitle(), "Info Vexa Test...");
    auto* name = Child<TKitSimpleLabel>(dialog.get(), "AppName");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->Caption(), "Vexa Test");
    EXPECT_EQ(name->font().pointSize(), 22);
    EXPECT_TRUE(name->font().bold());
    // This layout with a picture is 440 wide; the one with isNone, tested below, is 340.
    EXPECT_EQ(dialog->width(), 440);
    // isExtended: the framed picture at (15, 7), 72 x 72; the text column 8 right of it.
    EXPECT_EQ(name->x(), 15 + 72 + 8);
    EXPECT_EQ(name->y(), 24);
    auto* version = Child<TKitSimpleLabel>(dialog.get(), "Version");
    // The version goes 10 below the name or at the picture's bottom edge, 7 + 72 = 79, whichever
    // is lower. A name 40 high gives 74, so 79 wins; one 50 high gives 84.
    EXPECT_EQ(version->y(), std::max(24 + name->height() + 10, 7 + 72));
    EXPECT_EQ(Child<TKitSimpleLabel>(dialog.get(), "Jump")->JumpMode(), jmInternet);
    auto* ok = Child<QPushButton>(dialog.get(), "OK");
    // QRect::right() is x + width - 1, hence the + 1 to get the true edge, here 6 short of the
    // dialog's width.
    EXPECT_EQ(ok->geometry().right() + 1, 440 - 6);
    EXPECT_EQ(dialog->height(), ok->geometry().bottom() + 1 + 6);
    // The extra button exists even without a caption. isVisibleTo tells whether it would appear
    // with the dialog, which works although the dialog was never shown.
    EXPECT_FALSE(Child<QPushButton>(dialog.get(), "Custom")->isVisibleTo(dialog.get()));
    EXPECT_FALSE(dialog->findChild<QObject*>("KitFormStyler1"));
    about.CaptionFill = true;
    about.Colors = 64;
    // The same object builds a second, independent dialog, so the first one stays valid for its
    // own checks.
    std::unique_ptr<QDialog> filled = about.Build();
    auto* styler = dynamic_cast<TKitFormStyler*>(filled->findChild<QObject*>("KitFormStyler1"));
    ASSERT_TRUE(styler);
    EXPECT_EQ(styler->Colors(), 64);
    EXPECT_TRUE(filled->windowFlags() & Qt::FramelessWindowHint);
    // The content sits below our caption bar, inside our frame, as it did in the bare dialog.
    QRect bar = styler->Bar()->geometry();
    auto* picture = Child<QLabel>(filled.get(), "Image");
    // bar.left() is the width of the frame, so each offset of the bare dialog is moved by the
    // frame and, vertically, by the bar too.
    EXPECT_EQ(picture->y(), bar.bottom() + 1 + 7);
    EXPECT_EQ(picture->x(), bar.left() + 15);
    auto* filledOk = Child<QPushButton>(filled.get(), "OK");
    // The gap right of the button: with a frame of 4 it would be 6 + 4 = 10.
    EXPECT_EQ(filled->width() - filledOk->geometry().right() - 1, 6 + bar.left());
    EXPECT_EQ(filled->height() - filledOk->geometry().bottom() - 1, 6 + bar.left());
    filled->show();  // a hidden window gets its resize only now
    EXPECT_EQ(styler->Bar()->width(), filled->width() - 2 * bar.left());
    // Cleared so that later tests in this process do not see the name.
    QApplication::setApplicationDisplayName(QString());
}

TEST(AboutDialog, EmptyDescriptionLeavesA24PixelGap) {
    TKitAboutDlg about;
    about.IconStyle = isNone;
    about.Appname = "Vexa";
    about.Version = "1.0";
    about.Copyright = "C";
    std::unique_ptr<QDialog> without = about.Build();
    about.Description = "Something";
    std::unique_ptr<QDialog> with = about.Build();
    auto* version = Child<TKitSimpleLabel>(without.get(), "Version");
    int afterVersion = version->y() + version->height() + 4;
    EXPECT_EQ(Child<TKitSimpleLabel>(without.get(), "Copyright")->y(), afterVersion + 24);
    auto* description = Child<TKitSimpleLabel>(with.get(), "Description");
    EXPECT_EQ(Child<TKitSimpleLabel>(with.get(), "Copyright")->y(), afterVersion + description->height() + 24);
    EXPECT_EQ(without->width(), 340);
    EXPECT_EQ(Child<TKitSimpleLabel>(without.get(), "AppName")->pos(), QPoint(10, 12));
}

TEST(AboutDialog, TwoHintLinesAndTheExtraButton) {
    TKitAboutDlg about;
    // The first line is the hint of OK, the second that of the extra button; the picture gets
    // none.
    about.Hints = {"Close it", "More"};
    about.CustomButton = "&Licence";
    int customClicks = 0, customized = 0;
    about.OnCustomClick = [&] { ++customClicks; };
    about.OnCustomize = [&](QDialog*) { ++customized; };
    std::unique_ptr<QDialog> dialog = about.Build();
    auto* ok = Child<QPushButton>(dialog.get(), "OK");
    auto* extra = Child<QPushButton>(dialog.get(), "Custom");
    EXPECT_EQ(ok->toolTip(), "Close it");
    EXPECT_EQ(extra->toolTip(), "More");
    EXPECT_TRUE(Child<QWidget>(dialog.get(), "Image")->toolTip().isEmpty());
    EXPECT_TRUE(extra->isVisibleTo(dialog.get()));
    EXPECT_EQ(extra->geometry().right() + 1, ok->x() - 6);
    // click() runs the handler before it returns, so the counter can be checked at once.
    extra->click();
    EXPECT_EQ(customClicks, 1);
    EXPECT_EQ(customized, 1);
}

TEST(AboutDialog, AnImageListGivesTheBackground) {
    TKitAboutDlg plain;
    std::unique_ptr<QDialog> without = plain.Build();
    auto* idle = Child<TKitBack>(without.get(), "KitBack1");
    ASSERT_TRUE(idle);
    // The background widget is there without an image list too, only switched off.
    EXPECT_FALSE(idle->Enabled());

    TKitImageList list;
    // A filler at index 0, so that list index 1 proves the index is used; the two colours below do
    // the same for the image index.
    list.Images(list.AddItem()).SetSize(2, 2);
    TKitImageListItem& strip = list.Images(list.AddItem());
    strip.SetSize(2, 2);
    strip.Add(TKitPixmap(2, 2, 0xFF102030));
    strip.Add(TKitPixmap(2, 2, 0xFF405060));
    TKitAboutDlg about;
    about.ImageLink().SetImageList(&list);
    about.ImageLink().SetListIndex(1);
    about.ImageLink().SetImageIndex(1);
    std::unique_ptr<QDialog> dialog = about.Build();
    auto* back = Child<TKitBack>(dialog.get(), "KitBack1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->Enabled());
    QImage image(dialog->size(), QImage::Format_RGB32);
    // render paints the dialog into the image without showing it.
    dialog->render(&image);
    // The left edge below the picture and the bottom-left corner hold no child.
    EXPECT_EQ(image.pixel(3, dialog->height() - 3), qRgb(0x40, 0x50, 0x60));
    // Column 3 is left of the picture, which starts at x = 15.
    EXPECT_EQ(image.pixel(3, 3), qRgb(0x40, 0x50, 0x60));
}

TEST(AboutDialog, ExecuteCentresOnTheScreenAndRunsTheEffect) {
    TKitAboutDlg about;
    about.Effect = deExplodeExt;
    TKitDlgEffect seen = deNone;
    QRect placed;
    about.Exploder = [&](QDialog*, TKitDlgEffect effect) { seen = effect; };
    // Stands in for the modal loop, so nothing blocks; it records the position at the moment the
    // dialog would run, and its 1 makes Execute return true.
    about.Runner = [&](QDialog* dialog) {
        placed = dialog->frameGeometry();
        return 1;
    };
    EXPECT_TRUE(about.Execute());
    EXPECT_EQ(seen, deExplodeExt);
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Integer centres of odd and even widths can differ by one pixel.
    EXPECT_LE(std::abs(placed.center().x() - screen.center().x()), 1);
}

class WaveComp : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // ALSA looks for .asoundrc under HOME, so HOME must point to the temporary directory,
        // which the base SetUp has to provide first.
        home_.emplace("HOME", root_.c_str());
        Put(".asoundrc", "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" + Path("out.raw") +
                             "\"\n format \"raw\"\n}\n");
        // ALSA keeps its parsed configuration for the process; dropping it makes the next open
        // read the file just written.
        snd_config_update_free_global();
    }
    void TearDown() override {
        // Playback ends before the configuration is dropped, and HOME is given back before that
        // too, so the next reader does not pick up the temporary file again.
        KitWaveOut::Instance().Stop();
        home_.reset();
        snd_config_update_free_global();
        TempDirTest::TearDown();
    }
    std::optional<test_support::ScopedEnv> home_;  // the temporary directory as HOME
};

TEST_F(WaveComp, PlaysTheToneThroughTheFilePlugin) {
    std::vector<uint8_t> file = KitToneWave(880, 60);
    // A 44-byte header, then 661 bytes of samples.
    ASSERT_EQ(file.size(), 44u + 661u);
    TKitWaveComp wave1;
    wave1.Stop();  // nothing plays: no effect
    TKitMemoryStream stream(file);
    wave1.Wave().LoadFromStream(stream);
    ASSERT_TRUE(wave1.Play());
    // Play returns while the sound may still be running; the output file is complete only after
    // this wait.
    KitWaveOut::Instance().WaitUntilDone();
    // The raw format has no header, so the comparison starts at byte 44 of the wave.
    EXPECT_EQ(Contents(Path("out.raw")), std::string(file.begin() + 44, file.end()));

    wave1.SaveToFile(Path("copy.wav"));
    EXPECT_EQ(Contents(Path("copy.wav")), std::string(file.begin(), file.end()));
    TKitWaveComp other;
    other.LoadFromFile(Path("copy.wav"));
    EXPECT_EQ(other.Wave().GetSize(), file.size());
}

}  // namespace

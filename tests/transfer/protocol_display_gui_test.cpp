// The transfer progress window: fed from another thread, its Cancel, its
// animation clip and the block meter's painting, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ports/serial/com_port.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "tools/avigen/avi_writer.h"
#include "transfer/meter_blocks.h"
#include "transfer/protocol_component.h"
#include "transfer/ui/protocol_display.h"
#include "transfer/ui/zidi_meter.h"
#include "transfer_rig.h"
#include "tests/support/pump.h"

namespace {

// Hands over a callable that runs Qt's pending events, so that windows fed from another thread can
// catch up while the test thread waits.
bool PumpUntil(const std::function<bool()>& done) {
    return test_support::PumpUntil(done, std::chrono::seconds(30), [] { QApplication::processEvents(); });
}

// The data directory of one test, with or without the shipped clip.
struct DataHome {
    TempDir dir;
    explicit DataHome(bool withClip) {
        // Set before the test builds its display, since the clip is looked up under this
        // directory. The last argument, 1, replaces a value that is already there.
        setenv("VEXA_HOME", dir.Path().c_str(), 1);
        if (withClip)
            std::filesystem::copy_file(std::string(VEXA_BINARY_DIR) + "/data/160.avi", dir.File("160.avi"));
    }
    // The body runs before `dir` is destroyed, so the variable is gone before the directory object
    // it points to.
    ~DataHome() { unsetenv("VEXA_HOME"); }
};

TEST(ProtocolDisplay, FedFromAWorkerThreadShowsTheLastValues) {
    DataHome home(true);
    TProtocolDisplay display(nullptr, nullptr);
    display.SetBinaryTransfer(true);
    std::thread worker([&] {
        display.SetFileName("/data/upload.bin");
        display.SetFileSize(10000);
        display.SetStatus("Binary Transfer in progress");
        display.ShowDisplay();
        // Eleven rounds; the last one leaves 0 bytes left, 10000 transferred and a rate of 10000 /
        // 2 = 5000, the values checked below.
        for (int64_t sent = 0; sent <= 10000; sent += 1000) {
            display.SetBytesLeft(10000 - sent);
            display.SetTransferredBytes(sent);
            display.SetBPS(sent / 2);
        }
    });
    // Joined before any event is pumped, so the worker's calls must not wait for this thread: one
    // that did would hang here.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return display.Form() != nullptr && display.Form()->isVisible(); }));
    // One more pass, for updates queued behind the one that made the window visible.
    QApplication::processEvents();
    TFiTrans* form = display.Form();
    EXPECT_EQ(form->windowTitle(), "FileTransfer");
    EXPECT_EQ(form->size(), QSize(467, 217));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->File1->text(), "/data/upload.bin");
    EXPECT_EQ(form->Pst->text(), "Binary Transfer in progress");
    EXPECT_EQ(form->FSize->text(), "10000");
    EXPECT_EQ(form->FLeft->text(), "0");
    EXPECT_EQ(form->FTrans->text(), "10000");
    EXPECT_EQ(form->BPS2->text(), "5000");
    EXPECT_EQ(form->Gauge2->value(), 100);
    EXPECT_EQ(display.Percent(), 100);
    EXPECT_EQ(form->FLeft->toolTip(), "Bytes Left to transfer");
    EXPECT_EQ(form->AVI1->size(), QSize(311, 46));
    EXPECT_EQ(form->AVI1->FrameCount(), 16);
    EXPECT_TRUE(form->AVI1->Running());
    // No events are pumped between the two readings, so the step of one frame comes from the
    // direct Tick and not from a timer event.
    int before = form->AVI1->CurrentFrame();
    form->AVI1->Tick();
    EXPECT_EQ(form->AVI1->CurrentFrame(), before + 1);
    display.ClearDisplay();
    EXPECT_EQ(form->FTrans->text(), "");
    EXPECT_EQ(form->Gauge2->value(), 0);
    // Hides the form without deleting it: the pointer is still read on the next line.
    display.DoneDisplay();
    EXPECT_FALSE(form->isVisible());
}

TEST(ProtocolDisplay, AMissingClipRaisesTheTextWithTheFullPath) {
    DataHome home(false);
    TProtocolDisplay display(nullptr, nullptr);
    try {
        // Called on the test thread, so the exception reaches this caller directly; the catch is
        // written out because the whole text is compared.
        display.ShowDisplay();
        FAIL() << "no exception";
    } catch (const EAnimateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not open AVI \"" + home.dir.File("160.avi") + "\"\r\rIt must be a silent AVI file/resource.");
    }
}

TEST(ProtocolDisplay, ClipsWithSoundOrAnotherCodecAreRefused) {
    TempDir dir;
    AviWriteOptions clip;
    clip.Width = 4;
    clip.Height = 2;
    clip.Palette = {0, 0xFFFFFF};
    // One frame of 4 x 2 = 8 bytes, one palette index per pixel, each naming the second colour.
    clip.Frames = {std::vector<uint8_t>(8, 1)};
    TAnimatedSymbol symbol;
    // The plain clip must load first; that shows each refusal below comes from the one option
    // changed.
    WriteAviFile(dir.File("ok.avi"), clip);
    symbol.SetAVIName(dir.File("ok.avi"));
    EXPECT_EQ(symbol.FrameCount(), 1);
    clip.WithSoundStream = true;
    WriteAviFile(dir.File("sound.avi"), clip);
    EXPECT_THROW(symbol.SetAVIName(dir.File("sound.avi")), EAnimateError);
    // Sound goes off again so that the codec is the only difference left.
    clip.WithSoundStream = false;
    clip.Compression = 0x34363248;  // "H264"
    WriteAviFile(dir.File("codec.avi"), clip);
    EXPECT_THROW(symbol.SetAVIName(dir.File("codec.avi")), EAnimateError);
    // A refused clip also drops the one loaded before: the count falls from 1 to 0.
    EXPECT_EQ(symbol.FrameCount(), 0);
}

TEST(ProtocolDisplay, CancelStopsTheProtocolOnlyWhenNotABinarySend) {
    for (bool binary : {true, false}) {
        TempDir dir;
        WriteFile(dir.File("src"), RandomBytes(60000, 9));
        StationPair<> pair;
        auto& a = pair.a;
        auto& b = pair.b;
        // The display knows only the sending side, so in the cancelled case the receiver has to
        // learn of the end over the line.
        TProtocolDisplay display(&a.protocol, &a.port);
        int scriptAborts = 0;
        display.ScriptAbort = [&] { ++scriptAborts; };
        display.SetBinaryTransfer(binary);
        pair.SetUpFile(ptXmodem1K, dir.File("src"), dir.File("dst"));
        a.protocol.StartTransmit();
        b.protocol.StartReceive();
        // Waits until the transfer is under way: over 2000 of 60000 bytes have arrived, so most of
        // the file is still to come when the cancel is made.
        ASSERT_TRUE(PumpUntil([&] { return b.protocol.BytesTransferred() > 2000; }));
        display.CancelTrans();
        ASSERT_TRUE(PumpUntil([&] { return a.finish && b.finish; }));
        EXPECT_TRUE(display.Cancelled());
        EXPECT_EQ(scriptAborts, 1);
        if (binary) {
            EXPECT_EQ(a.finish, 0) << "a binary send leaves the protocol alone";
        } else {
            EXPECT_NE(a.finish, 0);
            // After the cancel no output may stay queued on the sender's port.
            EXPECT_EQ(a.port.OutBuffUsed(), 0);
        }
    }
}

TEST(ProtocolDisplay, TransferredBytesOfAProtocolTakeTheRateFromItsSnapshot) {
    TZidiProtocol protocol;
    ProtocolRecord& r = protocol.Record();
    r.BytesTransferred = 18200;
    r.ElapsedTicks = 182;
    // Must follow the assignments above: the display takes the rate from the published snapshot,
    // not from the live fields.
    PublishStatusSnapshot(r);
    TProtocolDisplay display(&protocol, nullptr);
    // ShowDisplay is not called in this test; this call alone provides the form whose label is
    // read below.
    display.CreateDisplay();
    display.SetBytesLeft(18200);
    display.SetTransferredBytes(18200);
    // As many bytes left as transferred, 18200 each, make 50 percent, although no file size was
    // set.
    EXPECT_EQ(display.Percent(), 50);
    // 18200 bytes in 182 ticks give 1820 a second, as 182 ticks at 18.2 to the second are ten
    // seconds.
    EXPECT_EQ(display.BPS(), 1820);
    EXPECT_EQ(display.Form()->BPS2->text(), "1820");
}

TEST(Meter, PaintsTheComputedBlocks) {
    TZidiMeter meter;
    meter.resize(150, 16);
    meter.SetBarColor(Qt::blue);
    int changes = 0;
    meter.OnPosChange = [&](TZidiMeter*) { ++changes; };
    // The handler is called when the number of blocks changes, not at each new position, which
    // saves needless repaints from small steps.
    meter.SetPosition(50);
    EXPECT_EQ(changes, 1);
    meter.SetPosition(51);  // still 10 blocks
    EXPECT_EQ(changes, 1);
    meter.SetPosition(100);
    EXPECT_EQ(changes, 2);
    // Qt's grab renders the widget into a pixmap, so the meter need not be shown.
    QImage image = meter.grab().toImage();
    ASSERT_EQ(image.size(), QSize(150, 16));
    auto rects = MeterBlockRects(meter.Blocks(), 8, 16);
    ASSERT_EQ(rects.size(), 19u);
    for (const MeterRect& r : rects) {
        EXPECT_EQ(image.pixelColor(r.Left, 8), QColor(Qt::blue)) << r.Left;
        // Right and Bottom are exclusive: the last painted pixel is at Right - 1, and the column
        // at Right already belongs to the gap.
        EXPECT_EQ(image.pixelColor(r.Right - 1, r.Bottom - 1), QColor(Qt::blue)) << r.Left;
        EXPECT_NE(image.pixelColor(r.Right, 8), QColor(Qt::blue)) << "the gap after " << r.Left;
    }
    // The outermost columns, 0 and 149 of the 150, hold the bevel, each side in its own colour.
    EXPECT_EQ(image.pixelColor(0, 8).rgb(), meter.BevelColor2().rgb());
    EXPECT_EQ(image.pixelColor(149, 8).rgb(), meter.BevelColor1().rgb());
    // The position was 100, yet a maximum of 0 must give no blocks and still paint without
    // failing.
    meter.SetMax(0);  // an empty range
    EXPECT_EQ(meter.Blocks().Blocks, 0);
    EXPECT_NE(meter.grab().toImage().pixelColor(4, 8), QColor(Qt::blue));
}

}  // namespace

// The status window on a real XMODEM transfer between two ports on looped
// fake lines, offscreen; the dispatchers' threads run, the test thread owns the windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ports/serial/com_port.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "transfer/protocol_component.h"
#include "transfer/transfer_status.h"
#include "transfer/ui/protocol_display.h"
#include "transfer/ui/protocol_status.h"
#include "transfer_rig.h"
#include "tests/support/pump.h"

namespace {

// Qt's events are processed while waiting, so windows can show and repaint on the test thread. The
// wait is bounded at 30 seconds.
bool PumpUntil(const std::function<bool()>& done) {
    return test_support::PumpUntil(done, std::chrono::seconds(30), [] { QApplication::processEvents(); });
}

using Pair = StationPair<>;

// What the window shows, label by label.
std::vector<std::string> Shown(const TStandardDisplay& form) {
    std::vector<std::string> texts;
    // The empty snapshot serves only to list the labels; its values are ignored and each text is
    // read from the window. Expected walks the same list, so the two vectors line up entry by
    // entry.
    for (const StatusValue& v : StatusValues({}, "")) texts.push_back(form.ValueText(v.Label).toStdString());
    return texts;
}

std::vector<std::string> Expected(const ProtocolStatusSnapshot& s) {
    std::vector<std::string> texts;
    // Computes the texts straight from a snapshot, without the window, as the reference for Shown.
    for (const StatusValue& v : StatusValues(s, ProtocolStatusText(s.StatusCode))) texts.push_back(v.Text);
    return texts;
}

TEST(ProtocolStatusWindow, FollowsARealTransferFromFirstToLastStatus) {
    TempDir dir;
    WriteFile(dir.File("src.bin"), RandomBytes(100000, 3));
    std::filesystem::copy_file(std::string(VEXA_BINARY_DIR) + "/data/160.avi", dir.File("160.avi"));
    // Set before the windows are built, with the animation file already copied into the directory.
    setenv("VEXA_HOME", dir.Path().c_str(), 1);
    Pair p;
    TZidiProtocolStatus status;
    // Only station a, the sender, drives this window; station b runs without one.
    p.a.protocol.SetStatusDisplay(&status);
    TStandardDisplay* form = status.Display();
    EXPECT_EQ(form->windowTitle(), "Protocol Status");
    EXPECT_EQ(form->size(), QSize(468, 319));
    EXPECT_EQ(form->Meter()->geometry(), QRect(64, 7, 377, 20));
    EXPECT_FALSE(form->isVisible());

    // The progress window fed from the same messages, as the program does during protocol transfers.
    TProtocolDisplay progress(&p.a.protocol, &p.a.port);
    const char* shots = std::getenv("VEXA_SCREENSHOT_DIR");
    int refreshes = 0, mismatches = 0;
    bool shownAtFirst = false, hiddenAtLast = false;
    // The handler checks the window from inside the status event, so it sees what the window had
    // already done when the event arrived. Counters and flags are collected here and asserted
    // after the transfer.
    p.a.protocol.OnProtocolStatus = [&](TZidiCustomProtocol* cp, uint16_t options) {
        ProtocolStatusSnapshot s = cp->StatusSnapshot();
        // Bit 1 marks the first status and bit 2 the last. The first one goes on to the comparison
        // below and counts as a refresh; the last returns early and does not.
        if (options & 1) {
            shownAtFirst = form->isVisible();
            progress.SetFileName(s.FileName);
            progress.SetStatus("Receiving");
            progress.ShowDisplay();
        }
        if (options & 2) {
            hiddenAtLast = !form->isVisible();
            progress.DoneDisplay();
            return;
        }
        ++refreshes;
        // Both sides come from one snapshot: if the window still showed the previous message's
        // figures, this would count a mismatch.
        if (Shown(*form) != Expected(s)) ++mismatches;
        progress.SetFileSize(s.FileLength);
        progress.SetBytesLeft(s.BytesRemaining);
        progress.SetTransferredBytes(s.BytesTransferred);
        progress.SetFileName(s.FileName);
        // Pictures are taken only when a directory is given, at the first status past 30000 bytes.
        // The existing protocol-status.png stops later statuses from taking them again.
        if (shots != nullptr && s.BytesTransferred > 30000 && !std::filesystem::exists(std::string(shots) + "/protocol-status.png")) {
            form->grab().save(QString(shots) + "/protocol-status.png");
            progress.Form()->grab().save(QString(shots) + "/file-transfer.png");
        }
    };
    p.SetUpFile(ptXmodemCRC, dir.File("src.bin"), dir.File("dst.bin"));
    p.a.protocol.StartTransmit();
    p.b.protocol.StartReceive();
    // This tests that a finish code has arrived, not its value, since success is code 0.
    ASSERT_TRUE(PumpUntil([&] { return p.a.finish && p.b.finish; }));
    unsetenv("VEXA_HOME");
    EXPECT_EQ(p.a.finish, 0);
    EXPECT_EQ(p.b.finish, 0);
    EXPECT_TRUE(shownAtFirst);
    EXPECT_TRUE(hiddenAtLast);
    EXPECT_GT(refreshes, 1);
    EXPECT_EQ(mismatches, 0);
    // The labels keep their last texts after the window is hidden, so they can still be read here.
    EXPECT_EQ(form->ValueText("Protocol:"), "XmodemCRC");
    EXPECT_EQ(form->ValueText("Block check:"), "Crc16");
    EXPECT_EQ(form->ValueText("File name:"), "src.bin");
    EXPECT_EQ(form->ValueText("File size:"), "100000");
    EXPECT_FALSE(progress.Form()->isVisible());
}

TEST(ProtocolStatusWindow, LastStatusHidesWithoutRefreshing) {
    TZidiProtocol protocol;
    TZidiProtocolStatus status;
    EXPECT_EQ(status.Caption(), "Protocol Status");
    status.SetCaption("Download");
    EXPECT_EQ(status.Display()->windowTitle(), "Download");
    protocol.SetStatusDisplay(&status);
    ProtocolRecord& r = protocol.Record();
    r.PathName = "/tmp/first.bin";
    r.FileSize = 100;
    PublishStatusSnapshot(r);
    status.UpdateDisplay(true, false);
    EXPECT_TRUE(status.Display()->isVisible());
    EXPECT_EQ(status.Display()->ValueText("File name:"), "first.bin");
    r.PathName = "/tmp/second.bin";
    PublishStatusSnapshot(r);
    // The last status hides the window without reading the new record, so the label stays at
    // first.bin although second.bin has been published.
    status.UpdateDisplay(false, true);
    EXPECT_FALSE(status.Display()->isVisible());
    EXPECT_EQ(status.Display()->ValueText("File name:"), "first.bin");
}

TEST(ProtocolStatusWindow, PartnersThatGoAwayAreForgotten) {
    TZidiProtocolStatus status;
    {
        // The protocol dies first here and the window survives it; the second half reverses the
        // order. Each side must drop its pointer to the other.
        TZidiProtocol protocol;
        protocol.SetStatusDisplay(&status);
        status.UpdateDisplay(true, false);
    }
    EXPECT_EQ(status.Protocol(), nullptr);
    status.Display()->CancelButton()->click();  // nothing left to cancel
    TZidiProtocol protocol;
    {
        TZidiProtocolStatus shortLived;
        protocol.SetStatusDisplay(&shortLived);
    }
    EXPECT_EQ(protocol.StatusDisplay(), nullptr);
}

TEST(ProtocolStatusWindow, CancelEndsTheTransferWithAFailure) {
    TempDir dir;
    // The file is large enough that the transfer is still running when the button is clicked after
    // some 2000 bytes.
    WriteFile(dir.File("big"), RandomBytes(400000, 5));
    Pair p;
    TZidiProtocolStatus status;
    p.b.protocol.SetStatusDisplay(&status);
    p.SetUpFile(ptXmodemCRC, dir.File("big"), dir.File("out"));
    p.a.protocol.StartTransmit();
    p.b.protocol.StartReceive();
    // Waiting for both conditions puts the cancel in mid-file, not in the handshake.
    ASSERT_TRUE(PumpUntil([&] { return status.Display()->isVisible() && p.b.protocol.BytesTransferred() > 2000; }));
    status.Display()->CancelButton()->click();
    // Cancelling the receiver must end the sender too, so both finishes are awaited.
    ASSERT_TRUE(PumpUntil([&] { return p.a.finish && p.b.finish; }));
    EXPECT_NE(p.b.finish, 0);
    EXPECT_FALSE(status.Display()->isVisible());
}

}  // namespace

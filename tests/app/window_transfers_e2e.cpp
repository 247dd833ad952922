// Transfers of the main window (end to end), offscreen, with real peers at the far end of a
// pty opened by -OPEN: the ZMODEM auto-start from sz into the download
// directory with its history lines and sounds, and sends to rz, rb, gkermit, C-Kermit and rx.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>

#include "app/status_bar.h"
#include "terminal/ui/terminal_view.h"

#include "kit/about_dialog.h"
#include "main_window_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/transfer/peer_process.h"

namespace {

using peer_process::Peer;
using peer_process::PeerLink;

using test_support::ScopedEnv;

class TransfersTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        for (const char* program : {"sz", "rz", "rb", "rx", "gkermit", "kermit"})
            if (!peer_process::OnPath(program)) GTEST_SKIP() << program << " is not installed";
        std::filesystem::create_directories(Path("far"));
        Put(Path("done.wav"), Tone(440));
        Put(Path("error.wav"), Tone(660));
        Put(SettingsFile(), "[Settings]\r\nLogProt=1\r\nOnFileComplete=" + Path("done.wav") +
                                "\r\nOnFileFailed=" + Path("error.wav") + "\r\n");
        pty.MapComNumber(1);
        Start({"-OPEN", "1"});
        ASSERT_TRUE(forms.Mainform->Comport.Open());
    }
    // Bytes a line protocol must escape, then every byte value, `size` in all.
    static std::string Awkward(size_t size) {
        std::string bytes;
        const char special[] = {'\xff', '\r', '\x11', '\x13', '\x18', '\x10', '\x0d', '\x8d', '\x91'};
        while (bytes.size() < size) {
            bytes.append(special, sizeof special);
            for (int b = 0; b < 256 && bytes.size() < size; ++b) bytes += static_cast<char>(b * 37 + bytes.size());
        }
        bytes.resize(size);
        return bytes;
    }
    // The peer's end and ours both finished.
    ::testing::AssertionResult Finished(Peer& peer) {
        return ServeUntil([&] { return peer.Poll().has_value() && forms.Mainform->Terminal.Active(); }, kPeerTransferMs);
    }

    PtyPair pty;
};

TEST_F(TransfersTest, SzAtTheFarEndStartsADownloadThatLandsByteIdentical) {
    TMainform& w = *forms.Mainform;
    const std::string download = w.Settings.Download + "/";
    for (const std::string name : {"first.bin", "second.bin"}) {
        const std::string bytes = Awkward(name == "first.bin" ? 70000 : 1500);
        Put(Path("far/" + name), bytes);
        Peer sz(pty, PeerLink::Relay, {"sz", "-q", name}, Path("far"));
        ASSERT_TRUE(ServeUntil([&] { return w.Protocol.InProgress(); }, kPeerTransferMs))
            << name << " (sz " << (sz.Poll() ? "ended" : "still running") << ", trigger " << w.ZmodemTrigger << ") "
            << sz.Log();
        ASSERT_TRUE(Finished(sz)) << sz.Log();
        EXPECT_EQ(sz.Poll(), 0) << sz.Log();
        EXPECT_TRUE(Contents(download + name) == bytes) << name;
        EXPECT_EQ(w.LastReceivedFile, download + name);
        EXPECT_EQ(PlayedSound(), Tone(440));
        EXPECT_NE(w.ZmodemTrigger, 0u);  // armed for the next one
    }
    const std::string history = Contents(Path("home/prot.txt"));
    EXPECT_NE(history.find("first.bin"), std::string::npos) << history;
    EXPECT_NE(history.find("second.bin"), std::string::npos) << history;
    EXPECT_NE(history.find("\r\n"), std::string::npos);
    EXPECT_EQ(history.find("\n", 0) - 1, history.find("\r\n", 0));
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(TransfersTest, ASenderThatDiesMidwayPlaysTheFailureSound) {
    TMainform& w = *forms.Mainform;
    Put(Path("far/big.bin"), Awkward(4'000'000));
    {
        Peer sz(pty, PeerLink::Relay, {"sz", "-q", "big.bin"}, Path("far"));
        ASSERT_TRUE(ServeUntil([&] {
            std::error_code ignored;
            return w.Protocol.InProgress() &&
                   std::filesystem::file_size(w.Settings.Download + "/big.bin", ignored) > 0 && !ignored;
        }, kPeerTransferMs));
    }  // killed
    // What a dying sender leaves on the line ends the receive: cancel bytes.
    ASSERT_TRUE(pty.WriteAll(std::string(8, '\x18') + std::string(8, '\b')));
    ASSERT_TRUE(ServeUntil([&] { return w.Terminal.Active(); }, kPeerTransferMs));
    EXPECT_EQ(PlayedSound(), Tone(660));
}

TEST_F(TransfersTest, SendsReachEachReceiver) {
    TMainform& w = *forms.Mainform;
    struct Case {
        TProtocolType type;
        std::vector<std::string> receiver;
        const char* name;
        PeerLink link = PeerLink::Relay;
    };
    const Case cases[] = {
        {ptZmodem, {"rz", "-q"}, "z.bin"},
        {ptYmodem, {"rb", "-q"}, "y.bin"},
        {ptKermit, {"gkermit", "-q", "-i", "-r"}, "k.bin"},
        // C-Kermit talks on the line it is given (fd 0) and keeps its console apart.
        {ptKermit,
         {"kermit", "-Y", "-q", "-l", "0", "-C",
          "set carrier-watch off, set flow-control none, set file type binary, set file names literal, "
          "set transfer display none, receive, if fail exit 1, exit 0"},
         "ck.bin",
         PeerLink::LineOnStdin},
        {ptXmodem, {"rx", "-q", "x.bin"}, "x.bin"},
    };
    for (const Case& c : cases) {
        // XMODEM pads its last block: a whole number of blocks arrives unchanged.
        const std::string bytes = Awkward(c.type == ptXmodem ? 128 * 40 : 20000);
        Put(Path(c.name), bytes);
        Peer receiver(pty, c.link, c.receiver, Path("far"));
        // A name given with a batch protocol is the file that goes.
        ASSERT_TRUE(w.DoUpload(c.type, Path(c.name))) << c.name;
        ASSERT_TRUE(Finished(receiver)) << c.name << receiver.Log();
        EXPECT_EQ(receiver.Poll(), 0) << c.name << receiver.Log();
        EXPECT_TRUE(Contents(Path(std::string("far/") + c.name)) == bytes) << c.name << receiver.Log();
        EXPECT_EQ(PlayedSound(), Tone(440)) << c.name;
    }
}

// Files dropped on the window go with the current protocol: every one by
// ZMODEM, the first alone by XMODEM.
TEST_F(TransfersTest, DroppedFilesGoWithTheCurrentProtocol) {
    TMainform& w = *forms.Mainform;
    const std::string first = Awkward(128 * 50), second = Awkward(128 * 20 + 77);
    Put(Path("one.bin"), first);
    Put(Path("two.bin"), second);
    {
        Peer rz(pty, PeerLink::Relay, {"rz", "-q"}, Path("far"));
        w.Protocol.SetProtocolType(ptZmodem);
        w.FD1Drop({Path("one.bin"), Path("two.bin")});
        ASSERT_TRUE(Finished(rz)) << rz.Log();
        EXPECT_TRUE(Contents(Path("far/one.bin")) == first) << rz.Log();
        EXPECT_TRUE(Contents(Path("far/two.bin")) == second) << rz.Log();
    }
    {
        Peer rx(pty, PeerLink::Relay, {"rx", "-q", "x.bin"}, Path("far"));
        w.Protocol.SetProtocolType(ptXmodem);
        w.FD1Drop({Path("one.bin"), Path("two.bin")});
        ASSERT_TRUE(Finished(rx)) << rx.Log();
        EXPECT_TRUE(Contents(Path("far/x.bin")) == first) << rx.Log();
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// Esc typed into the terminal during a transfer cancels it.
TEST_F(TransfersTest, EscTypedDuringATransferCancelsIt) {
    TMainform& w = *forms.Mainform;
    Put(Path("big.bin"), Awkward(8'000'000));
    Peer rz(pty, PeerLink::Relay, {"rz", "-q"}, Path("far"));
    ASSERT_TRUE(w.DoUpload(ptZmodem, Path("big.bin")));
    ASSERT_TRUE(ServeUntil([&] {
        std::error_code ignored;
        return std::filesystem::file_size(Path("far/big.bin"), ignored) > 0 && !ignored;
    }, kPeerTransferMs)) << rz.Log();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    QCoreApplication::sendEvent(w.TermView, &esc);
    EXPECT_EQ(w.StatusBar1->PanelText(1), "Upload Canceled");
    ASSERT_TRUE(ServeUntil([&] { return !w.Protocol.InProgress() && w.Terminal.Active(); }, kPeerTransferMs));
    EXPECT_EQ(PlayedSound(), Tone(660));  // the failure sound
    EXPECT_TRUE(Contents(Path("far/big.bin")).size() < 8'000'000u);
}

// The Receive and Send commands with their dialogs answered: a single-file
// receive by the name given, and a batch send of the files chosen.
TEST_F(TransfersTest, TheReceiveAndSendCommandsTransferWhatTheDialogsSay) {
    TMainform& w = *forms.Mainform;
    const std::string bytes = Awkward(128 * 30);
    Put(Path("far/from-sx.bin"), bytes);
    int chosen = ptXmodemCRC - 1;
    w.ProtocolDialog = [&](int) { return chosen; };
    w.ReceiveNameBox = [] { return std::optional<std::string>("named.bin"); };
    {
        Peer sx(pty, PeerLink::Relay, {"sx", "-q", "from-sx.bin"}, Path("far"));
        w.Download1Click();
        ASSERT_TRUE(Finished(sx)) << sx.Log();
    }
    // A bare name is placed in the download directory.
    EXPECT_TRUE(Contents(w.Settings.Download + "/named.bin") == bytes);
    // A direct line keeps the choice for next time.
    EXPECT_EQ(w.Store.ReadInteger("", "DefaultP", 0), ptXmodemCRC - 1);

    chosen = ptZmodem - 1;
    Put(Path("one.bin"), Awkward(3000));
    Put(Path("two.bin"), Awkward(5000));
    w.SendFilesDialog = [&](std::vector<std::string>& files, std::string&) {
        files = {Path("one.bin"), Path("two.bin")};
        return true;
    };
    Peer rz(pty, PeerLink::Relay, {"rz", "-q"}, Path("far"));
    w.Upload1Click();
    ASSERT_TRUE(Finished(rz)) << rz.Log();
    EXPECT_TRUE(Contents(Path("far/one.bin")) == Awkward(3000));
    EXPECT_TRUE(Contents(Path("far/two.bin")) == Awkward(5000));
}

// With "LaunchApp" on, a received document goes to the program the desktop has
// for its type (a test handler that records its argument); a received program,
// script or desktop entry is never handed over.
TEST_F(TransfersTest, AReceivedDocumentOpensWithItsProgramButNothingRunnableDoes) {
    TMainform& w = *forms.Mainform;
    const std::string marker = Path("opened.txt");
    Put(Path("handler.sh"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker + "'\n");
    chmod(Path("handler.sh").c_str(), 0755);
    Put(Path("data/applications/vexa-test-opener.desktop"),
        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + Path("handler.sh") + " %f\nMimeType=text/plain;\n");
    Put(Path("config/mimeapps.list"),
        "[Default Applications]\ntext/plain=vexa-test-opener.desktop\n"
        "application/x-shellscript=vexa-test-opener.desktop\n"
        "application/x-desktop=vexa-test-opener.desktop\n");
    // The opener looks for a handler only when a display is named.
    ScopedEnv data("XDG_DATA_HOME", Path("data")), desktop("XDG_CURRENT_DESKTOP", std::nullopt), de("DE", std::nullopt),
        display("WAYLAND_DISPLAY", "vexa-test");
    w.Settings.LaunchApp = true;
    const std::string download = w.Settings.Download + "/";
    Put(Path("far/run.txt"), "#!/bin/sh\necho hi\n");
    Put(Path("far/app.desktop"), "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    Put(Path("far/notes.txt"), "a plain text file\r\n");
    for (const std::string name : {"run.txt", "app.desktop", "notes.txt"}) {
        Peer sz(pty, PeerLink::Relay, {"sz", "-q", "-p", name}, Path("far"));
        ASSERT_TRUE(ServeUntil([&] { return w.Protocol.InProgress(); }, kPeerTransferMs)) << name;
        ASSERT_TRUE(Finished(sz)) << name << sz.Log();
        ASSERT_EQ(w.LastReceivedFile, download + name);
    }
    ASSERT_TRUE(ServeUntil([&] { return Contents(marker).find('\n') != std::string::npos; }, kPeerTransferMs));
    EXPECT_EQ(Contents(marker), download + "notes.txt\n");
    const std::string page = Screen();
    EXPECT_NE(page.find("Received file not opened (a script)"), std::string::npos) << page;
    EXPECT_NE(page.find("Received file not opened (a desktop entry)"), std::string::npos) << page;
}

}  // namespace

// The main window's port events with the window offscreen: keys through the
// terminal's own key path to the line, the auto-ZMODEM trigger, the finish of
// a transfer by its code, the carrier trigger on an in-memory line, and the
// transfer commands that must change nothing when refused.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <alsa/asoundlib.h>

#include "app/status_bar.h"
#include "kit/core/wave_out.h"
#include "kit/about_dialog.h"
#include "kit/core/byte_stream.h"
#include "main_window_fixture.h"
#include "terminal/keyboard_emulator.h"
#include "terminal/ui/key_map_editor.h"
#include "terminal/ui/terminal_view.h"
#include "tests/peers/pty_pair.h"

namespace {

constexpr int vkHomeKey = 36, vkUpKey = 38, vkF1Key = 112;

class PortEventsTest : public MainWindowTest {
protected:
    // Starts with COM 1 opened by -OPEN on the pty.
    void StartOnPty() {
        pty.MapComNumber(1);
        Start({"-OPEN", "1"});
        ASSERT_TRUE(forms.Mainform->Comport.Open()) << (boxes.empty() ? "" : boxes.front());
    }

    void Press(int qtKey, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(forms.Mainform->TermView, &down);
        QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(forms.Mainform->TermView, &up);
    }

    // What the current key map sends for a key ("" when it maps none).
    std::string Mapped(int vk) {
        KeyResult result;
        KeyMapProcessKey(*forms.Mainform->KeyEmu.KeyMap(), vk, result);
        return result.Mapped ? result.Sequence : std::string();
    }

    // Up, F1 and Home typed into the view, then "x" to mark the end: the bytes on the line.
    std::string TypeUpF1Home() {
        Press(Qt::Key_Up);
        Press(Qt::Key_F1);
        Press(Qt::Key_Home);
        Press(Qt::Key_X, "x");
        const std::string expected = Mapped(vkUpKey) + Mapped(vkF1Key) + Mapped(vkHomeKey) + "x";
        std::string got;
        ServeUntil([&] {
            got += pty.ReadCount(expected.size() - got.size(), 1);
            return got.size() >= expected.size();
        });
        return got;
    }

    PtyPair pty;
};

TEST_F(PortEventsTest, KeysReachTheLineInEveryEmulationFromStartAndAfterAChange) {
    // "MapF" off: the function keys go to the key map, not to the macros.
    Put(SettingsFile(), "[Settings]\r\nKeyEmu=VT52\r\nMapF=0\r\n");
    StartOnPty();
    TMainform& w = *forms.Mainform;
    // The setting read at start is the emulation the keys use.
    ASSERT_EQ(w.KeyEmu.EmulatorType(), "VT52");
    EXPECT_EQ(TypeUpF1Home(), "\x1b" "A" "\x1b" "P" "x");

    struct Case {
        const char* layout;
        std::string expected;  // Up, F1, Home, then the marker
    };
    const Case cases[] = {
        {"ANSI", "\x1b[A\x1bOP\x1b[Hx"},
        {"VT100N", "\x1b[A\x1bOPx"},
        {"VT100A", "\x1bOA\x1bOPx"},
        {"VT220N", "\x1b[A\x1bOP\x1b[1~x"},
        {"", "\x1b[A\x1bOP\x1b[Hx"},  // no name is "ANSI"
    };
    for (const Case& c : cases) {
        w.Settings.KeyEmu = c.layout;
        w.SetKeyEmulator();
        EXPECT_EQ(TypeUpF1Home(), c.expected) << c.layout;
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(PortEventsTest, AKeyEditedInTheKeyMapEditorGoesToTheLine) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    w.Settings.MapF = false;
    KeyboardSetup([](TKMEditor& editor) { MapF1AndAccept(editor, "<ESC>[99~"); });
    Press(Qt::Key_F1);
    EXPECT_EQ(pty.ReadCount(5), "\x1b[99~");
}

TEST_F(PortEventsTest, OpenFromTheCommandLineShowsTheConnectionAndArmsItsTriggers) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    EXPECT_EQ(Panel(0), "Com 1");
    EXPECT_EQ(Panel(1), "Direct connected to Com 1");
    EXPECT_TRUE(w.Connection.Online);
    EXPECT_NE(w.CarrierTrigger, 0u);
    EXPECT_NE(w.ZmodemTrigger, 0u);
    EXPECT_TRUE(w.Terminal.BPlusDetect());
    // The clock runs from the connection.
    ASSERT_TRUE(ServeUntil([&] { return Panel(2).starts_with("00:00:0"); })) << Panel(2);
}

// The port's dispatch log and character trace follow "LogCom" and "TraceCom"
// on the -OPEN road as on the others: off, nothing of the session is kept.
TEST_F(PortEventsTest, OpenFromTheCommandLineLogsThePortOnlyAsTheSettingsSay) {
    struct Case {
        const char* settings;
        TTraceLogState logging, tracing;
    };
    const Case cases[] = {{"LogCom=0\r\nTraceCom=0", tlOff, tlOff}, {"LogCom=1\r\nTraceCom=1", tlOn, tlOn}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Put(SettingsFile(), std::string("[Settings]\r\n") + c.settings + "\r\n");
        StartOnPty();
        TMainform& w = *forms.Mainform;
        EXPECT_EQ(w.Comport.Logging(), c.logging);
        EXPECT_EQ(w.Comport.Tracing(), c.tracing);
        ASSERT_TRUE(pty.WriteAll("seen on the line\r\n"));
        ASSERT_TRUE(ServeUntil([&] { return TerminalLines().size() > 1; }));
        FreeProgramForms(forms);
        std::error_code ignored;
        EXPECT_EQ(std::filesystem::exists(Path("home/ZIDI.TRC"), ignored), c.tracing == tlOn);
        std::filesystem::remove(Path("home/ZIDI.TRC"), ignored);
        std::filesystem::remove(Path("home/ZIDI.LOG"), ignored);
    }
}

TEST_F(PortEventsTest, TheDelayedInitialisationGoesToTheLineAfterEighteenTicks) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    w.Slights.SetMonitoring(false);
    w.ArmDelayedInit("AT&F^mATZ");
    EXPECT_NE(w.DelayedInitTrigger, 0u);
    EXPECT_EQ(pty.ReadCount(1, 100), "");  // not at once
    ASSERT_TRUE(ServeUntil([&] { return w.DelayedInitTrigger == 0; }));
    EXPECT_EQ(pty.ReadCount(9), "AT&F\rATZ\r");
    EXPECT_TRUE(w.Slights.Monitoring());
}

TEST_F(PortEventsTest, TheZmodemStartFiresOnLowerCaseRzAndCarriageReturnOnly) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    struct Case {
        std::vector<std::string> writes;
        bool fires;
    };
    const Case cases[] = {
        {{"rz\r"}, true},
        {{"r", "z", "\r"}, true},
        {{"text before rz", "\r"}, true},
        {{"RZ\r"}, false},
        {{"rZ\r"}, false},
        {{"rz\n"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string label = "case " + std::to_string(n);
        ASSERT_NE(w.ZmodemTrigger, 0u) << label;
        for (const std::string& part : c.writes) {
            ASSERT_TRUE(pty.WriteAll(part));
            // Each part is read on its own before the next is written.
            ServeFor(20);
        }
        if (c.fires) {
            ASSERT_TRUE(ServeUntil([&] { return w.Protocol.InProgress(); })) << label;
            EXPECT_EQ(w.ZmodemTrigger, 0u) << label;
            EXPECT_FALSE(w.Terminal.Active()) << label;
            EXPECT_FALSE(w.TransferBtn->isEnabled()) << label;
            EXPECT_EQ(w.Protocol.ProtocolType(), ptZmodem);
            EXPECT_EQ(w.Protocol.DestinationDirectory(), w.Settings.Download + "/");
            w.Protocol.CancelProtocol();
            // The finish gives the window back and arms the start again.
            ASSERT_TRUE(ServeUntil([&] { return w.Terminal.Active() && w.ZmodemTrigger != 0; })) << label;
            EXPECT_TRUE(w.TransferBtn->isEnabled());
        } else {
            const std::string marker = "marker" + std::to_string(n);
            ASSERT_TRUE(pty.WriteAll(marker + "\r\n"));
            ASSERT_TRUE(ServeUntil([&] {
                for (const std::string& line : TerminalLines())
                    if (line.find(marker) != std::string::npos) return true;
                return false;
            }));
            EXPECT_FALSE(w.Protocol.InProgress()) << label;
            EXPECT_TRUE(w.Terminal.Active()) << label;
        }
        ++n;
    }
}

TEST_F(PortEventsTest, TheFinishPlaysItsSoundAndShowsProtocolCompleteLater) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    Put(Path("complete.wav"), Tone(440));
    Put(Path("failed.wav"), Tone(660));
    w.Settings.OnFileComplete = Path("complete.wav");
    w.Settings.OnFileFailed = Path("failed.wav");
    struct Case {
        int code;
        bool useComplete, useError;
        std::string sound;
    };
    const Case cases[] = {
        {0, true, true, Tone(440)},
        {0, false, true, ""},
        {-6005, true, true, Tone(660)},
        {-6005, true, false, ""},
    };
    for (const Case& c : cases) {
        w.Settings.UseOnFileCompleteWav = c.useComplete;
        w.Settings.UseOnFileErrorWav = c.useError;
        w.SetStatusText(1, "");
        w.Wave1.Wave().Clear();
        w.ProtocolProtocolFinish(c.code);
        EXPECT_EQ(PlayedSound(), c.sound) << c.code << c.useComplete << c.useError;
        EXPECT_TRUE(w.Terminal.Active());
        EXPECT_NE(w.ZmodemTrigger, 0u);
        // About a second (18 ticks) later.
        EXPECT_NE(Panel(1), "Protocol complete");
        ASSERT_TRUE(ServeUntil([&] { return Panel(1) == "Protocol complete"; }));
        EXPECT_EQ(w.ProtocolCompleteTrigger, 0u);
    }
    // Two finishes within the notice's second share one timer: none is left on the port.
    w.ProtocolProtocolFinish(0);
    const uint32_t first = w.ProtocolCompleteTrigger;
    w.ProtocolProtocolFinish(0);
    EXPECT_EQ(w.ProtocolCompleteTrigger, first);
    ASSERT_TRUE(ServeUntil([&] { return w.ProtocolCompleteTrigger == 0; }));
    int64_t ticks = 0;
    EXPECT_NE(w.Comport.Dispatcher()->TimerTicksRemaining(first, ticks), 0);
    // A sound file that is not a wave plays nothing rather than the last sound.
    Put(Path("short.wav"), "RIFF");
    w.Settings.OnFileComplete = Path("short.wav");
    w.ProtocolProtocolFinish(0);
    EXPECT_EQ(PlayedSound(), "");
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(PortEventsTest, TheFinishArmsTheZmodemStartOnlyWhenAskedAndTheLineIsOpen) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    ASSERT_TRUE(w.DoDownload(ptXmodem));
    EXPECT_EQ(w.ZmodemTrigger, 0u);
    w.Settings.AutoZmodem = false;
    w.Protocol.CancelProtocol();
    ASSERT_TRUE(ServeUntil([&] { return w.Terminal.Active() && w.ProtocolCompleteTrigger == 0; }));
    EXPECT_EQ(w.ZmodemTrigger, 0u);

    // Hung up during a transfer: the finish adds nothing to the closed port.
    w.Settings.AutoZmodem = true;
    w.Comport.SetOpen(false);
    w.ProtocolProtocolFinish(-6005);
    EXPECT_EQ(w.ZmodemTrigger, 0u);
    EXPECT_EQ(w.ProtocolCompleteTrigger, 0u);
    EXPECT_TRUE(w.TransferBtn->isEnabled());
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(PortEventsTest, RefusedTransfersChangeNothing) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    const uint32_t armed = w.ZmodemTrigger;
    auto unchanged = [&](const std::string& what) {
        EXPECT_EQ(w.ZmodemTrigger, armed) << what;
        EXPECT_TRUE(w.Terminal.Active()) << what;
        EXPECT_TRUE(w.TransferBtn->isEnabled()) << what;
        EXPECT_TRUE(w.Terminal.BPlusDetect()) << what;
        EXPECT_FALSE(w.Protocol.InProgress()) << what;
    };
    EXPECT_FALSE(w.DoDownload(ptNoProtocol));
    unchanged("receive with no protocol");
    EXPECT_FALSE(w.DoUpload(ptNoProtocol, Path("x")));
    unchanged("send with no protocol");

    w.SendFilesDialog = [](std::vector<std::string>&, std::string&) { return true; };
    EXPECT_FALSE(w.DoUpload(ptYmodem, ""));
    unchanged("a batch send with nothing chosen");
    w.UploadSelDialog = [](const std::string&) { return std::string(); };
    EXPECT_FALSE(w.DoUpload(ptXmodem, ""));
    unchanged("a single send cancelled");

    // Receive by XMODEM, and Cancel on the name box.
    int shownWith = -2;
    w.ProtocolDialog = [&](int preselected) {
        shownWith = preselected;
        return ptXmodem - 1;
    };
    w.ReceiveNameBox = [] { return std::optional<std::string>(); };
    w.Download1Click();
    EXPECT_EQ(shownWith, 0);  // "DefaultP" in a direct session
    unchanged("a receive whose name box was cancelled");
    w.ProtocolDialog = [](int) { return -1; };
    w.Upload1Click();
    unchanged("a send whose protocol choice was cancelled");
}

// The sounds reach the default device: ALSA's "file" plugin over "null", named by
// an .asoundrc in HOME, records the samples; with no device the runs are silent.
class SoundTest : public PortEventsTest {
protected:
    void SetUp() override {
        PortEventsTest::SetUp();
        env_.emplace_back("HOME", Path(""));
    }
    void TearDown() override {
        KitWaveOut::Instance().Stop();
        PortEventsTest::TearDown();
        snd_config_update_free_global();
    }
    void UseDevice(const std::string& pcm) {
        Put(Path(".asoundrc"), "pcm.!default {\n" + pcm + "}\n");
        snd_config_update_free_global();
    }
};

TEST_F(SoundTest, TheCompletionSoundPlaysItsSamplesOrNothingWithoutADevice) {
    StartOnPty();
    TMainform& w = *forms.Mainform;
    const std::string tone = Tone(440);
    Put(Path("done.wav"), tone);
    w.Settings.OnFileComplete = Path("done.wav");
    TKitWaveFormat format{};
    size_t offset = 0, length = 0;
    ASSERT_TRUE(FindWaveChunks(std::vector<uint8_t>(tone.begin(), tone.end()), format, offset, length));

    UseDevice(" type file\n slave.pcm \"null\"\n file \"" + Path("out.raw") + "\"\n format \"raw\"\n");
    w.ProtocolProtocolFinish(0);
    KitWaveOut::Instance().WaitUntilDone();
    EXPECT_EQ(Contents(Path("out.raw")), tone.substr(offset, length));

    UseDevice(" type hw\n card 57\n");
    w.ProtocolProtocolFinish(0);
    KitWaveOut::Instance().WaitUntilDone();
    EXPECT_EQ(PlayedSound(), tone);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// The carrier trigger on an in-memory line whose carrier the test drives.
class CarrierTest : public PortEventsTest {
protected:
    void OpenFakeLine(int mode) {
        TMainform& w = Start();
        line->SetDCD(true);
        OpenOnFakeLine(w, line);
        w.Connection.Mode = mode;
        w.Connection.Online = true;
        w.StartOnlineClock();
        w.Postopen();
        Put(Path("gone.wav"), Tone(330));
        w.Settings.OnDisConnectWav = Path("gone.wav");
    }
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
};

TEST_F(CarrierTest, CarrierPresentStampsOnlyAPhonebookSession) {
    AddSession("Board");
    OpenFakeLine(1);
    TMainform& w = *forms.Mainform;
    w.CurrentSession = Stored("Board");
    w.CurrentSessionName = "Board";
    line->SetDCD(false);
    ASSERT_TRUE(ServeUntil([&] { return Panel(0) == "Lost Carrier"; }));
    line->SetDCD(true);
    ASSERT_TRUE(ServeUntil([&] { return Panel(0) == "Com 1"; }));
    EXPECT_FALSE(Stored("Board")["Last"].empty());
    EXPECT_FALSE(w.CurrentSession["Last"].empty());

    // A direct line has no record: nothing is written, no error is shown.
    w.Connection.Mode = 5;
    const std::string before = Contents(Path("home/Phone.Dat"));
    w.CurrentSession["Last"] = "";
    line->SetDCD(false);
    ASSERT_TRUE(ServeUntil([&] { return Panel(0) == "Lost Carrier"; }));
    line->SetDCD(true);
    ASSERT_TRUE(ServeUntil([&] { return Panel(0) == "Com 1"; }));
    EXPECT_EQ(Contents(Path("home/Phone.Dat")), before);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(CarrierTest, LostCarrierEndsTheSessionButAnAnsweringLineWaits) {
    struct Case {
        int mode;
        bool stillOnline;
        std::string panel1;
    };
    const Case cases[] = {{5, false, "Direct connected to Com 1"}, {2, true, "Autoanswer Mode"}};
    for (const Case& c : cases) {
        OpenFakeLine(c.mode);
        TMainform& w = *forms.Mainform;
        w.SetStatusText(1, "Direct connected to Com 1");
        line->SetDCD(false);
        ASSERT_TRUE(ServeUntil([&] { return Panel(0) == "Lost Carrier"; })) << c.mode;
        EXPECT_EQ(w.Connection.Online, c.stillOnline) << c.mode;
        EXPECT_EQ(Panel(1), c.panel1) << c.mode;
        EXPECT_EQ(PlayedSound(), Tone(330)) << c.mode;
        FreeProgramForms(forms);
        line = std::make_shared<FakeLine>();
    }
}

TEST_F(CarrierTest, LostCarrierClosesTheProgramWhenAsked) {
    OpenFakeLine(5);
    TMainform& w = *forms.Mainform;
    w.Settings.Exitondis = true;
    bool closed = false;
    QObject::connect(&w, &TMainform::Closed, [&] { closed = true; });
    line->SetDCD(false);
    EXPECT_TRUE(ServeUntil([&] { return closed; }));
}

}  // namespace

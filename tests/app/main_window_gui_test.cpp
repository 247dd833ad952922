// The whole main window offscreen, in a temporary data and configuration
// directory: start-up through the deferred message, the command line's roads,
// the layout, and closing with the settings saved.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include "app/core/phone_record.h"
#include "app/core/settings_store.h"
#include "app/help_window.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "app/status_bar.h"
#include "app_fixture.h"
#include "main_window_fixture.h"
#include "platform/qt/qt_message_bridge.h"
#include "ports/tapi/tapi_binding.h"
#include "tests/ports/fake_tapi/fake_tapi_controls.h"
#include "ports/ui/status_light.h"
#include "terminal/keyboard_emulator.h"
#include "terminal/screen_buffer.h"
#include "terminal/ui/key_map_editor.h"
#include "terminal/ui/terminal_view.h"
#include "tests/peers/pty_pair.h"
#include "tests/peers/telnet_script_peer.h"
#include "transfer/ui/protocol_display.h"

namespace {

TEST_F(MainWindowTest, StartsWithItsLayoutAndClosesSavingTheSettings) {
    Start();
    TMainform& w = *forms.Mainform;
    EXPECT_EQ(w.windowTitle(), "VEXA 6.9");
    EXPECT_EQ(QCoreApplication::applicationName(), "Vexa 6.9");
    EXPECT_EQ(forms.MacForm->windowTitle(), "Macros");
    EXPECT_EQ(forms.Lookform->windowTitle(), "Please Wait");
    EXPECT_EQ(forms.IMForm->windowTitle(), "Session Icons");
    ASSERT_NE(w.ProtDisp, nullptr);
    EXPECT_EQ(w.ProtDisp->Comport(), &w.Comport);
    EXPECT_EQ(forms.Telnetfrm->windowTitle(), "Telnet firewall properties");

    std::vector<std::string> captions;
    for (TTransparentButton* b : {w.PhoneBtn, w.DirectBtn, w.TerminalBtn, w.TransferBtn, w.Scriptsbtn, w.PrintBtn,
                                  w.HelpBtn, w.ExitBtn})
        captions.push_back(b->Caption().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"&Session", "&Direct", "S&etup", "T&ransfer", "S&cript", "Pr&int",
                                                  "&Help", "E&xit"}));
    // Laid from the left edge with no gap; the first two are narrower.
    EXPECT_EQ(w.PhoneBtn->x(), 0);
    EXPECT_EQ(w.ExitBtn->x(), w.HelpBtn->x() + w.HelpBtn->width());
    EXPECT_EQ(w.PhoneBtn->width(), qRound(w.width() / 9.0) - 1);
    // The kit's controls: buttons that drop their menus, the status splitter,
    // the styled caption, the hint, the sound and the printer.
    ASSERT_TRUE(w.HelpBtn->PopUpMenu());
    bool hasAbout = false;
    for (QAction* a : w.HelpBtn->PopUpMenu()->actions()) hasAbout |= a->text().contains("About");
    EXPECT_TRUE(hasAbout);
    EXPECT_TRUE(w.PhoneBtn->PopUpMenu());
    EXPECT_FALSE(w.DirectBtn->PopUpMenu());
    EXPECT_EQ(w.SPanel->height(), 22);
    EXPECT_EQ(w.SPanel->BorderStyle(), TKitBorderStyle::lsNone);
    EXPECT_TRUE(w.KitFormStyler1->Enabled());
    EXPECT_TRUE(w.KitFormStyler1->Options() & fsInactiveGradient);
    EXPECT_EQ(w.Hint1.Color, TColor(12639424));
    EXPECT_GT(w.Wave1.Wave().GetSize(), 44u);
    ASSERT_TRUE(w.LP1);
    EXPECT_FLOAT_EQ(w.LP1->MarginLeft(), 0.25f);

    ASSERT_EQ(w.StatusBar1->PanelCount(), 3);
    EXPECT_EQ(w.StatusBar1->PanelWidth(0), 150);
    // The clock's panel is 50 pixels, or wider where "00:00:00" needs it.
    EXPECT_GE(w.StatusBar1->PanelWidth(2), 50);
    EXPECT_GE(w.StatusBar1->PanelWidth(2), w.StatusBar1->fontMetrics().horizontalAdvance("00:00:00") + 2);
    EXPECT_EQ(w.StatusBar1->PanelText(0), "Offline");
    EXPECT_EQ(w.StatusBar1->PanelText(1), "Not Connected");
    // Shown docked by default, the macro panel counts in the fitted height.
    EXPECT_TRUE(w.Macpanel->isVisible());
    const QSize cells = w.TermView->CellsSize(80, 25);
    const QMargins chrome = w.contentsMargins();  // the styled frame and caption
    EXPECT_EQ(w.height(), cells.height() + 2 * w.TermView->frameWidth() + 53 + 25 + 22 + 4 + chrome.top() + chrome.bottom());
    EXPECT_EQ(w.width(), cells.width() + 2 * w.TermView->frameWidth() + 4 + chrome.left() + chrome.right());
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    w.resize(700, 500);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.close());
    EXPECT_EQ(QCoreApplication::applicationName(), "Exiting..");
    const std::string saved = Contents(SettingsFile());
    EXPECT_NE(saved.find("MainformW=700"), std::string::npos) << saved;
    EXPECT_NE(saved.find("ShowNew680=1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("TFontName=Terminal"), std::string::npos) << saved;
}

TEST_F(MainWindowTest, ClosingWritesTheMacroFilesBackUnchanged) {
    std::string caps = "Login\n";
    for (int i = 1; i < 51; ++i) caps += "\n";
    Put(Path("home/MACCAPS.DAT"), caps);
    Start();
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(forms.Mainform->close());
    EXPECT_EQ(Contents(Path("home/MACCAPS.DAT")), caps);
    // No command file existed: a new one of 51 empty lines is written CR LF.
    std::string blank;
    for (int i = 0; i < 51; ++i) blank += "\r\n";
    EXPECT_EQ(Contents(Path("home/MacCmds.Dat")), blank);
}

TEST_F(MainWindowTest, CommandLineRoadsAndTheirPrecedence) {
    struct Case {
        std::vector<std::string> args;
        std::string autostart;
        std::vector<std::string> lines;  // terminal lines expected, in order
        std::vector<std::string> boxes;
    };
    // The session is a telephony line; the test has no telephony provider.
    const std::string dial = "Telephony is not available.";
    const std::vector<std::string> refused = {"Winsock Error 10061"};
    const std::string browser = "telnet://127.0.0.1:" + std::to_string(peers::FreePort()) + "/";
    const Case cases[] = {
        {{}, "", {}, {}},
        {{}, "Home BBS", {}, {dial}},
        {{}, "Nobody", {}, {}},
        // Any parameter at all keeps the auto-start session from running.
        {{"-SCRIPT", "none.scr"}, "Home BBS", {"Script " + Path("home/Scripts/none.scr") + " not found."}, {}},
        // A session wins over -OPEN, which is then not tried.
        {{"-start", "Home BBS", "-OPEN", "1"}, "", {}, {dial}},
        {{"-TCP", "127.0.0.1", std::to_string(peers::FreePort())}, "", {"Attempting connect to 127.0.0.1", refused[0]}, {}},
        {{browser}, "",
         {browser, "Internet Explorer", "127.0.0.1", "Attempting connect to 127.0.0.1", refused[0]},
         {}},
        {{"telnet://0.0.0.0"}, "", {"telnet://0.0.0.0", "0.0.0.0"}, {"Cannot connect\n0.0.0.0 is not a host to connect to"}},
    };
    AddSession("Home BBS");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " autostart " + c.autostart);
        TSettingsStore(SettingsFile()).WriteString("", "AutostartSession", c.autostart);
        boxes.clear();
        Start(c.args);
        EXPECT_EQ(TerminalLines(), c.lines);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_FALSE(forms.Mainform->Connection.Online);
        ASSERT_TRUE(forms.Mainform->close());
        FreeProgramForms(forms);
    }
}

TEST_F(MainWindowTest, PrivateMessagesCloseTheWindow) {
    Start();
    TMainform& w = *forms.Mainform;
    bool closed = false;
    QObject::connect(&w, &TMainform::Closed, [&] { closed = true; });
    platform::Post(w.Handle(), kMsgCloseProgram);
    EXPECT_TRUE(ServeUntil([&] { return closed; }));
    EXPECT_FALSE(w.isVisible());
}

}  // namespace

namespace {


TEST_F(MainWindowTest, ClosingWhileOnlineAsksFirstAndCancelKeepsTheWindow) {
    std::string caps = "One\r\n";
    for (int i = 1; i < 51; ++i) caps += "\r\n";
    Put(Path("home/MacCaps.dat"), caps);
    Start();
    TMainform& w = *forms.Mainform;
    // A listening server counts as an open port.
    w.Comport.SetDeviceLayer(dlWinsock);
    w.Comport.SetWsMode(wsServer);
    w.Comport.SetWsPort(std::to_string(peers::FreePort()));
    w.Comport.SetOpen(true);
    ASSERT_TRUE(w.Comport.Open());

    answer = QMessageBox::Cancel;
    w.MacroCaptions[50] = "Two";
    w.ExitBtn->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(boxes, (std::vector<std::string>{"You are online! Are you sure you want to exit?"}));
    EXPECT_EQ(Contents(Path("home/MacCaps.dat")), caps.substr(0, caps.size() - 2) + "Two\r\n");  // saved before asking
    // Refused: the program is as before, and Exit can be chosen again.
    EXPECT_EQ(QCoreApplication::applicationName(), "Vexa 6.9");
    EXPECT_TRUE(w.ExitBtn->isEnabled());
    EXPECT_FALSE(w.Exiting);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()) && Contents(SettingsFile()).find("MainformW") != std::string::npos);

    answer = QMessageBox::Ok;
    bool closed = false;
    QObject::connect(&w, &TMainform::Closed, [&] { closed = true; });
    w.ExitBtn->click();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_NE(Contents(SettingsFile()).find("MainformW"), std::string::npos);
}

TEST_F(MainWindowTest, KeyboardSetupEditsTheKeyMapThatTheKeyboardThenUses) {
    Start();
    TMainform& w = *forms.Mainform;
    // A first start gets the seven layouts that come with the program.
    std::unique_ptr<KeyMapRecord> map;
    ASSERT_EQ(InitKeyMap(map, Path("home/awKeybrd.ini")), 0);
    EXPECT_EQ(KeyMapNumLayouts(*map), 7);
    map.reset();

    bool edited = false;
    KeyboardSetup([&](TKMEditor& editor) {
        EXPECT_EQ(editor.windowTitle(), "Keymap Editor");
        EXPECT_EQ(editor.EmuTypesTab->tabText(0), "ANSI");
        MapF1AndAccept(editor, "<ESC>[99~");
        edited = true;
    });
    ASSERT_TRUE(edited);
    EXPECT_TRUE(boxes.empty());

    // The keyboard emulator reads the file again and sends the new bytes for F1.
    ASSERT_TRUE(w.KeyEmu.Enabled());
    EXPECT_EQ(w.KeyEmu.EmulatorType(), "ANSI");
    KeyResult result;
    KeyMapProcessKey(*w.KeyEmu.KeyMap(), 112, result);
    EXPECT_TRUE(result.Mapped);
    EXPECT_EQ(result.Sequence, "\x1b[99~");
}

TEST_F(MainWindowTest, AnExistingKeyMapFileIsNeverTouchedAtStart) {
    const std::string mine = "[Index]\r\nMine=#\r\n\r\n[Defaults]\r\n_Entries=1\r\n\r\n[Mine]\r\nKey1=112,14,x\r\n";
    Put(Path("home/AWKEYBRD.INI"), mine);
    Start();
    forms.Mainform->close();
    EXPECT_EQ(Contents(Path("home/AWKEYBRD.INI")), mine);
    EXPECT_FALSE(std::filesystem::exists(Path("home/awKeybrd.ini")));
}

}  // namespace

namespace {

// Damaged or odd settings files: the program starts, shows at most one message,
// and the files it did not change (phonebook, key maps, macro files, and a
// settings file it could not read) keep their bytes.
TEST_F(MainWindowTest, DamagedSettingsFilesStartWithAtMostOneMessage) {
    std::string randomBytes;
    uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) randomBytes += static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    struct Case {
        const char* name;
        std::string settings;  // file contents; "<dir>" makes a directory, "<000>" an unreadable file
        size_t boxes;
    };
    const Case cases[] = {
        {"columns past the buffer", "[Settings]\r\nCols=134\r\nRows=-3\r\nTFontColor=99\r\n", 1},
        {"huge sizes", "[Settings]\r\nRows=100\r\nTFontSize=100000\r\nMainformW=99999\r\n", 1},
        {"off-screen position", "[Settings]\r\nMainformL=-99999\r\nMainformT=99999999\r\n", 0},
        {"mistyped values", "[Settings]\r\nCols=wide\r\nRows=tall\r\nEcho=yes\r\n", 1},
        {"random bytes", randomBytes, 1},
        {"1 MB lines", "[Settings]\r\nTFontName=" + std::string(1 << 20, 'x') + "\r\n" + std::string(1 << 20, '[') +
                           "\r\n",
         0},
        {"a directory", "<dir>", 1},
        {"no permission", "<000>", 1},
    };
    // Macro files of 51 lines: empty lines are added up to 51 line ends.
    const auto macros = [](std::string text, const std::string& ending) {
        while (std::count(text.begin(), text.end(), '\n') < 51) text += ending;
        return text;
    };
    const std::map<std::string, std::string> kept = {
        {"home/Phone.Dat", "[Index]\r\nHome BBS=Home BBS\r\n"},
        {"home/awKeybrd.ini", "[ANSI]\nKey1=x\n"},
        {"home/MacCaps.dat", macros("Login\nBye", "\n")},
        {"home/MacCmds.dat", macros("user^M\r\nbye^M\r\n", "\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.settings == "<000>" && geteuid() == 0) continue;  // root reads any file
        for (auto& [path, bytes] : kept) Put(Path(path), bytes);
        std::filesystem::remove_all(SettingsFile());
        if (c.settings == "<dir>") {
            std::filesystem::create_directories(SettingsFile());
        } else if (c.settings == "<000>") {
            Put(SettingsFile(), "[Settings]\r\nRows=30\r\n");
            std::filesystem::permissions(SettingsFile(), std::filesystem::perms::none);
        } else {
            Put(SettingsFile(), c.settings);
        }
        boxes.clear();
        Start();
        EXPECT_LE(boxes.size(), c.boxes) << boxes.front();
        // Placed on the screen, and no larger than it.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(screen.contains(forms.Mainform->frameGeometry()))
            << forms.Mainform->frameGeometry().x() << "," << forms.Mainform->frameGeometry().y() << " "
            << forms.Mainform->frameGeometry().width() << "x" << forms.Mainform->frameGeometry().height();
        if (c.boxes == 1 && !boxes.empty()) {
            EXPECT_NE(boxes[0].find(SettingsFile()), std::string::npos) << boxes[0];
        }
        ASSERT_TRUE(forms.Mainform->close());
        FreeProgramForms(forms);
        EXPECT_LE(boxes.size(), c.boxes) << boxes.back();
        for (auto& [path, bytes] : kept) EXPECT_EQ(Contents(Path(path)), bytes) << path;
        if (c.settings == "<000>") {
            std::filesystem::permissions(SettingsFile(), std::filesystem::perms::owner_all);
            EXPECT_EQ(Contents(SettingsFile()), "[Settings]\r\nRows=30\r\n");
        }
    }
}

}  // namespace

namespace {

// A device failure closes the port and shows offline; so does Close Port.
TEST_F(MainWindowTest, ALostLineAndClosePortShowOffline) {
    PtyPair pty;
    pty.MapComNumber(1);
    Start({"-OPEN", "1", "9600"});
    TMainform& w = *forms.Mainform;
    ASSERT_TRUE(w.Comport.Open()) << (boxes.empty() ? "" : boxes.front());
    EXPECT_EQ(w.StatusBar1->PanelText(0), "Com 1");
    ASSERT_TRUE(pty.WriteAll("data before the end\r\n"));
    pty.CloseMaster();
    EXPECT_TRUE(ServeUntil([&] { return !w.Comport.Open(); }));
    EXPECT_FALSE(w.Connection.Online);
    EXPECT_EQ(w.StatusBar1->PanelText(0), "Offline");
    EXPECT_EQ(w.StatusBar1->PanelText(1), "Not Connected");
    // The message may wrap (its length follows the pty's name): the page's text, blanks aside, holds it.
    std::string shown;
    for (const std::string& line : TerminalLines()) shown += line;
    auto squeeze = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    const std::string message = "The line on COM 1 (" + pty.SlavePath() + ") was lost (hung up or failed); the port is closed.";
    EXPECT_NE(squeeze(shown).find(squeeze(message)), std::string::npos) << shown;
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_TRUE(w.close());
    FreeProgramForms(forms);

    PtyPair second;
    second.MapComNumber(1);
    Start({"-OPEN", "1"});
    ASSERT_TRUE(forms.Mainform->Comport.Open());
    for (QAction* action : forms.Mainform->findChildren<QAction*>())
        if (action->text() == "C&lose Port") action->trigger();
    EXPECT_FALSE(forms.Mainform->Comport.Open());
    EXPECT_EQ(forms.Mainform->StatusBar1->PanelText(0), "Offline");
}

}  // namespace

namespace {

// Command lines a new user might type: each opens what it names or says why not.
TEST_F(MainWindowTest, CommandLinesAnswerWithAnActionOrAMessage) {
    PtyPair pty;
    Put(Path("home/Scripts/test.scr"), "send 'hi'\r\n");
    const std::string badId = "ie_BadId - Specified comport doesn't exist\n";
    struct Case {
        std::vector<std::string> args;
        std::string com1;  // VEXA_COM1: "<pty>" for the pty's slave
        bool open;
        std::vector<std::string> lines;
        std::vector<std::string> boxes;
    };
    const std::string slave = pty.SlavePath();
    const Case cases[] = {
        {{"-OPEN", "1", "0"}, "<pty>", false, {},
         {"Cannot open COM 1 (" + slave + "): the line speed 0 is not a positive rate."}},
        {{"-OPEN", "1", "-9600"}, "<pty>", false, {},
         {"Cannot open COM 1 (" + slave + "): the line speed -9600 is not a positive rate."}},
        {{"-OPEN", "1", "4000000"}, "<pty>", true, {"Connected to COM 1  4000000"}, {}},
        {{"-OPEN", "1", "abc"}, "<pty>", false, {},
         {"-OPEN needs a line speed in bit/s (38400 when none is given); \"abc\" is not one."}},
        {{"-OPEN", "1", "9600x"}, "<pty>", false, {},
         {"-OPEN needs a line speed in bit/s (38400 when none is given); \"9600x\" is not one."}},
        {{"-OPEN", "1", "-TCP", "127.0.0.1", "-1"}, "<pty>", true, {"Connected to COM 1  38400"}, {}},
        {{"-OPEN", "1"}, "<held>", false, {},
         {"ie_Open - device already open\nCOM 1 (" + slave + ") at 38400 bit/s: another program is using it"}},
        {{"-OPEN", "99999"}, "", false, {},
         {badId + "COM 99999 (/dev/ttyS99998) at 38400 bit/s: No such file or directory"}},
        {{"-OPEN", "1"}, "/nonexistent/tty", false, {},
         {badId + "COM 1 (/nonexistent/tty) at 38400 bit/s: No such file or directory"}},
        {{"-OPEN", "1"}, "/etc/hostname", false, {}, {badId + "COM 1 (/etc/hostname) at 38400 bit/s: not a terminal device"}},
        {{"-OPEN", "0"}, "", false, {}, {"-OPEN needs a port number (1 for COM 1); \"0\" is not one."}},
        {{"-OPEN", "abc"}, "", false, {}, {"-OPEN needs a port number (1 for COM 1); \"abc\" is not one."}},
        {{"-OPEN"}, "", false, {}, {"-OPEN needs a port number (1 for COM 1)."}},
        {{"telnet://127.0.0.1:99999"}, "", false, {"telnet://127.0.0.1:99999", "NetScape 4", "127.0.0.1"},
         {"Cannot connect\nport 99999 is not between 1 and 65535"}},
        {{"telnet://999.999.999.999"}, "", false, {"telnet://999.999.999.999", "999.999.999.999"},
         {"Cannot connect\n999.999.999.999 is not an IPv4 address"}},
        {{"-TCP", "127.0.0.1", "-1"}, "", false, {"Cannot connect: port -1 is not between 1 and 65535"}, {}},
        // The script runs (and sends nothing, the port being closed).
        {{"-script", "test.scr"}, "", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " COM1=" + c.com1);
        if (c.com1.empty())
            unsetenv("VEXA_COM1");
        else
            setenv("VEXA_COM1", c.com1.front() == '<' ? slave.c_str() : c.com1.c_str(), 1);
        // "<held>": another program has the device, as a terminal program holds it.
        const int holder = c.com1 == "<held>" ? open(slave.c_str(), O_RDWR | O_NOCTTY) : -1;
        if (holder >= 0) {
            flock(holder, LOCK_EX | LOCK_NB);
            ioctl(holder, TIOCEXCL);
        }
        boxes.clear();
        Start(c.args);
        if (holder >= 0) {
            ioctl(holder, TIOCNXCL);
            close(holder);
        }
        EXPECT_EQ(forms.Mainform->Comport.Open(), c.open);
        // Long lines wrap at the terminal's width (the blank at the wrap is lost):
        // compared as one text without blanks.
        const auto joined = [](const std::vector<std::string>& lines) {
            std::string text;
            for (const std::string& line : lines)
                for (char ch : line)
                    if (ch != ' ') text += ch;
            return text;
        };
        EXPECT_EQ(joined(TerminalLines()), joined(c.lines));
        EXPECT_EQ(boxes, c.boxes);
        if (forms.Mainform->Comport.Open()) forms.Mainform->Comport.SetOpen(false);
        ASSERT_TRUE(forms.Mainform->close());
        FreeProgramForms(forms);
    }
}

}  // namespace

namespace {

// A phonebook that cannot be read says which file and why.
TEST_F(MainWindowTest, AnUnreadablePhonebookNamesTheFileAndTheReason) {
    std::filesystem::create_directories(Path("home/Phone.Dat"));
    Start({"-START", "Home BBS"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Generic INI file read error: cannot read \"" + Path("home/Phone.Dat") + "\": Is a directory");
    EXPECT_TRUE(forms.Mainform->isVisible());
}

// A port opened from the command line shows its traffic on the lights.
TEST_F(MainWindowTest, OpenedPortShowsTrafficOnTheLights) {
    PtyPair pty;
    pty.MapComNumber(5);
    Start({"-OPEN", "5"});
    TMainform& w = *forms.Mainform;
    ASSERT_TRUE(w.Connection.Online);
    EXPECT_TRUE(w.Slights.Monitoring());
    EXPECT_FALSE(w.RXDL->Lit());
    EXPECT_FALSE(w.TXDL->Lit());
    ASSERT_TRUE(pty.WriteAll("hello"));
    ASSERT_TRUE(ServeUntil([&] { return w.RXDL->Lit(); }));
    // The terminal takes the bytes; the light goes out a tick later.
    ASSERT_TRUE(ServeUntil([&] { return !w.RXDL->Lit(); }));

    w.Comport.PutString("AT\r");
    ASSERT_TRUE(ServeUntil([&] { return w.TXDL->Lit(); }));
    EXPECT_EQ(pty.ReadCount(3), "AT\r");
    ASSERT_TRUE(ServeUntil([&] { return !w.TXDL->Lit(); }));

    // Closing the port puts every light out and stops monitoring.
    w.Comport.SetOpen(false);
    EXPECT_FALSE(w.Slights.Monitoring());
    for (auto* light : {w.DCDL, w.CTSL, w.DSRL, w.RXDL, w.TXDL}) EXPECT_FALSE(light->Lit());
}

TEST_F(MainWindowTest, StartUpListsTheDevicesThroughTheSelectionForm) {
    Put(SettingsFile(), "[Settings]\r\nAppLog=1\r\n");
    for (int n = 1; n <= 50; ++n) setenv(("VEXA_COM" + std::to_string(n)).c_str(), "/nonexistent", 1);
    PtyPair com4;
    com4.MapComNumber(4);
    // Without the telephony provider nothing can be listed, and the log says so.
    setenv("VEXA_TAPI_MODULE", Path("missing/libvexatapi.so").c_str(), 1);
    TapiUnloadModule();
    Start();
    EXPECT_TRUE(forms.Mainform->TapiDevices.empty());
    const std::string log = Contents(Path("home/vexalog.txt"));
    for (const char* line : {"Start enumerating devices", "Device emuneration failed", "Device count = 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    EXPECT_TRUE(boxes.empty());
    FreeProgramForms(forms);

    // With the provider: its lines, then the ports that are present.
    setenv("VEXA_TAPI_MODULE", FAKE_TAPI_MODULE, 1);
    TapiUnloadModule();
    fake_tapi::FakeProvider fake;
    fake.Reset();
    for (const char* name : {"Office modem", "Home modem"}) fake.AddLine(name);
    Start();
    EXPECT_EQ(forms.Mainform->TapiDevices, (std::vector<std::string>{"Office modem", "Home modem", "Direct to COM4"}));
    EXPECT_NE(Contents(Path("home/vexalog.txt")).find("Device count = 3"), std::string::npos);
    FreeProgramForms(forms);

    TapiUnloadModule();
    unsetenv("VEXA_TAPI_MODULE");
}

}  // namespace

namespace {

// The pixel columns of the view's cell column `col` that differ from the
// background, over the whole height of what the view shows.
int InkInColumn(TerminalView& view, int col) {
    const QImage image = view.viewport()->grab().toImage();
    const int cellWidth = view.CellsSize(1, 1).width();
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int ink = 0;
    for (int x = col * cellWidth; x < (col + 1) * cellWidth && x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) ink += image.pixel(x, y) != background;
    return ink;
}

// A first start shows the page whole; a window made smaller keeps a scroll bar
// that reaches the last column and row.
TEST_F(MainWindowTest, TheWholePageShowsOrAScrollBarReachesIt) {
    Start();
    TMainform& w = *forms.Mainform;
    const TBuffer& buffer = std::as_const(w.TermView->Terminal()).Buffer();
    EXPECT_EQ(buffer.DisplayCols(), 80);
    EXPECT_EQ(buffer.DisplayRows(), 25);
    const QSize page = w.TermView->CellsSize(80, 25);
    EXPECT_GE(w.TermView->viewport()->width(), page.width());
    EXPECT_GE(w.TermView->viewport()->height(), page.height());
    EXPECT_FALSE(w.TermView->horizontalScrollBar()->isVisible());
    // A host line of 80 characters: its last one is painted.
    w.DisplayTerm(std::string(79, '-') + "#");
    EXPECT_GT(InkInColumn(*w.TermView, 79), 0);

    // The smallest window the settings give.
    w.resize(200, 150);
    QCoreApplication::processEvents();
    ASSERT_LT(buffer.DisplayCols(), 80);
    QScrollBar* across = w.TermView->horizontalScrollBar();
    ASSERT_TRUE(across->isVisible());
    across->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(buffer.LeftCol() + buffer.DisplayCols(), 80);
    ASSERT_LT(buffer.DisplayRows(), 25);
    QScrollBar* down = w.TermView->verticalScrollBar();
    ASSERT_TRUE(down->isVisible());
    down->triggerAction(QAbstractSlider::SliderToMinimum);  // the line is the page's first
    EXPECT_EQ(buffer.PageTop(), 0);
    EXPECT_GT(InkInColumn(*w.TermView, buffer.DisplayCols() - 1), 0);

    // Back at its fitted size, the bars go again.
    QCoreApplication::sendPostedEvents();
    w.SizeToFont();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(buffer.DisplayCols(), 80);
    EXPECT_EQ(buffer.DisplayRows(), 25);
    EXPECT_FALSE(across->isVisible());
}

}  // namespace

namespace {

// Several values the program cannot use: one message names the file and each of
// them with what is used instead; the file keeps its bytes until the close saves.
// The start's messages wait for the window to be on screen and come one at a
// time, each after the one before has closed: the settings' warning and the
// first start's help topic, then what the command line has to say.
TEST_F(MainWindowTest, StartUpMessagesComeOneAtATimeOverTheShownWindow) {
    Put(SettingsFile(), "[Settings]\r\nRows=tall\r\n");
    setenv("VEXA_COM1", "/nonexistent/tty", 1);
    std::vector<std::string> shown;
    int open = 0;
    SetMessageBoxAnswerer([&](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons) {
        std::string line = text.left(text.indexOf(' ')).toStdString();
        if (open > 0) line += " over another box";
        if (!forms.Mainform || !forms.Mainform->isVisible()) line += " with no window";
        shown.push_back(line);
        // The loop runs while a modal box is open, as it does for the user.
        ++open;
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
        --open;
        return QMessageBox::Ok;
    });
    SetHelpSink([&](int context, const QString&) { shown.push_back("help " + std::to_string(context)); });
    Start({"-OPEN", "1"});
    SetHelpSink(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"The", "help 24", "ie_BadId"}));
}

TEST_F(MainWindowTest, BadSettingsAreNamedInOneMessageAndTheFileIsKept) {
    const std::string settings =
        "; kept as written\r\n[Settings]\r\nShowNew680=1\r\nTFontSize=abc\r\nMainformL=left\r\nMainformT=40\r\n"
        "Cols=500\r\nEcho=yes\r\nDownload=/no/such/dir\r\nUpload=" + Path("up") + "\r\n";
    std::filesystem::create_directories(Path("up"));
    Put(SettingsFile(), settings);
    Start();
    TMainform& w = *forms.Mainform;
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& message = boxes[0];
    EXPECT_NE(message.find("\"" + SettingsFile() + "\""), std::string::npos) << message;
    for (const std::string& line : std::vector<std::string>{"TFontSize=abc: not a whole number; 9 is used",
                                   "MainformL=left: not a whole number; 10 is used",
                                   "Cols=500: not between 1 and 133; 80 is used", "Echo=yes: not a whole number; 0 is used",
                                   "Download=/no/such/dir: not a directory the program can use; " + Path("home") +
                                       "/Download is used"})
        EXPECT_NE(message.find(line), std::string::npos) << line << " in\n" << message;
    EXPECT_EQ(message.find("Upload"), std::string::npos) << message;
    EXPECT_EQ(w.Settings.Download, Path("home") + "/Download");
    EXPECT_TRUE(std::filesystem::is_directory(Path("home/Download")));
    EXPECT_EQ(w.Settings.Upload, Path("up"));
    // The position is half refused: the window goes where a first start puts it.
    EXPECT_EQ(w.Settings.MainformL, 10);
    EXPECT_EQ(w.Settings.MainformT, 10);
    EXPECT_EQ(w.geometry().topLeft(), QPoint(10, 10));
    EXPECT_EQ(std::as_const(w.TermView->Terminal()).Buffer().DisplayCols(), 80);
    EXPECT_EQ(Contents(SettingsFile()), settings);

    ASSERT_TRUE(w.close());
    EXPECT_EQ(boxes.size(), 1u);
    const std::string saved = Contents(SettingsFile());
    EXPECT_EQ(saved.rfind("; kept as written\r\n", 0), 0u) << saved;
    for (const char* value : {"TFontSize=9", "Cols=80", "Echo=0", "MainformL=10"})
        EXPECT_NE(saved.find(value), std::string::npos) << value << " in\n" << saved;
}

}  // namespace

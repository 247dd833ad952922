// The main window's menu commands offscreen, in a temporary data directory,
// with every dialog answered through the window's dialog runner and, where the
// line matters, a serial session on a pty opened from the command line.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <map>
#include <utility>
#include <thread>

#include <QAction>
#include <QCheckBox>
#include <QSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>

#include "app/autostart_form.h"
#include "app/help_window.h"
#include "app/mac_form.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/pure_send_form.h"
#include "app/start_block.h"
#include "app/status_form.h"
#include "app/term_form.h"
#include "app/wave_form.h"
#include "kit/line_printer.h"
#include "main_window_fixture.h"
#include "tests/peers/pty_pair.h"

namespace {

// Runs the main window's menu commands by name and checks what they change in the settings, the
// terminal, the dialogs, the desktop's handler or the line. Start swaps in a dialog runner that
// notes each title and lets onDialog fill the dialog in and choose its result, so a test sets
// onDialog before the command. SessionCommandsTest adds a pty on COM 1 whose far end is read while
// the loop runs. Tests that need a second window free the forms first, then call Start again in
// the same data directory.
class MainCommandsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Installed before Start, because a first start opens a help topic by itself.
        SetHelpSink([this](int context, const QString&) { help.push_back(context); });
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        // Removed after the base class has freed the window, so that help asked for until then
        // still goes to the list.
        SetHelpSink(nullptr);
    }
    // Hides the base class's Start, which is not virtual. The runner is set once start-up is over,
    // so a dialog opened during start-up would not pass through it; a new window needs it set
    // again, which is why restarts go through here too.
    TMainform& Start(std::vector<std::string> parameters = {}) {
        TMainform& w = MainWindowTest::Start(std::move(parameters));
        // Each dialog is handed to `onDialog`, whose result it ends with.
        w.RunDialog = [this](QDialog* dialog) {
            dialogs.push_back(dialog->windowTitle().toStdString());
            return onDialog ? onDialog(dialog) : int(QDialog::Rejected);
        };
        return w;
    }
    TMainform& W() { return *forms.Mainform; }
    // False means that the window does not take the command, as with Hangup.
    bool Run(const char* command) { return W().RunCommand(command); }

    std::vector<std::string> dialogs;
    std::vector<int> help;
    std::function<int(QDialog*)> onDialog;
};

// Each command of this window runs (its dialogs cancelled); the connection,
// transfer and macro commands are not this window's to run here.
TEST_F(MainCommandsTest, EveryCommandOfThisWindowRuns) {
    Start();
    for (const char* command :
         {"FTP", "Status", "Terminal options", "Sounds", "Auto start", "Telnet firewall", "Application Logging",
          "Protocol Logging", "Comport Logging", "Local Echo", "ScrollBack", "Scroll Back", "Keyboard: Numeric",
          "Keyboard: Application", "Show hints", "Paste", "Transfer: Send pure binary", "Transfer: Options",
          "Transfer: Download Path", "Transfer: Upload Path", "Transfer: Recieve", "Transfer: Send", "Script: Run", "Script: New / Edit", "Help", "Copy",
          "Clear", "Font", "Printer Font", "Capture Session: Start", "Capture Session: Stop",
          "Capture Session: View"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Run(command));
    }
    for (const char* command : {"Connections", "Hangup", "Script: Stop"})
        EXPECT_FALSE(Run(command)) << command;
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainCommandsTest, FirstStartOpensTheWelcomeTopicOnce) {
    Start();
    EXPECT_EQ(help, std::vector<int>{24});
    Run("Help");
    EXPECT_EQ(help, (std::vector<int>{24, 0}));
    // The test frees the forms without calling close(), so the welcome must count as shown even
    // then.
    FreeProgramForms(forms);
    help.clear();
    Start();
    EXPECT_TRUE(help.empty());
}

TEST_F(MainCommandsTest, StatusWindowShowsThePortAndTerminal) {
    Start();
    std::map<std::string, std::string> shown;
    // The values are copied out while the dialog is open, since nothing here keeps it alive after
    // Run returns.
    onDialog = [&](QDialog* dialog) {
        auto* status = dynamic_cast<TStatusForm*>(dialog);
        if (status)
            for (const char* caption : {"Port", "Parity", "Emulation", "Use RTS", "Use DTR", "Software flow",
                                        "Output buffer", "Key emulation"})
                shown[caption] = status->Value(caption).toStdString();
        return int(QDialog::Accepted);
    };
    Run("Status");
    EXPECT_EQ(dialogs, std::vector<std::string>{"Status"});
    const std::pair<const char*, const char*> expected[] = {
        {"Parity", "None"},
        {"Emulation", "ANSI"},
        {"Use RTS", "True"},
        {"Use DTR", "False"},
        {"Software flow", "None"},
        {"Output buffer", "32768"},
    };
    for (const auto& [label, text] : expected) EXPECT_EQ(shown[label], text) << label;
}

TEST_F(MainCommandsTest, KeypadModesAndTogglesKeepBothMenusAlike) {
    Start();
    // Starting from VT100A makes the first command change the setting: the last letter goes from A
    // to N, and back to A with the second.
    W().Settings.KeyEmu = "VT100A";
    Run("Keyboard: Numeric");
    EXPECT_EQ(W().Settings.KeyEmu, "VT100N");
    EXPECT_TRUE(W().CommandAction("Keyboard: Numeric")->isChecked());
    Run("Keyboard: Application");
    EXPECT_EQ(W().Settings.KeyEmu, "VT100A");
    EXPECT_FALSE(W().CommandAction("Keyboard: Numeric")->isChecked());
    EXPECT_TRUE(W().CommandAction("Keyboard: Application")->isChecked());

    const QList<QAction*> echoes = W().findChildren<QAction*>();
    std::vector<QAction*> echo;
    for (QAction* a : echoes)
        if (a->text() == "Local &Echo") echo.push_back(a);
    ASSERT_EQ(echo.size(), 2u);
    // Each of the two actions is triggered once, the second to turn echo on and the first to turn
    // it off, so the tick has to travel both ways.
    echo[1]->trigger();
    EXPECT_TRUE(echo[0]->isChecked());
    EXPECT_TRUE(echo[1]->isChecked());
    EXPECT_TRUE(W().Terminal.HalfDuplex());
    echo[0]->trigger();
    EXPECT_FALSE(echo[1]->isChecked());
    EXPECT_FALSE(W().Terminal.HalfDuplex());
}

TEST_F(MainCommandsTest, SetupDialogsStoreTheirChoices) {
    Start();
    // One handler serves all three commands: the casts pick the dialog, and one that matches
    // neither is accepted as it stands.
    onDialog = [](QDialog* dialog) {
        if (auto* autoStart = dynamic_cast<TAutostartFrm*>(dialog)) autoStart->Edit1->setText("Office");
        if (auto* term = dynamic_cast<TTermForm*>(dialog)) {
            term->RowEdit->setValue(30);
            term->ColEdit->setValue(100);
            term->FG->SetItemIndex(2);
            term->ForeBold->setChecked(true);
            term->DW->setChecked(true);
        }
        return int(QDialog::Accepted);
    };
    Run("Auto start");
    EXPECT_EQ(W().Settings.AutostartSession, "Office");
    // The firewall dialog is accepted untouched, so the host has to survive the way into the
    // dialog and back.
    W().Settings.TelnetFirewallHost = "gate.example";
    Run("Telnet firewall");
    EXPECT_EQ(W().Settings.TelnetFirewallHost, "gate.example");
    Run("Terminal options");
    EXPECT_EQ(W().Settings.Rows, 30);
    EXPECT_EQ(W().Settings.Cols, 100);
    // Item 2 with bold ticked is stored as one number: 2 + 8 = 10.
    EXPECT_EQ(W().Settings.TFontColor, 10);
    EXPECT_TRUE(W().Terminal.Doorway());
    EXPECT_EQ(W().Terminal.DisplayColumns(), 100);
    // The caption is "S&cript" at start-up; after this dialog it carries no accelerator.
    EXPECT_EQ(W().Scriptsbtn->Caption(), "Scripts");
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Auto start", "Telnet firewall properties", "Terminal Settings"}));
}

// Both macro windows read and write the one page setting, so the page the
// floating window showed is the page after a restart.
TEST_F(MainCommandsTest, FloatingMacroPageSurvivesARestart) {
    Start();
    auto* macros = static_cast<TMacForm*>(forms.MacForm);
    macros->show();
    // The signal is emitted by hand because setCurrentIndex would not send it; QTabBar emits it
    // only for a mouse click.
    emit macros->TabSet1->tabBarClicked(3);
    W().close();
    FreeProgramForms(forms);
    Start();
    EXPECT_EQ(W().Settings.MacroPage, 3);
    forms.MacForm->show();
    EXPECT_EQ(static_cast<TMacForm*>(forms.MacForm)->TabSet1->currentIndex(), 3);
}

// View, View download dir and Company web site reach the desktop's handler
// (a desktop file of the test's, made the default by mimeapps.list) with the
// file, the folder and the address as their one argument.
TEST_F(MainCommandsTest, ViewCommandsReachTheDesktopHandler) {
    if (std::system("command -v xdg-open >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdg-open is not installed";
    const std::string out = Path("opened.txt");
    // The handler appends its first argument as one line, so the number of lines in the file is
    // the number of calls that have arrived.
    Put(Path("bin/handler"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + out + "'\n");
    std::filesystem::permissions(Path("bin/handler"), std::filesystem::perms::owner_all);
    Put(Path("data/applications/vexa-test.desktop"),
        "[Desktop Entry]\nType=Application\nName=Vexa test handler\nExec=" + Path("bin/handler") +
            " %u\nMimeType=inode/directory;text/plain;\n");
    // Which type session.cap gets depends on the machine's MIME database, so each likely one is
    // given the same handler.
    std::string defaults = "[Default Applications]\n";
    for (const char* type : {"inode/directory", "text/plain", "application/vnd.tcpdump.pcap", "application/octet-stream",
                             "x-scheme-handler/http", "x-scheme-handler/https"})
        defaults += std::string(type) + "=vexa-test.desktop\n";
    Put(Path("config/mimeapps.list"), defaults);
    // xdg-open looks up desktop files only when a display is named, so a run without one gets a
    // name. The handler is a shell script and does not connect to it.
    const char* display = std::getenv("DISPLAY");
    ScopedEnv data("XDG_DATA_HOME", Path("data")), dirs("XDG_DATA_DIRS", "/usr/share"),
        named("DISPLAY", display ? std::string(display) : std::string(":77"));
    Start();
    const std::string capture = Path("home/session.cap");
    Put(capture, "captured\r\n");
    onDialog = [&](QDialog* dialog) {
        auto* files = dynamic_cast<QFileDialog*>(dialog);
        if (!files) return int(QDialog::Rejected);
        files->selectFile(QString::fromStdString(capture));
        return int(QDialog::Accepted);
    };
    // A marker: if it is still there after View, the command did not go through Exe1.
    W().Exe1.SetCommandLine("before");
    Run("Capture Session: View");
    EXPECT_EQ(W().Exe1.CommandLine(), "before");
    Run("Transfer: View download dir");
    Run("Company web site");
    // The handlers are separate processes that may finish in any order, so the test waits for
    // three lines and then looks for each text anywhere in the file.
    ASSERT_TRUE(ServeUntil([&] {
        const std::string lines = Contents(out);
        return std::count(lines.begin(), lines.end(), '\n') >= 3;
    })) << Contents(out);
    const std::string opened = Contents(out);
    EXPECT_NE(opened.find(capture + "\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find(W().Settings.Download), std::string::npos) << opened;
    EXPECT_NE(opened.find("https://"), std::string::npos) << opened;
    EXPECT_TRUE(boxes.empty());
}

// Adds a serial line to the command tests. The pty outlives the window, because TearDown frees the
// forms before the fixture's members are destroyed.
class SessionCommandsTest : public MainCommandsTest {
protected:
    void StartOnPty() {
        // The mapping must exist before Start, which opens the port during start-up.
        pty.MapComNumber(1);
        Start({"-OPEN", "1", "115200"});
        // ASSERT_TRUE needs a void function and returns only from it, so after a failure here the
        // calling test still goes on.
        ASSERT_TRUE(W().Connection.Online);
    }
    // Reads `count` bytes from the far end while the window's loop runs.
    std::string Receive(size_t count) {
        // ReadCount blocks, so it runs on another thread while this one serves the loop that lets
        // the window send. The loop gets 60000 ms instead of the default 20000, and get() still
        // waits for the read to end if that runs out.
        auto reading = std::async(std::launch::async, [this, count] { return pty.ReadCount(count, 10000); });
        ServeUntil([&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
        return reading.get();
    }
    PtyPair pty;
};

// More than the output buffer holds reaches the far end whole and in order.
TEST_F(SessionCommandsTest, PasteSendsALongTextInPiecesAndNothingOffline) {
    StartOnPty();
    // 40000 characters against an output buffer of 32768: at least 7232 have to wait their turn.
    // The letter changes every 7 places (0 to 6 are A, 7 to 13 are B) and the pattern repeats
    // after 182, so a lost or swapped piece shows.
    std::string text(40000, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + (i / 7) % 26);
    QApplication::clipboard()->setText(QString::fromLatin1(text.c_str()));
    Run("Paste");
    EXPECT_EQ(Receive(text.size()), text);
    EXPECT_FALSE(W().PasteQueue.Pending()) << W().PasteQueue.Remaining();

    // Offline nothing is taken: not even into the queue.
    for (QAction* a : W().findChildren<QAction*>())
        if (a->text() == "C&lose Port") a->trigger();
    ASSERT_FALSE(W().Connection.Online);
    // The clipboard still holds the long text, so only the closed port can keep the queue empty.
    Run("Paste");
    EXPECT_FALSE(W().PasteQueue.Pending());
}

TEST_F(SessionCommandsTest, SendPureBinaryArrivesUnchanged) {
    StartOnPty();
    std::string bytes(1 << 20, '\0');
    // As 131 is odd, every run of 256 bytes inside a 1024-byte block holds all 256 values, control
    // codes included. i / 1024 shifts each block by one, so neighbours differ: byte 0 is 0, byte 1
    // is 131, byte 1024 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 1024) & 0xFF);
    const std::string file = Path("home/Upload/blob.bin");
    Put(file, bytes);
    onDialog = [&](QDialog* dialog) {
        auto* send = dynamic_cast<TPureSend*>(dialog);
        if (!send) return int(QDialog::Rejected);
        send->FE->setText(QString::fromStdString(file));
        return int(QDialog::Accepted);
    };
    Run("Transfer: Send pure binary");
    const std::string received = Receive(bytes.size());
    EXPECT_EQ(received.size(), bytes.size());
    // Compared as a bool so that a failure does not print a megabyte of binary; the size check
    // before it tells a short transfer from a changed one.
    EXPECT_TRUE(received == bytes);
}

TEST_F(SessionCommandsTest, CaptureStartAndStopKeepWhatWasShown) {
    StartOnPty();
    const std::string capture = Path("home/session.cap");
    onDialog = [&](QDialog* dialog) {
        auto* files = dynamic_cast<QFileDialog*>(dialog);
        if (!files) return int(QDialog::Rejected);
        files->selectFile(QString::fromStdString(capture));
        return int(QDialog::Accepted);
    };
    Run("Capture Session: Start");
    EXPECT_TRUE(W().CommandAction("Capture Session: Start")->isChecked());
    ASSERT_TRUE(pty.WriteAll("hello capture\r\n"));
    // The text has to be on the page before Stop, or the capture could end before the window has
    // read it.
    ASSERT_TRUE(ServeUntil([&] { return Shows("hello capture"); }));
    Run("Capture Session: Stop");
    EXPECT_TRUE(W().CommandAction("Capture Session: Stop")->isChecked());
    // Read without waiting: the text must be in the file by the time Stop returns.
    EXPECT_NE(Contents(capture).find("hello capture"), std::string::npos);
}

// Every displayed row is printed, the last one too; the buffer prints from its
// first line down to the last displayed row.
TEST_F(MainCommandsTest, PrintWindowAndBufferHoldTheLastDisplayedRow) {
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
    Start();
    const int rows = W().Terminal.DisplayRows();
    const int lines = rows + 10;  // the first ten scroll off the page
    W().Terminal.ClearAll();
    // The last line gets no line end, which would scroll the page once more and leave its bottom
    // row blank. With 25 rows, 35 lines are written and the window holds 35 - 25 + 1 = 11 to 35.
    for (int line = 1; line <= lines; ++line)
        W().Terminal.WriteString("line " + std::to_string(line) + (line < lines ? "\r\n" : ""));
    W().Terminal.FlushDisplay();
    struct Case {
        const char* command;
        int first;  // the first line printed
    };
    for (const Case& c : {Case{"Print Window", lines - rows + 1}, Case{"Print Buffer", 1}}) {
        SCOPED_TRACE(c.command);
        const std::string pdf = Path(std::string(c.command) + ".pdf");
        // A new printer for each case, so that each command writes its own PDF.
        W().LP1 = std::make_unique<TLinePrinter>(MakePrinterDevice({}, QString::fromStdString(pdf)));
        Run(c.command);
        ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + pdf + ".txt'").c_str()), 0);
        const std::string text = Contents(pdf + ".txt");
        for (int line = 1; line <= lines; ++line) {
            const bool printed = text.find("line " + std::to_string(line) + "\n") != std::string::npos;
            EXPECT_EQ(printed, line >= c.first) << "line " << line;
        }
    }
}

}  // namespace

namespace {

// Paste and the transfer items need an open port (Paste clipboard text too);
// the rules run as the menus open.
TEST_F(SessionCommandsTest, MenusEnableWhatTheLineAllows) {
    // With text on the clipboard from the start, the closed port is the only reason left for Paste
    // to be disabled.
    QApplication::clipboard()->setText("typed");
    Start();
    // Emits aboutToShow on the action's menu, which sets the enabled states without popping it up.
    // The action's parent must be a QMenu, or the cast gives null.
    auto opened = [this](const char* command) {
        QAction* action = W().CommandAction(command);
        emit qobject_cast<QMenu*>(action->parent())->aboutToShow();
        return action->isEnabled();
    };
    EXPECT_FALSE(opened("Paste"));
    EXPECT_FALSE(opened("Transfer: Send pure binary"));
    FreeProgramForms(forms);
    StartOnPty();
    EXPECT_TRUE(opened("Paste"));
    EXPECT_TRUE(opened("Transfer: Recieve"));
    // The port stays open here, so the empty clipboard alone has to disable Paste.
    QApplication::clipboard()->clear();
    EXPECT_FALSE(opened("Paste"));
}

// A drop sends only online; with no protocol chosen it is refused before
// anything changes; a batch protocol takes every file, a single-file one the first.
TEST_F(SessionCommandsTest, DroppedFilesFollowTheProtocol) {
    Start();
    // Offline, the drop must leave the batch list empty.
    W().FD1Drop({"/tmp/a"});
    EXPECT_TRUE(W().BatchList.empty());
    FreeProgramForms(forms);
    StartOnPty();
    struct Case {
        TProtocolType protocol;
        std::vector<std::string> list;
        std::string single;
        size_t boxes;
    };
    // No protocol: refused with a message before anything changes; a batch
    // protocol sends every dropped file, another the first.
    const Case cases[] = {{ptNoProtocol, {}, "", 1},
                          {ptZmodem, {"/tmp/a", "/tmp/b"}, "", 0},
                          {ptXmodem, {}, "/tmp/a", 0},
                          {ptKermit, {"/tmp/a", "/tmp/b"}, "", 0}};
    int finished = 0;
    // Set after StartOnPty, since the handler belongs to the window and the one before it is gone.
    W().OnTransferFinished = [&](int) { ++finished; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        // All cases share one window, so the lists, the boxes and the count are cleared before
        // each drop.
        W().BatchList.clear();
        W().SingleFile.clear();
        boxes.clear();
        finished = 0;
        W().Protocol.SetProtocolType(c.protocol);
        W().FD1Drop({"/tmp/a", "/tmp/b"});
        EXPECT_EQ(W().BatchList, c.list);
        EXPECT_EQ(W().SingleFile, c.single);
        EXPECT_EQ(boxes.size(), c.boxes);
        // Nothing at the far end answers the transfer, so it is cancelled to bring about the one
        // end that is counted; the case with no protocol starts nothing and expects none.
        if (W().Protocol.InProgress()) W().Protocol.CancelProtocol();
        // The end is reported (posted) after the transfer stops counting as in
        // progress: the next case starts once the window has taken it.
        const int ends = c.protocol == ptNoProtocol ? 0 : 1;
        EXPECT_TRUE(ServeUntil([&] { return !W().Protocol.InProgress() && finished == ends; }));
    }
}

}  // namespace

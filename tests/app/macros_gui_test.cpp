// The main window's macros, keys, scripts and recorder, on an in-memory line.

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/core/macro_lists.h"
#include "app/status_bar.h"
#include "app/user_prompts.h"
#include "main_window_fixture.h"
#include "terminal/ui/terminal_view.h"

namespace {

// Runs the main window with its prompts answered from a queue and its port on a fake line whose
// written bytes can be read back. A test fills `answers` before triggering a command, then checks
// `prompts` for what was asked.
class MacrosTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Logs each prompt as caption|initial value and takes the front of `answers`. An empty
        // queue or the text <cancel> cancels the prompt, while an empty string is a real answer,
        // so tests can tell the two apart.
        SetPromptAnswerer([this](const PromptRequest& request) -> std::optional<QString> {
            prompts.push_back(request.caption.toStdString() + "|" + request.value.toStdString());
            if (answers.empty()) return std::nullopt;
            const std::string answer = answers.front();
            answers.erase(answers.begin());
            if (answer == "<cancel>") return std::nullopt;
            return QString::fromStdString(answer);
        });
    }
    void TearDown() override {
        // The answerer captures this fixture, so it is removed before the fixture goes away.
        SetPromptAnswerer(nullptr);
        MainWindowTest::TearDown();
    }

    // Macro files whose line n holds the given caption and command.
    void PutMacros(const std::map<int, std::pair<std::string, std::string>>& macros) {
        std::string caps, cmds;
        // Both files get the full kMacroLines lines, blank where the map has no entry, because a
        // file with another line count would be reset on loading. Key 1 is page 1's first button
        // and key 13 is page 2's third.
        for (int line = 0; line < kMacroLines; ++line) {
            const auto found = macros.find(line);
            caps += (found == macros.end() ? "" : found->second.first) + "\r\n";
            cmds += (found == macros.end() ? "" : found->second.second) + "\r\n";
        }
        Put(Path("home/MacCaps.Dat"), caps);
        Put(Path("home/MacCmds.Dat"), cmds);
    }

    // Starts the window with its port open on the fake line, online.
    TMainform& StartOnline() {
        TMainform& w = Start();
        OpenOnFakeLine(w, line);
        w.Connection.Online = true;
        w.Terminal.SetActive(true);
        return w;
    }

    // Sends the press and its release straight to the terminal view, whichever widget has the
    // focus. Both are handled before this returns, but bytes for the line may still need the event
    // loop, which is why Sent serves it.
    void Key(int qtKey, const QString& text = {}) {
        TerminalView* view = forms.Mainform->TermView;
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(view, &release);
    }
    // Qt's key codes for letters are their upper-case character codes, so 'g' is sent as key G
    // with the text "g". A carriage return has no such code and is mapped to the Return key.
    void Type(const std::string& text) {
        for (char c : text) Key(c == '\r' ? int(Qt::Key_Return) : QChar(c).toUpper().unicode(), QString(QChar(c)));
    }

    // What reached the line since the last call; waits for something unless `nothing` is expected.
    // What the line got since the last look, once it holds at least `count` new bytes.
    std::string SentAtLeast(size_t count) {
        // For input that reaches the line in several writes: waiting for one new byte could return
        // only the first part. Sent(true) then collects without waiting for more.
        ServeUntil([&] { return line->Written().size() >= seen + count; });
        return Sent(true);
    }
    // By default waits until at least one new byte is written. With `nothing` set it runs twenty
    // rounds of events instead, so that unwanted output has a chance to show up. Either way `seen`
    // moves to the end, and the next call reports only newer bytes.
    std::string Sent(bool nothing = false) {
        if (nothing)
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        else
            ServeUntil([&] { return line->Written().size() > seen; });
        const std::string all = line->Written();
        // substr throws when its start is past the end, so the start is capped at the length.
        std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }

    // Compares the whole label, including the & that marks the shortcut letter, as in "Change
    // &Caption".
    QAction* Find(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no " << text.toStdString();
        return nullptr;
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    // How many of the line's written bytes earlier calls of Sent have already returned.
    size_t seen = 0;
    std::vector<std::string> prompts, answers;
};

TEST_F(MacrosTest, ButtonsAndFunctionKeysSendTheirMacrosOnlyWhileOnline) {
    // Entry 13 is page 2, button index 2 (1 * 10 + 2 + 1), the same button that holds "Dial" on
    // page 1. The button and F3 can therefore be checked on both pages.
    PutMacros({{1, {"Reset", "<H>1B[0m^M"}}, {2, {"Bye", "bye^M"}}, {3, {"Dial", "ATDT555^M"}}, {13, {"P2", "two"}}});
    TMainform& w = StartOnline();
    EXPECT_EQ(w.MacroButtons[2]->text(), "Dial");
    EXPECT_EQ(w.MacroButtons[2]->toolTip(), "ATDT555^M");

    w.MacroButtons[0]->click();
    EXPECT_EQ(Sent(), "\x1b[0m\r");
    // A button activated from the keyboard runs its own macro.
    w.MacroButtons[1]->setFocus();
    // A Qt push button clicks when the space bar is released, so the press alone would run
    // nothing.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(w.MacroButtons[1], &space);
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(w.MacroButtons[1], &spaceUp);
    EXPECT_EQ(w.MacroButton, 1);
    EXPECT_EQ(Sent(), "bye\r");

    Key(Qt::Key_F3);
    EXPECT_EQ(Sent(), "ATDT555\r");
    EXPECT_EQ(w.MacroButton, 2);
    // Page 2's macros, from its menu item.
    Find(w.MacroMenu(), "Page 2")->trigger();
    EXPECT_EQ(w.MacroButtons[2]->text(), "P2");
    EXPECT_TRUE(Find(w.MacroMenu(), "Page 2")->isChecked());
    EXPECT_FALSE(Find(w.MacroMenu(), "Page 1")->isChecked());
    Key(Qt::Key_F3);
    EXPECT_EQ(Sent(), "two");

    // F10 is never the window's: it goes to the terminal and its key map.
    w.MacroButton = 0;
    // F3 set MacroButton to 2, so F10 taken as a macro key would set it to 9. The 0 put there
    // beforehand makes that visible.
    Key(Qt::Key_F10);
    EXPECT_EQ(Sent(true), "");
    EXPECT_EQ(w.MacroButton, 0);
    // Without "MapF" F3 goes there too: the key map's F3.
    w.Settings.MapF = false;
    Key(Qt::Key_F3);
    EXPECT_EQ(Sent(), "\x1bOR");
    EXPECT_EQ(w.MacroButton, 0);

    // Page 2 is still showing, so button index 2 sends "two". Had the offline click been sent or
    // held back for later, the line would have got "twotwo".
    w.Connection.Online = false;
    w.MacroButtons[2]->click();
    w.Connection.Online = true;
    w.MacroButtons[2]->click();
    EXPECT_EQ(Sent(), "two") << "sent once: not while offline";
}

// The menu must stay closed after the press alone. The release names the right button as the one
// that changed but lists no button as still held, as a real release does.
TEST_F(MacrosTest, TheTerminalsPopUpOpensWhenTheRightButtonIsLetGo) {
    TMainform& w = StartOnline();
    QWidget* viewport = w.TermView->viewport();
    const QPointF at(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    EXPECT_FALSE(w.TerminalMenu()->isVisible());
    QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
    EXPECT_TRUE(w.TerminalMenu()->isVisible());
    w.TerminalMenu()->hide();
}

TEST_F(MacrosTest, PauseBreaksAndEnterAddsLineEnds) {
    TMainform& w = StartOnline();
    Key(Qt::Key_Pause);
    // No events are served between the key and these checks, so the break must have been both set
    // and ended by the time the key press has been handled.
    const std::vector<int> escapes = line->Escapes();
    EXPECT_NE(std::find(escapes.begin(), escapes.end(), kEscSetBreak), escapes.end());
    EXPECT_FALSE(line->InBreak());

    struct Case {
        bool addlf, addcr, echo;
        std::string sent, shown;
    };
    // Enter is still one carriage return in each case. AddCR alone puts a line feed before it, and
    // both settings together give the same CR LF as Addlf alone.
    const Case cases[] = {
        {false, false, false, "\r", ""},
        {true, false, true, "\r\n", "\r\n"},
        {true, true, false, "\r\n", ""},
        {false, true, true, "\n\r", "\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.addlf) + std::to_string(c.addcr) + std::to_string(c.echo));
        w.Settings.Addlf = c.addlf;
        w.Settings.AddCR = c.addcr;
        w.Terminal.SetHalfDuplex(c.echo);
        w.Terminal.ClearAll();
        w.Terminal.WriteString("x");
        Key(Qt::Key_Return, "\r");
        EXPECT_EQ(Sent(), c.sent);
        // The echo moves the cursor down a row.
        if (c.echo) {
            EXPECT_EQ(w.Terminal.GetBufferLine(w.Terminal.DisplayRowToBufferRow(1)).substr(0, 1), "x");
        }
    }
}

TEST_F(MacrosTest, PopUpCommandsEditTheListsThatAreSavedAtClose) {
    PutMacros({{1, {"One", "one"}}});
    TMainform& w = StartOnline();
    QMenu* menu = w.MacroMenu();
    w.MacroButton = 0;
    answers = {"First"};
    Find(menu, "Change &Caption")->trigger();
    answers = {""};  // an empty answer changes nothing
    Find(menu, "Change &Caption")->trigger();
    answers = {"<cancel>"};
    Find(menu, "Change &Macro")->trigger();
    answers = {"AT^M"};
    Find(menu, "Change &Macro")->trigger();
    // The caption prompt opens empty even though the button has a caption, while the text prompt
    // opens with the current command. The fourth prompt still shows "one" because the cancelled
    // one before it changed nothing.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Change Caption|", "Change Caption|", "Change Text|one",
                                                 "Change Text|one"}));
    EXPECT_EQ(w.MacroButtons[0]->text(), "First");
    EXPECT_EQ(w.MacroButtons[0]->toolTip(), "AT^M");

    w.MacroButton = 1;
    // A script chosen by its full path in the script directory is stored by its file name alone. A
    // program keeps the whole path.
    answers = {Path("home/Scripts/login.scr")};
    Find(menu, "Execute &Script")->trigger();
    EXPECT_EQ(w.MacroButtons[1]->toolTip(), "{script}login.scr");
    w.MacroButton = 2;
    answers = {"/usr/bin/true"};
    Find(menu, "Execute &Program")->trigger();
    EXPECT_EQ(w.MacroCommands[3], "{exe}/usr/bin/true");
    Find(menu, "C&lear Macro")->trigger();
    EXPECT_EQ(w.MacroCommands[3], "");

    Find(menu, "Page 5")->trigger();
    w.MacroButton = 9;
    answers = {"Last"};
    Find(menu, "Change &Caption")->trigger();
    ASSERT_TRUE(w.close());
    std::string caps = "\r\nFirst\r\n";
    for (int i = 2; i < 50; ++i) caps += "\r\n";
    EXPECT_EQ(Contents(Path("home/MacCaps.Dat")), caps + "Last\r\n");
    const std::string cmds = Contents(Path("home/MacCmds.Dat"));
    const std::string firstCommands = "\r\nAT^M\r\n{script}login.scr\r\n\r\n\r\n";
    EXPECT_EQ(cmds.substr(0, firstCommands.size()), firstCommands);
}

TEST_F(MacrosTest, ShowAndFloatingMacrosMoveThePanelAndTheWindow) {
    TMainform& w = StartOnline();
    ASSERT_TRUE(w.Macpanel->isVisible());
    // Ten buttons share 503 pixels by whole-number division: each is 50 wide and the 3 left over
    // stay unused. The height of 25 is also what the window must lose when the panel is hidden, in
    // the checks below.
    w.Macpanel->resize(503, 25);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(w.MacroButtons[i]->width(), 50);
        EXPECT_EQ(w.MacroButtons[i]->x(), 50 * i);
        EXPECT_EQ(w.MacroButtons[i]->y(), 1);
    }
    QAction* show = nullptr;
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == "Show &Macros") show = a;
    ASSERT_NE(show, nullptr);
    const int height = w.height();
    show->trigger();
    EXPECT_FALSE(w.Macpanel->isVisible());
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(w.height(), height - 25);
    show->trigger();
    EXPECT_TRUE(w.Macpanel->isVisible());
    EXPECT_EQ(w.height(), height);

    Find(w.MacroMenu(), "&Floating Macros")->trigger();
    EXPECT_FALSE(w.Macpanel->isVisible());
    EXPECT_EQ(w.height(), height - 25);
    EXPECT_TRUE(forms.MacForm->isVisible());
    EXPECT_FALSE(w.Settings.MacDocked);
    // A floating window left beyond the screen comes back to its right edge.
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    forms.MacForm->move(screenWidth + 100, 10);
    // "Show Macros" now hides the floating window, and the move back onto the screen has happened
    // by the time it is hidden.
    show->trigger();
    EXPECT_FALSE(forms.MacForm->isVisible());
    EXPECT_EQ(forms.MacForm->x() + forms.MacForm->frameGeometry().width(), screenWidth);
    // With MacDocked off the command shows the floating window again and not the docked panel.
    show->trigger();
    EXPECT_TRUE(forms.MacForm->isVisible());
}

TEST_F(MacrosTest, ScriptsStartOnceAndReportTheirEnd) {
    Put(Path("home/Scripts/wait.scr"), "Wait 'never' 3000\r\n");
    Put(Path("home/Scripts/bad.scr"), "Send 'x'\r\nFrobnicate\r\n");
    PutMacros({{1, {"Wait", "{SCRIPT}wait.scr"}}, {2, {"Bad", "{script}bad.scr"}}, {3, {"None", "{script}none.scr"}}});
    TMainform& w = StartOnline();
    w.MacroButtons[2]->click();
    w.MacroButtons[1]->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Script file does not exist");
    EXPECT_EQ(boxes[1].substr(0, 24), "Error in line number 2 -");
    EXPECT_EQ(boxes[1].substr(boxes[1].size() - 18), "   Script Aborting");
    EXPECT_FALSE(w.Scr1.Running());
    boxes.clear();

    // The text this script waits for never arrives, so it is still running while the other starts
    // are tried.
    w.MacroButtons[0]->click();
    ASSERT_TRUE(w.Scr1.Running());
    // A second start, by a macro, the timer or the Record command, is refused.
    w.MacroButtons[0]->click();
    // The other way to start a script: CurrentScript names the file and ScrTimer starts it when it
    // fires. The timer needs the event loop, so the test serves events until it has stopped. One
    // refusal comes from the click and one from the timer.
    w.CurrentScript = Path("home/Scripts/wait.scr");
    w.ScrTimer->start();
    ServeUntil([&] { return !w.ScrTimer->isActive(); });
    EXPECT_EQ(boxes, (std::vector<std::string>(2, "Wait until current script finishes executing")));
    EXPECT_TRUE(w.Scr1.Running());

    boxes.clear();
    // Stopping a running script reports on the status bar. Stopping when none runs shows a box
    // instead.
    w.StopScript();
    EXPECT_FALSE(w.Scr1.Running());
    EXPECT_EQ(w.StatusBar1->PanelText(1), "Script has been canceled");
    w.StopScript();
    EXPECT_EQ(boxes, (std::vector<std::string>{"No Script currently running"}));

    // Run to its end: the finish event puts the status and menu back.
    Put(Path("home/Scripts/hi.scr"), "Send 'hi^M'\r\n");
    w.CurrentScript = Path("home/Scripts/hi.scr");
    w.ScrTimer->start();
    // Waits for the status text that the finish event sets, so the script has ended before its
    // output is read.
    ASSERT_TRUE(ServeUntil([&] { return w.StatusBar1->PanelText(1) == "Script complete"; }));
    EXPECT_EQ(Sent(), "hi\r");
}

TEST_F(MacrosTest, CaptureScreenSavesEveryDisplayedRow) {
    PutMacros({{1, {"Cap", "{CAP}"}}});
    TMainform& w = StartOnline();
    const int rows = w.Terminal.DisplayRows();
    std::string text;
    // The last row gets no line end, because one more would scroll the screen and push row 1 off
    // the display.
    for (int row = 1; row <= rows; ++row) text += "row " + std::to_string(row) + (row < rows ? "\r\n" : "");
    line->Receive(text);
    // Received text reaches the screen through the event loop, so the capture must wait until the
    // last row is there.
    ASSERT_TRUE(ServeUntil([&] {
        return w.Terminal.GetBufferLine(w.Terminal.DisplayRowToBufferRow(rows)).starts_with("row " + std::to_string(rows));
    }));
    answers = {Path("screen.txt")};
    w.MacroButtons[0]->click();
    const std::string saved = Contents(Path("screen.txt"));
    EXPECT_EQ(saved.substr(0, 7), "row 1\r\n");
    EXPECT_NE(saved.find("row " + std::to_string(rows) + "\r\n"), std::string::npos) << "the last row is kept";
    // The terminal's pop-up command does the same.
    answers = {Path("screen2.txt")};
    for (QAction* a : w.TerminalMenu()->actions())
        if (a->text() == "Capture &Screen") a->trigger();
    EXPECT_EQ(Contents(Path("screen2.txt")), saved);
}

TEST_F(MacrosTest, RecorderWritesTheTypedLoginAndOffersItToTheSession) {
    AddSession("Home BBS");
    TMainform& w = StartOnline();
    // The prompt arrives before recording starts, so the Wait 'login' expected in the script can
    // only come from text the terminal already holds.
    line->Receive("Welcome\r\nlogin: ");
    ASSERT_TRUE(ServeUntil([&] { return w.Terminal.GetBufferLine(w.Terminal.DisplayRowToBufferRow(2)).starts_with("login"); }));
    QAction* record = nullptr;
    QAction* halt = nullptr;
    for (QAction* a : w.findChildren<QAction*>()) {
        if (a->text() == "Record") record = a;
        if (a->text() == "Halt Record") halt = a;
    }
    ASSERT_TRUE(record && halt);
    EXPECT_FALSE(halt->isEnabled());
    record->trigger();
    EXPECT_EQ(w.StatusBar1->PanelText(1), "Recording script");
    EXPECT_TRUE(halt->isEnabled());
    EXPECT_FALSE(record->isEnabled());
    Type("guest\r");
    // The name and the Enter reach the line in separate writes.
    EXPECT_EQ(SentAtLeast(6), "guest\r");

    // In a dialled session the file is named after it and may become its script.
    w.Connection.Mode = cmDialOut;
    // Halting reads the mode and the session, so both are set before it is triggered. `answers`
    // feeds the file name prompt, while `answer` is the reply to the message box that follows.
    w.CurrentSession = GetPhoneRecord(w.PDB, "Home BBS");
    answers = {Path("home/Scripts/Home BBS.scr")};
    answer = QMessageBox::Yes;
    halt->trigger();
    EXPECT_EQ(w.StatusBar1->PanelText(1), "Script record complete");
    EXPECT_TRUE(record->isEnabled());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Save script file|" + w.Settings.ScriptDir + "/Home BBS.scr");
    // The typed carriage return is written as ^M, the caret form that script commands read back.
    EXPECT_EQ(Contents(Path("home/Scripts/Home BBS.scr")),
              "Wait 'login' 300\r\nIf Timeout End\r\nSend 'guest^M'\r\n:End\r\n");
    EXPECT_EQ(boxes, (std::vector<std::string>{"Make this the default script for this entry?"}));
    // The session keeps the full path of the script, where a macro button keeps only the file
    // name.
    EXPECT_EQ(GetPhoneRecord(w.PDB, "Home BBS")["Script"], Path("home/Scripts/Home BBS.scr"));

    // Cancelled save.
    boxes.clear();
    prompts.clear();
    // Outside a dialled session the suggested name is Quick.Scr. Cancelling shows only its own
    // box, without the question about a default script.
    w.Connection.Mode = cmDirect;
    record->trigger();
    answers = {"<cancel>"};
    halt->trigger();
    EXPECT_EQ(prompts, (std::vector<std::string>{"Save script file|" + w.Settings.ScriptDir + "/Quick.Scr"}));
    EXPECT_EQ(boxes, (std::vector<std::string>{"Canceled script"}));
}

}  // namespace

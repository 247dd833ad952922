// The main window's macros, keys, scripts and script recorder: the two macro
// lists and their buttons, the macro pop-up menu, the keys the window takes
// before the terminal, starting and stopping scripts, and recording one.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/core/macro_lists.h"
#include "app/core/macro_text.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/mac_form.h"
#include "app/script_editor_form.h"
#include "app/script_picker_form.h"
#include "app/user_prompts.h"
#include "app/window_helpers.h"
#include "platform/data_dir.h"
#include "platform/qt/ui_text.h"
#include "script/script_node.h"
#include "terminal/screen_buffer.h"
#include "terminal/ui/terminal_view.h"

namespace {

// ShowMacrosClick and FloatingMacrosClick add or take this same height from the window, so the
// panel and the window must share the one value.
constexpr int kMacroPanelHeight = 25;
// F1 to F9 are consecutive codes, which lets PreviewKey turn a key into a button index by
// subtraction.
constexpr int kVkPause = 0x13, kVkF1 = 0x70, kVkF9 = 0x78;
constexpr int kBreakTicks = 9;
constexpr int kScrTimerMs = 50;

// Passes one kind of event of a widget to a function; true from it swallows the event.
class EventHook : public QObject {
public:
    // The watched object becomes the hook's parent and deletes it, which is why callers use a bare
    // `new` and keep no pointer.
    EventHook(QObject* watched, QEvent::Type type, std::function<bool(QEvent*)> handler)
        : QObject(watched), type_(type), handler_(std::move(handler)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == type_ && handler_(event); }

private:
    QEvent::Type type_;
    std::function<bool(QEvent*)> handler_;
};

// The text must match exactly, mnemonic ampersand included: "Capture &Screen" is found, "Capture
// Screen" is not. Only the menu's own items are searched, not those of submenus.
QAction* FindAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Makes `action` run `command` instead of what it ran before.
template <typename F>
void Rewire(QObject* receiver, QAction* action, F command) {
    // With no slot named, this drops every `triggered` connection from the action to this
    // receiver. Without it the old command would run beside the new one; other receivers keep
    // theirs.
    QObject::disconnect(action, &QAction::triggered, receiver, nullptr);
    QObject::connect(action, &QAction::triggered, receiver, [command] { Guarded(command); });
}

}  // namespace

// ---------------------------------------------------------------------------
// The macro lists and buttons

void TMainform::LoadMacroFiles() {
    // `lines` is replaced whatever the state of the file, so the lists are filled even after a
    // corrupted load. An empty `backup` tells that no copy was kept, and the log says so before
    // the user is warned.
    const auto load = [this](TLineListFile& file, const char* name, std::vector<std::string>& lines,
                             const char* warning) {
        const MacroListLoad load = LoadMacroList(file, ProgramDir, name);
        lines = load.lines;
        if (load.state != MacroListState::Corrupted) return;
        Log1.WriteLine(load.backup.empty() ? "Cannot keep a copy of " + file.Path()
                                           : "Corrupted " + file.Path() + " kept as " + load.backup);
        ShowMessageBox(this, QMessageBox::Warning, warning);
    };
    load(macroCapsFile_, kMacroCaptionFile, MacroCaptions, "Macro caption file has been corrupted. Resetting");
    load(macroCmdsFile_, kMacroCommandFile, MacroCommands, "Macro command file has been corrupted. Resetting");
}

// Makes the buttons as children of the panel, which owns them, and leaves the panel hidden. Both
// ways of using a button store its index in MacroButton first, because Button1Click and the menu's
// commands read their target from there.
void TMainform::BuildMacroPanel() {
    Macpanel = new QWidget(this);
    Macpanel->setObjectName("Macpanel");
    Macpanel->setFixedHeight(kMacroPanelHeight);
    // The hook only watches: returning false lets the panel go on to handle its own resize.
    new EventHook(Macpanel, QEvent::Resize, [this](QEvent*) {
        LayMacroButtons();
        return false;
    });
    for (size_t i = 0; i < MacroButtons.size(); ++i) {
        auto* b = new QPushButton(Macpanel);
        b->setObjectName(QString("Button%1").arg(i + 1));
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        const int button = static_cast<int>(i);
        // Whatever activates a button (mouse or keyboard) makes it the current one.
        connect(b, &QPushButton::clicked, this, [this, button] {
            MacroButton = button;
            Guarded([this] { Button1Click(); });
        });
        // popup returns before anything is chosen, so the index must already be stored when a menu
        // command runs later.
        connect(b, &QWidget::customContextMenuRequested, this, [this, b, button](const QPoint& at) {
            MacroButton = button;
            macroMenu_->popup(b->mapToGlobal(at));
        });
        MacroButtons[i] = b;
    }
    Macpanel->hide();
}

// Each button gets a tenth of the panel's width, rounded to a whole pixel. A width of 804 gives 80
// each and leaves 4 pixels free at the right; 807 gives 81 each, 810 together.
void TMainform::LayMacroButtons() {
    const int width = static_cast<int>(std::lround(Macpanel->contentsRect().width() * 0.1));
    for (size_t i = 0; i < MacroButtons.size(); ++i)
        MacroButtons[i]->setGeometry(static_cast<int>(i) * width, 1, width, kMacroPanelHeight - 2);
}

// Shows one page of ten macros on the buttons. MacroLine turns page and button into an index used
// unchecked on both lists, so they must be long enough for the last button of page 4. Clamping
// keeps a stored page outside 0 to 4 from reaching past them.
void TMainform::PlaceMacroCaptions() {
    const int page = std::clamp(Settings.MacroPage, 0, 4);
    for (int i = 0; i < 10; ++i) {
        Log1.WriteLine("Placeing macro #" + std::to_string(i));
        MacroButtons[i]->setText(UiText(MacroCaptions[MacroLine(page, i)]));
        MacroButtons[i]->setToolTip(UiText(MacroCommands[MacroLine(page, i)]));
    }
    for (int i = 0; i < 5; ++i) macroPages_[i]->setChecked(i == page);
}

// Runs the command of the current button on the current page, so MacroButton must be set
// beforehand, as the click handler and PreviewKey do.
void TMainform::Button1Click() { RunMacro(MacroCommands[MacroLine(std::clamp(Settings.MacroPage, 0, 4), MacroButton)]); }

void TMainform::RunMacro(const std::string& command) {
    const MacroAction action = DecodeMacro(command);
    switch (action.kind) {
        case MacroKind::Script: {
            // Asked before the file is looked for, so a running script brings up one message and
            // nothing else happens.
            if (RefuseSecondScript()) return;
            const std::string path = platform::FindFileIgnoreCase(Settings.ScriptDir + "/" + action.text);
            if (!std::filesystem::is_regular_file(path)) {
                ShowMessageBox(this, QMessageBox::Warning, "Script file does not exist");
                return;
            }
            MacroHost().RunScript(path);
            return;
        }
        case MacroKind::Exe: MacroHost().RunProgram(action.text); return;
        case MacroKind::Capture: CaptureScreen(); return;
        case MacroKind::Send:
            // Text is dropped without a message when the port is closed, a transfer is running or
            // the line is offline. The focus returns to the terminal either way.
            if (Comport.Open() && !TransferRunning() && Connection.Online) Comport.PutString(action.text);
            TermView->setFocus();
            return;
    }
}

// The rows are read before the file dialog opens, so data arriving while the user picks a name
// does not change what is saved.
void TMainform::CaptureScreen() {
    std::string text;
    // Every displayed row, the last one too.
    for (int row = 1; row <= Terminal.DisplayRows(); ++row) {
        std::string line = Terminal.GetBufferLine(Terminal.DisplayRowToBufferRow(row));
        // The length of 2 keeps the NUL in the set; as a plain C string the set would end after
        // the blank. For "ab" and two blanks the last kept index is 1, so erasing starts at 2. On
        // an empty row find_last_not_of gives npos, and npos + 1 wraps to 0, which erases the
        // whole row.
        line.erase(line.find_last_not_of(std::string(" \0", 2)) + 1);
        text += line + "\r\n";
    }
    const auto file = AskSaveFile(this, "Save screen", FileNameText(Settings.Download), "Text files (*.txt);;All files (*)", "txt");
    if (!file) return;
    // Binary mode keeps the "\r\n" written above as it is on platforms that translate line ends in
    // text mode.
    std::ofstream out(FileNameBytes(*file), std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing now brings a failed write to light for the test below; left to the destructor, it
    // would go unnoticed.
    out.flush();
    if (!out) ShowMessageBox(this, QMessageBox::Warning, "Cannot write " + *file);
}

// ---------------------------------------------------------------------------
// The macro pop-up menu and Show Macros

void TMainform::ShowMacrosClick() {
    // The item checks itself; the floating window unchecks it when it closes.
    const bool show = showMacros1_->isChecked();
    Settings.ShowMacs = show;
    if (Settings.MacDocked) {
        // The window changes height only when the panel's visibility does. Otherwise a second call
        // with the same state would grow or shrink it by another 25 pixels.
        if (show != Macpanel->isVisible()) {
            Macpanel->setVisible(show);
            resize(width(), height() + (show ? kMacroPanelHeight : -kMacroPanelHeight));
        }
    } else if (MacForm) {
        MacForm->setVisible(show);
    }
    if (MacForm) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Brings back a floating window left beyond the right edge: at x 2500 on a screen 1920
        // wide, a window 300 wide moves to 1620. Its y is kept.
        if (MacForm->x() > screen.width()) MacForm->move(screen.width() - MacForm->frameGeometry().width(), MacForm->y());
    }
}

// Turns the docked panel into the floating window. The docked setting goes off first, and the
// panel's height is taken from the main window only if the panel was showing.
void TMainform::FloatingMacrosClick() {
    Settings.MacDocked = false;
    if (Macpanel->isVisible()) {
        Macpanel->hide();
        resize(width(), height() - kMacroPanelHeight);
    }
    if (MacForm) MacForm->show();
}

// Connects the menus, the terminal's keys and mouse, and the script engine. The menus, the page
// items, the terminal view and the macro buttons are used at once or by the commands, so they must
// have been made before.
void TMainform::WireMacrosAndScripts() {
    // Works out the list index at each call, so a command acts on the page and button current when
    // it runs, not on those at the time of wiring.
    const auto line = [this] { return MacroLine(std::clamp(Settings.MacroPage, 0, 4), MacroButton); };
    // The page items are the menu's already; the editing commands go before them.
    QAction* firstPage = macroPages_[0];
    // Each item goes directly before the first page item, so the items stand in the menu in the
    // order of these calls.
    const auto before = [this, firstPage](const QString& text) {
        auto* action = new QAction(text, macroMenu_);
        macroMenu_->insertAction(firstPage, action);
        return action;
    };
    Rewire(this, before("&Floating Macros"), [this] { FloatingMacrosClick(); });
    Rewire(this, before("Change &Caption"), [this, line] {
        const auto caption = AskText(this, "Change Caption", "New Caption");
        // An empty answer is treated like a cancel; emptying a macro is left to "Clear Macro".
        if (!caption || caption->isEmpty()) return;
        MacroCaptions[line()] = UiBytes(*caption);
        MacroButtons[MacroButton]->setText(*caption);
    });
    Rewire(this, before("Change &Macro"), [this, line] {
        const auto text = AskText(this, "Change Text", "New Text", UiText(MacroCommands[line()]));
        if (!text || text->isEmpty()) return;
        MacroCommands[line()] = UiBytes(*text);
        MacroButtons[MacroButton]->setToolTip(*text);
    });
    Rewire(this, before("C&lear Macro"), [this, line] {
        MacroCaptions[line()].clear();
        MacroCommands[line()].clear();
        MacroButtons[MacroButton]->setText({});
        MacroButtons[MacroButton]->setToolTip({});
    });
    macroMenu_->insertSeparator(firstPage);
    for (int i = 0; i < 5; ++i)
        Rewire(this, macroPages_[i], [this, i] {
            // The page is stored before the buttons are redrawn, since PlaceMacroCaptions reads it
            // from the settings.
            Settings.MacroPage = i;
            PlaceMacroCaptions();
        });
    macroMenu_->addSeparator();
    Rewire(this, macroMenu_->addAction("Execute &Script"), [this, line] {
        const auto file = AskOpenFile(this, "Execute Script", FileNameText(Settings.ScriptDir),
                                      "Script files (*.scr *.SCR);;All Files (*)");
        if (!file) return;
        // Only the file's name is stored, as in "{script}login.scr"; RunMacro joins it to the
        // script directory when the macro is run.
        MacroCommands[line()] = "{script}" + std::filesystem::path(FileNameBytes(*file)).filename().string();
        MacroButtons[MacroButton]->setToolTip(UiText(MacroCommands[line()]));
    });
    Rewire(this, macroMenu_->addAction("Execute &Program"), [this, line] {
        const auto file = AskOpenFile(this, "Execute Program", FileNameText(ProgramDir), "All Files (*)");
        if (!file) return;
        MacroCommands[line()] = "{exe}" + FileNameBytes(*file);
        MacroButtons[MacroButton]->setToolTip(*file);
    });
    Macpanel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Macpanel, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { macroMenu_->popup(Macpanel->mapToGlobal(at)); });
    Rewire(this, showMacros1_, [this] { ShowMacrosClick(); });

    // The texts must stay equal to those the menu was built with. SetScriptMenu uses these actions
    // without a null test, so a renamed item has to be renamed here too.
    run1_ = FindAction(scriptMenu_, "Run");
    newEdit1_ = FindAction(scriptMenu_, "New / Edit");
    stop1_ = FindAction(scriptMenu_, "Stop");
    record1_ = FindAction(scriptMenu_, "Record");
    haltRecord1_ = FindAction(scriptMenu_, "Halt Record");
    Rewire(this, stop1_, [this] { StopScript(); });
    Rewire(this, record1_, [this] { RecordScript(); });
    Rewire(this, haltRecord1_, [this] { HaltRecord(); });
    SetScriptMenu(false, false);
    if (QAction* capture = FindAction(terminalMenu_, "Capture &Screen")) Rewire(this, capture, [this] { CaptureScreen(); });

    // The terminal's pop-up opens when the right button is let go.
    disconnect(TermView, &QWidget::customContextMenuRequested, this, nullptr);
    // Leaves the right button's events to the widget itself, which the release hook below relies
    // on.
    TermView->setContextMenuPolicy(Qt::PreventContextMenu);
    new EventHook(TermView->viewport(), QEvent::MouseButtonRelease, [this](QEvent* event) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton) return false;
        terminalMenu_->popup(mouse->globalPosition().toPoint());
        return true;
    });
    TermView->KeyFilter = [this](int virtualKey, Qt::KeyboardModifiers, const QString& text) {
        // Starts as false, so the key counts as taken only if PreviewKey ran through to its
        // answer.
        bool taken = false;
        Guarded([&] { taken = PreviewKey(virtualKey, text); });
        return taken;
    };

    Scr1.SetComPort(&Comport);
    Scr1.SetTerminal(&Terminal);
    Scr1.OnScriptFinish = [this](TZidiCustomScript*, int) { Scr1ScriptFinish(); };
    ScrTimer = new QTimer(this);
    // One start of the timer gives one StartScr, 50 ms later.
    ScrTimer->setSingleShot(true);
    ScrTimer->setInterval(kScrTimerMs);
    connect(ScrTimer, &QTimer::timeout, this, [this] {
        TerminalWasActive = Terminal.Active();
        Guarded([this] { StartScr(); });
    });
}

// ---------------------------------------------------------------------------
// Keys the window takes before the terminal

bool TMainform::PreviewKey(int virtualKey, const QString& text) {
    const std::string typed = UiBytes(text);
    // Recording comes before every test below, so characters the window takes for itself, such as
    // Enter with an added line feed, are recorded as well. The row is handed over as a function,
    // so the recorder can read it at the moment of the key.
    if (Recording)
        for (char c : typed) Recorder.Typed(c, [this] { return CursorRowText(); });
    if (virtualKey == kVkPause) {
        // The key is taken even with the port closed, so Pause does not reach the terminal.
        if (Comport.Open()) Comport.SendBreak(kBreakTicks, true);
        return true;
    }
    // F1 stands for button 0 and F9 for button 8: F4 is 0x73, less 0x70 gives 3. With MapF off
    // these keys go on to the terminal.
    if (virtualKey >= kVkF1 && virtualKey <= kVkF9 && Settings.MapF) {
        MacroButton = virtualKey - kVkF1;
        Button1Click();
        return true;
    }
    // Escape is taken only during a transfer; at other times it goes to the terminal like any
    // character.
    if (typed == "\x1b" && TransferRunning()) {
        CancelTransfer();
        if (Comport.Open()) Comport.FlushOutBuffer();
        SetStatusText(1, "Upload Canceled");
        return true;
    }
    if (typed == "\r" && (Settings.Addlf || Settings.AddCR)) {
        // Addlf wins when both settings are on, giving "\r\n"; AddCR alone gives "\n\r".
        const std::string ending = Settings.Addlf ? "\r\n" : "\n\r";
        // The key is swallowed here, so in half duplex the line ending has to be written to the
        // screen by this code.
        if (Terminal.HalfDuplex()) {
            Terminal.WriteString(ending);
            Terminal.FlushDisplay();
        }
        SendTyped(ending);
        return true;
    }
    // F10 and every other key go to the terminal.
    return false;
}

void TMainform::SendTyped(const std::string& bytes) {
    if (Comport.Open()) Comport.PutString(bytes);
}

// The cursor's row as the terminal's status reports it, read from the buffer
// at once rather than from the status event, which comes a little later.
std::string TMainform::CursorRowText() {
    const TBuffer& buffer = TermView->Terminal().Buffer();
    return Terminal.GetBufferLine(buffer.CursorRow() + 1);
}

// ---------------------------------------------------------------------------
// Scripts

bool TMainform::RefuseSecondScript() {
    // True means refused and already explained to the user, so callers just return.
    if (!Scr1.Running()) return false;
    ShowMessageBox(this, QMessageBox::Warning, "Wait until current script finishes executing");
    return true;
}

// Compiles through Scr1, the same object that runs scripts, so StartScr first makes sure that none
// is running. On failure the line and description filled in by the compile go into the message.
bool TMainform::CheckScript(const std::string& path) {
    int line = 0;
    std::string description;
    if (CompileForUser(Scr1, path, line, description)) return true;
    ShowMessageBox(this, QMessageBox::Warning, ScriptErrorMessage(line, description) + "   Script Aborting");
    return false;
}

// Starts CurrentScript if it can. While a recording runs it returns silently, and a path that is
// empty or names no file is only logged, so a connection without a script goes on with no message
// box.
void TMainform::StartScr() {
    if (Recording) return;
    if (!std::filesystem::is_regular_file(CurrentScript)) {
        Log1.WriteLine("Script file not found");
        return;
    }
    if (RefuseSecondScript()) return;
    Log1.WriteLine("Starting script: " + CurrentScript);
    if (!CheckScript(CurrentScript)) return;
    // Shown first: a script that ends at once puts its own status after it.
    SetStatusText(1, "Running Script");
    StartTheScript();
}

void TMainform::StartTheScript() {
    // The automatic Zmodem trigger is taken off for the length of the script. Scr1ScriptFinish
    // sets it again, if the setting is on and the port is still open.
    zmodemWasArmed_ = ZmodemTriggerArmed();
    if (zmodemWasArmed_) {
        Log1.WriteLine("Removing Auto Zmodem Trigger");
        RemoveZmodemTrigger();
    }
    TerminalWasActive = Terminal.Active();
    // Must come before StartScript: a script that ends at once resets the menu in
    // Scr1ScriptFinish, and setting it afterwards would leave Stop enabled with nothing running.
    SetScriptMenu(true, false);
    if (!CurrentSession["Script"].empty()) CurrentScript = CurrentSession["Script"];
    Scr1.SetOwnerWindow(handle_);
    Scr1.StartScript();
}

// Warns when no script is running, so the disconnect and hang-up code tests Running() before
// calling it.
void TMainform::StopScript() {
    if (!Scr1.Running()) {
        ShowMessageBox(this, QMessageBox::Warning, "No Script currently running");
        return;
    }
    Scr1.CancelScript();
    // Set after the cancel, so that this text stands even if the finish event has put its own
    // there meanwhile.
    SetStatusText(1, "Script has been canceled");
}

void TMainform::Scr1ScriptFinish() {
    SetStatusText(1, "Script complete");
    Log1.WriteLine("Script complete");
    SetScriptMenu(false, false);
    if (Settings.AutoZmodem && Comport.Open()) EnableZmodemAutoStart();
}

// Idle (false, false) enables Run, New / Edit and Record; a running script leaves only Stop, and a
// recording leaves only Halt Record.
void TMainform::SetScriptMenu(bool running, bool recording) {
    stop1_->setEnabled(running);
    for (QAction* action : {run1_, newEdit1_, record1_}) action->setEnabled(!running && !recording);
    haltRecord1_->setEnabled(recording);
}

// ---------------------------------------------------------------------------
// The script recorder

void TMainform::RecordScript() {
    if (RefuseSecondScript()) return;
    // From here PreviewKey feeds the recorder, and StartScr starts nothing until HaltRecord.
    Recording = true;
    Recorder.Clear();
    SetScriptMenu(false, true);
    SetStatusText(1, "Recording script");
}

void TMainform::HaltRecord() {
    SetStatusText(1, "Script record complete");
    // Cleared before the save dialog opens, so keys handled from then on are no longer recorded.
    Recording = false;
    SetScriptMenu(false, false);
    SaveRecordedScript();
}

void TMainform::SaveRecordedScript() {
    // Suggests the session's own name only for a named dial-out entry: "Office" gives
    // "Office.scr". Anything else gets "Quick.Scr".
    const std::string name = Connection.Mode == cmDialOut && !CurrentSession["Name"].empty()
                                 ? CurrentSession["Name"] + ".scr"
                                 : std::string("Quick.Scr");
    const auto file = AskSaveFile(this, "Save script file", FileNameText(Settings.ScriptDir + "/" + name),
                                  "Script files (*.scr *.SCR);;All Files (*)", "scr");
    if (!file) {
        ShowMessageBox(this, QMessageBox::Information, "Canceled script");
        return;
    }
    RecordedScript = Recorder.ScriptLines();
    std::string text;
    for (const std::string& line : RecordedScript) text += line + "\r\n";
    const std::string path = FileNameBytes(*file);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Leaving here keeps a file that was not written from becoming the session's default script.
    if (!out) {
        ShowMessageBox(this, QMessageBox::Warning, UiText("Cannot write " + path));
        return;
    }
    for (int line : Recorder.LinesWithoutQuote())
        ShowMessageBox(this, QMessageBox::Warning,
                       UiText("Line " + std::to_string(line) + " of " + path +
                         ": a script cannot send the character ' , so it was left out."));
    if (Connection.Mode != cmDialOut) return;
    if (ShowMessageBox(this, QMessageBox::Question, "Make this the default script for this entry?",
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The record in memory is changed first and keeps the new script even if saving it to the
    // phonebook fails.
    CurrentSession["Script"] = path;
    try {
        SavePhoneRecord(PDB, CurrentSession["Name"], CurrentSession);
    } catch (const std::exception& e) {
        ShowMessageBox(this, QMessageBox::Warning, UiText(e.what()));
    }
}

// The script editor on `file` (a new script when empty); the file it was left
// editing, which is the one it saved.
std::string TMainform::RunScriptEditor(const std::string& file) {
    // The editor lives only for this call, so its file name is read after the dialog closes and
    // before the object goes.
    Tscredit editor(this, Scr1);
    if (!file.empty()) editor.LoadFile(FileNameText(file));
    RunModal(&editor);
    return FileNameBytes(editor.FileName());
}

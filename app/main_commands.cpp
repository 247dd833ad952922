// The main window's menu commands: capture, status, set-up dialogs, logging
// and terminal switches, keyboard modes, paste, plain send, transfer paths and
// options, scripts, printing, help, the terminal pop-up, and files dropped on
// the window. Commands whose work belongs to the connection, transfer and macro
// parts of the window are not here; RunCommand returns false for them.

#include <filesystem>
#include <map>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDialog>
#include <QMenu>
#include <QTimer>

#include "app/autostart_form.h"
#include "app/core/path_helpers.h"
#include "app/core/phone_record.h"
#include "app/core/terminal_presets.h"
#include "app/dir_com_form.h"
#include "app/file_panes.h"
#include "app/help_window.h"
#include "app/mac_form.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/prot_options_form.h"
#include "app/pure_send_form.h"
#include "app/script_editor_form.h"
#include "app/script_picker_form.h"
#include "app/status_form.h"
#include "app/telnet_form.h"
#include "app/term_form.h"
#include "app/wave_form.h"
#include "app/window_helpers.h"
#include "kit/saving_controls.h"
#include "platform/data_dir.h"
#include "platform/qt/ui_text.h"
#include "ports/ini/ini_dbase.h"
#include "terminal/cp437.h"
#include "terminal/ui/terminal_view.h"
#include "transfer/protocol_types.h"

namespace {

// The maker's web site.
constexpr const char* kCompanyWebSite = "https://www.orvmicro.com/vexa";
// How often waiting pasted text looks for room in the output buffer.
constexpr int kPasteRetryMs = 20;


// The position in each table is the numeric value looked up, so the order must follow the port's
// and the emulator's own numbering.
const char* const kParity[] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const kEmulation[] = {"None", "ANSI", "VT52", "VT100", "ANSIBBS", "VT220"};
const char* const kSoftwareFlow[] = {"None", "Receive", "Transmit", "Both"};

std::string TrueFalse(bool on) { return on ? "True" : "False"; }

// N is deduced from the table, so a longer table needs no change here. An index outside it is
// shown as a number: 7 in kParity gives "7", and -1 gives "-1".
template <size_t N>
std::string NameOf(const char* const (&names)[N], int index) {
    return index >= 0 && index < static_cast<int>(N) ? names[index] : std::to_string(index);
}

}  // namespace

void TMainform::ShowHelp(int context) { ShowHelpContext(this, context); }

// Stands in for exec on the dialogs below: when RunDialog is set it answers in place of the user,
// and its result must use the same codes that the callers compare with.
int TMainform::RunModal(QDialog* dialog) { return RunDialog ? RunDialog(dialog) : dialog->exec(); }

// Looks the command up by its exact text, capitals and spacing included, and runs the matching
// function. The result says whether the name was known, not whether the work succeeded: a
// cancelled dialog still returns true.
bool TMainform::RunCommand(const QString& command, QAction* action) {
    using Command = std::function<void(TMainform & w, QAction * action)>;
    // With no action at all a toggle counts as off.
    auto checked = [](QAction* a) { return a && a->isChecked(); };
    // Toggles keep both menus' items alike.
    auto checkBoth = [](QAction* first, QAction* second, bool on) {
        first->setChecked(on);
        second->setChecked(on);
    };
    // Built once, at the first call, and shared by later calls. That is why the functions take the
    // window as a parameter instead of capturing this; the two helpers they do capture are copied
    // and hold no state.
    static const std::map<QString, Command> commands = {
        {"FTP", [](TMainform&, QAction*) {}},
        {"Capture Session: Start",
         [](TMainform& w, QAction*) {
             const QString name = w.AskFileName("Capture Session", "*.cap Capture Files|*.cap|All Files|*.*", "cap");
             // Cancelling leaves a running capture, its file and the menu ticks as they were.
             if (name.isEmpty()) return;
             // The file is named before capture is switched on, so that the first captured bytes
             // have somewhere to go.
             w.Terminal.SetCaptureFile(FileNameBytes(name));
             w.Terminal.SetCapture(cmOn);
             w.CommandAction("Capture Session: Start")->setChecked(true);
             w.CommandAction("Capture Session: Stop")->setChecked(false);
         }},
        {"Capture Session: Stop",
         [](TMainform& w, QAction*) {
             // Start and Stop act as a pair, so each command sets both ticks.
             w.CommandAction("Capture Session: Stop")->setChecked(true);
             w.CommandAction("Capture Session: Start")->setChecked(false);
             w.Terminal.SetCapture(cmOff);
         }},
        {"Capture Session: View",
         [](TMainform& w, QAction*) {
             const QString name = w.AskFileName("View Capture", "*.cap Capture Files|*.cap|All Files|*.*", "cap");
             if (!name.isEmpty()) w.OpenWithDesktop(FileNameBytes(name));
         }},
        {"Status", [](TMainform& w, QAction*) { w.ShowStatusWindow(); }},
        {"Terminal options", [](TMainform& w, QAction*) { w.TerminalOptionsClick(); }},
        {"Sounds",
         [](TMainform& w, QAction*) {
             TWaveForm form(&w, w.Settings, w.Wave1, w.ProgramDir);
             w.RunModal(&form);
         }},
        {"Auto start",
         [](TMainform& w, QAction*) {
             std::vector<std::string> sessions;
             try {
                 // If the phonebook cannot be read the list stays empty, but the dialog still
                 // opens after the warning, so the session can still be set.
                 sessions = w.PDB.GetIndex();
             } catch (const std::exception& e) {
                 ShowMessageBox(&w, QMessageBox::Warning, UiText(e.what()));
             }
             TAutostartFrm form(&w, sessions, w.Settings.AutostartSession);
             if (w.RunModal(&form) == QDialog::Accepted) w.Settings.AutostartSession = UiBytes(form.Edit1->text());
         }},
        {"Telnet firewall",
         [](TMainform& w, QAction*) {
             // Made on first use, owned by the window and then reused. Load therefore runs before
             // each showing, or edits cancelled last time would still be in the fields.
             if (!w.Telnetfrm) w.Telnetfrm = new TTelnetfrm(&w);
             w.Telnetfrm->Load(w.Settings);
             if (w.RunModal(w.Telnetfrm) == QDialog::Accepted) w.Telnetfrm->Store(w.Settings);
         }},
        {"Application Logging", [checked](TMainform& w, QAction* a) { w.Log1.SetEnabled(checked(a)); }},
        {"Protocol Logging",
         [checked](TMainform& w, QAction* a) {
             w.ProtocolHistoryFile = checked(a) ? platform::FindFileIgnoreCase(w.ProgramDir + "prot.txt") : "";
         }},
        {"Comport Logging",
         [checked](TMainform& w, QAction* a) {
             // Sets only the two settings; ApplyTerminalOptions is where they are handed to a port
             // that is closed.
             w.Settings.LogCom = w.Settings.TraceCom = checked(a);
         }},
        {"Local Echo",
         [checked, checkBoth](TMainform& w, QAction* a) {
             w.Terminal.SetHalfDuplex(checked(a));
             checkBoth(w.localEcho1_, w.localEcho2_, checked(a));
         }},
        {"ScrollBack",
         [checked, checkBoth](TMainform& w, QAction* a) {
             // "ScrollBack" and "Scroll Back" are separate keys for the same work, so a change to
             // one belongs in the other too. Both menus' items are ticked alike, whichever was
             // used.
             w.Terminal.SetScrollback(checked(a));
             checkBoth(w.scrollBack1_, w.scrollBack2_, checked(a));
         }},
        {"Scroll Back",
         [checked, checkBoth](TMainform& w, QAction* a) {
             w.Terminal.SetScrollback(checked(a));
             checkBoth(w.scrollBack1_, w.scrollBack2_, checked(a));
         }},
        {"Keyboard: Numeric",
         [](TMainform& w, QAction*) {
             w.DisplayTerm(w.Settings.KeyEmu);
             // The new layout is derived from the current one, and ApplyKeyLayout then stores it
             // as KeyEmu, so the next switch starts from this result.
             w.ApplyKeyLayout(NumericLayout(w.Settings.KeyEmu));
             w.CommandAction("Keyboard: Numeric")->setChecked(true);
             w.CommandAction("Keyboard: Application")->setChecked(false);
         }},
        {"Keyboard: Application",
         [](TMainform& w, QAction*) {
             w.ApplyKeyLayout(ApplicationLayout(w.Settings.KeyEmu));
             w.CommandAction("Keyboard: Application")->setChecked(true);
             w.CommandAction("Keyboard: Numeric")->setChecked(false);
         }},
        {"Show hints",
         [checked](TMainform& w, QAction* a) {
             w.Settings.ShowHint = checked(a);
             w.ShowBHint(w.Settings.ShowHint);
         }},
        {"Paste",
         [](TMainform& w, QAction*) {
             // PumpPaste would drop the queue under the same conditions; testing first avoids
             // converting text that cannot be sent.
             if (!w.Connection.Online || !w.Comport.Open()) return;
             const QString text = QApplication::clipboard()->text();
             // The clipboard's UTF-16 text becomes CP437 bytes before it is queued, so the queue
             // can be cut at any byte to fit the output buffer.
             w.PasteQueue.Start(
                 Utf16ToCp437(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size())));
             // The first part goes out at once; the timer is started only if some is left.
             w.PumpPaste();
         }},
        {"Transfer: Recieve", [](TMainform& w, QAction*) { w.Download1Click(); }},
        {"Cancel Transfer",
         [](TMainform& w, QAction*) {
             // As Esc does: the transfer cancelled, its pending output dropped.
             w.CancelTransfer();
             // Output still waiting in the port would otherwise go on being sent after the cancel.
             // A closed port has nothing to flush.
             if (w.Comport.Open()) w.Comport.FlushOutBuffer();
             w.SetStatusText(1, "Upload Canceled");
         }},
        {"Transfer: Send", [](TMainform& w, QAction*) { w.Upload1Click(); }},
        {"Transfer: Send pure binary",
         [](TMainform& w, QAction*) {
             TPureSend form(&w, FileNameText(w.Settings.Upload));
             if (w.RunModal(&form) != QDialog::Accepted) return;
             // A relative name is taken from ProgramDir, not from the directory the process
             // happens to run in.
             const std::string file = FullPathName(FileNameBytes(form.FE->text()), w.ProgramDir);
             std::error_code error;
             // The field itself is tested for being empty, since the name in file has already been
             // through FullPathName. A directory or a missing file ends the command without a
             // message.
             if (form.FE->text().isEmpty() || !std::filesystem::is_regular_file(file, error)) return;
             // The folder is remembered only once a usable file was chosen, so a cancelled or
             // failed pick keeps the old upload path.
             w.Settings.Upload = FileNameBytes(form.Panes->Directory());
             w.Scr1.SetComPort(&w.Comport);
             w.Scr1.SendBinaryFile(file);
         }},
        {"Transfer: Options",
         [](TMainform& w, QAction*) {
             // The form edits a set of values taken from the settings; they are stored back only
             // on OK, so Cancel needs no undoing.
             TProtOptions form(&w, TProtOptionValues::From(w.Settings), w.Settings.ShowHint);
             if (w.RunModal(&form) == QDialog::Accepted) form.Values().StoreIn(w.Settings);
         }},
        {"Transfer: Download Path", [](TMainform& w, QAction*) { w.ChooseDirectory(w.Settings.Download); }},
        {"Transfer: Upload Path", [](TMainform& w, QAction*) { w.ChooseDirectory(w.Settings.Upload); }},
        {"Transfer: View download dir", [](TMainform& w, QAction*) { w.OpenWithDesktop(w.Settings.Download); }},
        {"Transfer: View upload dir", [](TMainform& w, QAction*) { w.OpenWithDesktop(w.Settings.Upload); }},
        {"Script: Run",
         [](TMainform& w, QAction*) {
             TScrDialog picker(&w, w.Scr1, w.Store, w.Settings.ScriptDir);
             picker.SetStatus = [&w](const QString& text) { w.SetStatusText(1, text); };
             // The picker has its own result code for starting a script; any other way of closing
             // it starts nothing.
             if (w.RunModal(&picker) != kScriptStartResult) return;
             w.CurrentScript = w.Scr1.ScriptFile();
             // Noted before StartScr, so that it holds the terminal's state from before the
             // script. The macro window's RunScript keeps the same order.
             w.TerminalWasActive = w.Terminal.Active();
             w.StartScr();
         }},
        {"Script: New / Edit",
         [](TMainform& w, QAction*) {
             Tscredit editor(&w, w.Scr1);
             w.RunModal(&editor);
         }},
        {"Print Window", [](TMainform& w, QAction*) { w.PrintRows(false); }},
        {"Print Buffer", [](TMainform& w, QAction*) { w.PrintRows(true); }},
        {"Printer Font",
         [](TMainform& w, QAction*) {
             // The printer object may not exist yet; PrintRows creates it on demand, but this
             // command then does nothing.
             if (!w.LP1) return;
             QFontDialog dialog(w.LP1->Font(), &w);
             dialog.setWindowTitle("Printer Font");
             if (w.RunModal(&dialog) != QDialog::Accepted) return;
             const QFont font = dialog.selectedFont();
             w.LP1->SetFont(font);
             w.Settings.PFontName = UiBytes(font.family());
             w.Settings.PFontSize = font.pointSize();
         }},
        {"Help", [](TMainform& w, QAction*) { w.ShowHelp(kHelpContents); }},
        {"Company web site",
         [](TMainform& w, QAction*) {
             w.Url1.SetUrl(kCompanyWebSite);
             w.Url1.Open();
         }},
        {"Copy", [](TMainform& w, QAction*) { w.Terminal.CopyToClipboard(); }},
        {"Clear", [](TMainform& w, QAction*) { w.Terminal.ClearScreen(); }},
        {"Font",
         [](TMainform& w, QAction*) {
             const TTerminalFont& current = w.Terminal.Font();
             QFontDialog dialog(QFont(UiText(current.Family), current.PointSize), &w);
             dialog.setWindowTitle("Terminal Font");
             dialog.setOption(QFontDialog::MonospacedFonts);
             if (w.RunModal(&dialog) != QDialog::Accepted) return;
             const QFont font = dialog.selectedFont();
             // Starts from a copy of the current font, so whatever the dialog does not offer is
             // carried over.
             TTerminalFont chosen = current;
             chosen.Family = UiBytes(font.family());
             // Qt reports -1 for a font sized in pixels; the old point size is then kept.
             if (font.pointSize() > 0) chosen.PointSize = font.pointSize();
             chosen.Bold = font.bold();
             chosen.Italic = font.italic();
             w.Terminal.SetFont(chosen);
             w.Settings.TFontName = chosen.Family;
             w.Settings.TFontSize = chosen.PointSize;
             // The rows and columns are set again under the new font before SizeToFont fits the
             // window to them.
             w.Terminal.SetDisplayRows(w.DisplayedRows());
             w.Terminal.SetDisplayColumns(w.DisplayedColumns());
             w.SizeToFont();
         }},
        {"Drop DTR", [](TMainform& w, QAction*) { w.Comport.SetDTR(false); }},
        {"Raise DTR", [](TMainform& w, QAction*) { w.Comport.SetDTR(true); }},
        {"Drop RTS", [](TMainform& w, QAction*) { w.Comport.SetRTS(false); }},
        {"Raise RTS", [](TMainform& w, QAction*) { w.Comport.SetRTS(true); }},
    };
    const auto found = commands.find(command);
    if (found == commands.end()) return false;
    // A caller without an action gets the one registered under the command's name, so toggles can
    // read its tick.
    found->second(*this, action ? action : CommandAction(command));
    return true;
}

// Enabling rules for the menus as they open.
void TMainform::EnableMenuItems() {
    const bool open = Comport.Open();
    // A clipboard that holds only a picture, for example, gives empty text and so disables Paste.
    const bool clipboardText = !QApplication::clipboard()->text().isEmpty();
    // One command may have several menu items under the same name; values returns all of them, so
    // they are enabled together.
    for (QAction* paste : commandActions_.values("Paste")) paste->setEnabled(clipboardText && open);
    for (const char* command : {"Transfer: Recieve", "Transfer: Send", "Transfer: Send pure binary"})
        for (QAction* item : commandActions_.values(command)) item->setEnabled(open);
    for (QAction* item : commandActions_.values("Cancel Transfer")) item->setEnabled(TransferRunning());
}

// Returns an empty string on cancel. The dialog keeps Qt's default file mode, which also accepts a
// name that does not exist yet, as a new capture needs; the suffix is added to a name typed
// without one.
QString TMainform::AskFileName(const QString& title, const QString& filter, const QString& suffix) {
    QFileDialog dialog(this, title, FileNameText(ProgramDir), FileMaskToQtFilter(filter));
    dialog.setObjectName("OpenDialog1");
    dialog.setDefaultSuffix(suffix);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (RunModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

// The desktop's opener with the file or folder as its one argument; the
// launcher's own command line is put back afterwards.
void TMainform::OpenWithDesktop(const std::string& path) {
    const std::string commandLine = Exe1.CommandLine(), parameters = Exe1.Parameters();
    Exe1.SetCommandLine("xdg-open");
    // Quoting keeps a path with spaces, such as "my files/a.cap", as one argument.
    Exe1.SetParameters(QuotedArgument(FullPathName(path, ProgramDir)));
    if (!Exe1.Execute())
        ShowMessageBox(this, QMessageBox::Warning, UiText("Cannot open " + path + " (error " + std::to_string(Exe1.ErrorCode()) + ")"));
    // Reached after a failure too, so the launcher is put back whether or not the opener started.
    // The error code is read above, before these calls.
    Exe1.SetCommandLine(commandLine);
    Exe1.SetParameters(parameters);
}

// The folder picker on `directory` (the data directory when that is not a
// folder); OK takes its choice.
void TMainform::ChooseDirectory(std::string& directory) {
    // Works on the caller's string in place, so passing a setting changes that setting; Cancel
    // leaves it untouched.
    TDirSelform form(this);
    form.ShowMessage = [this](const QString& text) { ShowMessageBox(this, QMessageBox::Warning, text); };
    const bool exists = !directory.empty() && DirectoryExists(directory, ProgramDir);
    form.SetDirectory(FileNameText(exists ? FullPathName(directory, ProgramDir) : ProgramDir));
    if (RunModal(&form) == QDialog::Accepted) directory = FileNameBytes(form.Result());
}

void TMainform::ApplyKeyLayout(const std::string& layout) {
    // An empty layout name falls back to "ANSI", so KeyEmu is never left empty here.
    Settings.KeyEmu = layout.empty() ? std::string("ANSI") : layout;
    SetKeyEmulator();
}

// Sends what fits of the waiting paste; the rest follows as room frees. Going
// offline drops what is left.
void TMainform::PumpPaste() {
    if (!Connection.Online || !Comport.Open()) return PasteQueue.Drop();
    // The queue is told how much room the port has and hands its bytes to the function, which
    // reports the number taken, or -1 when the port throws. Catching the exception here keeps it
    // from leaving a timer call.
    PasteQueue.Pump(Comport.OutBuffFree(), [this](const char* data, size_t length) {
        try {
            Comport.PutBlock(data, static_cast<uint32_t>(length));
            return static_cast<int>(length);
        } catch (const std::exception&) {
            return -1;  // no room after all: tried again shortly
        }
    });
    if (!PasteQueue.Pending()) return;
    if (!pasteTimer_) {
        // One single-shot timer serves all pastes. Each pass starts it again only while bytes are
        // pending, so it stops by itself; a new paste during the wait restarts it instead of
        // adding a second one.
        pasteTimer_ = new QTimer(this);
        pasteTimer_->setSingleShot(true);
        connect(pasteTimer_, &QTimer::timeout, this, [this] { PumpPaste(); });
    }
    pasteTimer_->start(kPasteRetryMs);
}

// Prints the displayed rows, or the buffer down to the last displayed row,
// the last row included.
void TMainform::PrintRows(bool wholeBuffer) {
    if (!LP1) ApplyPrinterSettings();
    const int displayed = Terminal.DisplayRows();
    // Rows count from 1. If 24 rows are displayed and the last is buffer row 200, the whole buffer
    // prints rows 1 to 200, while the window prints display rows 1 to 24, each translated to its
    // buffer row.
    const int last = wholeBuffer ? Terminal.DisplayRowToBufferRow(displayed) : displayed;
    LP1->BeginDoc();
    for (int row = 1; row <= last; ++row)
        LP1->WriteLine(UiText(Terminal.GetBufferLine(wholeBuffer ? row : Terminal.DisplayRowToBufferRow(row))));
    LP1->EndDoc();
}

void TMainform::ShowStatusWindow() {
    // A set of bits: each hardware line below is tested by masking, and any nonzero result shows
    // as "True".
    const THWFlowOptionSet hw = Comport.HWFlowOptions();
    // The values are read once, before the dialog opens, so the window shows a snapshot and does
    // not follow later changes.
    const TStatusRows rows = {
        {"Port", std::to_string(Comport.ComNumber())},
        {"Baud", std::to_string(Comport.Baud())},
        {"Data bits", std::to_string(Comport.DataBits())},
        {"Stop bits", std::to_string(Comport.StopBits())},
        {"Parity", NameOf(kParity, Comport.Parity())},
        {"Emulation", NameOf(kEmulation, static_cast<int>(Termemu.EmulatorType()))},
        {"Rows", std::to_string(Terminal.DisplayRows())},
        {"Columns", std::to_string(Terminal.DisplayColumns())},
        {"Key emulation", KeyEmu.EmulatorType()},
        {"Extended keys", TrueFalse(KeyEmu.ProcessExtended())},
        {"All keys", TrueFalse(KeyEmu.ProcessAllKeys())},
        {"MapF", TrueFalse(Settings.MapF)},
        {"Addlf", TrueFalse(Settings.Addlf)},
        {"AddCR", TrueFalse(Settings.AddCR)},
        {"Doorway", TrueFalse(Terminal.Doorway())},
        {"Input buffer", std::to_string(Comport.InSize())},
        {"Output buffer", std::to_string(Comport.OutSize())},
        {"Software flow", NameOf(kSoftwareFlow, Comport.SWFlowOptions())},
        {"Use DTR", TrueFalse(hw & hwfUseDTR)},
        {"Use RTS", TrueFalse(hw & hwfUseRTS)},
        {"Require DSR", TrueFalse(hw & hwfRequireDSR)},
        {"Require CTS", TrueFalse(hw & hwfRequireCTS)},
    };
    TStatusForm form(this, rows);
    RunModal(&form);
}

void TMainform::TerminalOptionsClick() {
    TTermForm form(this, Settings, Terminal, Termemu, KeyEmu);
    // Lets the window follow a font change while the dialog is still open, before OK or Cancel.
    form.OnFontChanged = [this] { SizeToFont(); };
    if (RunModal(&form) == QDialog::Accepted) ApplyTerminalOptions(form);
}

// Copies the accepted dialog into the settings and brings the terminal into line with them. Most
// values are only held in Settings here; Doorway is also written to the store at once.
void TMainform::ApplyTerminalOptions(TTermForm& form) {
    Settings.IgnoreBC = form.IgnoreAttr->isChecked();
    Settings.BColor = JoinColour(form.BG->ItemIndex(), form.BackBold->isChecked());
    Settings.Cols = form.ColEdit->value();
    Settings.Rows = form.RowEdit->value();
    // Page size first, then the displayed part, and only then SizeToFont, so the window is fitted
    // once to the final numbers.
    Terminal.SetPageHeight(DisplayedRows());
    Terminal.SetColumns(DisplayedColumns());
    Terminal.SetDisplayRows(DisplayedRows());
    Terminal.SetDisplayColumns(DisplayedColumns());
    SizeToFont();
    Settings.TFontColor = JoinColour(form.FG->ItemIndex(), form.ForeBold->isChecked());
    // The mask keeps the low four bits, the range 0 to 15: a stored 23 is passed as 7.
    Terminal.SetColors(static_cast<uint8_t>(Settings.TFontColor & 15), static_cast<uint8_t>(Settings.BColor & 15));
    Settings.Doorway = form.DW->isChecked();
    Store.WriteBoolean("", "Doorway", Settings.Doorway);
    Terminal.SetDoorway(Settings.Doorway);
    Setcaptions();
    // The ampersand marks S as the button's Alt key. In doorway mode it is left out, so the button
    // does not claim Alt+S.
    Scriptsbtn->SetCaption(Settings.Doorway ? "Scripts" : "&Scripts");
    Settings.MapF = form.MapF->isChecked();
    // An open port keeps its present logging and tracing; the settings hold the choice meanwhile.
    if (!Comport.Open()) {
        Comport.SetLogging(Settings.LogCom ? tlOn : tlOff);
        Comport.SetTracing(Settings.TraceCom ? tlOn : tlOff);
    }
    // Taken from the key emulator rather than from the form's controls, so the settings match what
    // is in force.
    Settings.AllKeys = KeyEmu.ProcessAllKeys();
    Settings.Extended = KeyEmu.ProcessExtended();
}

void TMainform::FD1Drop(const std::vector<std::string>& files) {
    // Files dropped while offline are ignored without a message.
    if (!Connection.Online || files.empty()) return;
    // The protocol of the last receive or send.
    if (!SendDroppedFiles(Protocol.ProtocolType(), files))
        ShowMessageBox(this, QMessageBox::Warning, "No transfer protocol is chosen: the dropped files are not sent.");
}

// The host points at this window's own lists and settings and its functions capture this, so it
// must not be used after the window is gone. ProgramDir is a copy and does not follow later
// changes.
TMacroHost TMainform::MacroHost() {
    TMacroHost host;
    host.Captions = &MacroCaptions;
    host.Commands = &MacroCommands;
    host.Settings = &Settings;
    host.ProgramDir = ProgramDir;
    host.SendText = [this](const std::string& bytes) {
        // Sent only on an open, online line with no transfer running, as the bar's macros are.
        if (!Comport.Open() || !Connection.Online || TransferRunning()) return;
        try {
            Comport.PutString(bytes);
        } catch (const std::exception& e) {
            ShowMessageBox(this, QMessageBox::Warning, UiText(e.what()));
        }
    };
    host.RunScript = [this](const std::string& path) {
        // One script at a time: a second start would tangle the port's handlers.
        if (Scr1.Running()) {
            ShowMessageBox(this, QMessageBox::Information, "Wait until current script finishes executing");
            return;
        }
        int line = 0;
        std::string description;
        // On failure the line and description are filled in for the message, and CurrentScript
        // still names the earlier script.
        if (!CompileForUser(Scr1, path, line, description)) {
            ShowMessageBox(this, QMessageBox::Warning, ScriptErrorMessage(line, description) + "   Script Aborting");
            return;
        }
        CurrentScript = path;
        TerminalWasActive = Terminal.Active();
        StartScr();
    };
    host.RunProgram = [this](const std::string& commandLine) {
        // Borrows the shared launcher: its parameters are emptied so that old ones are not added
        // to the macro's command line, and both values are put back afterwards.
        const std::string previous = Exe1.CommandLine(), parameters = Exe1.Parameters();
        Exe1.SetCommandLine(commandLine);
        Exe1.SetParameters("");
        Exe1.Execute();
        Exe1.SetCommandLine(previous);
        Exe1.SetParameters(parameters);
    };
    host.DockBack = [this] {
        Settings.MacDocked = true;
        Macpanel->show();
        // Comes after the panel is shown, so that the fit takes its height into account.
        SizeToFont();
    };
    host.Closed = [this] { showMacros1_->setChecked(false); };
    host.FocusTerminal = [this] { TermView->setFocus(); };
    // Either flag is enough; while one is set, the macro window's closeEvent does not call Closed,
    // and the menu tick stays as it was.
    host.ProgramClosing = [this] { return Exiting || closed_; };
    return host;
}

/*
 * Runs the terminal program's main window from construction to close. The constructor builds the
 * widgets, wires the shared port object Comport to the terminal, lights and transfer display, then
 * loads the stored settings and posts a start-up message. StartUp handles that message, fits the
 * window to the page, shows queued warnings and finally follows the command line, which may open a
 * serial port, a network host, a stored session or a script. Settings holds the common state:
 * ApplySettings pushes it into the widgets, and CollectSettings reads the live values back before
 * they are saved. While a port is open, a timer watches for a lost line.
 */
#include "app/main_form.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include "kit/core/byte_stream.h"
#include <QVBoxLayout>

#include "app/button_bar.h"
#include "app/look_form.h"
#include "app/message_box.h"
#include "app/status_bar.h"
#include "app/window_helpers.h"
#include "kit/file_drag.h"
#include "platform/data_dir.h"
#include "platform/qt/ui_text.h"
#include "ports/core/dispatcher.h"
#include "ports/core/exceptions.h"
#include "ports/serial/com_map.h"
#include "terminal/screen_buffer.h"
#include "terminal/ui/key_map_editor.h"
#include "ports/ui/device_selection_form.h"
#include "ports/ui/status_light.h"
#include "terminal/ui/terminal_view.h"
#include "transfer/ui/protocol_display.h"

using namespace platform;

namespace {

// The three heights are also summed in FitToTerminal to turn a page of cells into a window height,
// so a panel given another height must be changed here, not only where it is built.
constexpr int kButtonBarHeight = 53;
constexpr int kMacroPanelHeight = 25;
constexpr int kStatusPanelHeight = 22;
constexpr int kDisplayTermColour = 11;
// Four checks a second: a failed device is noticed about a quarter of a second after it reports
// the failure, provided the event loop is running.
constexpr int kLineCheckMs = 250;
// The floor for ShownFontSize; its loop stops here even if a page of 80 x 25 still does not fit.
constexpr int kSmallestFontSize = 6;

TZidiStatusLight* MakeLight(QWidget* parent, const char* name, const QString& hint) {
    auto* light = new TZidiStatusLight(parent);
    light->setObjectName(name);
    light->setToolTip(hint);
    return light;
}

}  // namespace

// The order of the steps matters. BuildWindow creates the widgets that FormCreate fills, and the
// message window must exist before FormCreate, whose last act is to post the start-up message to
// handle_.
TMainform::TMainform(std::vector<std::string> parameters, QWidget* parent)
    : QMainWindow(parent), parameters_(std::move(parameters)) {
    setObjectName("Mainform");
    setWindowTitle(kApplicationTitle);
    BuildWindow();
    BuildTransferComponents();
    handle_ = CreateMessageWindow("TMainform", [this](Hwnd, uint32_t msg, WParam w, LParam l) {
        return WndProc(msg, w, l);
    });
    FormCreate();
}

// The callback and the message window hold lambdas that capture this object, so both are removed
// before the members they use go away. The terminal is then detached from its protocol.
TMainform::~TMainform() {
    Comport.DeregisterUserCallback(this);
    DestroyMessageWindow(handle_);
    Terminal.SetProtocol(nullptr);
    // The terminal lets go of its window before the view that owns it goes.
    Terminal.DestroyWnd();
}

// ---------------------------------------------------------------------------
// The window's parts

void TMainform::BuildWindow() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildButtonBar();
    BuildMacroPanel();
    TermPan = new QWidget(central);
    TermPan->setObjectName("TermPan");
    auto* termLayout = new QVBoxLayout(TermPan);
    termLayout->setContentsMargins(0, 0, 0, 0);
    TermView = new TerminalView(TermPan);
    TermView->setObjectName("Terminal");
    TermView->setContextMenuPolicy(Qt::CustomContextMenu);
    termLayout->addWidget(TermView);
    BuildStatusPanel();
    // The order of these calls is the order on screen from top to bottom. Only TermPan has a
    // stretch factor, so it takes the height that the other three leave over.
    column->addWidget(Buttonbar);
    column->addWidget(Macpanel);
    column->addWidget(TermPan, 1);
    column->addWidget(SPanel);
    setCentralWidget(central);
    // Needs the buttons and TermView made above, because it attaches a menu to most of the bar's
    // buttons and connects the terminal's context menu.
    BuildMenus();
    WireMacrosAndScripts();
    FD1 = new TFileDrag(this);
    FD1->OnDrop = [this](TFileDrag& drag) { Guarded([&] { FD1Drop(drag.NameWithPath()); }); };
    // A device that fails (hang-up, unplugging) is found by this check while a port is open.
    lineCheck_ = new QTimer(this);
    lineCheck_->setInterval(kLineCheckMs);
    connect(lineCheck_, &QTimer::timeout, this, [this] { Guarded([this] { CheckLine(); }); });
    // Every road's open starts the check; it stops itself once the port is closed.
    Comport.RegisterUserCallback(this, [this](TZidiCustomComPort*, bool opening) {
        // The zero delay puts the start off until control is back in an event loop, and naming
        // lineCheck_ as the context runs it in the timer's own thread. Only an opening starts the
        // timer; for a closing nothing is done here, since CheckLine stops the timer itself.
        if (opening) QTimer::singleShot(0, lineCheck_, qOverload<>(&QTimer::start));
    });
    KitFormStyler1 = new TKitFormStyler(this, 35 | fsInactiveGradient);
    Hint1.Color = 12639424;
    AboutWin.Effect = deExplodeExt;
    AboutWin.Appname = kApplicationTitle;
    AboutWin.Version = "Version 6.9\nA communications program: serial lines, modems and telnet.";
    {
        // A short sound of our own until the sound settings load another.
        TKitMemoryStream tone(KitToneWave(880, 120));
        Wave1.Wave().LoadFromStream(tone);
    }

    Comport.SetName("Comport");
    Comport.SetWsPort("telnet");
    Comport.SetAutoOpen(false);
    Comport.SetInSize(32768);
    Comport.SetOutSize(32768);
    // The resume mark lies 410 below the full mark, and both lie far under the input size of
    // 32768. The gap keeps the flow from switching off and on around one single level.
    Comport.SetBufferFull(3686);
    Comport.SetBufferResume(3276);
    Comport.SetCommNotificationLevel(5);
    Comport.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
    Comport.SetTraceName("ZIDI.TRC");
    Comport.SetLogName("ZIDI.LOG");
    Comport.SetTracing(tlOn);
    Comport.SetLogging(tlOn);
    KeyEmu.SetProcessAllKeys(true);
    KeyEmu.SetProcessExtended(true);
    // Page height, display rows and display columns are only starting values: ApplySettings
    // replaces them with the stored rows and columns. The 500 rows are not touched there.
    Terminal.SetRows(500);
    Terminal.SetPageHeight(39);
    Terminal.SetDisplayRows(31);
    Terminal.SetDisplayColumns(80);
    Terminal.SetCaptureFile("ZIDI.CAP");
    Terminal.SetBlinkTime(550);
    Terminal.SetPersistentMark(true);
    Terminal.SetHalfDuplex(false);
    Terminal.SetDoorway(false);
    // A window made smaller than the page keeps every column and row in reach.
    Terminal.SetScrollBars(ssBoth);
    // The terminal, the lights and later the transfer display all work on this one port object, so
    // whatever opens or reconfigures it affects all of them.
    Terminal.SetComPort(&Comport);
    Slights.SetName("Slights");
    Slights.SetComPort(&Comport);
    Terminal.SetEmulator(&Termemu);
    Terminal.SetKeyBoardEmu(&KeyEmu);
    // The terminal object draws in a widget that TermView owns. The destructor undoes this link
    // with DestroyWnd while the widget still exists.
    Terminal.CreateWnd(&TermView->Terminal());
    BindRoadEvents();
    InstallStandIns();
    Log1.SetDateStamp(true);
    Log1.SetTimeStamp(true);
    Log1.SetAppendFile(false);
    tScan.SetFileMask("*.ico");
    tScan.SetSorted(true);
    // Lets the window repaint during an icon scan. It also means that other queued events, user
    // input among them, can run in the middle of the scan.
    tScan.ProcessMessages = [] { QCoreApplication::processEvents(); };
}

void TMainform::BuildButtonBar() {
    Buttonbar = NewButtonBar(this, "Buttonbar", kButtonBarHeight, this);
    // The button pointer is taken by reference, so each call below fills the member it names as
    // well as adding the button to the bar.
    auto button = [this](TTransparentButton*& b, const char* name, const char* caption) {
        b = NewBarButton(Buttonbar, name, caption);
    };
    button(PhoneBtn, "PhoneBtn", "&Session");
    button(DirectBtn, "DirectBtn", "&Direct");
    button(TerminalBtn, "TerminalBtn", "S&etup");
    button(TransferBtn, "TransferBtn", "T&ransfer");
    button(Scriptsbtn, "Scriptsbtn", "S&cript");
    button(PrintBtn, "PrintBtn", "Pr&int");
    button(HelpBtn, "HelpBtn", "&Help");
    button(ExitBtn, "ExitBtn", "E&xit");
}

void TMainform::BuildStatusPanel() {
    SPanel = new TKit2PaneSplitCtrl(this);
    SPanel->setObjectName("SPanel");
    SPanel->setFixedHeight(kStatusPanelHeight);
    SPanel->SetBorderStyle(TKitBorderStyle::lsNone);
    // A first position, kept only if the settings hold none above zero; see ApplySettings.
    SPanel->SetPosition(123);
    for (int pane = 0; pane < 2; ++pane) SPanel->SetPaneAutoScroll(pane, false);
    QWidget* lights = SPanel->Pane(0)->Client();
    auto* row = new QHBoxLayout(lights);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    DCDL = MakeLight(lights, "DCDL", "Carrier");
    CTSL = MakeLight(lights, "CTSL", "Clear to send");
    DSRL = MakeLight(lights, "DSRL", "Data set ready");
    RXDL = MakeLight(lights, "RXDL", "Receive data");
    TXDL = MakeLight(lights, "TXDL", "Transmit data");
    for (TZidiStatusLight* light : {DCDL, CTSL, DSRL, RXDL, TXDL}) row->addWidget(light);
    // The widths of panels 0 and 1 start as given here, but LayButtons recomputes panel 1 on each
    // resize so that it takes up the spare width.
    StatusBar1 = new TStatusBar({150, 270, 50}, SPanel->Pane(1)->Client());
    StatusBar1->setObjectName("StatusBar1");
    // The status bar can change width when the splitter moves although the window does not, so its
    // own resize events must reach eventFilter for the panels to be laid out again.
    StatusBar1->installEventFilter(this);
    // The online clock's 50 pixels were measured for a smaller font than ours.
    StatusBar1->FitPanelTo(2, "00:00:00");
    auto* statusRow = new QHBoxLayout(SPanel->Pane(1)->Client());
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->addWidget(StatusBar1);
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not Connected");
}

// Adds a menu item whose click goes to RunCommand under the name in `command`, and to NotAvailable
// if RunCommand returns false. Some items share a name, such as the two for Paste or the macro
// pages, so the clicked action is passed along to tell them apart. The action is also recorded
// under its name for lookup by CommandAction.
QAction* TMainform::AddCommand(QMenu* menu, const QString& text, const QString& command) {
    QAction* action = menu->addAction(text);
    commandActions_.insert(command, action);
    connect(action, &QAction::triggered, this, [this, command, action] {
        Guarded([&] {
            if (!RunCommand(command, action)) NotAvailable(command, action);
        });
    });
    return action;
}

// Qt flips a checkable item before it emits triggered, so a command that was not carried out would
// leave a wrong tick. An unticked item, for example, arrives here ticked and is set back to
// unticked. The blocker keeps that correction from emitting signals of its own.
void TMainform::NotAvailable(const QString& command, QAction* action) {
    if (action && action->isCheckable()) {
        QSignalBlocker block(action);
        action->setChecked(!action->isChecked());
    }
    ShowMessageBox(this, QMessageBox::Information, command + " is not available yet.");
}

// Two kinds of items are made here. Those connected directly call a member of this class, while
// those made with AddCommand go by name through RunCommand. A name is therefore part of the link
// to its handler, unlike the visible text, which may change freely.
void TMainform::BuildMenus() {
    sessionMenu_ = new QMenu("Session", this);
    QAction* connections = sessionMenu_->addAction("&Connections");
    connect(connections, &QAction::triggered, this, [this] { Guarded([this] { PhoneBook1Click(); }); });
    hangup1_ = sessionMenu_->addAction("&Hangup");
    connect(hangup1_, &QAction::triggered, this, [this] { Guarded([this] { Hangup1Click(); }); });
    QMenu* capture = sessionMenu_->addMenu("Capture &Session");
    AddCommand(capture, "&Start", "Capture Session: Start");
    AddCommand(capture, "S&top", "Capture Session: Stop");
    AddCommand(capture, "&View", "Capture Session: View");
    debug1_ = AddCommand(sessionMenu_, "S&tatus", "Status");
    // Hidden during construction; FormCreate shows it once the settings are applied and the
    // terminal is cleared.
    debug1_->setVisible(false);
    closePort1_ = sessionMenu_->addAction("C&lose Port");
    connect(closePort1_, &QAction::triggered, this, [this] { Guarded([this] { Close1Click(); }); });
    ftp1_ = AddCommand(sessionMenu_, "&FTP", "FTP");

    setupMenu_ = new QMenu("Setup", this);
    AddCommand(setupMenu_, "&Terminal options", "Terminal options");
    AddCommand(setupMenu_, "&Sounds", "Sounds");
    AddCommand(setupMenu_, "&Auto start", "Auto start");
    AddCommand(setupMenu_, "Te&lnet", "Telnet firewall");
    QMenu* logging = setupMenu_->addMenu("&Logging");
    appLogging1_ = AddCommand(logging, "&Application Logging", "Application Logging");
    protLogging1_ = AddCommand(logging, "&Protocol Logging", "Protocol Logging");
    comLogging1_ = AddCommand(logging, "&Comport Logging", "Comport Logging");
    localEcho1_ = AddCommand(setupMenu_, "Local &Echo", "Local Echo");
    scrollBack1_ = AddCommand(setupMenu_, "Scroll&Back", "ScrollBack");
    showMacros1_ = AddCommand(setupMenu_, "Show &Macros", "Show Macros");
    QMenu* keyboard = setupMenu_->addMenu("&Keyboard");
    QAction* keyboardSetup = keyboard->addAction("&Setup");
    connect(keyboardSetup, &QAction::triggered, this, [this] { Guarded([this] { KeyboardSetupClick(); }); });
    AddCommand(keyboard, "&Numeric", "Keyboard: Numeric");
    AddCommand(keyboard, "&Application", "Keyboard: Application");
    showHints1_ = AddCommand(setupMenu_, "Show &hints", "Show hints");
    AddCommand(setupMenu_, "&Paste", "Paste");
    // These items show a state as well as trigger a command. FormCreate and ApplySettings set
    // their ticks from the stored settings, which works only on checkable actions.
    for (QAction* a : {appLogging1_, protLogging1_, comLogging1_, localEcho1_, scrollBack1_, showMacros1_, showHints1_})
        a->setCheckable(true);

    transferMenu_ = new QMenu("Transfer", this);
    for (const char* item : {"Recieve", "Send", "Send pure binary", "Options", "Download Path", "Upload Path",
                             "View download dir", "View upload dir"})
        AddCommand(transferMenu_, item, QString("Transfer: ") + item);

    scriptMenu_ = new QMenu("Script", this);
    for (const char* item : {"Run", "New / Edit", "Stop", "Record", "Halt Record"})
        AddCommand(scriptMenu_, item, QString("Script: ") + item);

    printMenu_ = new QMenu("Print", this);
    for (const char* item : {"Print Window", "Print Buffer", "Printer Font"}) AddCommand(printMenu_, item, item);

    helpMenu_ = new QMenu("Help", this);
    AddCommand(helpMenu_, "&Help", "Help");
    QAction* about = helpMenu_->addAction("&About");
    connect(about, &QAction::triggered, this, [this] { About1Click(); });
    AddCommand(helpMenu_, "&Company web site", "Company web site");

    terminalMenu_ = new QMenu("Terminal", this);
    AddCommand(terminalMenu_, "&Copy", "Copy");
    AddCommand(terminalMenu_, "&Paste", "Paste");
    AddCommand(terminalMenu_, "C&lear", "Clear");
    n3_ = terminalMenu_->addSeparator();
    QMenu* print = terminalMenu_->addMenu("&Print");
    AddCommand(print, "Print &Buffer", "Print Buffer");
    AddCommand(print, "Print &Window", "Print Window");
    AddCommand(terminalMenu_, "Capture &Screen", "Capture Screen");
    AddCommand(terminalMenu_, "Cancel &Transfer", "Cancel Transfer");
    AddCommand(terminalMenu_, "&Font", "Font");
    QMenu* lines = terminalMenu_->addMenu("C&omport");
    for (const char* item : {"Drop DTR", "Raise DTR", "Drop RTS", "Raise RTS"}) AddCommand(lines, item, item);
    localEcho2_ = AddCommand(terminalMenu_, "Local &Echo", "Local Echo");
    scrollBack2_ = AddCommand(terminalMenu_, "Scroll &Back", "Scroll Back");
    localEcho2_->setCheckable(true);
    scrollBack2_->setCheckable(true);

    macroMenu_ = new QMenu("Macros", this);
    for (size_t i = 0; i < macroPages_.size(); ++i) {
        // The texts "Page 1", "Page 2" and so on are placeholders. ApplySettings replaces them
        // with the stored macro page names.
        macroPages_[i] = AddCommand(macroMenu_, QString("Page %1").arg(i + 1), "Macro pages");
        macroPages_[i]->setCheckable(true);
    }

    auto popUp = [](TTransparentButton* button, QMenu* menu) { button->SetPopUpMenu(menu); };
    popUp(PhoneBtn, sessionMenu_);
    popUp(TerminalBtn, setupMenu_);
    popUp(TransferBtn, transferMenu_);
    popUp(Scriptsbtn, scriptMenu_);
    popUp(PrintBtn, printMenu_);
    popUp(HelpBtn, helpMenu_);
    connect(DirectBtn, &TTransparentButton::clicked, this, [this] { Guarded([this] { DirectBtnClick(); }); });
    connect(ExitBtn, &TTransparentButton::clicked, this, [this] { Guarded([this] { ExitBtnClick(); }); });
    // The signal gives the position in the view's own coordinates, while popup expects screen
    // coordinates, hence the mapping.
    connect(TermView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { terminalMenu_->popup(TermView->mapToGlobal(at)); });
    // The strings must match the names given to AddCommand above letter for letter, because the
    // looked-up action is used at once.
    for (const char* command : {"Capture Session: Start", "Capture Session: Stop", "Keyboard: Numeric",
                                "Keyboard: Application"})
        CommandAction(command)->setCheckable(true);
    // The enabled state of the items is worked out just before one of these menus opens, so
    // changes in between need no update of the menus. The Session menu is not in this list.
    for (QMenu* menu : {terminalMenu_, setupMenu_, transferMenu_})
        connect(menu, &QMenu::aboutToShow, this, [this] { EnableMenuItems(); });
}

// ---------------------------------------------------------------------------
// Creation

void TMainform::FormCreate() {
    n3_->setVisible(false);
    ftp1_->setVisible(false);
    FD1->SetEnableDrop(true);
    // The other four lights take over the glyph of the carrier light, so only DCDL needs an image
    // of its own.
    for (TZidiStatusLight* light : {CTSL, DSRL, RXDL, TXDL}) light->SetGlyph(DCDL->Glyph());
    TLightSet lights;
    lights.CTSLight = CTSL;
    lights.DCDLight = DCDL;
    lights.DSRLight = DSRL;
    lights.RXDLight = RXDL;
    lights.TXDLight = TXDL;
    Slights.SetLights(lights);

    ProgramDir = DataDir();
    // Later paths are made by plain concatenation, such as ProgramDir + "Sounds", so the directory
    // must end in a slash. An empty directory becomes "/".
    if (ProgramDir.empty() || ProgramDir.back() != '/') ProgramDir += '/';
    Store.Log = &Log1;
    Store.OnWarning = [this](const std::string& message) {
        // Until StartUp has finished its notices, a warning is only queued; ShowStartNotices shows
        // the queue once the window is up. After that each warning gets its box at once.
        if (!started_) return startWarnings_.push_back(message);
        ShowMessageBox(this, QMessageBox::Warning, UiText(message));
    };
    // Writes made by one handler reach the file together once it returns.
    Store.OnSavePending = [this] { QTimer::singleShot(0, this, [this] { Store.Flush(); }); };
    Store.SetKey(TSettingsStore::kProgramKey);
    // Start-up reads the settings file once and writes it at most once.
    TSettingsStore::Batch startBatch(Store);

    // The log is switched on or off and given its file before the first line of this method is
    // written, so that line already follows the stored choice.
    Log1.SetEnabled(Store.ReadBoolean("", "AppLog", false));
    Log1.SetFilename(FindFileIgnoreCase(ProgramDir + "vexalog.txt"));
    Log1.WriteLine("Current Dir=" + ProgramDir);

    const bool logProt = Store.ReadBoolean("", "LogProt", false);
    // An empty name means that protocol logging is off. There is no separate flag: CollectSettings
    // derives the stored LogProt from whether this name is empty.
    ProtocolHistoryFile = logProt ? FindFileIgnoreCase(ProgramDir + "prot.txt") : "";
    protLogging1_->setChecked(logProt);
    appLogging1_->setChecked(Log1.Enabled());

    Log1.WriteLine("Loading Icons");
    LoadIcons();

    LoadMacroFiles();

    SoundsDir = ProgramDir + "Sounds";
    const std::string keyMapFile = FindFileIgnoreCase(ProgramDir + "awKeybrd.ini");
    // A first start gets the layouts that come with the program; an existing file is left alone.
    if (!std::filesystem::exists(keyMapFile)) AddDefaultKeyLayouts(keyMapFile);
    // The map file must be named before SetKeyEmulator below enables the emulator and hands it to
    // the terminal.
    KeyEmu.SetMapFileName(keyMapFile);
    SetUpPhoneBook(PDB, ProgramDir);

    // Fills Settings from the store; ApplySettings on the next line works on Settings alone, so
    // the two cannot be swapped.
    GetTermFOnt(Store, ProgramDir, Settings);
    ApplySettings();
    SetKeyEmulator();
    Log1.WriteLine("Terminal settings loaded");

    // The flag is read before it is set, so only a start that finds it unset asks for the help
    // topic. The write falls inside the start-up batch, which lasts until this method returns.
    welcomeTopic_ = !Store.ReadBoolean("", "ShowNew680", false);
    Store.WriteBoolean("", "ShowNew680", true);

    Terminal.ClearAll();
    debug1_->setVisible(true);
    ProtDisp = new TProtocolDisplay(&Protocol, &Comport, this);
    ProtDisp->OnDisplayError = [this](const std::string& message) {
        ShowMessageBox(this, QMessageBox::Warning, UiText(message));
    };
    // Posting instead of calling lets the constructor finish first. StartUp can open modal boxes
    // and start a connection, which need a complete object and a running event loop.
    Post(handle_, kMsgStartUp);
}

// Carries Settings into the window, terminal, printer and menu ticks. The font comes early and the
// rows and columns last; the window's final size is set later by FitToTerminal.
void TMainform::ApplySettings() {
    setWindowTitle(kSettingsCaption);
    TTerminalFont font = Terminal.Font();
    font.Family = Settings.TFontName;
    // A stored size of zero or less counts as not set, and the terminal's present size stays.
    if (Settings.TFontSize > 0) font.PointSize = Settings.TFontSize;
    font.Bold = Settings.TFontBold;
    font.Italic = Settings.TFontItalic;
    font.PointSize = ShownFontSize(font);
    Terminal.SetFont(font);
    // The mask keeps each colour in the range 0 to 15 whatever was stored; 27, for example,
    // becomes 11.
    Terminal.SetColors(static_cast<uint8_t>(Settings.TFontColor & 15), static_cast<uint8_t>(Settings.BColor & 15));
    ApplyPrinterSettings();
    Terminal.SetHalfDuplex(Settings.Echo);
    localEcho1_->setChecked(Settings.Echo);
    localEcho2_->setChecked(Settings.Echo);
    showMacros1_->setChecked(Settings.ShowMacs);
    // Five names are listed here and the loop runs over macroPages_, so that array may not grow
    // beyond five without another entry in this list.
    const std::string pages[] = {Settings.Mac0, Settings.Mac1, Settings.Mac2, Settings.Mac3, Settings.Mac4};
    for (size_t i = 0; i < macroPages_.size(); ++i) macroPages_[i]->setText(UiText(pages[i]));
    showHints1_->setChecked(Settings.ShowHint);
    ShowBHint(Settings.ShowHint);
    // The clamp comes before the cast, so a stored number outside 0 to 5 picks the nearest listed
    // type instead of making an invalid enum value.
    Termemu.SetEmulatorType(static_cast<TEmulatorType>(std::clamp(Settings.TermEmu, 0, 5)));
    ApplyDialSettings();
    Terminal.SetDoorway(Settings.Doorway);
    comLogging1_->setChecked(Settings.LogCom || Settings.TraceCom);
    // State 2 is maximized and takes no stored geometry. A window that was minimized when saved
    // (state 1) comes back at its normal size, not minimized. Sizes below 200 x 150 are raised to
    // that, so a damaged or empty entry still gives a usable window.
    if (Settings.WindowState != 2)
        setGeometry(OnScreen(QRect(Settings.MainformL, Settings.MainformT, std::max(Settings.MainformW, 200),
                                   std::max(Settings.MainformH, 150))));
    if (Settings.WindowState == 2) setWindowState(Qt::WindowMaximized);
    // The splitter clamps against its width: give it the window's first, so a
    // stored position wider than the start-up size is not cut.
    SPanel->resize(std::max(width(), SPanel->width()), SPanel->height());
    if (Settings.SPanel > 0) SPanel->SetPosition(Settings.SPanel);
    // The page and the displayed part get the same size, so the whole page is on view.
    // FitToTerminal uses the same two helpers, which keeps the window and the terminal in
    // agreement.
    const int rows = DisplayedRows(), cols = DisplayedColumns();
    Terminal.SetPageHeight(rows);
    Terminal.SetDisplayRows(rows);
    Terminal.SetColumns(cols);
    Terminal.SetDisplayColumns(cols);
}

// The reverse of ApplySettings for values the user can change outside a settings dialog. It only
// fills Settings; FormClose does the saving.
void TMainform::CollectSettings() {
    Settings.WindowState = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    // A maximized or minimized window must not store its present rectangle. If a window of 800 x
    // 600 is maximized to 1920 x 1080, normalGeometry still gives 800 x 600, which is what is
    // stored.
    const QRect normal = Settings.WindowState == 0 ? geometry() : normalGeometry();
    Settings.MainformL = normal.x();
    Settings.MainformT = normal.y();
    Settings.MainformW = normal.width();
    Settings.MainformH = normal.height();
    Settings.Echo = Terminal.HalfDuplex();
    Settings.SPanel = SPanel->Position();
    Settings.AppLog = Log1.Enabled();
    Settings.LogProt = !ProtocolHistoryFile.empty();
}

// ---------------------------------------------------------------------------
// Private messages and the deferred start-up

LResult TMainform::WndProc(uint32_t msg, WParam wParam, LParam lParam) {
    switch (msg) {
        // A posted close takes the same path as the window's close button, so closeEvent may still
        // refuse it.
        case kMsgCloseProgram: close(); return 0;
        case kMsgHangupLine: Hangup1Click(); return 0;
        case kMsgSizeToFont: FitToTerminal(); return 0;
        case kMsgFocusTerminal: TermView->setFocus(); return 0;
        case kMsgDialNext: DialNext(); return 0;
        case kMsgStartUp: StartUp(); return 0;
        default: return DefWindowProc(handle_, msg, wParam, lParam);
    }
}

// The order counts: the window gets its panels and size before boxes appear over it, and the
// command line comes last because it may dial, open dialogs or run a script.
void TMainform::StartUp() {
    Setcaptions();
    Log1.WriteLine("Entering startup code");
    if (showMacros1_->isChecked()) {
        if (Settings.MacDocked)
            Macpanel->show();
        else if (MacForm)
            MacForm->show();
        // A stored page outside the list picks the nearest one. With five pages, 7 becomes index 4
        // and -1 becomes 0.
        const int page = std::clamp(Settings.MacroPage, 0, static_cast<int>(macroPages_.size()) - 1);
        macroPages_[page]->setChecked(true);
    }
    PlaceMacroCaptions();
    SizeToFont();
    Getdevices();
    ShowStartNotices();
    // Set only after the notices, so that a warning raised while a box is open joins the queue and
    // is shown by the same loop instead of opening a second box.
    started_ = true;
    RunCommandLine();
}

// One box at a time over the window (a warning that comes while one is open
// waits its turn), then the help topic on top of it.
void TMainform::ShowStartNotices() {
    while (!startWarnings_.empty()) {
        // The text is copied and removed before the box opens. The box runs an event loop in which
        // OnWarning may add to the vector, and that could move its elements and leave a reference
        // dangling.
        const std::string message = startWarnings_.front();
        startWarnings_.erase(startWarnings_.begin());
        ShowMessageBox(this, QMessageBox::Warning, UiText(message));
    }
    // The exchange clears the flag while reading it, so the topic opens at most once for each time
    // it was set.
    if (std::exchange(welcomeTopic_, false)) ShowHelp(24);
}

void TMainform::SizeToFont() {
    Log1.WriteLine("SizeToFOnt");
    Terminal.SetIntegralSize(TIntegralSize::isBoth);
    // The resize itself is left to FitToTerminal through the message queue, after the layout work
    // that is already pending.
    Post(handle_, kMsgSizeToFont);
}

void TMainform::FitToTerminal() {
    Terminal.SetIntegralSize(TIntegralSize::isBoth);
    // A maximized window keeps its size, whatever the font or page.
    if (isMaximized()) return;
    const int frame = 2 * TermView->frameWidth();
    // The view follows the window in the layout, so its own rows and columns are
    // those it was told to show, not those it shows now.
    const QSize cells = TermView->CellsSize(DisplayedColumns(), DisplayedRows());
    const int termWidth = cells.width() + frame, termHeight = cells.height() + frame;
    // For a page of 640 x 400 pixels and a view frame of 1, termWidth is 642 and termHeight 402.
    // The height is then 402 + 22 + 53 + 4 = 481, or 506 with the macro panel showing, and the
    // width is 646. The styled frame's margins are added to both.
    int height = termHeight + kStatusPanelHeight + kButtonBarHeight + 4;
    if (Macpanel->isVisible()) height += kMacroPanelHeight;
    // The styled frame and caption are drawn inside the window, around its client area.
    const QMargins chrome = contentsMargins();
    const int width = termWidth + 4 + chrome.left() + chrome.right();
    height += chrome.top() + chrome.bottom();
    // The whole-cell limit the view set for its old size must not hold the window back.
    TermView->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // A page larger than the screen is shown in part (the terminal scrolls to the cursor).
    const QRect fitted = OnScreen(QRect(geometry().topLeft(), QSize(width, height)));
    resize(fitted.size());
    move(fitted.topLeft());
}

// The available area of the screen that shows most of `wanted`, or the primary one.
QRect TMainform::ScreenArea(const QRect& wanted) const {
    QRect best;
    qint64 bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(wanted);
        // The cast makes the product 64 bits wide. A screen that `wanted` does not touch gives an
        // area of 0 and cannot win, and of two equal shares the earlier screen is kept.
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen->availableGeometry();
        }
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    // A rectangle off every screen falls back to the primary one. With no screen at all the result
    // is an empty rectangle, which callers test with isEmpty.
    if (bestArea == 0 && primary) best = primary->availableGeometry();
    return best;
}

// `wanted` made no larger than its screen's available area and moved inside it,
// so a stored position off every screen, or a size beyond it, still shows the window.
QRect TMainform::OnScreen(const QRect& wanted) const {
    const QRect area = ScreenArea(wanted);
    if (area.isEmpty() || area.contains(wanted)) return wanted;
    // Geometry covers the client area only. The difference is the space taken by the system's
    // window frame, which must also fit on the screen.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize size(std::min(wanted.width(), std::max(area.width() - frame.width(), 1)),
                     std::min(wanted.height(), std::max(area.height() - frame.height(), 1)));
    // QRect::right() is one less than left plus width, hence the + 1. On an area of 1920 x 1040 at
    // 0,0 with a frame of 10 x 30, a wanted 2500 x 600 at 1800,100 is cut to 1910 x 600; left may
    // then be at most 0, and top, at most 410, stays 100. std::clamp needs its upper bound not
    // below its lower, which holds while the screen is larger than the frame.
    const int left = std::clamp(wanted.left(), area.left(), area.right() + 1 - size.width() - frame.width());
    const int top = std::clamp(wanted.top(), area.top(), area.bottom() + 1 - size.height() - frame.height());
    return QRect(QPoint(left, top), size);
}

// The largest size up to the stored one at which a standard page of 80 x 25
// cells fits the screen; the stored size itself is kept.
int TMainform::ShownFontSize(const TTerminalFont& font) {
    const QRect area = ScreenArea(geometry());
    if (area.isEmpty()) return font.PointSize;
    TTerminalFont trial = font;
    int cellWidth = 0, cellHeight = 0;
    // Each round takes three quarters of the size, rounded down, but never less than 6: 24 goes to
    // 18, 13, 9 and then 6. A font that cannot be measured ends the loop with the size reached so
    // far.
    while (trial.PointSize > kSmallestFontSize && TermView->MeasureFont(trial, cellWidth, cellHeight) &&
           (cellWidth * 80 > area.width() || cellHeight * 25 > area.height()))
        trial.PointSize = std::max(kSmallestFontSize, trial.PointSize * 3 / 4);
    return trial.PointSize;
}

// Both helpers bound the stored numbers, so a zero or absurd entry can neither give an empty page
// nor exceed the terminal's column limit.
int TMainform::DisplayedRows() const { return std::clamp(Settings.Rows, 1, 100); }
int TMainform::DisplayedColumns() const { return std::clamp(Settings.Cols, 1, TBuffer::kMaxColumns); }

void TMainform::Getdevices() {
    // The list is filled once and then kept; an open port also puts the enumeration off.
    if (!TapiDevices.empty() || Comport.Open()) return;
    Log1.WriteLine("Start enumerating devices");
    try {
        TDeviceSelectionForm selection(this);
        selection.FillEntries();
        TapiDevices = selection.Entries();
    } catch (const std::exception&) {
        // A failure is only logged. Start-up goes on with an empty list, so a later call tries
        // again.
        Log1.WriteLine("Device emuneration failed");
    }
    Log1.WriteLine("Device count = " + std::to_string(TapiDevices.size()));
}

void TMainform::Setcaptions() {
    const bool doorway = Terminal.Doorway();
    const bool hasAccelerator = PhoneBtn->Caption().contains('&');
    // The presence of '&' in the first caption tells which set is showing. Doorway with no '&', or
    // no doorway with one, means that the captions already fit. Doorway mode uses captions without
    // accelerators, so that Alt with a letter does not press a button.
    if (doorway != hasAccelerator) return;
    static const char* const kDoorway[] = {"Phone", "Quick", "Setup", "Transfer", "Scripts", "Print", "Help", "Exit"};
    static const char* const kNormal[] = {"&Phone", "&Direct", "&Setup", "T&ransfer", "S&cript", "Pr&int", "&Help", "E&xit"};
    TTransparentButton* buttons[] = {PhoneBtn, DirectBtn, TerminalBtn, TransferBtn, Scriptsbtn, PrintBtn, HelpBtn, ExitBtn};
    for (int i = 0; i < 8; ++i) buttons[i]->SetCaption(doorway ? kDoorway[i] : kNormal[i]);
}

// ---------------------------------------------------------------------------
// The command line

void TMainform::RunCommandLine() {
    const CommandLinePlan plan = ParseCommandLine(parameters_);
    switch (plan.Road) {
        case CommandLineRoad::BrowserAddress:
        case CommandLineRoad::TelnetHost: ConnectToHost(plan); break;
        case CommandLineRoad::Switches: RunSwitches(plan); break;
        case CommandLineRoad::None:
            // The stored session starts by itself only if the command line asked for nothing. One
            // that cannot be loaded leaves the program offline.
            if (!Settings.AutostartSession.empty() && LoadSession(Settings.AutostartSession)) DoDialer();
            break;
    }
}

// Builds up `problem` step by step; an empty text means that the attempt may go ahead. The address
// is checked before the port, and only the first problem found is reported.
void TMainform::ConnectToHost(const CommandLinePlan& plan) {
    for (const std::string& line : plan.Display) DisplayTerm(line);
    // Without a port in the plan the one set earlier stays, which is "telnet" after construction.
    if (plan.WsPort) Comport.SetWsPort(*plan.WsPort);
    std::string problem;
    if (plan.Host.empty()) {
        Comport.SetWsAddress("0.0.0.0");
        problem = "the address names no host";
    } else if (plan.LookUpHost) {
        Lookup(plan.Host);
        problem = lookupProblem_;
    } else {
        problem = AddressProblem(plan.Host);
        Comport.SetWsAddress(problem.empty() ? plan.Host : "0.0.0.0");
    }
    if (problem.empty() && Comport.WsAddress() == "0.0.0.0") problem = "0.0.0.0 is not a host to connect to";
    if (problem.empty()) problem = PortProblem(Comport.WsPort());
    if (!problem.empty())
        Showcant(problem);
    else
        DoAttempt();
}

void TMainform::RunSwitches(const CommandLinePlan& plan) {
    // A named session goes first. The other two branches require that no session was named, so a
    // session that fails to load does not open a port instead. A port that fails to open ends the
    // whole plan, including any TCP host and script.
    if (!plan.Session.empty() && LoadSession(plan.Session))
        DoDialer();
    else if (plan.ComNumber != 0 && plan.Session.empty() && !OpenPortFromCommandLine(plan))
        return;
    else if (plan.OpenGiven && plan.ComNumber == 0 && plan.Session.empty())
        ShowMessageBox(this, QMessageBox::Warning,
                       plan.OpenPortText.empty()
                           ? QString("-OPEN needs a port number (1 for COM 1).")
                           : UiText("-OPEN needs a port number (1 for COM 1); \"" + plan.OpenPortText + "\" is not one."));
    // The host is tried only if the session or port above did not already put the program online.
    if (!Connection.Online && !plan.TcpHost.empty()) {
        Comport.SetDeviceLayer(dlWinsock);
        Lookup(plan.TcpHost);
        std::string problem =
            Comport.WsAddress() == "0.0.0.0" ? lookupProblem_ : PortProblem(std::to_string(plan.TcpPort));
        if (problem.empty() && Comport.WsAddress() == "0.0.0.0") problem = "0.0.0.0 is not a host to connect to";
        if (!problem.empty()) {
            DisplayTerm("Cannot connect: " + problem);
            return;
        }
        Comport.SetWsPort(std::to_string(plan.TcpPort));
        DoAttempt();
    }
    if (!plan.Script.empty()) {
        // The script directory and the name are joined as a path; a full path is used as it is.
        const std::string path =
            FindFileIgnoreCase((std::filesystem::path(Settings.ScriptDir) / plan.Script).lexically_normal().string());
        if (std::filesystem::is_regular_file(path)) {
            TerminalWasActive = Terminal.Active();
            CurrentScript = path;
            StartScr();
        } else {
            DisplayTerm("Script " + path + " not found.");
        }
    }
}

// Returns true only with the port open and the program marked online. Each failure is shown to the
// user here, so the caller just stops.
bool TMainform::OpenPortFromCommandLine(const CommandLinePlan& plan) {
    const std::string path = ComDevicePath(plan.ComNumber);
    const std::string line = "COM " + std::to_string(plan.ComNumber) + " (" + path + ")";
    if (plan.OpenBaudBad) {
        ShowMessageBox(this, QMessageBox::Warning,
                       UiText("-OPEN needs a line speed in bit/s (38400 when none is given); \"" + plan.OpenBaudText +
                         "\" is not one."));
        return false;
    }
    if (plan.ComNumber < 0 || plan.Baud <= 0) {
        // A line speed must be a positive rate; anything else would be taken as some other rate.
        ShowMessageBox(this, QMessageBox::Warning,
                       UiText(plan.ComNumber < 0 ? "Cannot open COM " + std::to_string(plan.ComNumber) + ": no such port."
                                            : "Cannot open " + line + ": the line speed " + std::to_string(plan.Baud) +
                                                  " is not a positive rate."));
        return false;
    }
    try {
        Comport.SetComNumber(plan.ComNumber);
        Comport.SetBaud(plan.Baud);
        Comport.SetOpen(true);
    } catch (const std::exception& e) {
        // The exception's type tells a port held by someone else from other failures. For those,
        // DeviceProblem is asked about the device path, and an empty answer simply leaves that
        // part out of the message.
        const bool held = dynamic_cast<const EAlreadyOpen*>(&e) != nullptr;
        const std::string problem = held ? "another program is using it" : DeviceProblem(path);
        ShowMessageBox(this, QMessageBox::Warning,
                       UiText(std::string(e.what()) + "\n" + line + " at " + std::to_string(plan.Baud) + " bit/s" +
                         (problem.empty() ? "" : ": " + problem)));
        return false;
    }
    // The port's log and trace follow the settings, as on every other road.
    StartLogging();
    // The connection state is filled in only after the open has succeeded, so a failed attempt
    // leaves it as it was. Postopen comes last, since it shows the port in the status bar and
    // starts the lights.
    Terminal.SetActive(true);
    Connection.Online = true;
    DisplayTerm("Connected to COM " + std::to_string(plan.ComNumber) + "  " + std::to_string(plan.Baud));
    Connection.Mode = cmDirect;
    Connection.TapiInUse = false;
    SetStatusText(1, QString("Direct connected to Com %1").arg(plan.ComNumber).left(25));
    StartOnlineClock();
    Postopen();
    return true;
}

// Loads a phonebook entry as the current session. On false, CurrentSession and its name are
// unchanged, because the assignment happens only after the record was read; a name that is not in
// the book returns false without a message.
bool TMainform::LoadSession(const std::string& name) {
    try {
        if (!PDB.KeyExists(name)) return false;
        CurrentSession = GetPhoneRecord(PDB, name);
    } catch (const std::exception& e) {
        // A phonebook that cannot be read: its message names the file and the reason.
        ShowMessageBox(this, QMessageBox::Warning, UiText(e.what()));
        return false;
    }
    CurrentSessionName = CurrentSession["Name"];
    return true;
}

void TMainform::CheckLine() {
    // Ends the checking after a normal close, since the close callback does not stop the timer.
    if (!Comport.Open()) return lineCheck_->stop();
    TZidiBaseDispatcher* dispatcher = Comport.Dispatcher();
    if (!dispatcher || !dispatcher->Device().DeviceFailed()) return;
    Log1.WriteLine("Line lost");
    // The port's description is put together before the close, while the port object still
    // describes the line that failed.
    const int com = Comport.ComNumber();
    const std::string port = Comport.DeviceLayer() == dlWinsock
                                 ? std::string("Winsock")
                                 : "COM " + std::to_string(com) + " (" + ComDevicePath(com) + ")";
    Guarded([this] { Comport.SetOpen(false); });
    // Written before ShowOffline makes the terminal inactive, so the message lands in the session
    // it belongs to.
    DisplayTerm("The line on " + port + " was lost (hung up or failed); the port is closed.");
    ShowOffline();
}

// Resets the timers, connection state and status texts after the line has gone. It does not close
// the port; both callers here do that first.
void TMainform::ShowOffline() {
    lineCheck_->stop();
    Timer1->stop();
    Connection.Online = false;
    Connection.Mode = cmNone;
    Terminal.SetActive(false);
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not Connected");
}

// ---------------------------------------------------------------------------
// Operations

void TMainform::DisplayTerm(const std::string& text) {
    // The program's own messages appear in a fixed colour on the user's background. The display is
    // flushed before the colours go back to those in Settings, so text from the host that follows
    // is not drawn in the message colour.
    const auto back = static_cast<uint8_t>(Settings.BColor & 15);
    Terminal.SetColors(kDisplayTermColour, back);
    Terminal.WriteString(text + "\n\r");
    Terminal.FlushDisplay();
    Terminal.SetColors(static_cast<uint8_t>(Settings.TFontColor & 15), back);
}

void TMainform::DisplayCom() {
    // A closed port leaves the panel alone; ShowOffline is what puts "Offline" there.
    if (Comport.Open() && Comport.DeviceLayer() != dlWinsock)
        SetStatusText(0, QString("Com %1").arg(Comport.ComNumber()));
    else if (Comport.Open())
        SetStatusText(0, "Winsock");
}

void TMainform::Showcant(const std::string& reason) {
    ShowMessageBox(this, QMessageBox::Warning,
                   reason.empty() ? QString("Cannot connect") : UiText("Cannot connect\n" + reason));
}

// Resolves a name through a modal dialog that is created once and then reused. The result comes
// back in two places: lookupProblem_ and the port's address. The address is set even after a
// failure, so callers must check both.
void TMainform::Lookup(const std::string& host) {
    if (!Lookform) Lookform = new TLookform(this);
    Lookform->HostName = host;
    RunModal(Lookform);
    lookupProblem_ = Lookform->Problem();
    Comport.SetWsAddress(Lookform->Address());
}

// The argument is the new enabled state: false greys the buttons out and true makes them usable
// again.
void TMainform::DisableBtns(bool enable) {
    for (QWidget* w : std::initializer_list<QWidget*>{PhoneBtn, TerminalBtn, TransferBtn, Scriptsbtn, HelpBtn,
                                                      ExitBtn, PrintBtn, DirectBtn})
        w->setEnabled(enable);
    hangup1_->setEnabled(enable);
    scrollBack1_->setEnabled(enable);
}

void TMainform::ShowBHint(bool show) {
    // The hint is the caption without its accelerator mark, so "T&ransfer" gives "Transfer". An
    // empty text removes the hint.
    for (TTransparentButton* b : {PhoneBtn, DirectBtn, TerminalBtn, TransferBtn, Scriptsbtn, PrintBtn, HelpBtn, ExitBtn})
        b->setToolTip(show ? QString(b->Caption()).remove('&') : QString());
    Hint1.SetEnabled(show);
}

void TMainform::SetStatusText(int panel, const QString& text) { StatusBar1->SetPanelText(panel, text); }

// ---------------------------------------------------------------------------
// Layout

bool TMainform::eventFilter(QObject* watched, QEvent* event) {
    // The filter only watches: the event still goes on to the widget. The bars can get their new
    // widths after the window's own resize event, so resizeEvent alone would lay out with old
    // values.
    if (event->type() == QEvent::Resize && (watched == Buttonbar || watched == StatusBar1)) LayButtons();
    return QMainWindow::eventFilter(watched, event);
}

void TMainform::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    LayButtons();
}

void TMainform::LayButtons() {
    // Eight buttons share the bar, an eighth each: 100 pixels at a width of 800. The first two are
    // then narrowed to a ninth of the window less one, which is 88 at 800.
    const int buttonWidth = static_cast<int>(std::lround(Buttonbar->width() * 0.125));
    LayBarButtons({PhoneBtn, DirectBtn, TerminalBtn, TransferBtn, Scriptsbtn, PrintBtn, HelpBtn, ExitBtn}, buttonWidth,
                  kButtonBarHeight);
    const int narrow = static_cast<int>(std::lround(width() / 9.0)) - 1;
    PhoneBtn->resize(narrow, PhoneBtn->height());
    DirectBtn->resize(narrow, DirectBtn->height());
    // Panel 1 takes what the other two leave, less 40 pixels. A bar of 600 with panels of 150 and
    // 60 gives it 350.
    StatusBar1->SetPanelWidth(1, StatusBar1->width() - StatusBar1->PanelWidth(2) - StatusBar1->PanelWidth(0) - 40);
}

void TMainform::changeEvent(QEvent* event) {
    // Hints show only while the window is active.
    if (event->type() == QEvent::ActivationChange) ShowBHint(isActiveWindow() && Settings.ShowHint);
    QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------------------
// Closing and small commands

void TMainform::closeEvent(QCloseEvent* event) {
    // A second close request after a completed one is accepted at once, so the settings are not
    // saved twice and Closed is emitted only once.
    if (closed_) return event->accept();
    if (!FormCloseQuery()) return event->ignore();
    FormClose();
    event->accept();
    closed_ = true;
    emit Closed();
}

bool TMainform::FormCloseQuery() {
    QCoreApplication::setApplicationName("Exiting..");
    Log1.WriteLine("Closing application");
    // Only a list that changed is written, so an untouched file stays as it was.
    const auto save = [this](TLineListFile& file, const std::vector<std::string>& lines) {
        if (!file.SaveIfChanged(lines))
            Log1.WriteLine("Cannot write " + file.Path() + ": " + std::strerror(errno));
    };
    // The macros are written before the question is asked, so they are saved even if the user then
    // cancels. Saving must also come before the lists are cleared below, or empty lists would be
    // written.
    save(macroCapsFile_, MacroCaptions);
    save(macroCmdsFile_, MacroCommands);
    Log1.WriteLine("Macros saved");
    if (Comport.Open() && Settings.ConfirmH &&
        ShowMessageBox(this, QMessageBox::Question, "You are online! Are you sure you want to exit?",
                       QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
        // The program goes on, so it is no longer exiting and the user may try again.
        QCoreApplication::setApplicationName(kApplicationTitle);
        return false;
    }
    // Reached only when closing is agreed; a refused close must leave these lists filled, because
    // the program goes on using them.
    for (auto* list : {&MacroCaptions, &MacroCommands, &IconNames, &TapiDevices, &Connection.Queue.Names(),
                       &BatchList, &RecordedScript, &LookupCache})
        list->clear();
    return true;
}

void TMainform::FormClose() {
    // The live values are read first, since SaveTermFont writes what Settings holds.
    CollectSettings();
    {
        // The inner scope ends the batch before the port is closed, so the saving does not depend
        // on how the close goes.
        TSettingsStore::Batch closeBatch(Store);
        SaveTermFont(Store, Settings);
    }
    Guarded([this] {
        if (Comport.Open()) Comport.SetOpen(false);
    });
}

void TMainform::ExitBtnClick() {
    Log1.WriteLine("Exit button");
    Exiting = true;
    ExitBtn->setEnabled(false);
    // The script is cancelled before the question about closing, and a refused close does not
    // start it again.
    if (Scr1.Running()) Scr1.CancelScript();
    if (!close()) {
        // A refused close leaves the program as it was, so Exit can be chosen again.
        Exiting = false;
        ExitBtn->setEnabled(true);
    }
}

void TMainform::Close1Click() {
    // If the close throws, ShowOffline is not reached and the status goes on showing the
    // connection.
    Comport.SetOpen(false);
    // The status shows the line as it now is.
    ShowOffline();
}

// Edits the keyboard emulator's map file; the emulator then reads it again.
void TMainform::KeyboardSetupClick() {
    {
        // The inner scope destroys the editor before SetKeyEmulator runs, so the editor is
        // finished with the map file by then.
        TKMEditor editor(this);
        editor.SetMapFileName(KeyEmu.MapFileName());
        editor.exec();
    }
    SetKeyEmulator();
}

void TMainform::About1Click() {
    AboutWin.SetIcon(windowIcon());
    AboutWin.Execute();
}

void TMainform::ApplyPrinterSettings() {
    // Replacing LP1 would destroy the printer object under a running job. During printing the call
    // does nothing, and the new settings wait for the next call.
    if (LP1 && LP1->Printing()) return;
    LP1 = std::make_unique<TLinePrinter>(MakePrinterDevice(UiText(Settings.Printer)));
    // An empty font name or a size of zero or less counts as not set, and Courier New at 10 points
    // is used.
    QFont font(Settings.PFontName.empty() ? QStringLiteral("Courier New") : UiText(Settings.PFontName));
    font.setPointSize(Settings.PFontSize > 0 ? Settings.PFontSize : 10);
    LP1->SetFont(font);
    LP1->SetMarginTop(1.0f / 3);
    LP1->SetMarginBottom(2.0f / 3);
    LP1->SetMarginLeft(0.25f);
    LP1->SetMarginRight(0.375f);
    LP1->ShowProgress = true;
}


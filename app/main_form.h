#pragma once
// The main window: owns the port, the terminal with its emulators, the phonebook
// and the program log, reads the settings when it is made, finishes start-up once
// its window exists (message 0x725: macro captions, window fit, telephony devices,
// the command line or the auto-start session), and saves everything when it closes.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>

#include "app/core/command_line.h"
#include "app/core/line_list_file.h"
#include "app/core/phone_record.h"
#include "app/core/program_settings.h"
#include "app/core/settings_store.h"
#include "kit/about_dialog.h"
#include "kit/core/log_file.h"
#include "kit/core/tree_scanner.h"
#include "kit/form_styler.h"
#include "kit/line_printer.h"
#include "kit/shape_hint.h"
#include "kit/split_control.h"
#include "kit/transparent_button.h"
#include "platform/message_window.h"
#include "ports/ini/ini_dbase.h"
#include "ports/lights/status_lights.h"
#include "ports/telnet/winsock_port.h"
#include "terminal/bp_terminal.h"
#include "terminal/terminal_component.h"

class TProtocolDisplay;

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class TerminalView;
class TFileDrag;
class TStatusBar;
class TZidiStatusLight;

// Private messages of the main window (no parameters).
constexpr uint32_t kMsgCloseProgram = 0x40A;
constexpr uint32_t kMsgHangupLine = 0x71F;
constexpr uint32_t kMsgSizeToFont = 0x720;
constexpr uint32_t kMsgFocusTerminal = 0x723;
constexpr uint32_t kMsgDialNext = 0x724;
constexpr uint32_t kMsgStartUp = 0x725;

constexpr const char* kApplicationTitle = "Vexa 6.9";
constexpr const char* kHelpFile = "Vexa.hlp";

class TMainform : public QMainWindow {
    Q_OBJECT
    // The automation object drives the window as its own menus do.
    friend class TVexaApp;

public:
    // Runs the creation handler and posts 0x725; `parameters` are the command
    // line after the program's name, acted on by the deferred start-up.
    explicit TMainform(std::vector<std::string> parameters = {}, QWidget* parent = nullptr);
    ~TMainform() override;

    platform::Hwnd Handle() const { return handle_; }
    // True once the deferred start-up has run.
    bool Started() const { return started_; }

    // ---- components ----
    TLog Log1;
    TSettingsStore Store;
    ProgramSettings Settings;
    TZidiWinsockPort Comport;
    TZidiEmulator Termemu;
    TZidiKeyboardEmulator KeyEmu;
    TZidiBPTerminal Terminal;  // B+ detection stays off until a connection turns it on
    // Declared after the port, so it lets go of the port before the port goes.
    TZidiSLController Slights;
    TZidiIniDBase PDB;
    TTreeScanner tScan;
    TFileDrag* FD1 = nullptr;
    TKitFormStyler* KitFormStyler1 = nullptr;
    TKitShapeHint Hint1;
    TKitAboutDlg AboutWin;
    TKitWaveComp Wave1;
    TKitSysInfo SysInfo;
    std::unique_ptr<TLinePrinter> LP1;  // made when the settings name the printer
    // The floating macro window (made by the start block after this window).
    QWidget* MacForm = nullptr;

    // ---- the window's parts ----
    QWidget* Buttonbar = nullptr;
    TTransparentButton *PhoneBtn = nullptr, *DirectBtn = nullptr, *TerminalBtn = nullptr, *TransferBtn = nullptr,
                       *Scriptsbtn = nullptr, *PrintBtn = nullptr, *HelpBtn = nullptr, *ExitBtn = nullptr;
    QWidget* Macpanel = nullptr;
    std::array<QPushButton*, 10> MacroButtons{};
    QWidget* TermPan = nullptr;
    TerminalView* TermView = nullptr;
    TKit2PaneSplitCtrl* SPanel = nullptr;
    TZidiStatusLight *DCDL = nullptr, *CTSL = nullptr, *DSRL = nullptr, *RXDL = nullptr, *TXDL = nullptr;
    TStatusBar* StatusBar1 = nullptr;

    // ---- session state ----
    std::string ProgramDir;  // the data directory, ending in "/"
    std::string SoundsDir;
    // The transfer progress window, created at start (owned by this window).
    TProtocolDisplay* ProtDisp = nullptr;
    std::string ProtocolHistoryFile;  // "prot.txt" when "LogProt" is on, else empty
    int ConnectionMode = 0;  // 0 none, 1 dial out, 2 auto answer, 3/4 Winsock client/server, 5 direct
    bool Online = false, TapiInUse = false, ScriptRunning = false, Exiting = false;
    bool TerminalWasActive = false;
    // Automation: SendFile and Receive return at once when set (true at start);
    // a client's hang-up sets the other so that it does not end the program.
    bool Yield = true;
    bool KeepRunningOnDisconnect = false;
    PhoneRecord CurrentSession;
    std::string CurrentSessionName, CurrentScript;
    std::vector<std::string> MacroCaptions, MacroCommands, IconNames, TapiDevices, DialQueue, BatchList,
        RecordedScript, LookupCache;

    // ---- operations used across the window ----
    void DisplayTerm(const std::string& text);
    void DisplayCom();
    // "Cannot connect", and why when the reason is known.
    void Showcant(const std::string& reason = {});
    void Lookup(const std::string& host);
    void DisableBtns(bool enable);
    void ShowBHint(bool show);
    void Setcaptions();
    void SizeToFont();
    void Getdevices();
    void SetStatusText(int panel, const QString& text);

signals:
    // The window has closed and saved its settings.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BuildButtonBar();
    void BuildMacroPanel();
    void BuildStatusPanel();
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, const QString& text, const QString& command);
    void NotAvailable(const QString& command, QAction* action = nullptr);

    void FormCreate();
    void LoadIcons();
    void ApplySettings();
    void CollectSettings();
    platform::LResult WndProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);
    void StartUp();
    void FitToTerminal();
    int DisplayedRows() const;
    QRect ScreenArea(const QRect& wanted) const;
    QRect OnScreen(const QRect& wanted) const;
    int ShownFontSize(const TTerminalFont& font);
    int DisplayedColumns() const;
    void RunCommandLine();
    void ConnectToHost(const CommandLinePlan& plan);
    void RunSwitches(const CommandLinePlan& plan);
    bool OpenPortFromCommandLine(const CommandLinePlan& plan);
    bool LoadSession(const std::string& name);
    bool FormCloseQuery();
    void FormClose();
    void LayButtons();

    // Roads of later work: each says it is not available yet.
    void DoDialer();
    void DoAttempt();
    void StartScr();
    void Postopen();
    // Closes a port whose device failed, with a line in the terminal.
    void CheckLine();
    // Status panels, flags and terminal as with no connection.
    void ShowOffline();

    void ExitBtnClick();
    void Close1Click();
    void KeyboardSetupClick();
    void About1Click();
    // LP1 on the printer and font of the settings.
    void ApplyPrinterSettings();
    void HangUp();
    // What the automation object adds round its dial and hang-up.
    void AfterSessionDial();
    void HangUpKeepingProgram();

    std::vector<std::string> parameters_;
    TLineListFile macroCapsFile_, macroCmdsFile_;
    QTimer* lineCheck_ = nullptr;
    std::string lookupProblem_;  // why the last Lookup found no address
    platform::Hwnd handle_ = 0;
    bool started_ = false;
    bool closed_ = false;

    QMenu *sessionMenu_ = nullptr, *setupMenu_ = nullptr, *transferMenu_ = nullptr, *scriptMenu_ = nullptr,
          *printMenu_ = nullptr, *helpMenu_ = nullptr, *terminalMenu_ = nullptr, *macroMenu_ = nullptr;
    QAction *hangup1_ = nullptr, *ftp1_ = nullptr, *debug1_ = nullptr, *closePort1_ = nullptr,
            *n3_ = nullptr, *scrollBack1_ = nullptr, *scrollBack2_ = nullptr, *showMacros1_ = nullptr,
            *appLogging1_ = nullptr, *protLogging1_ = nullptr, *comLogging1_ = nullptr, *localEcho1_ = nullptr,
            *localEcho2_ = nullptr, *showHints1_ = nullptr;
    std::array<QAction*, 5> macroPages_{};
};

#pragma once
// The main window: owns the port, the terminal with its emulators, the phonebook
// and the program log, reads the settings when it is made, finishes start-up once
// its window exists (message 0x725: macro captions, window fit, telephony devices,
// the command line or the auto-start session), and saves everything when it closes.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QMultiHash>

#include "app/core/command_line.h"
#include "app/core/line_list_file.h"
#include "app/core/paste_queue.h"
#include "app/core/phone_record.h"
#include "app/core/program_settings.h"
#include "app/core/settings_store.h"
#include "app/core/connection_state.h"
#include "kit/about_dialog.h"
#include "kit/core/launcher.h"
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
#include "ports/modem/modem.h"
#include "ports/tapi/tapi_device.h"
#include "ports/ui/dialer_form.h"
#include "ports/ui/tapi_status_form.h"
#include "ports/telnet/winsock_port.h"
#include "app/core/script_recorder.h"
#include "script/exec_file.h"
#include "script/script_component.h"
#include "terminal/bp_terminal.h"
#include "terminal/terminal_component.h"
#include "transfer/protocol_component.h"
#include "transfer/protocol_log.h"
#include "transfer/ui/protocol_status.h"

class TLookform;
class TProtocolDisplay;

class QAction;
class QDialog;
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
    // ---- connection roads ----
    TZidiModem Modem;
    TZidiDialerDialog Dialer;
    TZidiTapiStatus TapiStatus{nullptr, this};  // the call-progress display
    // Null when the telephony provider cannot start; the telephony roads then say so.
    std::unique_ptr<TZidiTapiDevice> Tapi1;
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
    // The connection mode, online flag and the flags and trigger handles the roads share.
    TConnectionState Connection;
    bool Exiting = false;
    bool TerminalWasActive = false;
    // Automation: SendFile and Receive return at once when set (true at start);
    // a client's hang-up sets the other so that it does not end the program.
    bool Yield = true;
    bool KeepRunningOnDisconnect = false;
    // Told at the end of every transfer, after the window's own steps.
    std::function<void(int code)> OnTransferFinished;
    PhoneRecord CurrentSession;
    std::string CurrentSessionName, CurrentScript;
    std::vector<std::string> MacroCaptions, MacroCommands, IconNames, TapiDevices, BatchList, RecordedScript,
        LookupCache;
    // The names the phonebook window chose to dial, in list order.
    std::vector<std::string> DialQueue;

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

    // ---- connection roads ----
    // Opens the current session record by its connection type.
    void DoDialer();
    // Opens the port as a Winsock client on its WsAddress and WsPort.
    void DoAttempt();
    void SetComm();
    void SetLine();
    // Software flow from the transmit and receive choices, logged; `bothText` is
    // the log line when both are on.
    void SetSoftwareFlow(bool transmit, bool receive, const char* bothText);
    // Sends the session's "Init" and waits for the modem's answer; false when
    // none came (the port is then closed).
    bool InitTheModem();
    // The session's protocol options onto the protocol and into the settings.
    void ApplySessionOptions();
    void Hangup1Click();
    void DirectBtnClick();
    void PhoneBook1Click();
    // Dials the next queued session (message 0x724).
    void DialNext();
    void StartLogging();
    void StopLogging();
    void RemoveTriggers();
    void Shutofflights();
    void ShowAutoAnswer();

    // Later windows, as plain stand-ins until they are built; tests replace them.
    // The phonebook window: fills the queue with the chosen names, returns 10 to dial or 2.
    std::function<int(std::vector<std::string>& queue)> ShowPhoneBookWindow;
    // The port choice "Select comport": true on OK with the choice filled.
    struct ComportChoice {
        bool Serial = false;
        std::string Ip, Port;
        int ComNumber = 0;
    };
    std::function<bool(ComportChoice& choice)> SelectComport;
    // The host look-up window: resolves `host` into the port's WsAddress;
    // false when the user cancels.
    std::function<bool(const std::string& host)> LookupWindow;

    // ---- menu commands, dialogs and help (main_commands.cpp) ----
    TZidiScript Scr1;
    TExecFile Exe1;  // opens files and folders with the desktop's opener
    TpvlUrl Url1;    // the maker's web site
    // The look-up window (the start block's; made on first use without it).
    TLookform* Lookform = nullptr;
    // "Telnet firewall properties" (the start block's; made on first use without it).
    class TTelnetfrm* Telnetfrm = nullptr;
    // Pasted text on its way to the line.
    TPasteQueue PasteQueue;
    // Runs every modal dialog of the commands (tests answer in its place).
    std::function<int(QDialog* dialog)> RunDialog;
    // Shows help context `context` (0: the contents).
    void ShowHelp(int context);
    // Runs a menu command by its name as its menu item does; false for a name
    // that is not a command of this window.
    bool RunCommand(const QString& command, QAction* action = nullptr);
    // The first menu item of a command (tests, enabling rules).
    QAction* CommandAction(const QString& command) const { return commandActions_.value(command); }
    // What the floating macro window needs of this window.
    struct TMacroHost MacroHost();
    // Files dropped on the window are sent with the current protocol (online only).
    void FD1Drop(const std::vector<std::string>& files);
    // ---- port events, transfers and sounds ----
    // The status window and the history are declared first: the protocol lets go of them.
    std::unique_ptr<TZidiProtocolStatus> ZidiProtocolStatus1;
    TZidiProtocolLog ProtLog;  // the history "prot.txt" while "LogProt" is on
    TZidiProtocol Protocol;
    QTimer* Timer1 = nullptr;     // the online clock, every second
    QTimer* HideTimer = nullptr;  // hides the status window after a transfer
    uint32_t CarrierTrigger = 0, ZmodemTrigger = 0, ProtocolCompleteTrigger = 0, DelayedInitTrigger = 0;
    std::string DelayedInitText;
    int64_t ConnectTime = 0;  // milliseconds of the monotonic clock when the session came online
    TProtocolType ChosenProtocol = ptNoProtocol;
    std::string SingleFile, LastReceivedFile;
    size_t BatchPosition = 0;

    // Arms the carrier and auto-ZMODEM triggers and links the keys once a line is open.
    void Postopen();
    void EnableZmodemAutoStart();
    // After 18 ticks `text` + "^m" goes to the line as a modem command.
    void ArmDelayedInit(const std::string& text);
    // Each returns false, changing nothing, for a type that names no protocol.
    bool DoDownload(TProtocolType type);
    bool DoUpload(TProtocolType type, const std::string& fileName);
    // The dropped files go with `type`: all of them by a batch protocol, else the first.
    bool SendDroppedFiles(TProtocolType type, const std::vector<std::string>& files);
    void Download1Click();
    void Upload1Click();
    void ComportTriggerStatus(uint32_t handle);
    void ComportTriggerData(uint32_t handle);
    void ComportTriggerTimer(uint32_t handle);
    void ProtocolProtocolAccept(bool& accept, std::string& fileName);
    void ProtocolProtocolNextFile(std::string& fileName);
    void ProtocolProtocolFinish(int code);
    void ProtocolProtocolError(int code);
    void PlaySound(const std::string& fileName);
    void ConnectSound();
    void DisconnectSound();
    void OpenWithAssociatedProgram(const std::string& fileName);
    // Links the enabled key map of the session's emulation to the terminal.
    void SetKeyEmulator();
    // Connect time := now; the clock shows from the next second.
    void StartOnlineClock();
    void OnlineClockTick();

    // Dialogs of the transfer commands; tests and later dialogs replace them.
    // The protocol chooser returns the list index (protocol type - 1) or -1 for Cancel.
    std::function<int(int preselected)> ProtocolDialog;
    // The single file to send, or empty for Cancel.
    std::function<std::string(const std::string& directory)> UploadSelDialog;
    // The batch of files to send; false for Cancel. `directory` may be changed.
    std::function<bool(std::vector<std::string>& files, std::string& directory)> SendFilesDialog;
    // The name for a single-file receive; nullopt for Cancel.
    std::function<std::optional<std::string>()> ReceiveNameBox;

    // ---- macros, keys, scripts and the script recorder (main_macros.cpp) ----
    // Scr1 (above) is the one script component; its Running() is the script state every caller reads.
    QTimer* ScrTimer = nullptr;   // one shot: starts CurrentScript (after a modem connection)
    int MacroButton = 0;          // the current button (0-9); the current page is Settings.MacroPage
    bool Recording = false;
    TScriptRecorder Recorder;
    void PlaceMacroCaptions();
    // Runs the macro of the current page and button.
    void Button1Click();
    void RunMacro(const std::string& command);
    void StartScr();
    void StartTheScript();
    void StopScript();
    void Scr1ScriptFinish();
    void RecordScript();
    void HaltRecord();
    void ShowMacrosClick();
    void FloatingMacrosClick();
    // The displayed rows of the terminal saved as text to a file the user picks.
    void CaptureScreen();
    QMenu* MacroMenu() const { return macroMenu_; }
    QMenu* TerminalMenu() const { return terminalMenu_; }

    // ---- session icons (icon_form.cpp): IM1 holds the icon of each name in IconNames ----
    std::vector<QIcon> IM1;
    class TIMForm* IMForm = nullptr;  // "Session Icons" (made by the start block)
    // The session name the phonebook window selects when it opens.
    std::string PhoneSelection;
    void LoadIcons();

    // ---- what the macros and the phonebook ask of the transfers ----
    bool TransferRunning();
    void CancelTransfer();
    bool ZmodemTriggerArmed();
    void RemoveZmodemTrigger();
    // The line dialog "Comport parameters" on a session's fields; true on OK.
    bool EditLineSettings(PhoneRecord& session);
    // The script editor on `file` (empty: a new script); the file it saved, or empty.
    std::string RunScriptEditor(const std::string& file);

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
    // The roads' component events.
    void BindRoadEvents();
    void ModemModemConnect();
    void ModemGotLineSpeed(int32_t speed);
    void ModemModemIsConnected();
    void ModemConnectFailed();
    void ModemCommandProcessed(int32_t code);
    void Tapi1TapiPortOpen();
    void Tapi1TapiConnect();
    void Tapi1TapiFail();
    void Tapi1TapiPortClose();
    void ComportWsConnect();
    void ComportWsAccept();
    void ComportWsDisconnect();
    void ComportWsError(int code);
    // Ends a modem road whose dial or initialisation failed: port closed, offline.
    void EndModemRoad();
    // Pumps messages until `done` or `ms` pass on the injectable clock, or the
    // port closes or the window goes; true when `done`.
    bool PumpUntil(const std::function<bool()>& done, int64_t ms);
    // Gives back the attempts a queue forced to one.
    void EndDialQueue();
    void DialSerial();
    void DialTapi();
    void RunDialer();
    void DialWinsockClient();
    void DialWinsockServer();
    // The road ended before a connection: offline, buttons back.
    void EndRoad();
    bool WaitFirewallPrompt();
    // The end of a Winsock client's connect: status, "Last", online.
    void ShowWsConnected();
    // Writes the session's "Last" into the phonebook.
    void StampLastConnect();
    void DialChosen(std::vector<std::string> names);
    void HangUpAtOnce();
    void HangUpModem();
    // The Serial/TCP choice and line settings of the direct-connect road.
    bool ChooseDirectPort();
    bool ChooseDirectLine();
    // "Retries" and "WaitTime" onto the dialer and the telephony device.
    void ApplyDialSettings();
    // Plain stand-ins for the later windows (see the seams above).
    void InstallStandIns();
    // Port events, transfers and sounds (main_events.cpp).
    void BuildTransferComponents();
    void InstallTransferDialogs();
    void SendModemCommand(const std::string& command);
    std::string ReceiveDirectory() const;
    void StartTransfer(bool transmit);
    void StartUpload(TProtocolType type);
    TProtocolType ChooseTransferProtocol();
    std::string KeyEmulation();

    int RunModal(QDialog* dialog);
    void EnableMenuItems();
    void TerminalOptionsClick();
    void ApplyTerminalOptions(class TTermForm& form);
    void ShowStatusWindow();
    void PumpPaste();
    void PrintRows(bool wholeBuffer);
    void ApplyKeyLayout(const std::string& layout);
    void ChooseDirectory(std::string& directory);
    void OpenWithDesktop(const std::string& path);
    QString AskFileName(const QString& title, const QString& filter, const QString& suffix);

    QMultiHash<QString, QAction*> commandActions_;
    QTimer* pasteTimer_ = nullptr;

    // macros, keys and scripts (main_macros.cpp)
    void LoadMacroFiles();
    void WireMacrosAndScripts();
    void LayMacroButtons();
    bool PreviewKey(int virtualKey, const QString& text);
    void SendTyped(const std::string& bytes);
    bool CheckScript(const std::string& path);
    bool RefuseSecondScript();
    void SetScriptMenu(bool running, bool recording);
    void SaveRecordedScript();
    std::string CursorRowText();
    bool zmodemWasArmed_ = false;
    QAction *run1_ = nullptr, *newEdit1_ = nullptr, *stop1_ = nullptr, *record1_ = nullptr, *haltRecord1_ = nullptr;
    // What the automation object adds round its dial and hang-up.
    void AfterSessionDial();
    void HangUpKeepingProgram();
    // "Exitondis", unless the connection was ended by an automation client.
    bool ExitOnDisconnect() const { return Settings.Exitondis && !KeepRunningOnDisconnect; }

    std::vector<std::string> parameters_;
    TLineListFile macroCapsFile_, macroCmdsFile_;
    QTimer* lineCheck_ = nullptr;
    std::string lookupProblem_;  // why the last Lookup found no address
    platform::Hwnd handle_ = 0;
    bool started_ = false;
    bool closed_ = false;
    // What the creation found to say (the settings' warnings, the first start's
    // help topic), kept for the deferred start-up: shown there, once the window
    // is on screen and before the command line can show anything of its own.
    std::vector<std::string> startWarnings_;
    bool welcomeTopic_ = false;
    void ShowStartNotices();

    QMenu *sessionMenu_ = nullptr, *setupMenu_ = nullptr, *transferMenu_ = nullptr, *scriptMenu_ = nullptr,
          *printMenu_ = nullptr, *helpMenu_ = nullptr, *terminalMenu_ = nullptr, *macroMenu_ = nullptr;
    QAction *hangup1_ = nullptr, *ftp1_ = nullptr, *debug1_ = nullptr, *closePort1_ = nullptr,
            *n3_ = nullptr, *scrollBack1_ = nullptr, *scrollBack2_ = nullptr, *showMacros1_ = nullptr,
            *appLogging1_ = nullptr, *protLogging1_ = nullptr, *comLogging1_ = nullptr, *localEcho1_ = nullptr,
            *localEcho2_ = nullptr, *showHints1_ = nullptr;
    std::array<QAction*, 5> macroPages_{};
};

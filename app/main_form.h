#pragma once
// The main window: owns the port, the terminal with its emulators, the phonebook
// and the program log, reads the settings when it is made, finishes start-up once
// its window exists (message 0x725: macro captions, window fit, telephony devices,
// the command line or the auto-start session), and saves everything when it closes.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
#include "script/exec_file.h"
#include "script/script_component.h"
#include "terminal/bp_terminal.h"
#include "terminal/terminal_component.h"
#include "transfer/protocol_component.h"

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
    // ---- port events, transfers and sounds ----
    TZidiProtocol Protocol;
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
    bool ScriptRunning = false, Exiting = false;
    bool TerminalWasActive = false;
    PhoneRecord CurrentSession;
    std::string CurrentSessionName, CurrentScript;
    std::vector<std::string> MacroCaptions, MacroCommands, IconNames, TapiDevices, BatchList, RecordedScript,
        LookupCache;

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
    // Starts the current script (`CurrentScript`).
    void StartScr();

    // ---- port events, transfers and sounds ----
    void Postopen();
    void SetKeyEmulator();
    void EnableZmodemAutoStart();
    void ConnectSound();
    void DisconnectSound();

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

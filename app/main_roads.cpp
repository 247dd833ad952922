// The connection roads of the main window: opening the current session by its
// connection type, the direct-connect road, the phonebook road with its dial
// queue, the modem, telephony and Winsock events that complete or end a
// connection, and hang-up.
#include "app/main_form.h"

#include <algorithm>
#include <exception>

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include "app/comport_params_dialog.h"
#include "app/message_box.h"
#include "app/session_options.h"
#include "app/window_helpers.h"
#include "platform/clock.h"
#include "platform/qt/ui_text.h"
#include "ports/ui/status_light.h"
#include "terminal/ui/terminal_view.h"

using namespace platform;

namespace {

constexpr int64_t kInitWaitMs = 5000;
// Counted in ticks, unlike the waits in milliseconds around it; WaitFirewallPrompt multiplies it
// by kTickMs.
constexpr int64_t kFirewallPromptTicks = 360;
constexpr int kAnswerRings = 2;
// The longest real wait of one pump slice, so that a done condition is seen promptly.
constexpr int64_t kPumpSliceMs = 20;


// Shorter text comes back whole. The length counts bytes, not characters.
std::string Cut(const std::string& text, size_t length) { return text.substr(0, length); }

// A dotted address is used as it is; a name (first character a letter) needs a look-up.
bool NeedsLookup(const std::string& address) { return !address.empty() && address[0] >= 'A' && address[0] <= 'z'; }

// Local time, written from year down to second, so that sorting the texts sorts the times.
std::string NowText() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString();
}

// Brings a minimised window back, leaving a maximised one as it is.
void RestoreWindow(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->raise();
}

// Holds the wait cursor over a wait the user sees nothing else of.
class WaitCursor {
public:
    // Qt stacks override cursors, so each set needs one restore. The destructor gives it on every
    // way out of the scope, an exception included.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The components and their events

void TMainform::BindRoadEvents() {
    // Modem, protocol and telephony device all work through the one Comport, so a road must have
    // the port set up before it starts any of them.
    Modem.SetComPort(&Comport);
    Modem.SetAutoStart(false);
    Modem.SetInitCmd("ATZ^M");
    Modem.SetDialCmd("ATDT");
    Modem.SetDialTerm("^M");
    Modem.SetDialCancel("^M");
    // HangUpModem compares with this exact text: "DTR" drops a line and has no command to wait
    // for, while any other text sets PendingHangup.
    Modem.SetHangupCmd("DTR");
    Modem.SetConfigCmd("ATE1Q0X1V1^M");
    Modem.SetAnswerCmd("ATA^M");
    TTagSet compression, correction;
    compression.SetString1("42BIS");
    compression.SetString2("MNP5");
    correction.SetString1("ARQ");
    correction.SetString2("V34");
    correction.SetString3("V32");
    correction.SetString4("LAPM");
    Modem.SetDataCompressionTags(compression);
    Modem.SetErrorCorrectionTags(correction);
    Modem.SetLockDTE(true);
    Modem.SetCmdTimeout(48);
    Modem.SetDTRDropHold(10);
    Dialer.SetModem(&Modem);
    Dialer.DialerOptions = mdAbortOnNoDialtone | mdAbortOnError;
    TapiStatus.SetCaption("Call Progress");
    Protocol.SetComPort(&Comport);
    Modem.OnModemConnect = [this](TZidiCustomModem*) { ModemModemConnect(); };
    Modem.OnGotLineSpeed = [this](TZidiCustomModem*, int32_t speed) { ModemGotLineSpeed(speed); };
    Modem.OnModemIsConnected = [this](TZidiCustomModem*) { ModemModemIsConnected(); };
    Modem.OnConnectFailed = [this](TZidiCustomModem*) { ModemConnectFailed(); };
    Modem.OnCommandProcessed = [this](TZidiCustomModem*, TModemStatus, int32_t code) { ModemCommandProcessed(code); };
    Comport.OnWsConnect = [this](TZidiCustomComPort*) { ComportWsConnect(); };
    Comport.OnWsAccept = [this](TZidiCustomComPort*, uint32_t, bool&) { ComportWsAccept(); };
    Comport.OnWsDisconnect = [this](TZidiCustomComPort*) { ComportWsDisconnect(); };
    Comport.OnWsError = [this](TZidiCustomComPort*, int code) { ComportWsError(code); };
    // Telephony stays last here because a failure returns at once. Tapi1 is then null, which is
    // why the roads test it before use.
    try {
        Tapi1 = std::make_unique<TZidiTapiDevice>();
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Telephony is not available: ") + e.what());
        return;
    }
    Tapi1->SetComPort(&Comport);
    Tapi1->SetStatusDisplay(&TapiStatus);
    Tapi1->OnTapiPortOpen = [this](TZidiCustomTapiDevice*) { Tapi1TapiPortOpen(); };
    Tapi1->OnTapiConnect = [this](TZidiCustomTapiDevice*) { Tapi1TapiConnect(); };
    Tapi1->OnTapiFail = [this](TZidiCustomTapiDevice*) { Tapi1TapiFail(); };
    Tapi1->OnTapiPortClose = [this](TZidiCustomTapiDevice*) { Tapi1TapiPortClose(); };
}

// ---------------------------------------------------------------------------
// Opening the current session

void TMainform::DoDialer() {
    PhoneRecord& record = CurrentSession;
    Settings.KeyEmu = SessionKeyMap(record);
    // Clamped before the cast, so a number outside the emulators becomes the nearest valid one: 9
    // turns into 5, and -1 into 0.
    Termemu.SetEmulatorType(static_cast<TEmulatorType>(std::clamp(SessionEmulatorType(record), 0, 5)));
    Terminal.SetScrollback(false);
    Connection.Mode = SessionConnectionMode(record);
    // The mode picks the road. The server road is the default, so a mode not named here ends up
    // there.
    switch (Connection.Mode) {
        case cmDialOut:
        case cmAutoAnswer: return DialSerial();
        case cmWinsockClient: return DialWinsockClient();
        default: return DialWinsockServer();
    }
}

void TMainform::DialSerial() {
    PhoneRecord& record = CurrentSession;
    Terminal.ClearScreen();
    Connection.TapiInUse = SessionUsesTapi(record);
    Comport.SetDeviceLayer(dlWin32);
    // SetComm sets TapiInUse anew from the session's TAPI mode, so the branch two lines down must
    // come after it and not rely on the value above.
    SetComm();
    CurrentSessionName = record["Name"];
    if (Connection.TapiInUse) return DialTapi();
    SetLine();
    try {
        Comport.SetOpen(true);
    } catch (const std::exception& e) {
        // The port cannot be had: say why and end the road.
        Log1.WriteLine(std::string("Open failed: ") + e.what());
        ShowMessageBox(this, QMessageBox::Warning, UiText(e.what()));
        return EndRoad();
    }
    StartLogging();
    Terminal.SetActive(true);
    Terminal.ClearAll();
    Terminal.WriteString("Connected to Comport " + record["Port"] + "\r\n\n");
    SetStatusText(1, UiText(Cut("Direct connected to Com " + record["Port"], 25)));
    DisplayCom();
    Comport.FlushInBuffer();
    TermView->setFocus();
    Postopen();
    // The modem works on the open port and must be started before InitTheModem sends its command.
    Modem.SetStarted(true);
    if (Connection.Mode == cmAutoAnswer) {
        ShowAutoAnswer();
        // On false InitTheModem has already ended the road and reset the window, so nothing is
        // left to do here.
        if (!InitTheModem()) return;
        Modem.AutoAnswer(kAnswerRings);
        return ApplySessionOptions();
    }
    if (!InitTheModem()) return;
    if (record["Phone"].empty()) {
        // A direct serial line: connected as soon as it is open.
        Connection.Online = true;
        StartOnlineClock();
        return ApplySessionOptions();
    }
    RunDialer();
}

// Runs the dialer to its end. Events still arrive during Execute, so DialerRunning makes DialNext
// wait, and the buttons are disabled meanwhile. An exception counts as a failed dial and takes the
// same way out.
void TMainform::RunDialer() {
    Dialer.PhoneNumber = CurrentSession["Phone"];
    Buttonbar->setEnabled(false);
    DisableBtns(false);
    Connection.DialerRunning = true;
    bool connected = false;
    try {
        connected = Dialer.Execute();
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Dial failed: ") + e.what());
    }
    Connection.DialerRunning = false;
    DisableBtns(true);
    Buttonbar->setEnabled(true);
    if (connected) {
        // The modem's is-connected event has done the rest of the connect.
        setWindowTitle(UiText(CurrentSession["Name"]) + "  " + windowTitle());
        ApplySessionOptions();
    } else {
        Slights.SetMonitoring(false);
        Shutofflights();
        EndModemRoad();
        DisplayTerm("Disconnected.");
    }
    // A DialNext that came during Execute left only this flag. The next dial is posted rather than
    // called, so this run returns first and dials do not nest.
    if (Connection.DialNextDeferred) {
        Connection.DialNextDeferred = false;
        Post(handle_, kMsgDialNext);
    }
}

// Hands the call to the telephony device. For an outgoing call this only starts it; the rest of
// the connect or failure is done in Tapi1TapiConnect and Tapi1TapiFail.
void TMainform::DialTapi() {
    if (!Tapi1) {
        ShowMessageBox(this, QMessageBox::Warning, "Telephony is not available.");
        return EndRoad();
    }
    if (Connection.Mode == cmAutoAnswer) {
        Tapi1->AutoAnswer();
        DisplayCom();
        // Counts as online while still waiting for a call, because Hangup1Click does nothing when
        // offline and could not end the wait.
        Connection.Online = true;
        ShowAutoAnswer();
        return ApplySessionOptions();
    }
    const std::string phone = CurrentSession["Phone"];
    if (phone.empty()) {
        ShowMessageBox(this, QMessageBox::Warning, "No number to dial. Aborting");
        Connection.Mode = cmNone;
        return;
    }
    DisableBtns(false);
    Terminal.SetActive(true);
    Tapi1->Dial(phone);
    // Enabled again by Tapi1TapiConnect or Tapi1TapiFail, whichever event ends the dial.
    Buttonbar->setEnabled(false);
    ApplySessionOptions();
}

void TMainform::DialWinsockClient() {
    const PhoneRecord& record = CurrentSession;
    StopLogging();
    CurrentScript = record["Script"];
    Comport.SetOpen(false);
    // Resets the address of an earlier connection, so the test below judges what this session has
    // put there.
    Comport.SetWsAddress("0");
    const std::string& wip = record["Wip"];
    if (!NeedsLookup(wip))
        Comport.SetWsAddress(wip);
    else if (!LookupWindow(wip))
        return EndRoad();
    if (Comport.WsAddress() != "0.0.0.0" && !wip.empty()) {
        Comport.SetWsPort(record["WPort"]);
        Comport.SetWsMode(wsClient);
        StartLogging();
        DoAttempt();
    } else {
        // The look-up's problem text is passed only when this address needed a look-up, so a text
        // left by an earlier one is not shown.
        Showcant(NeedsLookup(wip) ? lookupProblem_ : std::string());
        Connection.Mode = cmNone;
    }
    ApplySessionOptions();
}

// Opens the port as a listener. ComportWsAccept does the rest once a caller arrives.
void TMainform::DialWinsockServer() {
    const PhoneRecord& record = CurrentSession;
    StopLogging();
    Comport.SetOpen(false);
    Terminal.SetActive(true);
    Comport.SetWsAddress(record["Wip"]);
    Comport.SetWsPort(record["WPort"]);
    Comport.SetDeviceLayer(dlWinsock);
    Comport.SetWsMode(wsServer);
    try {
        Comport.SetOpen(true);
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Server open failed: ") + e.what());
        DisplayTerm("Error connecting. Address in use");
        Terminal.SetActive(false);
        Connection.Mode = cmNone;
        return;
    }
    StartLogging();
    DisplayTerm(Cut("\r\nWaiting for connect on: " + record["Wip"] + ":" + record["WPort"], 77));
    // Online already while listening, so that Hangup1Click can end the wait.
    Connection.Online = true;
    SetStatusText(1, UiText("Waiting on " + record["Wip"] + ":" + record["WPort"]));
    SetStatusText(0, "Winsock");
    if (Settings.AutoZmodem) EnableZmodemAutoStart();
    ApplySessionOptions();
}

// Sets the protocol from the session and then stores the options, so the last session's choices
// also become the stored ones.
void TMainform::ApplySessionOptions() {
    ApplySessionProtocolOptions(CurrentSession, Connection.TapiInUse, Protocol, Settings);
    WriteProtocolOptions(Store, Settings);
}

void TMainform::SetComm() {
    const PhoneRecord& record = CurrentSession;
    Log1.WriteLine("SetCom");
    if (Connection.TapiInUse) {
        Log1.WriteLine("TAPI Connect. Device=" + record["Device"]);
        if (Tapi1) Tapi1->SetSelectedDevice(record["Device"]);
    } else {
        Comport.SetComNumber(SessionComNumber(record));
        if (Tapi1) Tapi1->SetSelectedDevice("");
        Log1.WriteLine("Non TAPI connect. Port #" + std::to_string(Comport.ComNumber()));
    }
    // This decides the final TapiInUse. The branch above still worked with the value that
    // DialSerial had set from the record.
    const bool direct = SessionTapiModeOff(record);
    Comport.SetTapiMode(direct ? TTapiMode::tmOff : TTapiMode::tmAuto);
    Connection.TapiInUse = !direct;
    // The two marks add up to the buffer size. With 4096 bytes, 0.9 of it is 3686.4, so full is
    // 3686 and resume is 410; the gap keeps flow control from switching at every byte.
    const int full = static_cast<int>(std::lround(Comport.InSize() * 0.9));
    Comport.SetBufferFull(full);
    Comport.SetBufferResume(Comport.InSize() - full);
    Log1.WriteLine("Buffer Full=" + std::to_string(full));
    Log1.WriteLine("Buffer Resume=" + std::to_string(Comport.InSize() - full));
}

void TMainform::SetLine() {
    const PhoneRecord& record = CurrentSession;
    Comport.SetBaud(SessionBaud(record));
    Log1.WriteLine("Baud=" + std::to_string(Comport.Baud()));
    Comport.SetParity(static_cast<TParity>(SessionParity(record)));
    Log1.WriteLine("Parity=" + std::to_string(SessionParity(record)));
    Comport.SetDataBits(SessionDataBits(record));
    Log1.WriteLine("Databits=" + std::to_string(SessionDataBits(record)));
    Comport.SetStopBits(SessionStopBits(record));
    Log1.WriteLine("Stopbits=" + std::to_string(SessionStopBits(record)));
    const SessionFlow flow = SessionFlowControl(record);
    THWFlowOptionSet hardware = 0;
    // Each pair sets both directions: this side drives its own line and also requires the other
    // side's before it sends.
    if (flow.UseDTR) {
        hardware |= hwfUseDTR | hwfRequireDSR;
        Log1.WriteLine("DTR/DSR");
    }
    if (flow.UseRTS) {
        hardware |= hwfUseRTS | hwfRequireCTS;
        Log1.WriteLine("RTS/CTS");
    }
    Comport.SetHWFlowOptions(hardware);
    SetSoftwareFlow(flow.SoftwareTransmit, flow.SoftwareReceive, "SFC=Both");
    Comport.SetXOffChar(static_cast<char>(flow.Xoff));
    Log1.WriteLine("Xoff=" + record["Xoff"]);
    Comport.SetXOnChar(static_cast<char>(flow.Xon));
    Log1.WriteLine("Xon=" + record["Xon"]);
}

// With both flags off swfNone is still written, which clears the software flow control of an
// earlier session. `bothText` goes only to the log.
void TMainform::SetSoftwareFlow(bool transmit, bool receive, const char* bothText) {
    TSWFlowOptions software = swfNone;
    if (transmit && receive) {
        software = swfBoth;
        Log1.WriteLine(bothText);
    } else if (transmit) {
        software = swfTransmit;
        Log1.WriteLine("SFC=Transmit");
    } else if (receive) {
        software = swfReceive;
        Log1.WriteLine("SFC=Receive");
    }
    Comport.SetSWFlowOptions(software);
}

// Sends the session's init command and waits for its answer while events keep running. False means
// the road has been ended here, so callers must stop; a session without an init command succeeds
// at once.
bool TMainform::InitTheModem() {
    Log1.WriteLine("Entering InitTheModem");
    // Cleared before sending, since ModemCommandProcessed sets it for any finished command; an
    // earlier answer would otherwise end the wait.
    Connection.CommandDone = false;
    const std::string init = CurrentSession["Init"];
    Log1.WriteLine("\nInit Cmd: " + init);
    if (init.empty()) return true;
    // The modem's own command time-out also ends the command: that is no answer either.
    bool timedOut = false;
    TModemNotifyEvent saved = Modem.OnCmdTimedOut;
    // The handler holds a reference to the local `timedOut`, so the saved one has to be put back
    // before this method returns. It is still called, so its own work goes on.
    Modem.OnCmdTimedOut = [&timedOut, saved](TZidiCustomModem* m) {
        timedOut = true;
        if (saved) saved(m);
    };
    bool answered = false;
    {
        WaitCursor cursor;
        Modem.SendCommand(init + "^M");
        // PumpUntil also returns true for a time-out, as that ends the wait too, so `timedOut` is
        // tested again to tell it from an answer.
        answered = PumpUntil([&] { return Connection.CommandDone || timedOut; }, kInitWaitMs) && !timedOut;
    }
    Modem.OnCmdTimedOut = saved;
    if (answered) return true;
    // With the port gone or the window closed meanwhile there is nothing to shut and nobody to
    // tell, and only EndRoad runs.
    if (Comport.Open() && !closed_) {
        Modem.SetStarted(false);
        StopLogging();
        Comport.SetOpen(false);
        ShowMessageBox(this, QMessageBox::Warning, "Command time out");
    }
    // Nothing answered (or the line went meanwhile): the road ends here.
    EndRoad();
    return false;
}

// Waits for `done` while the event loop runs, in slices of 20 ms: a wait of 5000 ms is at most
// about 250 of them. Events can change the connection during the wait, so callers must look at its
// state again afterwards.
bool TMainform::PumpUntil(const std::function<bool()>& done, int64_t ms) {
    const int64_t deadline = NowMs() + ms;
    while (!done()) {
        // Gives up when the window closes, the port closes or the time is over. `done` is asked
        // once more, so a condition met in the last slice still counts.
        if (closed_ || Exiting || !Comport.Open() || NowMs() >= deadline) return done();
        QEventLoop slice;
        QTimer::singleShot(static_cast<int>(kPumpSliceMs), &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

// Resets only the state, the status texts and the buttons. It does not close the port, so a caller
// that has opened one closes it first.
void TMainform::EndRoad() {
    Connection.Online = false;
    Connection.Mode = cmNone;
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not Connected");
    DisableBtns(true);
    Buttonbar->setEnabled(true);
}

// Stops the modem, removes the triggers while the port is still open, writes the log and then
// closes. An exception skips what is left of these steps, but EndRoad still runs, so the window
// does not stay in a dialling state.
void TMainform::EndModemRoad() {
    try {
        Modem.SetStarted(false);
        RemoveTriggers();
        if (Comport.Open()) Comport.RemoveAllTriggers();
        // Every handle kept for the port is gone with them.
        CarrierTrigger = ZmodemTrigger = ProtocolCompleteTrigger = DelayedInitTrigger = 0;
        StopLogging();
        Comport.SetOpen(false);
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Closing after the dial: ") + e.what());
    }
    EndRoad();
}

void TMainform::ShowAutoAnswer() {
    Terminal.ClearScreen();
    Terminal.WriteString("Waiting for call\r\n\n");
    Terminal.FlushDisplay();
    SetStatusText(1, "Auto Answer mode");
}

// ---------------------------------------------------------------------------
// Winsock

void TMainform::DoAttempt() {
    Comport.SetDeviceLayer(dlWinsock);
    const std::string address = Comport.WsAddress(), port = Comport.WsPort();
    Connection.UsingFirewall = Settings.TELNETUSEFIREWALL;
    // The real target is kept before the firewall's address replaces it in the port;
    // ComportWsConnect sends it on once the firewall asks.
    Connection.FirewallAddress = address;
    Connection.FirewallPort = port;
    if (address == "0.0.0.0" || address.empty()) {
        // No host: connecting would reach this machine instead.
        Connection.Mode = cmNone;
        return Showcant("no address to connect to");
    }
    // The port then connects to the firewall, while the message below still names the host the
    // user chose.
    if (Connection.UsingFirewall) {
        Comport.SetWsAddress(Settings.TelnetFirewallHost);
        Comport.SetWsPort(Settings.TelnetFirewallPort);
    }
    DisplayTerm("Attempting connect to " + address);
    try {
        Comport.SetOpen(true);
    } catch (const std::exception& e) {
        DisplayTerm(e.what());
        Connection.Mode = cmNone;
        return;
    }
    // Set as soon as the open succeeds, before ComportWsConnect reports the connection, so an
    // attempt under way can be hung up.
    Connection.Online = true;
    StartLogging();
    KeyEmu.SetEnabled(true);
    KeyEmu.SetEmulatorType(Settings.KeyEmu);
    SetKeyEmulator();
    Terminal.SetActive(true);
    Connection.Mode = cmWinsockClient;
}

void TMainform::ComportWsConnect() {
    // An old trigger goes first, so that arming again does not leave two. With a script running
    // none is armed; Scr1ScriptFinish does it later.
    if (ZmodemTrigger != 0) {
        Comport.RemoveTrigger(ZmodemTrigger);
        ZmodemTrigger = 0;
    }
    if (Settings.AutoZmodem && !Scr1.Running()) EnableZmodemAutoStart();
    if (!Connection.UsingFirewall) return ShowWsConnected();
    // The prompt is waited for once the port's connect delivery has returned,
    // so the port delivers what the firewall sends meanwhile.
    QTimer::singleShot(0, this, [this] {
        // The port may have closed before the timer ran. Without the prompt nothing is sent, and
        // the connection is not announced.
        if (!Comport.Open() || !WaitFirewallPrompt()) return;
        Comport.PutString(Connection.FirewallAddress + ":" + Connection.FirewallPort + "\r");
        // ShowWsConnected starts no script behind a firewall, so it is started here, after the
        // target has been sent.
        StartScr();
        ShowWsConnected();
    });
}

void TMainform::ShowWsConnected() {
    DisplayTerm("Connected!");
    SetStatusText(1, UiText("Connected to " + Comport.WsAddress() + ":" + Comport.WsPort()));
    SetStatusText(0, "Winsock");
    // A socket has no carrier to watch, so the option is turned off for the connection. The saved
    // value is put back by ComportWsDisconnect or HangUpAtOnce.
    Connection.SavedAbortNoCarrier = Protocol.AbortNoCarrier();
    Protocol.SetAbortNoCarrier(false);
    if (Connection.Mode != cmDirect && !Connection.UsingFirewall) {
        StartScr();
        setWindowTitle(UiText(CurrentSession["Name"]) + "  " + windowTitle());
    }
    CurrentSession["Last"] = NowText();
    StartOnlineClock();
    Connection.Online = true;
    TermView->setFocus();
    ConnectSound();
}

// Waits for the first 21 bytes of the prompt setting. An empty setting means there is nothing to
// wait for and succeeds at once; false means the prompt did not come, or the port closed first.
bool TMainform::WaitFirewallPrompt() {
    bool seen = false;
    const std::string prompt = Cut(Settings.TelnetFirewallPrompt, 21);
    if (prompt.empty()) return true;
    const uint32_t trigger = Comport.AddDataTrigger(prompt, true);
    // The borrowed handler refers to the local `seen`, so it must be returned before this method
    // ends. It compares handles because other triggers may report through it too.
    const uint32_t token = Comport.BorrowTriggerData([&seen, trigger](TZidiCustomComPort*, uint32_t handle) {
        if (handle == trigger) seen = true;
    });
    {
        WaitCursor cursor;
        PumpUntil([&seen] { return seen; }, kFirewallPromptTicks * kTickMs);
    }
    Comport.ReturnTriggerData(token);
    // Removed only from an open port, as the connection may have been lost during the wait.
    if (Comport.Open()) Comport.RemoveTrigger(trigger);
    return seen;
}

void TMainform::ComportWsAccept() {
    EnableZmodemAutoStart();
    SetStatusText(1, UiText("Connected to " + Comport.WsAddress() + ":" + Comport.WsPort()));
    SetStatusText(0, "Winsock");
    Connection.SavedAbortNoCarrier = Protocol.AbortNoCarrier();
    Protocol.SetAbortNoCarrier(false);
    // A caller reached the listening port: the session's script starts here as it does for a
    // client connection.
    if (Connection.Mode != cmDirect) StartScr();
    CurrentSession["Last"] = NowText();
    StartOnlineClock();
    Connection.Online = true;
}

void TMainform::ComportWsDisconnect() {
    const int mode = Connection.Mode;
    // ComportWsError sets the mode of a client or server to none before it closes the port, and
    // this test then ends the event without a second message.
    if ((mode != cmWinsockClient && mode != cmWinsockServer && mode != cmDirect) || closed_) return;
    SetStatusText(1, "Not connected");
    SetStatusText(0, "Offline");
    DisplayTerm("\r\nDisconnected");
    Connection.Online = false;
    Protocol.SetAbortNoCarrier(Connection.SavedAbortNoCarrier);
    DisconnectSound();
    // Closed once the port's own delivery has returned.
    if (ExitOnDisconnect() && !Exiting) Post(handle_, kMsgCloseProgram);
    RemoveTriggers();
}

void TMainform::ComportWsError(int code) {
    DisplayTerm("Winsock Error " + std::to_string(code));
    StopLogging();
    // The connection is gone: offline before the close, so the close reports
    // no second end ("Disconnected") of a connection that failed.
    Connection.Online = false;
    // Changed before the close below, because ComportWsDisconnect looks at the mode when the port
    // reports it.
    if (Connection.Mode == cmWinsockClient || Connection.Mode == cmWinsockServer) Connection.Mode = cmNone;
    Comport.SetOpen(false);
    RemoveTriggers();
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not Connected");
}

// ---------------------------------------------------------------------------
// Modem events (delivered on this thread by the modem component)

void TMainform::ModemModemConnect() {
    Log1.WriteLine("Modem connected");
    ConnectSound();
    Connection.Online = true;
}

void TMainform::ModemGotLineSpeed(int32_t speed) {
    Log1.WriteLine("Line speed=" + std::to_string(speed));
    SetStatusText(1, QString("Connected at %1 Bps").arg(speed));
}

void TMainform::ModemModemIsConnected() {
    Log1.WriteLine("Modem is connected");
    Buttonbar->setEnabled(true);
    RestoreWindow(this);
    Connection.Online = true;
    // Set before the timer below, whose StartScr reads it.
    CurrentScript = CurrentSession["Script"];
    // An answered call starts no script. For a dialled one the 50 ms timer lets this event return
    // first.
    if (Connection.Mode != cmAutoAnswer)
        QTimer::singleShot(50, this, [this] {
            TerminalWasActive = Terminal.Active();
            StartScr();
        });
    StampLastConnect();
    StartOnlineClock();
    TermView->setFocus();
    // The connection ends the search through the queue, and EndDialQueue gives back the number of
    // retries a queue had replaced.
    EndDialQueue();
}

// Notes the time of the connection in the session and in the phonebook. A session without a name
// has no entry to update, and a failed write is only logged, so the connection goes on.
void TMainform::StampLastConnect() {
    CurrentSession["Last"] = NowText();
    if (CurrentSession["Name"].empty()) return;
    try {
        PDB.UpdateRecord(CurrentSession["Name"], EncodePhoneRecord(CurrentSession));
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Last connect not written: ") + e.what());
    }
}

void TMainform::ModemConnectFailed() {
    Log1.WriteLine("Modem Connect failed");
    Connection.Online = false;
    Hangup1Click();
    // Posted, so the next dial starts after this event has returned; if the dial window is still
    // running, DialNext puts it off further.
    if (Connection.Queue.Dialling()) Post(handle_, kMsgDialNext);
}

void TMainform::ModemCommandProcessed(int32_t code) {
    // Ends the wait in InitTheModem. What follows is only for a hang-up by command, for which
    // HangUpModem has set PendingHangup.
    Connection.CommandDone = true;
    if (!Connection.PendingHangup) return;
    Connection.PendingHangup = false;
    if (code == 10) Comport.SetDTR(false);
    Slights.SetMonitoring(false);
    StopLogging();
    DisconnectSound();
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not Connected");
    Shutofflights();
    Connection.Online = false;
    Connection.Mode = cmNone;
    DisableBtns(true);
    RemoveTriggers();
    // The port is closed from the event loop, after the modem component has returned from this
    // event, since it still works on that port.
    QTimer::singleShot(0, this, [this] {
        Log1.WriteLine("Close port timer fired");
        try {
            Comport.SetOpen(false);
        } catch (const std::exception& e) {
            Log1.WriteLine(e.what());
        }
        Terminal.WriteString("Comport has been closed\r\n\n");
    });
}

// ---------------------------------------------------------------------------
// Telephony events

void TMainform::Tapi1TapiPortOpen() {
    Log1.WriteLine("TAPI Open");
    Terminal.SetActive(true);
}

void TMainform::Tapi1TapiConnect() {
    Comport.PutString("\r");
    Log1.WriteLine("Tapi Connect");
    Buttonbar->setEnabled(true);
    RestoreWindow(this);
    if (TapiStatus.Display()) TapiStatus.Display()->hide();
    StartLogging();
    DisableBtns(true);
    // The queue ends with the first connection, so no later event dials another session over it.
    EndDialQueue();
    Connection.Online = true;
    StampLastConnect();
    StartOnlineClock();
    Postopen();
    ConnectSound();
    // The 33 bytes include the leading "\r": "\rConnected to " takes 14 and leaves 19 for the
    // name.
    SetStatusText(1, UiText(Cut("\rConnected to " + CurrentSession["Name"], 33)));
    setWindowTitle(UiText(CurrentSession["Name"]) + "  " + windowTitle());
    DisplayCom();
    CurrentScript = CurrentSession["Script"];
    StartScr();
    TermView->setFocus();
}

// Ends a failed call and, if a queue is running, goes on to its next session. The mode is cleared
// here and set again by DialNext.
void TMainform::Tapi1TapiFail() {
    Log1.WriteLine("Tapi Fail");
    Buttonbar->setEnabled(true);
    DisableBtns(true);
    RestoreWindow(this);
    Connection.Online = false;
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not connected");
    Connection.Mode = cmNone;
    if (Connection.Queue.Dialling()) Post(handle_, kMsgDialNext);
}

void TMainform::Tapi1TapiPortClose() {
    // Once the window has closed, the event must not touch its status texts and lights any more.
    if (closed_) return;
    Log1.WriteLine("Tapi Port closed");
    Connection.Online = false;
    DisplayTerm("Disconnected");
    SetStatusText(1, UiText(Cut("Disconnected from " + CurrentSession["Name"], 38)));
    SetStatusText(0, "Offline");
    // The flag keeps the sound from playing again when the device reports another close.
    if (!Connection.TapiClosedBefore) DisconnectSound();
    Connection.TapiClosedBefore = true;
    Shutofflights();
    if (Scr1.Running()) StopScript();
    RemoveTriggers();
    // Exits once the device's own delivery has returned.
    if (ExitOnDisconnect()) QTimer::singleShot(0, this, [this] { ExitBtnClick(); });
}

// ---------------------------------------------------------------------------
// The phonebook road and the dial queue

void TMainform::PhoneBook1Click() {
    Getdevices();
    std::vector<std::string> names;
    const int result = ShowPhoneBookWindow(names);
    // Result 2, or no chosen name, leaves the window as it was. Result 10 dials; any other result
    // still refreshes the buttons and runs AfterSessionDial.
    if (names.empty() || result == 2) return;
    if (result == 10) DialChosen(std::move(names));
    DisableBtns(true);
    AfterSessionDial();
}

void TMainform::DialChosen(std::vector<std::string> names) {
    if (IsFtpEntry(CurrentSession) && !CurrentSession["fHost"].empty()) return;  // FTP does nothing here
    if (Connection.Online) {
        // Loads the connected session again by its name, so the options applied are its own and
        // not those of the entry just chosen.
        if (!CurrentSessionName.empty() && LoadSession(CurrentSessionName)) ApplySessionOptions();
        ShowMessageBox(this, QMessageBox::Warning,
                       "You must terminate your current connect before changing the comport settings");
        return;
    }
    // A new dial: nothing of an earlier queue is left, and a queue of several
    // sessions tries each once per round, giving the attempts back at its end.
    EndDialQueue();
    // Read before the attempts are set to 1 below, or a queue would get a single round. Three
    // sessions and 5 attempts give up to five rounds of three dials, 15 in all.
    const int rounds = Tapi1 ? Tapi1->MaxAttempts() : Settings.Retries;
    if (names.size() > 1) {
        // Holding a value here is also the sign for EndDialQueue that the limits must be given
        // back.
        Connection.SavedRetries = Settings.Retries;
        if (Tapi1) Tapi1->SetMaxAttempts(1);
        Dialer.MaxDialTries = 1;
    }
    // `names` is moved away, so the first session is read from the queue on the next line.
    Connection.Queue.Start(std::move(names), rounds);
    if (LoadSession(Connection.Queue.Names().front())) DoDialer();
}

void TMainform::DialNext() {
    if (Connection.DialerRunning) {
        // The dial-progress window still ends its run; the next dial follows it.
        Connection.DialNextDeferred = true;
        return;
    }
    const std::optional<std::string> next = Connection.Queue.Next();
    if (!next) return EndDialQueue();
    // A session that cannot be loaded is passed over; the calls end when the queue has no next
    // name.
    if (!LoadSession(*next)) return DialNext();
    Connection.Mode = cmDialOut;
    DoDialer();
}

// Stops the queue and gives back the attempts that DialChosen had set to 1. After a single dial
// nothing was saved, so it returns early, and calling it twice changes nothing more.
void TMainform::EndDialQueue() {
    Connection.Queue.Stop();
    if (!Connection.SavedRetries) return;
    Settings.Retries = *Connection.SavedRetries;
    Connection.SavedRetries.reset();
    ApplyDialSettings();
}

// Passes the settings to both the modem dialer and the telephony device, whichever the next
// session uses. The device takes 16-bit numbers, so larger values wrap: 70000 would become 4464.
void TMainform::ApplyDialSettings() {
    Dialer.MaxDialTries = Settings.Retries;
    Dialer.RetrySecs = Settings.WaitTime;
    if (!Tapi1) return;
    Tapi1->SetMaxAttempts(static_cast<uint16_t>(Settings.Retries));
    Tapi1->SetRetryWait(static_cast<uint16_t>(Settings.WaitTime));
}

// ---------------------------------------------------------------------------
// Hang-up

void TMainform::Hangup1Click() {
    Log1.WriteLine("Hanging up");
    // Offline there is nothing to end. The waiting roads therefore count as online, or this could
    // not stop them.
    if (!Connection.Online) return;
    DisplayTerm("\x0f");
    setWindowTitle(kApplicationTitle);
    // These connections need no modem command and are closed directly; the code after this is for
    // telephony and modem lines.
    if (Connection.ClosesAtOnce()) return HangUpAtOnce();
    DisableBtns(false);
    Terminal.WriteString("\r\nAttempting to unhook.   Please wait.\r\n\n");
    Terminal.FlushDisplay();
    Terminal.SetScrollback(false);
    if (Scr1.Running()) StopScript();
    // With the name gone, KeyEmulation goes back to the key map of the settings.
    CurrentSessionName.clear();
    if (Connection.TapiInUse) {
        Log1.WriteLine("TAPI Connect. Closing");
        Slights.SetMonitoring(false);
        if (Tapi1) Tapi1->CancelCall();
        Terminal.WriteString((Tapi1 ? Tapi1->SelectedDevice() : std::string()) + " shut down\r\n\n");
    } else {
        HangUpModem();
    }
    Shutofflights();
    Connection.Online = false;
    Connection.Mode = cmNone;
    DisableBtns(true);
}

// The transfer and the script are stopped while the port is still open, since both use it. The log
// is written and the trigger removed before the close for the same reason.
void TMainform::HangUpAtOnce() {
    Log1.WriteLine("pConType=" + std::to_string(Connection.Mode));
    if (Protocol.InProgress()) {
        Log1.WriteLine("Canceling protocol");
        Protocol.CancelProtocol();
    }
    if (Scr1.Running()) {
        Log1.WriteLine("Stopping script");
        StopScript();
    }
    StopLogging();
    RemoveTriggers();
    Shutofflights();
    Comport.SetOpen(false);
    Log1.WriteLine("Port closed");
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not Connected");
    Protocol.SetAbortNoCarrier(Connection.SavedAbortNoCarrier);
    Terminal.WriteString("\r\nDisconnected\r\n\n");
    Terminal.FlushDisplay();
    Connection.Online = false;
}

// Hangs up a serial modem and closes the port in every case. The modem is asked only when the port
// is open and shows a carrier, and an error from it is logged without stopping the close.
void TMainform::HangUpModem() {
    Connection.CommandDone = false;
    Connection.Online = false;
    Log1.WriteLine("Serial connect. Closing");
    if (Comport.Open() && Comport.GetDCD()) {
        // For a hang-up by command ModemCommandProcessed finishes the work when it sees this flag.
        // It is set before HangUp, so that an answer arriving during the call finds it.
        if (Modem.HangupCmd() != "DTR") Connection.PendingHangup = true;
        try {
            Modem.SetStarted(true);
            Modem.HangUp();
        } catch (const std::exception& e) {
            Log1.WriteLine(std::string("Modem hang-up: ") + e.what());
        }
    }
    StopLogging();
    Comport.SetOpen(false);
    SetStatusText(0, "Offline");
    SetStatusText(1, "Not Connected");
    DisplayTerm("Disconnected");
}

// ---------------------------------------------------------------------------
// Port logging, triggers and lights

void TMainform::StartLogging() {
    Comport.SetLogging(Settings.LogCom ? tlOn : tlOff);
    Comport.SetTracing(Settings.TraceCom ? tlOn : tlOff);
}

// Writes out the port's log and trace. A file that cannot be written is only noted, so that it
// does not keep a connection from being closed.
void TMainform::StopLogging() {
    try {
        Comport.SetLogging(tlDump);
        Comport.SetTracing(tlDump);
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Port log not written: ") + e.what());
    }
}

// A handle of 0 means that no trigger is set. It is cleared even with the port closed, so a stale
// handle is not used on the next connection.
void TMainform::RemoveTriggers() {
    Log1.WriteLine("Entering RemoveTriggers");
    if (ZmodemTrigger != 0) {
        Log1.WriteLine("Removing Auto Zmodem Trigger");
        if (Comport.Open()) Comport.RemoveTrigger(ZmodemTrigger);
        ZmodemTrigger = 0;
    }
    Terminal.SetBPlusDetect(false);
}

void TMainform::Shutofflights() {
    // Monitoring stops before the lights go dark, so a change on the line does not light one
    // again.
    Slights.SetMonitoring(false);
    for (TZidiStatusLight* light : {DCDL, CTSL, DSRL, RXDL, TXDL}) light->SetLit(false);
}

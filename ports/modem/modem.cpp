/*
 * Wraps a modem engine that runs on a serial port's dispatcher and turns its messages into
 * component events. Settings are kept in the component, so they can be changed without an engine,
 * and Start copies them into a new one. Operations first go through CheckStarted, which may start
 * the modem, and then call the engine. The engine's answers travel the other way: its listener
 * sends them to a hidden window, whose procedure hands them to RouteEvent for the specific event
 * and then the general one. Stop ends the engine, and it runs when the port closes, changes or
 * goes away.
 */
#include "ports/modem/modem.h"

#include <algorithm>
#include <vector>

#include "platform/live_list.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/serial/com_port.h"

namespace {

// Relies on the engine's message numbers forming one unbroken range from kModemOk to
// kModemCommandProcessed; the window ignores anything outside it.
bool IsEngineEvent(uint32_t msg) { return msg >= kModemOk && msg <= kModemCommandProcessed; }

} // namespace

// Keeps the order and leaves out empty slots: "A", "", "B" becomes "A", "B".
std::vector<std::string> TTagSet::Packed() const {
    std::vector<std::string> out;
    for (const auto& s : strings_)
        if (!s.empty()) out.push_back(s);
    return out;
}

TZidiCustomModem::TZidiCustomModem(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    // The order is fixed: SetCommand uses the ModemCommandId value as the index, and Start reads
    // entries 0 to 6 as init, dial, dial terminator, dial cancel, hang up, config and answer.
    commands_ = {"ATZ^M", "ATDT", "^M", "^M", "+++~~~ATH0^M", "ATE1Q0X1V1^M", "ATA^M"};
    responses_ = {"OK", "CONNECT", "BUSY", "VOICE", "NO CARRIER", "NO DIALTONE", "ERROR", "RING"};
    LinkPort(FindComPort(owner));
    window_ = platform::CreateMessageWindow("awModem", [this](platform::Hwnd, uint32_t msg, platform::WParam w,
                                                              platform::LParam l) -> platform::LResult {
        if (IsEngineEvent(msg)) RouteEvent(msg, w, l);
        return 0;
    });
    platform::LiveObjects<TZidiCustomModem>().Add(this);
    AnnounceInsertion();
}

TZidiCustomModem::~TZidiCustomModem() {
    // Runs first, while the engine, the port link and the window are all still in place for the
    // handler to use.
    if (auto handler = OnDestroying) handler(this, true);
    AnnounceRemoval();
    platform::LiveObjects<TZidiCustomModem>().Remove(this);
    try {
        Stop();
    } catch (...) {
    }
    // Comes after Stop, because the engine's listener sends to this window for as long as the
    // engine runs.
    platform::DestroyMessageWindow(window_);
}

int TZidiCustomModem::Check(int code) const { return CheckException(this, code); }

// ---- properties ----

void TZidiCustomModem::CheckNotBusy() const {
    // Without an engine nothing can be in progress, so settings may be changed freely; with one,
    // it must be idle.
    if (engine_ && ModemCurrentState(*engine_) != msIdle) Check(ecModemBusy);
}

void TZidiCustomModem::SetCommand(ModemCommandId which, const std::string& v) {
    CheckNotBusy();
    size_t max = which == ModemCommandId::Config ? kConfigStringMax : kCmdStringMax;
    std::string value = v.substr(0, max);
    // The running engine gets the value first. If it refuses and Check raises, commands_ keeps the
    // old text and the two still agree.
    if (engine_) Check(SetModemCommand(*engine_, which, value));
    commands_[static_cast<int>(which)] = value;
}

// Numbers count from 1: number 1 is "OK" at index 0 and number 8 is "RING" at index 7. Callers
// must stay within 1 to 8.
void TZidiCustomModem::SetResponse(int number, const std::string& v) {
    CheckNotBusy();
    std::string value = v.substr(0, kRspStringMax);
    if (engine_) Check(SetModemResponse(*engine_, number, value));
    responses_[number - 1] = value;
}

void TZidiCustomModem::SetDataCompressionTags(const TTagSet& v) {
    CheckNotBusy();
    // Only stored: the tags reach an engine when Start packs them, so a change made while one runs
    // counts from the next start.
    compressionTags_ = v;
}

void TZidiCustomModem::SetErrorCorrectionTags(const TTagSet& v) {
    CheckNotBusy();
    errorTags_ = v;
}

void TZidiCustomModem::SetLockDTE(bool v) {
    lockDTE_ = v;
    if (engine_) SetModemLockDTE(*engine_, v);
}

void TZidiCustomModem::SetTiming(int index, uint32_t v) {
    timing_[index] = v;
    if (engine_) ApplyTiming();
}

// Sends all eight timings, even when just one has changed. The position in timing_ decides the
// meaning, so the indexes here must match those given to SetTiming. Requires an engine.
void TZidiCustomModem::ApplyTiming() {
    ModemEngine& e = *engine_;
    // The engine takes signed values. Without the limit 3000000000 would become -1294967296; it is
    // passed as 2147483647 instead.
    auto value = [&](int i) { return static_cast<int32_t>(std::min<uint32_t>(timing_[i], INT32_MAX)); };
    SetModemDialTimeout(e, value(0));
    SetModemAnswerTimeout(e, value(1));
    SetModemDelayFactor(e, value(2));
    SetModemCmdTimeout(e, value(3));
    SetModemDTRDropHold(e, value(4));
    SetModemCharDelay(e, value(5));
    SetModemTildeDelay(e, value(6));
    SetModemRingWaitTimeout(e, value(7));
}

void TZidiCustomModem::SetComPort(TZidiCustomComPort* port) {
    if (port == comPort_) return;
    // Read before Stop clears it. Stop must also come before the new link, since it takes the
    // callback off the port that comPort_ names at that moment.
    bool wasStarted = started_;
    Stop();
    LinkPort(port);
    if (wasStarted) SetStarted(true);
}

// The port, wherever it is owned, tells this modem when it goes away.
void TZidiCustomModem::LinkPort(TZidiCustomComPort* port) {
    WatchLink(comPort_, port);
}

void TZidiCustomModem::Notification(TZidiBaseComponent* component, TOperation operation) {
    TZidiBaseComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && comPort_ && component == comPort_) {
        // The port is still whole here: the engine and the callback leave it.
        Stop();
        LinkPort(nullptr);
    } else if (operation == TOperation::opInsert && !comPort_) {
        // A modem without a port adopts the first one announced to it; later ports are ignored
        // while that link stands.
        if (auto* port = dynamic_cast<TZidiCustomComPort*>(component)) LinkPort(port);
    }
}

void TZidiCustomModem::SetStarted(bool v) {
    // Ignored during loading, and when nothing would change, so a running engine is not replaced
    // by starting twice.
    if (Loading() || v == started_) return;
    if (!comPort_) Check(ecPortNotAssigned);
    if (comPort_->DeviceLayer() == dlWinsock) Check(ecCannotUseWithWinSock);
    if (v) Start();
    else Stop();
}

void TZidiCustomModem::Start() {
    engine_.reset();
    TZidiBaseDispatcher* d = comPort_->ValidDispatcher();
    ModemConfig config;
    config.InitCmd = commands_[0];
    config.DialCmd = commands_[1];
    config.DialTerm = commands_[2];
    config.DialCancel = commands_[3];
    config.HangupCmd = commands_[4];
    config.ConfigCmd = commands_[5];
    config.AnswerCmd = commands_[6];
    config.Responses = responses_;
    config.ErrorCorrectionTags = errorTags_.Packed();
    config.DataCompressionTags = compressionTags_.Packed();
    config.LockDTE = lockDTE_;
    // Kept in a local until it has started, so a failure leaves engine_ empty and started_ false.
    ModemEnginePtr engine;
    Check(InitModemEngine(engine, *d, config));
    engine->PassRecord = true;
    engine->Owner = this;
    // On the dispatcher's thread: only the window's handle is used there.
    // The event is sent, not posted, so that it reaches the owner before any
    // trigger the port delivers after it (a send is served before posts):
    // otherwise a lost carrier could be followed by the connect speed.
    platform::Hwnd window = window_;
    AddModemListener(*engine, 0, [window](uint32_t msg, uintptr_t w, intptr_t l, ModemEngine*) {
        // The event is posted only if the send reports that it was withdrawn, so one that was
        // delivered is not handled twice.
        bool withdrawn = false;
        platform::SendTimeout(window, msg, w, l, kWindowHandlerTimeoutMs, nullptr, nullptr, &withdrawn);
        // An owner too busy to take it still gets it, later.
        if (withdrawn) platform::Post(window, msg, w, l);
    });
    if (int rc = StartModemEngine(engine); rc < 0) {
        // The engine is shut down before Check raises, because nothing after that would reach it.
        DoneModemEngine(engine);
        Check(rc);
        return;
    }
    engine_ = std::move(engine);
    // The config carries no timings, so they are set separately, and only after the move, since
    // ApplyTiming works on engine_.
    ApplyTiming();
    started_ = true;
    // Closing the port stops the modem. Opening it again does not restart it here; the next
    // operation does so through CheckStarted when autoStart_ is set.
    comPort_->RegisterUserCallback(this, [this](TZidiCustomComPort*, bool opening) {
        if (!opening) Stop();
    });
}

// May be called at any time, also with no port or when never started, as the destructor does;
// DoneModemEngine is then given an empty engine_.
void TZidiCustomModem::Stop() {
    if (comPort_) comPort_->DeregisterUserCallback(this);
    DoneModemEngine(engine_);
    started_ = false;
}

// The tests run from the outermost need inward, so the error names the first thing lacking: a
// port, an open port, then a started modem. Once it returns, engine_ is set and the operations may
// dereference it.
void TZidiCustomModem::CheckStarted() {
    if (!comPort_) Check(ecPortNotAssigned);
    if (!comPort_->Open()) Check(ecCommNotOpen);
    if (autoStart_ && !started_) SetStarted(true);
    if (!started_) Check(ecModemNotStarted);
}

// ---- operations ----

void TZidiCustomModem::SendCommand(const std::string& cmd) {
    CheckStarted();
    Check(ModemSendCommand(*engine_, cmd));
}

void TZidiCustomModem::Dial(const std::string& number) {
    CheckStarted();
    Check(ModemDial(*engine_, number));
}

// Although only a question, this goes through CheckStarted too, so it may start the modem or
// raise.
bool TZidiCustomModem::IsAttemptingConnect() {
    CheckStarted();
    return ModemIsAttemptingConnect(*engine_);
}

void TZidiCustomModem::ExtendConnectAttempt(int32_t secs) {
    CheckStarted();
    Check(ModemExtendConnectAttempt(*engine_, secs));
}

void TZidiCustomModem::CancelDialAnswer() {
    CheckStarted();
    Check(ModemCancel(*engine_));
}

void TZidiCustomModem::HangUp() {
    CheckStarted();
    Check(ModemHangUp(*engine_));
}

void TZidiCustomModem::AutoAnswer(int32_t rings) {
    CheckStarted();
    Check(ModemAutoAnswer(*engine_, rings));
}

// Unlike the operations, this neither starts the modem nor raises; without an engine the speed is
// 0.
int32_t TZidiCustomModem::ConnectSpeed() const { return engine_ ? ModemConnectSpeed(*engine_) : 0; }

// ---- events ----

void TZidiCustomModem::RouteEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    int32_t data = 0;
    TModemStatus status;
    switch (msg) {
    case kModemOk: ModemOk(); status = TModemStatus::Ok; break;
    case kModemConnect: ModemConnect(); status = TModemStatus::Connect; break;
    case kModemBusy: ModemBusy(); status = TModemStatus::Busy; break;
    case kModemVoice: ModemVoice(); status = TModemStatus::Voice; break;
    case kModemNoCarrier: ModemNoCarrier(); status = TModemStatus::NoCarrier; break;
    case kModemNoDialtone: ModemNoDialTone(); status = TModemStatus::NoDialTone; break;
    case kModemError: ModemError(); status = TModemStatus::Error; break;
    case kModemGotLineSpeed:
        data = static_cast<int32_t>(lParam);
        GotLineSpeed(data);
        status = TModemStatus::GotLineSpeed;
        break;
    case kModemGotErrCorrection: GotErrCorrection(); status = TModemStatus::GotErrCorrection; break;
    case kModemGotDataCompression: GotDataCompression(); status = TModemStatus::GotDataCompression; break;
    case kModemCmdTimedOut: CmdTimedOut(); status = TModemStatus::CmdTimedOut; break;
    case kModemDialTimedOut: DialTimedOut(); status = TModemStatus::DialTimedOut; break;
    case kModemAnswerTimedOut: AnswerTimedOut(); status = TModemStatus::AnswerTimedOut; break;
    case kModemDialCount:
        data = static_cast<int32_t>(wParam);
        DialCount(static_cast<uint16_t>(wParam));
        status = TModemStatus::DialCount;
        break;
    case kModemAnswerCount:
        data = static_cast<int32_t>(wParam);
        AnswerCount(static_cast<uint16_t>(wParam));
        status = TModemStatus::AnswerCount;
        break;
    case kModemRing: ModemRing(); status = TModemStatus::ModemRing; break;
    case kModemIsConnected: ModemIsConnected(); status = TModemStatus::ModemIsConnected; break;
    case kModemConnectFailed: ConnectFailed(); status = TModemStatus::ConnectFailed; break;
    case kModemCommandProcessed: {
        static const TModemStatus kResults[] = {TModemStatus::Ok, TModemStatus::Error, TModemStatus::CmdTimedOut};
        // Results count from 1, so 2 selects kResults[1], Error. Any other number raises neither
        // event. OnModemEvent receives the result as its data, while CommandProcessed gets it as
        // the status with data 0.
        if (wParam < 1 || wParam > 3) return;
        TModemStatus result = kResults[wParam - 1];
        CommandProcessed(result, 0);
        status = TModemStatus::CommandProcessed;
        data = static_cast<int32_t>(result);
        break;
    }
    // Returns before the shared call below, which would otherwise use a status that was never set.
    default: return;
    }
    if (auto handler = OnModemEvent) handler(this, status, data);
}

// A handler may replace its own event (a borrower giving it back): each
// runs from a copy.
#define VEXA_MODEM_NOTIFY(name, event) \
    void TZidiCustomModem::name() {     \
        if (auto handler = event) handler(this); \
    }
// These events carry nothing but the sender, so one macro defines them all; an event with no
// handler is skipped.
VEXA_MODEM_NOTIFY(ModemOk, OnModemOk)
VEXA_MODEM_NOTIFY(ModemConnect, OnModemConnect)
VEXA_MODEM_NOTIFY(ModemBusy, OnModemBusy)
VEXA_MODEM_NOTIFY(ModemVoice, OnModemVoice)
VEXA_MODEM_NOTIFY(ModemNoCarrier, OnModemNoCarrier)
VEXA_MODEM_NOTIFY(ModemNoDialTone, OnModemNoDialTone)
VEXA_MODEM_NOTIFY(ModemError, OnModemError)
VEXA_MODEM_NOTIFY(GotErrCorrection, OnGotErrCorrection)
VEXA_MODEM_NOTIFY(GotDataCompression, OnGotDataCompression)
VEXA_MODEM_NOTIFY(CmdTimedOut, OnCmdTimedOut)
VEXA_MODEM_NOTIFY(DialTimedOut, OnDialTimedOut)
VEXA_MODEM_NOTIFY(AnswerTimedOut, OnAnswerTimedOut)
VEXA_MODEM_NOTIFY(ModemIsConnected, OnModemIsConnected)
VEXA_MODEM_NOTIFY(ConnectFailed, OnConnectFailed)
VEXA_MODEM_NOTIFY(ModemRing, OnModemRing)
#undef VEXA_MODEM_NOTIFY

void TZidiCustomModem::GotLineSpeed(int32_t speed) {
    if (auto handler = OnGotLineSpeed) handler(this, speed);
}

void TZidiCustomModem::DialCount(uint16_t remaining) {
    if (auto handler = OnDialCount) handler(this, remaining);
}

void TZidiCustomModem::AnswerCount(uint16_t remaining) {
    if (auto handler = OnAnswerCount) handler(this, remaining);
}

void TZidiCustomModem::CommandProcessed(TModemStatus whatHappened, int32_t data) {
    if (auto handler = OnCommandProcessed) handler(this, whatHappened, data);
}

// Searches the list that the constructor and destructor maintain. A null owner matches a modem
// whose Owner() is null.
TZidiCustomModem* FindModem(TZidiBaseComponent* owner) {
    return platform::LiveObjects<TZidiCustomModem>().Find([owner](auto* m) { return m->Owner() == owner; });
}

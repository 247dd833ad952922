/*
 * Runs file transfers for a component: it owns a protocol record, starts an engine's state machine
 * on the port's dispatcher and answers the engine's questions at a hidden window. Choosing a type
 * sets up the engine's part of the record and lays the kept options over it; a start then binds
 * the dispatcher and hands over the state machine. Status, log, file name, accept, resume, finish
 * and error messages come back through WindowProc to the Protocol methods and from there to the
 * event handlers. The record is shared with the dispatcher's thread, so engine changes and trigger
 * removal take its lock.
 */
#include "transfer/protocol_component.h"

#include <algorithm>
#include <cstring>

#include "ports/serial/com_port.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "transfer/bplus.h"
#include "transfer/kermit.h"
#include "transfer/protocol_engines.h"
#include "transfer/protocol_frame.h"

namespace {

constexpr int32_t kKermitShortMax = 94;
constexpr int32_t kKermitLongMax = 1024;
constexpr int32_t kKermitWindowsMax = 27;

// Finish and error codes can be negative, so the message word is read as a signed value before it
// is narrowed.
int SignedCode(platform::WParam wParam) { return static_cast<int>(static_cast<intptr_t>(wParam)); }

void CopyName(NameEnvelope& envelope, const std::string& name) {
    // A name of full length puts the terminator at index kMaxPathLen, so the envelope's buffer
    // must hold one byte more than that.
    size_t n = std::min(name.size(), kMaxPathLen);
    std::memcpy(envelope.Name.data(), name.data(), n);
    envelope.Name[n] = '\0';
}

// Marks an envelope answered however the handler leaves, so the engine may free it.
struct ServedOnExit {
    NameEnvelope& envelope;
    // Release order makes the name written before it visible to a thread that reads Served with
    // acquire. The engine may free the envelope from here on, so nothing may touch it afterwards.
    ~ServedOnExit() { envelope.Served.store(true, std::memory_order_release); }
};

}  // namespace

// ---- life ----

TZidiCustomProtocol::TZidiCustomProtocol(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    ProtocolInit(rec_, nullptr, nullptr, 0);
    SetHandshakeWait(182);
    SetHandshakeRetry(10);
    SetTransmitTimeout(1092);
    SetFinishWait(364);
    SetTurnDelay(0);
    SetOverhead(0);
    rec_->Options = 0;
    SetUpcaseFileNames(true);
    // The window's callback captures this, so the window has to be destroyed before the component
    // is gone.
    notifyWindow_ = platform::CreateMessageWindow(
        "awMsgHandler", [this](platform::Hwnd, uint32_t msg, platform::WParam w, platform::LParam l) {
            return WindowProc(msg, w, l);
        });
    if (notifyWindow_ == 0) throw EInternal(ecInternal);
    ProtocolSetWindow(*rec_, notifyWindow_);
}

TZidiCustomProtocol::~TZidiCustomProtocol() {
    // The port, display and log are unlinked first, so none of them calls back into a component
    // that is being taken apart.
    if (comPort_ != nullptr) comPort_->DeregisterUserCallback(this);
    if (statusDisplay_ != nullptr) statusDisplay_->Notification(this, true);
    if (protocolLog_ != nullptr) protocolLog_->SetProtocol(nullptr);
    {
        // The scope ends the lock before SetProtocolType below, which takes the same lock itself.
        std::lock_guard guard(rec_->Lock);
        if (rec_->StateMachineId != 0) ProtocolRemoveTriggers(*rec_);
    }
    platform::DestroyMessageWindow(notifyWindow_);
    // An exception leaving a destructor would end the program, so one thrown by the engine's
    // teardown stops here.
    try {
        SetProtocolType(ptNoProtocol);
    } catch (...) {
    }
    // The record goes last, because the trigger removal and the engine teardown above still work
    // on it.
    ProtocolDone(rec_);
}

// ---- links ----

void TZidiCustomProtocol::SetComPort(TZidiCustomComPort* port) {
    // Dropping the old registration first keeps the former port's closing from cancelling a
    // transfer on the new one, and leaves one registration when the same port is set again.
    if (comPort_ != nullptr) comPort_->DeregisterUserCallback(this);
    comPort_ = port;
    ProtocolSetPort(*rec_, port, port != nullptr ? port->Dispatcher() : nullptr);
    if (port == nullptr) return;
    // A port that closes under a transfer cancels it while its line still exists.
    // A port that closes because its line went (a connection the peer closed)
    // ends the transfer as carrier loss, once what the line delivered is read.
    port->RegisterUserCallback(this, [this](TZidiCustomComPort*, bool opening) {
        if (opening) return;
        TZidiBaseDispatcher* d = rec_->Dispatcher;
        if (stateMachine_ != nullptr && InProgress() && d != nullptr && d->LineGone()) {
            stateMachine_(kMsgTriggerAvail, 0, MachineParam(*rec_));
        }
        // If the step above already ended the transfer, InProgress is false by now and this does
        // nothing.
        CancelProtocol();
        std::lock_guard guard(rec_->Lock);
        if (rec_->StateMachineId != 0) ProtocolRemoveTriggers(*rec_);
        // Cleared only after the triggers are removed. From here CancelProtocol returns early
        // until a start binds a dispatcher again.
        rec_->Dispatcher = nullptr;
    });
}

void TZidiCustomProtocol::SetStatusDisplay(TZidiAbstractStatus* display) {
    statusDisplay_ = display;
    if (display != nullptr) display->SetProtocol(this);
}

void TZidiCustomProtocol::SetProtocolLog(TZidiProtocolLogBase* log) {
    protocolLog_ = log;
    if (log != nullptr) log->SetProtocol(this);
}

void TZidiCustomProtocol::Notification(TZidiCustomComPort* port, bool removing) {
    if (removing && port == comPort_) SetComPort(nullptr);
    // A port that appears is adopted only when none is set, so an explicit choice is never
    // replaced.
    if (!removing && comPort_ == nullptr) SetComPort(port);
}

void TZidiCustomProtocol::Notification(TZidiAbstractStatus* display, bool removing) {
    // A display that is going away is just forgotten; no call is made on it.
    if (removing && display == statusDisplay_) statusDisplay_ = nullptr;
    // A display that already belongs to a protocol is left alone, so with several protocols
    // present each display keeps the one it has.
    if (!removing && statusDisplay_ == nullptr && display->Protocol() == nullptr) SetStatusDisplay(display);
}

void TZidiCustomProtocol::Notification(TZidiProtocolLogBase* log, bool removing) {
    if (removing && log == protocolLog_) protocolLog_ = nullptr;
    if (!removing && protocolLog_ == nullptr && log->Protocol() == nullptr) SetProtocolLog(log);
}

// ---- the type ----

void TZidiCustomProtocol::SetProtocolType(TProtocolType type) {
    TProtocolType old = protocolType_;
    // While the component is loading, setting the same type again still runs the engine's setup;
    // later it is a no-op.
    if (type == old && !Loading()) return;
    // A transfer that has just reported its end may still be finishing its
    // last step on the dispatcher's thread, under the record's lock: its
    // engine's part is replaced only once that step is over.
    std::lock_guard guard(rec_->Lock);
    // The test relies on the order of the enumerators: types before ptYmodem get no TearDown call.
    if (old >= ptYmodem) {
        const ProtocolEngine* engine = FindProtocolEngine(old);
        if (engine != nullptr && engine->TearDown != nullptr) engine->TearDown(*rec_);
    }
    forcing_ = true;
    int rc = ecOK;
    if (type != ptNoProtocol) {
        const ProtocolEngine* engine = FindProtocolEngine(type);
        rc = engine != nullptr ? engine->Setup(*rec_, type) : ecBadProtocolFunction;
    }
    if (rc < 0) {
        CheckException(this, rc);
        return;
    }
    protocolType_ = type;
    // Setup has just given the record a new engine part, so the user's settings have to be laid
    // over it again.
    if (type != ptNoProtocol) ApplyKeptOptions();
}

void TZidiCustomProtocol::ApplyKeptOptions() {
    // The block protocols take just their block wait from the kept options; the others pull what
    // they need through their own ApplyOptions hook.
    if (HoldsBlockEngine()) {
        rec_->Xm.XYmodemBlockWait = kept_.XYmodemBlockWait;
        return;
    }
    const ProtocolEngine* engine = FindProtocolEngine(protocolType_);
    if (engine != nullptr && engine->ApplyOptions != nullptr) engine->ApplyOptions(*this, *rec_);
}

// ---- record options ----

void TZidiCustomProtocol::SetFileMask(const std::string& mask) { rec_->SearchMask = mask.substr(0, kMaxPathLen); }

void TZidiCustomProtocol::SetFileName(const std::string& name) {
    // A name set while a file is open is ignored, so the record's name stays that of the file
    // being transferred.
    if (rec_->FileOpen) return;
    ProtocolSetReceiveName(*rec_, std::string_view(name).substr(0, kMaxPathLen));
}

void TZidiCustomProtocol::SetOption(uint32_t bit, bool on) {
    if (on) {
        rec_->Options |= bit;
    } else {
        rec_->Options &= ~bit;
    }
}

void TZidiCustomProtocol::SetBlockCheckMethod(TBlockCheckMethod method) {
    if (InProgress() || method == rec_->BlockCheckMethod) return;
    // For XMODEM the check method is part of the type, so asking for CRC-16 under ptXmodem
    // switches to ptXmodemCRC. ZMODEM and Kermit store the method in the record, and a method the
    // current type has no case for is silently ignored.
    switch (protocolType_) {
    case ptXmodem:
        if (method == bcmCrc16) SetProtocolType(ptXmodemCRC);
        break;
    case ptXmodemCRC:
        if (method == bcmChecksum) SetProtocolType(ptXmodem);
        break;
    case ptZmodem:
        if (method == bcmCrc16 || method == bcmCrc32) rec_->BlockCheckMethod = method;
        break;
    case ptKermit:
        if (method == bcmChecksum || method == bcmChecksum2 || method == bcmCrcK) rec_->BlockCheckMethod = method;
        break;
    default: break;
    }
}

// ---- kept options ----

template <typename T>
bool TZidiCustomProtocol::Keep(T& field, T value) {
    // The result tells the caller whether the value has to be passed on to the engine. With
    // forcing_ set, an equal value counts as a change too.
    if (field == value && !forcing_) return false;
    field = value;
    return true;
}

int32_t TZidiCustomProtocol::XYmodemBlockWait() {
    // While a block engine is set up the record holds the current value, so it is copied back and
    // the kept one stays in step with it.
    if (HoldsBlockEngine()) kept_.XYmodemBlockWait = rec_->Xm.XYmodemBlockWait;
    return kept_.XYmodemBlockWait;
}

void TZidiCustomProtocol::SetXYmodemBlockWait(int32_t ticks) {
    // Keep stands first in the condition so that the value is stored even when no block engine is
    // there to take it.
    if (Keep(kept_.XYmodemBlockWait, ticks) && HoldsBlockEngine()) rec_->Xm.XYmodemBlockWait = ticks;
}

// Each setter stores its value whatever the current type is, and reapplies the options only when
// its own protocol is selected. A KermitPadCount set under ZMODEM waits in kept_ until ptKermit is
// chosen.
#define VEXA_KEPT_SETTER(Name, Type, Protocol)                                \
    void TZidiCustomProtocol::Set##Name(Type v) {                            \
        if (Keep(kept_.Name, v) && protocolType_ == Protocol) ApplyKeptOptions(); \
    }

VEXA_KEPT_SETTER(ZmodemOptionOverride, bool, ptZmodem)
VEXA_KEPT_SETTER(ZmodemSkipNoFile, bool, ptZmodem)
VEXA_KEPT_SETTER(ZmodemRecover, bool, ptZmodem)
VEXA_KEPT_SETTER(Zmodem8K, bool, ptZmodem)
VEXA_KEPT_SETTER(ZmodemFinishRetry, int32_t, ptZmodem)
VEXA_KEPT_SETTER(KermitSWCTurnDelay, int32_t, ptKermit)
VEXA_KEPT_SETTER(KermitTimeoutSecs, int32_t, ptKermit)
VEXA_KEPT_SETTER(KermitPadCharacter, char, ptKermit)
VEXA_KEPT_SETTER(KermitPadCount, int32_t, ptKermit)
VEXA_KEPT_SETTER(KermitTerminator, char, ptKermit)
VEXA_KEPT_SETTER(KermitCtlPrefix, char, ptKermit)
VEXA_KEPT_SETTER(KermitHighbitPrefix, char, ptKermit)
VEXA_KEPT_SETTER(KermitRepeatPrefix, char, ptKermit)
VEXA_KEPT_SETTER(AsciiCharDelay, int32_t, ptAscii)
VEXA_KEPT_SETTER(AsciiLineDelay, int32_t, ptAscii)
VEXA_KEPT_SETTER(AsciiEOLChar, char, ptAscii)
VEXA_KEPT_SETTER(AsciiCRTranslation, TAsciiEOLTranslation, ptAscii)
VEXA_KEPT_SETTER(AsciiLFTranslation, TAsciiEOLTranslation, ptAscii)
VEXA_KEPT_SETTER(AsciiEOFTimeout, int32_t, ptAscii)

#undef VEXA_KEPT_SETTER

void TZidiCustomProtocol::SetZmodemFileOption(TZmodemFileOptions v) {
    if (v == zfoWriteCrc) return;  // not an option a receiver can be told
    if (Keep(kept_.ZmodemFileOption, v) && protocolType_ == ptZmodem) ApplyKeptOptions();
}

void TZidiCustomProtocol::SetKermitMaxLen(int32_t v) {
    // Lengths above 94 no longer fit a short packet and are held to the long packet limit, so 2000
    // is kept as 1024 while 500 stays 500.
    int32_t kept = v > kKermitShortMax ? std::min(v, kKermitLongMax) : v;
    if (Keep(kept_.KermitMaxLen, kept) && protocolType_ == ptKermit) ApplyKeptOptions();
}

void TZidiCustomProtocol::SetKermitMaxWindows(int32_t v) {
    // A single window means no windowing and is kept as 0, as is anything lower; 40 is kept as 27.
    int32_t kept = v <= 1 ? 0 : std::min(v, kKermitWindowsMax);
    if (Keep(kept_.KermitMaxWindows, kept) && protocolType_ == ptKermit) ApplyKeptOptions();
}

// ---- run-time values ----

int64_t TZidiCustomProtocol::BytesTransferred() { return ProtocolActualBytes(*rec_); }

int64_t TZidiCustomProtocol::BytesRemaining() { return ProtocolBytesLeft(*rec_); }

void TZidiCustomProtocol::SetActualBPS(int32_t bps) {
    ProtocolSetCPS(*rec_, bps);
    // A rate given explicitly must survive the next start, which would otherwise replace it with
    // the port's baud rate.
    needsCpsRefresh_ = false;
}

int64_t TZidiCustomProtocol::EstimateTransferSecs(int64_t size) const {
    return ProtocolEstimateSeconds(*rec_, size);
}

std::string TZidiCustomProtocol::StatusMessage(uint32_t code) const { return ProtocolStatusText(code); }

ProtocolStatusSnapshot TZidiCustomProtocol::StatusSnapshot() const {
    auto latest = rec_->Snapshot.Latest();
    // Before the first snapshot is published there is nothing to copy, and the caller gets default
    // values.
    ProtocolStatusSnapshot snapshot = latest ? *latest : ProtocolStatusSnapshot{};
    // The window count comes from the value WindowProc stored at the last status message, so the
    // running engine is not asked here.
    snapshot.KermitWindowsInUse = kermitWindowsInUse_;
    return snapshot;
}

// ---- operations ----

void TZidiCustomProtocol::StartTransmit() { Start(true); }

void TZidiCustomProtocol::StartReceive() { Start(false); }

void TZidiCustomProtocol::Start(bool transmit) {
    if (protocolType_ == ptNoProtocol) return;
    // No protocol type makes a start do nothing, but a missing port or one without a dispatcher is
    // reported as an error.
    if (comPort_ == nullptr) {
        CheckException(this, ecPortNotAssigned);
        return;
    }
    TZidiBaseDispatcher* dispatcher = comPort_->GetDispatcher();
    if (dispatcher == nullptr) {
        CheckException(this, ecCommNotOpen);
        return;
    }
    // Closing the port clears the record's dispatcher, so every start binds the port's current
    // one.
    ProtocolSetPort(*rec_, comPort_, dispatcher);
    if (needsCpsRefresh_) {
        ProtocolSetCPS(*rec_, comPort_->Baud());
        needsCpsRefresh_ = false;
    }
    const ProtocolEngine* engine = FindProtocolEngine(protocolType_);
    if (engine == nullptr) {
        CheckException(this, ecBadProtocolFunction);
        return;
    }
    // A block or batch transfer starts from the configured variant, whatever
    // the last peer's handshake made of it.
    if (protocolType_ <= ptYmodemG) {
        engine->Setup(*rec_, protocolType_);
        // Has to follow Setup, which would otherwise leave the engine without the kept block wait.
        ApplyKeptOptions();
    }
    // Set before the engine starts, because CancelProtocol and the port's close callback reach a
    // running transfer through this pointer.
    stateMachine_ = transmit ? engine->Transmit : engine->Receive;
    ProtocolStart(*rec_, protocolType_, stateMachine_, transmit ? engine->PrepareTransmit : engine->PrepareReceive);
}

void TZidiCustomProtocol::PrepareBPlus() {
    if (comPort_ == nullptr) CheckException(this, ecPortNotAssigned);
    TZidiBaseDispatcher* dispatcher = comPort_->GetDispatcher();
    if (dispatcher == nullptr) CheckException(this, ecCommNotOpen);
    ProtocolSetPort(*rec_, comPort_, dispatcher);
    if (needsCpsRefresh_) {
        ProtocolSetCPS(*rec_, comPort_->Baud());
        needsCpsRefresh_ = false;
    }
    // This runs before every B+ call, even for single characters. An unchanged type returns at
    // once after loading, so the engine's state lasts from one call to the next.
    SetProtocolType(ptBPlus);
}

void TZidiCustomProtocol::BPlusProcessENQ() {
    PrepareBPlus();
    // The leading colons select the engine's free function; without them the name would find this
    // member.
    CheckException(this, ::BPlusProcessENQ(*rec_));
}

void TZidiCustomProtocol::BPlusProcessESCI(int cols, int rows) {
    PrepareBPlus();
    CheckException(this, ::BPlusProcessESCI(*rec_, cols, rows));
}

void TZidiCustomProtocol::BPlusProcessDLE(uint32_t& timerHandle) {
    PrepareBPlus();
    CheckException(this, ::BPlusProcessDLE(*rec_, timerHandle));
}

bool TZidiCustomProtocol::BPlusProcessChar(bool start, bool& collecting, bool& upload, bool& startTransfer) {
    PrepareBPlus();
    CheckException(this, ::BPlusProcessChar(*rec_, start, collecting, upload, startTransfer));
    return startTransfer;
}

// The cancel reports a status, whose handler may cancel again: a cancel made
// while one is being carried out is the same cancel and is taken once.
void TZidiCustomProtocol::CancelProtocol() {
    // A transfer can be cancelled only while its state machine is set, it is in progress and the
    // record still has a dispatcher.
    if (cancelling_ || stateMachine_ == nullptr || !InProgress() || rec_->Dispatcher == nullptr) return;
    cancelling_ = true;
    try {
        stateMachine_(kMsgProtocolCancel, 0, MachineParam(*rec_));
    } catch (...) {
        // Without this reset a cancel that threw would make every later one look nested and be
        // ignored.
        cancelling_ = false;
        throw;
    }
    cancelling_ = false;
}

void TZidiCustomProtocol::Assign(TZidiCustomProtocol& source) {
    if (&source == this) return;
    TProtocolType type = source.protocolType_;
    // Both sides give up their engine before the copy, so just settings are copied and each gets
    // an engine part of its own at the end. The type was saved above because the source loses it
    // here.
    SetProtocolType(ptNoProtocol);
    source.SetProtocolType(ptNoProtocol);
    ProtocolRecord& to = *rec_;
    const ProtocolRecord& from = *source.rec_;
    to.DestDir = from.DestDir;
    to.SearchMask = from.SearchMask;
    to.PathName = from.PathName;
    to.HandshakeRetry = from.HandshakeRetry;
    to.HandshakeWait = from.HandshakeWait;
    to.TransmitTimeout = from.TransmitTimeout;
    to.FinishWait = from.FinishWait;
    to.TurnDelay = from.TurnDelay;
    to.Overhead = from.Overhead;
    to.WriteFailAction = from.WriteFailAction;
    to.Options = from.Options;
    to.UpcaseFileNames = from.UpcaseFileNames;
    to.StatusInterval = from.StatusInterval;
    to.ActualCPS = from.ActualCPS;
    // The port goes through its setter, unlike the plain copies around it, because this component
    // needs its own close callback on it.
    SetComPort(source.comPort_);
    statusDisplay_ = source.statusDisplay_;
    protocolLog_ = source.protocolLog_;
    // Must be in place before SetProtocolType below, which hands these options to the new engine.
    kept_ = source.kept_;
    needsCpsRefresh_ = source.needsCpsRefresh_;
    OnProtocolAccept = source.OnProtocolAccept;
    OnProtocolError = source.OnProtocolError;
    OnProtocolFinish = source.OnProtocolFinish;
    OnProtocolLog = source.OnProtocolLog;
    OnProtocolNextFile = source.OnProtocolNextFile;
    OnProtocolResume = source.OnProtocolResume;
    OnProtocolStatus = source.OnProtocolStatus;
    source.SetProtocolType(type);
    SetProtocolType(type);
}

// ---- the hidden window ----

platform::LResult TZidiCustomProtocol::WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam) {
    switch (msg) {
    case kMsgProtocolStatus:
        // The engine's agreed window count, read while the engine waits for this answer.
        kermitWindowsInUse_ = protocolType_ == ptKermit ? ::KermitWindowsInUse(*rec_) : 0;
        // Called after the count is stored, so a handler that takes a StatusSnapshot sees the
        // count that belongs to this status.
        ProtocolStatus(static_cast<uint16_t>(wParam));
        return 0;
    case kMsgProtocolLog: ProtocolLog(static_cast<uint16_t>(wParam)); return 0;
    case kMsgProtocolNextFile: return AnswerNextFile(*reinterpret_cast<NameEnvelope*>(lParam));
    case kMsgProtocolAccept: return AnswerAccept(*reinterpret_cast<NameEnvelope*>(lParam));
    case kMsgProtocolFinish: ProtocolFinish(SignedCode(wParam)); return 0;
    case kMsgProtocolResume: {
        // The low byte carries the proposed action. The handler may change it by reference, and
        // what it leaves there is the answer.
        auto action = static_cast<TWriteFailAction>(wParam & 0xFF);
        ProtocolResume(action);
        return action;
    }
    case kMsgProtocolError: ProtocolError(SignedCode(wParam)); return 0;
    default: return platform::DefWindowProc(notifyWindow_, msg, wParam, lParam);
    }
}

platform::LResult TZidiCustomProtocol::AnswerNextFile(NameEnvelope& envelope) {
    // Declared first and so destroyed last: the envelope counts as served only after the name is
    // copied, and also when the handler throws.
    ServedOnExit served{envelope};
    std::string name;
    ProtocolNextFile(name);
    // An empty name answers 0 and leaves the envelope untouched; 1 says that it holds the next
    // name.
    if (name.empty()) return 0;
    CopyName(envelope, name);
    return 1;
}

platform::LResult TZidiCustomProtocol::AnswerAccept(NameEnvelope& envelope) {
    ServedOnExit served{envelope};
    // The bounded length keeps the read within kMaxPathLen characters even if the name has no
    // terminator.
    std::string name(envelope.Name.data(), strnlen(envelope.Name.data(), kMaxPathLen));
    bool accept = false;
    ProtocolAccept(accept, name);
    if (!accept) return 0;
    // The handler may have changed the name, so it is written back, but only when the record has a
    // path name.
    if (!rec_->PathName.empty()) CopyName(envelope, name);
    return 1;
}

// ---- the operations' default bodies ----

void TZidiCustomProtocol::ProtocolAccept(bool& accept, std::string& fileName) {
    // Acceptance is the default, so without a handler every file is taken.
    accept = true;
    if (OnProtocolAccept) OnProtocolAccept(this, accept, fileName);
}

void TZidiCustomProtocol::ProtocolError(int errorCode) {
    if (OnProtocolError) OnProtocolError(this, errorCode);
}

void TZidiCustomProtocol::ProtocolFinish(int errorCode) {
    if (OnProtocolFinish) OnProtocolFinish(this, errorCode);
}

void TZidiCustomProtocol::ProtocolLog(uint16_t log) {
    if (protocolLog_ != nullptr) protocolLog_->UpdateLog(log);
    if (OnProtocolLog) OnProtocolLog(this, log);
}

void TZidiCustomProtocol::ProtocolNextFile(std::string& fileName) {
    // Cleared first, so a handler that leaves the name alone gives the empty answer.
    fileName.clear();
    if (OnProtocolNextFile) {
        OnProtocolNextFile(this, fileName);
        // An installed handler replaces the search by mask completely, even when it returns no
        // name.
        return;
    }
    ProtocolNextFileByMask(*rec_, fileName);
}

void TZidiCustomProtocol::ProtocolResume(TWriteFailAction& resume) {
    // Without a handler the action proposed by the engine stands.
    if (OnProtocolResume) OnProtocolResume(this, resume);
}

void TZidiCustomProtocol::ProtocolStatus(uint16_t options) {
    // The display gets bits 0 and 1 as two flags, so options of 3 sets both; the handler gets the
    // whole value.
    if (statusDisplay_ != nullptr) statusDisplay_->UpdateDisplay((options & 1) != 0, (options & 2) != 0);
    if (OnProtocolStatus) OnProtocolStatus(this, options);
}

#include "transfer/protocol_frame.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"

namespace {

constexpr uint32_t kCarrierMask = 0x80;
constexpr int kLineSettleMs = 50;
// How long ProtocolDone waits for machine calls still running on the record.
constexpr auto kMachineCallsDrainLimit = std::chrono::seconds(10);

void InstallMessageHooks(ProtocolRecord& rec) {
    rec.ShowStatus = SendStatusMessage;
    rec.LogFile = SendLogMessage;
    rec.NextFile = SendNextFileMessage;
    rec.AcceptFile = SendAcceptMessage;
}

// Frees the envelopes of late answers once their handler has finished.
void PruneLateEnvelopes(ProtocolRecord& rec) {
    std::erase_if(rec.LateEnvelopes, [](const auto& e) { return e->Served.load(std::memory_order_acquire); });
}

// Sends a name message. The answer is read only when it came in time; an
// envelope the component may still write into stays alive with the record.
bool SendNameMessage(ProtocolRecord& rec, uint32_t msg, bool acceptMeansOne) {
    PruneLateEnvelopes(rec);
    if (rec.NotifyWindow == 0) return false;
    auto envelope = std::make_unique<NameEnvelope>();
    size_t n = std::min(rec.PathName.size(), kMaxPathLen);
    std::memcpy(envelope->Name.data(), rec.PathName.data(), n);
    platform::LResult answer = 0;
    bool inTime = platform::SendTimeout(rec.NotifyWindow, msg, 0,
                                        reinterpret_cast<platform::LParam>(envelope.get()),
                                        kProtocolSendTimeoutMs, &answer);
    if (!inTime) {
        rec.LateEnvelopes.push_back(std::move(envelope));
        // An unanswered accept is a refusal of that file. An unanswered next
        // file is no answer at all: taken as "no more files", it would end the
        // batch as a success without the files still to come. The transfer
        // fails instead (set here: a report would wait on the same window).
        if (msg == kMsgProtocolNextFile && rec.ProtocolError == 0) rec.ProtocolError = ecTimeout;
        return false;
    }
    bool yes = acceptMeansOne ? answer == 1 : answer != 0;
    if (yes) rec.PathName.assign(envelope->Name.data(), strnlen(envelope->Name.data(), kMaxPathLen));
    return yes;
}

TZidiBaseDispatcher* DispatcherOf(intptr_t lParam) {
    return DispatcherAt(static_cast<uint32_t>(static_cast<uintptr_t>(lParam) >> 16) & 0xFFFF);
}

void PaceStatus(ProtocolRecord& rec, uintptr_t trigger) {
    if (rec.StatusTrigger == 0 || rec.Dispatcher == nullptr) return;
    if (trigger != rec.StatusTrigger && !rec.ForceStatus) return;
    if (rec.Timing) rec.ElapsedTicks = ElapsedTicks(rec.Timer);
    int64_t left = 0;
    if (rec.Dispatcher->TimerTicksRemaining(rec.StatusTrigger, left) != ecOK || left == 0) {
        rec.ShowStatus(rec, 0);
        rec.Dispatcher->SetTimerTrigger(rec.StatusTrigger, rec.StatusInterval, true);
        rec.ForceStatus = false;
    }
}

// Carrier loss: the carrier trigger fired with DCD off, or the line is gone
// (end of file, hang-up, I/O error) and what it delivered has been read. A
// gone line ends every transfer whatever AbortNoCarrier says: nothing more
// can come, and a silent wait would only run out the engine's time-outs.
// Every status report (StatusInterval) calls the machine, so this is seen
// within that time.
bool CarrierLost(ProtocolRecord& rec, uintptr_t trigger) {
    TZidiBaseDispatcher* d = rec.Dispatcher;
    if (d == nullptr) return false;
    if (Fired(trigger, rec.CarrierTrigger) && !d->CheckDCD()) return true;
    return d->LineGone() && !d->CharReady();
}

// Whether the peer has been silent for longer than the record allows: no
// byte came, and the file got no further without an error (a streaming
// sender hears nothing while its blocks go out; one that goes on after a
// time-out sends into the silence). Retries, also blocks sent again from an
// earlier position, are no sign of life.
bool SilenceRanOut(ProtocolRecord& rec) {
    TZidiBaseDispatcher* d = rec.Dispatcher;
    if (d == nullptr) return false;
    int64_t now = CurrentTicks();
    if (rec.PathName != rec.ActivityPath) {
        rec.ActivityPath = rec.PathName;
        rec.ActivityBytes = rec.BytesTransferred;
    }
    bool heard = d->CharReady();
    bool further = rec.BytesTransferred > rec.ActivityBytes && rec.TotalErrors == rec.ActivityErrors;
    if (heard || further) {
        rec.LastActivityTicks = now;
        rec.ActivityErrors = rec.TotalErrors;
    }
    rec.ActivityBytes = std::max(rec.ActivityBytes, rec.BytesTransferred);
    return rec.SilenceLimit > 0 && now - rec.LastActivityTicks >= rec.SilenceLimit;
}

}  // namespace

// ---- record life ----

int ProtocolInit(std::unique_ptr<ProtocolRecord>& rec, TZidiCustomComPort* port,
                 TZidiBaseDispatcher* dispatcher, uint32_t options) {
    rec = std::make_unique<ProtocolRecord>();
    rec->Port = port;
    rec->Dispatcher = dispatcher;
    rec->Options = options;
    if (dispatcher != nullptr) {
        uint32_t baud = 0, parity = 0, dataBits = 0, stopBits = 0;
        dispatcher->GetLine(baud, parity, dataBits, stopBits);
        rec->ActualCPS = static_cast<int32_t>(baud / 10);
    }
    ProtocolResetHooks(*rec);
    InstallMessageHooks(*rec);
    return ecOK;
}

void ProtocolDone(std::unique_ptr<ProtocolRecord>& rec) {
    if (!rec) return;
    // A machine call on the dispatcher's thread may have found the record
    // just before it was unbound from its dispatcher. Calls look it up and
    // count themselves under the list lock, so once that lock has been held
    // here every such call shows in the count; each ends within its step.
    // One that cannot end (a call on this very thread) keeps the record: it
    // is left, not freed.
    { std::lock_guard barrier(DispatcherListLock()); }
    auto until = std::chrono::steady_clock::now() + kMachineCallsDrainLimit;
    while (rec->MachineCalls.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() >= until) {
            (void)rec.release();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rec->WorkFile >= 0) ReadFinish(*rec);
    rec.reset();
}

void ProtocolResetHooks(ProtocolRecord& rec) {
    rec.PrepareReading = ReadPrepare;
    rec.ReadProtocolBlock = ReadBlock;
    rec.FinishReading = ReadFinish;
    rec.PrepareWriting = WritePrepare;
    rec.WriteProtocolBlock = WriteBlock;
    rec.FinishWriting = WriteFinish;
}

void ProtocolSetWindow(ProtocolRecord& rec, platform::Hwnd window) { rec.NotifyWindow = window; }

void ProtocolSetPort(ProtocolRecord& rec, TZidiCustomComPort* port, TZidiBaseDispatcher* dispatcher) {
    rec.Port = port;
    rec.Dispatcher = dispatcher;
}

void ProtocolResetCounters(ProtocolRecord& rec) {
    rec.ProtocolStatus = psOK;
    rec.ProtocolError = 0;
    rec.BlockNum = 0;
    rec.BytesTransferred = 0;
    rec.ElapsedTicks = 0;
    rec.BlockErrors = 0;
    rec.TotalErrors = 0;
    if (rec.InProgressCount == 0) {
        rec.FileSize = 0;
        rec.BytesRemaining = 0;
    }
}

// ---- start and finish ----

intptr_t MachineParam(const ProtocolRecord& rec) {
    uint32_t handle = rec.Dispatcher != nullptr ? rec.Dispatcher->Handle() : 0;
    return static_cast<intptr_t>(static_cast<uintptr_t>(handle) << 16);
}

void ProtocolStart(ProtocolRecord& rec, uint8_t type, ProtocolMachine machine, ProtocolPrepare prepare) {
    std::lock_guard guard(rec.Lock);
    rec.ProtocolType = type;
    rec.StateMachine = machine;
    rec.FileStarted = false;
    rec.FindFirst = true;
    rec.WorkFileCreated = false;
    rec.LastActivityTicks = CurrentTicks();
    rec.ActivityBytes = rec.BytesTransferred;
    rec.ActivityPath = rec.PathName;
    rec.ActivityErrors = rec.TotalErrors;
    TZidiBaseDispatcher* d = rec.Dispatcher;
    if (d == nullptr) {
        rec.ProtocolError = ecCommNotOpen;
        ProtocolEnd(rec);
        return;
    }
    d->SetAvailTriggerLevel(1);
    int timeout = d->AddTimerTrigger();
    int status = d->AddTimerTrigger();
    int outFree = d->AddStatusTrigger(kStatusOutFree);
    int outUsed = d->AddStatusTrigger(kStatusOutUsed);
    int carrier = d->AddStatusTrigger(kStatusModem);
    auto keep = [](int handle) { return handle > 0 ? static_cast<uint32_t>(handle) : 0u; };
    rec.TimeoutTrigger = keep(timeout);
    rec.StatusTrigger = keep(status);
    rec.OutFreeTrigger = keep(outFree);
    rec.OutUsedTrigger = keep(outUsed);
    rec.CarrierTrigger = keep(carrier);
    if (timeout < 0 || status < 0 || outFree < 0 || outUsed < 0 || carrier < 0) {
        rec.ProtocolError = ecNoMoreTriggers;
        ProtocolEnd(rec);
        return;
    }
    d->SetDataPointer(&rec, 1);
    // Input one engine read ahead and left never reaches the next transfer.
    rec.Held.Clear();
    prepare(rec);
    if (rec.ProtocolError != 0) {
        ProtocolEnd(rec);
        return;
    }
    // The machine listens before its first step: a trigger that step arms is
    // checked at once by the dispatch thread, and one fired to no handler is
    // lost. A delivery that comes during the step waits for the record's lock.
    rec.StateMachineId = d->RegisterProcTriggerHandler(
        [machine](uint32_t msg, uintptr_t wParam, intptr_t lParam) { machine(msg, wParam, lParam); });
    machine(0, 0, MachineParam(rec));
    if (rec.ProtocolError != 0) return;  // the machine has ended the transfer itself
    d->SetTimerTrigger(rec.StatusTrigger, rec.StatusInterval, true);
    if (rec.Options & apAbortNoCarrier) {
        if (!d->CheckDCD()) {
            rec.ProtocolError = ecAbortNoCarrier;
            ProtocolEnd(rec);
            return;
        }
        d->SetStatusTrigger(rec.CarrierTrigger, kCarrierMask, true);
    }
    // Bytes the peer sent while the first step ran (an answer to it, or what
    // it sent unasked) were offered before the machine listened: it reads them
    // now, or it would wait for the peer's next bytes, which may come only
    // after a time-out.
    if (uint32_t waiting = d->InBuffUsed(); waiting > 0) machine(kMsgTriggerAvail, waiting, MachineParam(rec));
}

int FlushInputKeepingRequest(ProtocolRecord& rec) {
    TZidiBaseDispatcher* d = rec.Dispatcher;
    if (d == nullptr) return -1;
    // A request still on the line, not yet in the input ring, would be purged
    // there: the thread that reads the line gets a moment to take it first.
    for (int i = 0; i < kLineSettleMs && d->InputWaitsOnTheLine(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint32_t waiting = d->InBuffUsed();
    int last = waiting > 0 ? d->PeekChar(waiting) : -1;
    ProtocolDropInput(rec);
    return last == 0x15 || last == 'C' || last == 'G' ? last : -1;
}

int ProtocolStatusError(int32_t status) {
    switch (status) {
    case psFileRejected: return ecFileRejected;
    case psCantWriteFile: return ecCantWriteFile;
    case psTimeout: return ecTimeout;
    case psProtocolError: return ecProtocolError;
    case psCancelRequested: return ecCancelRequested;
    case psSequenceError: return ecSequenceError;
    case psAbortNoCarrier: return ecAbortNoCarrier;
    default: return 0;
    }
}

void ProtocolEnd(ProtocolRecord& rec) {
    ProtocolRemoveTriggers(rec);
    if (rec.ProtocolError == 0) rec.ProtocolError = ProtocolStatusError(rec.ProtocolStatus);
    if (rec.NotifyWindow != 0) {
        platform::Post(rec.NotifyWindow, kMsgProtocolFinish,
                       static_cast<platform::WParam>(static_cast<intptr_t>(rec.ProtocolError)),
                       reinterpret_cast<platform::LParam>(&rec));
    }
}

void ProtocolRemoveTriggers(ProtocolRecord& rec) {
    TZidiBaseDispatcher* d = rec.Dispatcher;
    for (uint32_t* handle : {&rec.TimeoutTrigger, &rec.StatusTrigger, &rec.OutFreeTrigger,
                             &rec.OutUsedTrigger, &rec.CarrierTrigger}) {
        if (*handle != 0 && d != nullptr) d->RemoveTrigger(*handle);
        *handle = 0;
    }
    if (d != nullptr && rec.StateMachineId != 0) {
        d->DeregisterProcTriggerHandler(rec.StateMachineId);
        if (d->GetDataPointer(1) == &rec) d->SetDataPointer(nullptr, 1);
    }
    rec.StateMachineId = 0;
    ProtocolCloseSearch(rec);
}

// ---- messages to the component ----

void SendStatusMessage(ProtocolRecord& rec, uint32_t options) {
    if (rec.NotifyWindow == 0) return;
    PublishStatusSnapshot(rec);
    platform::SendTimeout(rec.NotifyWindow, kMsgProtocolStatus, options,
                          reinterpret_cast<platform::LParam>(&rec), kProtocolSendTimeoutMs);
}

void SendLogMessage(ProtocolRecord& rec, uint16_t code) {
    if (rec.NotifyWindow == 0) return;
    PublishStatusSnapshot(rec);
    platform::SendTimeout(rec.NotifyWindow, kMsgProtocolLog, code, reinterpret_cast<platform::LParam>(&rec),
                          kProtocolSendTimeoutMs);
}

bool SendNextFileMessage(ProtocolRecord& rec) { return SendNameMessage(rec, kMsgProtocolNextFile, false); }

bool SendAcceptMessage(ProtocolRecord& rec) { return SendNameMessage(rec, kMsgProtocolAccept, true); }

void ReportError(ProtocolRecord& rec, int code) {
    if (rec.NotifyWindow != 0) {
        platform::SendTimeout(rec.NotifyWindow, kMsgProtocolError,
                              static_cast<platform::WParam>(static_cast<intptr_t>(code)), 0,
                              kProtocolSendTimeoutMs);
    }
    rec.ProtocolError = code;
}

void ProtocolShowFirstStatus(ProtocolRecord& rec) {
    rec.ShowStatus(rec, rec.InProgressCount == 0 ? 1 : 0);
    ++rec.InProgressCount;
}

void ProtocolShowLastStatus(ProtocolRecord& rec) {
    if (rec.InProgressCount == 0) return;
    --rec.InProgressCount;
    rec.ShowStatus(rec, rec.InProgressCount == 0 ? 2 : 0);
}

void ProtocolArmTimeout(ProtocolRecord& rec, int64_t ticks) {
    if (rec.TimeoutTrigger != 0 && rec.Dispatcher != nullptr)
        rec.Dispatcher->SetTimerTrigger(rec.TimeoutTrigger, std::max<int64_t>(ticks, 1), true);
}

void ProtocolAwaitRoom(ProtocolRecord& rec, uint32_t needed) {
    ProtocolArmTimeout(rec, rec.TransmitTimeout);
    ProtocolLine(rec).SetStatusTrigger(rec.OutFreeTrigger, needed, true);
}

void ProtocolAwaitDrain(ProtocolRecord& rec, int64_t ticks) {
    ProtocolArmTimeout(rec, ticks);
    ProtocolLine(rec).SetStatusTrigger(rec.OutUsedTrigger, 0, true);
}

// ---- the per-call frame ----

// The lookup and the count happen under one hold of the list lock, which
// ProtocolDone takes before it reads the count.
MachineUse::MachineUse(intptr_t lParam) {
    std::lock_guard guard(DispatcherListLock());
    TZidiBaseDispatcher* d = DispatcherOf(lParam);
    rec_ = d != nullptr ? static_cast<ProtocolRecord*>(d->GetDataPointer(1)) : nullptr;
    if (rec_ != nullptr) rec_->MachineCalls.fetch_add(1, std::memory_order_acq_rel);
}

MachineUse::~MachineUse() {
    if (rec_ != nullptr) rec_->MachineCalls.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

bool MachineDone(const EngineFrame& engine, ProtocolRecord& rec) {
    const uint8_t* state = engine.State(rec);
    return state == nullptr || *state == engine.Done;
}

void StopMachine(const EngineFrame& engine, ProtocolRecord& rec, bool sendCancel) {
    if (engine.Stop != nullptr && engine.Stop(rec, sendCancel)) return;
    if (uint8_t* state = engine.State(rec)) *state = engine.Finishing;
}

// Cancel, carrier loss and the silence watch, before the state runs; true
// when one of them stopped the machine (its finishing state runs now,
// whatever fired).
bool StopsFirst(const EngineFrame& engine, ProtocolRecord& rec, uint32_t msg, uintptr_t trigger) {
    if (msg == kMsgProtocolCancel) {
        StopMachine(engine, rec, true);
        rec.ProtocolStatus = psCancelRequested;
        rec.ForceStatus = true;
        return false;
    }
    if (CarrierLost(rec, trigger)) {
        // The status first: an engine whose work is already done may end
        // as it would on its own (ZMODEM waiting for the sender's last "OO").
        rec.ProtocolStatus = psAbortNoCarrier;
        rec.ForceStatus = true;
        StopMachine(engine, rec, false);
        return true;
    }
    if (msg != kMsgProtocolDriven && SilenceRanOut(rec)) {
        // Checked on every status report, so the limit holds whatever the
        // engine's own time-outs and retries would still allow. An engine
        // that waits on after its cancel (for the peer to see it) is stopped
        // at the next report.
        bool again = rec.ProtocolError == ecTimeout;
        if (!again) ReportError(rec, ecTimeout);
        StopMachine(engine, rec, !again);
        rec.ProtocolStatus = psTimeout;
        rec.ForceStatus = true;
        return true;
    }
    return false;
}

}  // namespace

StepResult Next(ProtocolRecord& rec, uint8_t state, StepResult how) {
    *rec.Machine->State(rec) = state;
    return how;
}

StepResult Next(ProtocolRecord& rec, uint8_t state) {
    StepResult (*after)(uint8_t) = rec.Machine->After;
    return Next(rec, state, after != nullptr ? after(state) : StepResult::Loop);
}

StepResult EndMachine(ProtocolRecord& rec) {
    ProtocolShowLastStatus(rec);
    ProtocolEnd(rec);
    return Next(rec, rec.Machine->Done, StepResult::Return);
}

int RunProtocolMachine(const EngineFrame& engine, uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    MachineUse use(lParam);
    if (use.Record() == nullptr) return 1;
    ProtocolRecord& rec = *use.Record();
    std::lock_guard guard(rec.Lock);
    if (MachineDone(engine, rec)) return 1;
    // A batch engine's step may run its block engine's: each move goes to
    // the machine whose step makes it.
    struct Running {
        ProtocolRecord& rec;
        const EngineFrame* outer;
        ~Running() { rec.Machine = outer; }
    } running{rec, std::exchange(rec.Machine, &engine)};
    if (msg == kMsgTriggerAvail) trigger = 0;
    if (StopsFirst(engine, rec, msg, trigger)) trigger = 0;
    for (;;) {
        PaceStatus(rec, trigger);
        StepResult next = engine.Step(rec, msg, trigger);
        trigger = 0;
        if (next == StepResult::Return) break;
        if (next == StepResult::LoopWhileChar && !ProtocolInputWaiting(rec)) break;
    }
    return MachineDone(engine, rec) ? 1 : 0;
}

// ---- reading the input ----

bool ProtocolInputWaiting(ProtocolRecord& rec) {
    return rec.Held.Holds() || (rec.Dispatcher != nullptr && rec.Dispatcher->CharReady());
}

int ProtocolReadByte(ProtocolRecord& rec) {
    if (rec.Held.Holds()) {
        uint8_t c = *rec.Held.Data();
        rec.Held.Take(1);
        return c;
    }
    int c = rec.Dispatcher != nullptr ? rec.Dispatcher->GetChar() : -1;
    return c < 0 ? -1 : c;
}

void ProtocolDropInput(ProtocolRecord& rec) {
    rec.Held.Clear();
    if (rec.Dispatcher != nullptr) rec.Dispatcher->FlushInBuffer();
}

/*
 * Runs a serial port as a component whose dispatcher exists between open and close. Property
 * setters store their values in the port and pass them on when it is open; an open creates the
 * dispatcher, replays the stored settings with force_ set, restores saved triggers and then tells
 * the users. Trigger messages reach a message window, whose procedure finds the port through the
 * dispatcher's index and runs borrowed handlers before the port's own events. A close reverses
 * this, but a dispatcher that is still delivering is parked in pendingFree_ and freed once its
 * threads have ended.
 */
#include "ports/serial/com_port.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <thread>

#include "platform/live_list.h"
#include "ports/serial/com_map.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/core/trace_log.h"
#include "ports/serial/win32_dispatcher.h"

namespace {

constexpr const char* kTriggerWindowClass = "awComWindow";

// One chooser serves all ports. As a function-local static it is built on first use, whatever the
// order in which other statics are initialized.
std::function<int()>& Chooser() {
    static std::function<int()> chooser;
    return chooser;
}

// Runs an event's borrowers, newest first; one that left during an earlier
// handler is not called.
template <class Chain, class... Args>
void RunBorrowers(const Chain& chain, Args... args) {
    // The copy keeps the iteration valid when a handler borrows or returns. Membership is then
    // tested by token in the live chain, and a handler added during the run waits for the next
    // event.
    Chain borrowers = chain;
    for (auto it = borrowers.rbegin(); it != borrowers.rend(); ++it) {
        bool still = std::any_of(chain.begin(), chain.end(), [&](const auto& b) { return b.first == it->first; });
        if (still) it->second(args...);
    }
}

// Rounds to the nearest integer, halves to even.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

bool IsOnOrPaused(TTraceLogState s) { return s == tlOn || s == tlPause; }

// Trigger messages pack two values into lParam: 0x00020005 is data 5 in the low word and
// dispatcher index 2 in the high word. ClosePort builds the same layout with index << 16.
uint16_t LowWord(platform::LParam l) { return static_cast<uint16_t>(l & 0xFFFF); }
uint32_t HighWord(platform::LParam l) { return static_cast<uint32_t>((l >> 16) & 0xFFFF); }

} // namespace

// The port joins the live list before it is announced, so a search such as FindComPort made during
// the announcement already finds it.
TZidiCustomComPort::TZidiCustomComPort(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    platform::LiveObjects<TZidiCustomComPort>().Add(this);
    AnnounceInsertion();
}

// Exceptions are reported here because one leaving a destructor would end the program. The window
// and the list entry go last, after the deferred closes and the removal notice, which still need a
// whole port.
TZidiCustomComPort::~TZidiCustomComPort() {
    try {
        if (opened_) ClosePort();
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
    // A close deferred from a trigger handler finishes first.
    while (!pendingFree_.empty()) {
        // When no message was handled, ended closes are freed directly, since one without a
        // trigger window gets no message. The yield gives the dispatcher threads time to finish.
        // This wait has no deadline, unlike FinishDeferredCloses.
        if (platform::PumpPending() == 0) {
            FreeEndedDeferredCloses();
            sched_yield();
        }
    }
    // Components linked to this port drop it while it is still whole.
    AnnounceRemoval();
    if (triggerWindow_) platform::DestroyMessageWindow(triggerWindow_);
    platform::LiveObjects<TZidiCustomComPort>().Remove(this);
}

void TZidiCustomComPort::SetPortChooser(std::function<int()> chooser) { Chooser() = std::move(chooser); }

int TZidiCustomComPort::Check(int code) const { return CheckException(this, code); }

// ---- users ----

void TZidiCustomComPort::RegisterUserWindow(platform::Hwnd window) { users_.push_back({window, nullptr, {}}); }

// Callback users carry window 0, so that value is excluded; otherwise deregistering window 0 would
// drop all of them.
void TZidiCustomComPort::DeregisterUserWindow(platform::Hwnd window) {
    std::erase_if(users_, [&](const User& u) { return u.Window != 0 && u.Window == window; });
}

void TZidiCustomComPort::RegisterUserCallback(const void* key, TPortCallback callback) {
    users_.push_back({0, key, std::move(callback)});
}

// The key is the sole identity of a callback user, so if one key was registered twice, both
// entries go.
void TZidiCustomComPort::DeregisterUserCallback(const void* key) {
    std::erase_if(users_, [&](const User& u) { return u.Window == 0 && u.Key == key; });
}

// Last registered first; a user may deregister itself while told.
void TZidiCustomComPort::TellUsers(bool opening) {
    // The round runs over a copy, so the list may change meanwhile. A user removed by another
    // user's handler is still told in this round.
    std::vector<User> users = users_;
    for (auto it = users.rbegin(); it != users.rend(); ++it) {
        if (it->Window != 0) {
            platform::Send(it->Window, opening ? kMsgPortOpened : kMsgPortClosing, 0, 0);
        } else if (it->Callback) {
            it->Callback(this, opening);
        }
    }
}

void TZidiCustomComPort::PortOpenNotify() { TellUsers(true); }
void TZidiCustomComPort::PortCloseNotify() { TellUsers(false); }

// ---- dispatcher ----

TZidiBaseDispatcher* TZidiCustomComPort::GetDispatcher() {
    // First use of a closed port opens it when autoOpen_ is set, but not during loading, when
    // Loaded decides. While an open is in progress dispatcher_ is already set, which stops a
    // second open from starting here.
    if (!dispatcher_ && autoOpen_ && !Loading() && !open_) SetOpen(true);
    return opened_ ? dispatcher_.get() : nullptr;
}

// The operations below go through this, so calling one can open the port as a side effect. If the
// port stays closed the caller gets ECommNotOpen, not a null pointer.
TZidiBaseDispatcher* TZidiCustomComPort::ValidDispatcher() {
    TZidiBaseDispatcher* d = GetDispatcher();
    if (!d) throw ECommNotOpen(ecCommNotOpen);
    return d;
}

std::unique_ptr<TZidiBaseDispatcher> TZidiCustomComPort::CreateDispatcher() {
    // A factory comes before the layer and TAPI tests, so with one installed neither is looked at.
    if (DispatcherFactory) return DispatcherFactory(*this);
    if (deviceLayer_ != dlWin32) throw ENullApi(ecNullApi);
    if (tapiMode_ == TTapiMode::tmOn) return std::make_unique<TZidiTAPI32Dispatcher>(this, tapiHandle_);
    return std::make_unique<TZidiWin32Dispatcher>(this);
}

std::string TZidiCustomComPort::DeviceName() const { return "\\\\.\\COM" + std::to_string(comNumber_); }

// ---- opening ----

void TZidiCustomComPort::ValidatePortNumber() {
    // A number that is already set skips the chooser. A chosen number is stored in comNumber_, so
    // the next open does not ask again.
    if (comNumber_ != 0) return;
    int chosen = Chooser() ? Chooser()() : 0;
    // Nothing chosen (a cancelled dialog, or OK on an empty list): no port.
    if (chosen <= 0) throw ENoPortSelected(ecNoPortSelected);
    comNumber_ = chosen;
}

// Creates and initializes a dispatcher for either kind of open. It stays in a local until InitPort
// has succeeded, so a failed open leaves dispatcher_ as it was.
std::unique_ptr<TZidiBaseDispatcher> TZidiCustomComPort::OpenWithDevice(const std::string& deviceName) {
    std::unique_ptr<TZidiBaseDispatcher> d = CreateDispatcher();
    // Captures d by reference, so the second call initializes the replacement dispatcher with the
    // same settings.
    auto init = [&] {
        return d->InitPort(deviceName, static_cast<uint32_t>(baud_), parity_, static_cast<uint32_t>(dataBits_),
                           static_cast<uint32_t>(stopBits_), static_cast<uint32_t>(inSize_),
                           static_cast<uint32_t>(outSize_));
    };
    int rc = init();
    // The device may still be held by this port's own last dispatcher, whose
    // close waits for a delivery to this thread: that close is finished first.
    if (rc == -5 && FinishDeferredCloses()) {
        d = CreateDispatcher();
        rc = init();
    }
    // Two groups of InitPort results become the port's own error codes: -5 turns into
    // ecAlreadyOpen, and -2 and -3 into ecBadId. Other codes reach Check unchanged.
    if (rc == -5) rc = ecAlreadyOpen;
    if (rc == -2 || rc == -3) rc = ecBadId;
    if (rc != 0) Check(rc);  // the dispatcher is freed on the way out
    return d;
}

void TZidiCustomComPort::OpenDevice() { dispatcher_ = OpenWithDevice(DeviceName()); }

void TZidiCustomComPort::ApplySettings() {
    // Most setters return early when the value is unchanged. force_ turns that test off, so stored
    // values reach the new dispatcher. Baud, parity, data bits, stop bits and buffer sizes are not
    // repeated here because InitPort already received them.
    force_ = true;
    try {
        TTraceLogState trace = tracing_, log = logging_;
        // The new dispatcher has no trace or log running yet, so both states begin at off. Setting
        // the stored value back then takes the normal path from off to on and starts the
        // recording.
        tracing_ = logging_ = tlOff;
        SetTracing(trace);
        SetLogging(log);
        SetHWFlowOptions(hwFlowOptions_);
        SetSWFlowOptions(swFlowOptions_);
        SetXOnChar(xOnChar_);
        SetXOffChar(xOffChar_);
        SetAvailLevel(availLevel_);
        SetDTR(dtr_);
        if (deviceLayer_ != dlFossil) SetRTS(rts_);
        SetUseMSRShadow(useMSRShadow_);
        SetUseEventWord(useEventWord_);
        SetCommNotificationLevel(commNotificationLevel_);
        // This comes last because switching the mode on strips RTS/CTS flow control and drops RTS.
        // Placed earlier, SetRTS could raise the line again.
        if (tapiMode_ != TTapiMode::tmOn) SetRS485Mode(rs485Mode_);
    } catch (...) {
        // Left set, force_ would make later setters resend unchanged values.
        force_ = false;
        throw;
    }
    force_ = false;
}

void TZidiCustomComPort::OpenPort() {
    ValidatePortNumber();
    OpenDevice();
    // opened_ must be true before FinishOpen, because the setters it runs reach the dispatcher
    // only on an opened port. open_ follows once the settings have been applied.
    opened_ = true;
    closing_ = false;
    FinishOpen();
}

void TZidiCustomComPort::OpenTapiPort() {
    dispatcher_ = OpenWithDevice("");
    opened_ = true;
    closing_ = false;
    // Here the line values travel the other way: they are read back from the dispatcher into the
    // port, so its properties show what the line reports.
    uint32_t baud = 0, parity = 0, dataBits = 0, stopBits = 0;
    dispatcher_->GetLine(baud, parity, dataBits, stopBits);
    baud_ = static_cast<int32_t>(baud);
    parity_ = static_cast<TParity>(parity);
    dataBits_ = static_cast<int>(dataBits);
    stopBits_ = static_cast<int>(stopBits);
    FinishOpen();
}

// The common end of both opens: settings applied (a failure closes again),
// triggers kept from the last close restored, users told.
void TZidiCustomComPort::FinishOpen() {
    try {
        ApplySettings();
    } catch (...) {
        ClosePort();
        throw;
    }
    open_ = true;
    // The window comes before the triggers are restored, so their messages have somewhere to go.
    // Users are told last, when the port is ready to be used from inside their handler.
    SetTriggerWindow(true);
    if (savedTriggersPresent_) {
        dispatcher_->RestoreTriggers(savedTriggers_);
        savedTriggersPresent_ = false;
    }
    PortOpenNotify();
}

// ---- closing ----

void TZidiCustomComPort::ClosePort() {
    // closing_ is set before the users are told, so a user who closes the port from its notice
    // returns here at once. It stays set until the next successful OpenWithDevice.
    if (closing_ || !dispatcher_) return;
    closing_ = true;
    PortCloseNotify();
    // Taken while the dispatcher still exists; FinishOpen hands the triggers to the next
    // dispatcher.
    dispatcher_->SaveTriggers(savedTriggers_);
    savedTriggersPresent_ = true;
    // Writes the trace and the log when they are on.
    try {
        // A dump writes nothing when the state is off. A failure to write is reported and does not
        // stop the close.
        SetTracing(tlDump);
        SetLogging(tlDump);
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
    dispatcher_->DonePort();
    if (dispatcher_->Delivering() || dispatcher_->ClosePending()) {
        // Closed from inside a trigger handler: the dispatcher is freed once
        // its threads have stopped.
        platform::Hwnd window = triggerWindow_;
        // The index is read before the move below empties dispatcher_. The old window goes into
        // the pending entry and triggerWindow_ becomes 0, so a reopen creates a new window while
        // the old one can still receive the deferred-close message.
        uint32_t index = dispatcher_->Handle();
        pendingFree_.push_back({std::move(dispatcher_), window});
        triggerWindow_ = 0;
        // Without a trigger window the waits for the deferred closes free it.
        if (window != 0) platform::Post(window, kMsgDeferredClose, 0, static_cast<platform::LParam>(index) << 16);
    } else {
        // The window goes first because SetTriggerWindow deregisters its handler through
        // dispatcher_, which must still exist.
        SetTriggerWindow(false);
        dispatcher_.reset();
    }
    opened_ = false;
    open_ = false;
}

// Serves this thread's queue until the deferred closes of this port are done
// (their threads ended, the line let go), for at most a few seconds of real
// time. False when none is pending, or when one cannot end from here: its
// delivery is the event running on this thread.
bool TZidiCustomComPort::FinishDeferredCloses() {
    // With an event running on this thread, eventDepth_ is above 0 and waiting would be pointless:
    // the delivery ends only after that event returns.
    if (pendingFree_.empty() || eventDepth_ > 0) return false;
    // The limit is kWindowHandlerTimeoutMs plus two seconds. It is tested between rounds, so a
    // long handler run by the pump can overrun it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kWindowHandlerTimeoutMs + 2000);
    while (!pendingFree_.empty() && std::chrono::steady_clock::now() < deadline) {
        // While messages keep coming the loop pumps without a pause; an idle round frees ended
        // closes and sleeps for a millisecond.
        if (platform::PumpPending() > 0) continue;
        FreeEndedDeferredCloses();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pendingFree_.empty();
}

// Frees one parked dispatcher together with its window. A dispatcher that is not in the list is
// ignored, so a repeated request does no harm.
void TZidiCustomComPort::FreePendingDispatcher(TZidiBaseDispatcher* d) {
    auto it = std::find_if(pendingFree_.begin(), pendingFree_.end(),
                           [&](const PendingFree& p) { return p.Dispatcher.get() == d; });
    if (it == pendingFree_.end()) return;
    // The entry leaves the list before the teardown, so a nested call for the same dispatcher
    // finds nothing and cannot free it twice. The handler is then deregistered, the window
    // destroyed and the dispatcher deleted, in that order.
    PendingFree pending = std::move(*it);
    pendingFree_.erase(it);
    pending.Dispatcher->DeregisterWndTriggerHandler(pending.Window);
    platform::DestroyMessageWindow(pending.Window);
    pending.Dispatcher.reset();
}

namespace {
// A Win32 dispatcher is asked about its threads directly. Other kinds count as running while they
// are started and have a close pending.
bool ThreadsStillRun(TZidiBaseDispatcher* d) {
    if (auto* serial = dynamic_cast<TZidiWin32Dispatcher*>(d)) return serial->ThreadsRunning();
    return d->Started() && d->ClosePending();
}
} // namespace

// What the deferred-close message does, for every pending close at once: a
// port without a trigger window gets no such message.
void TZidiCustomComPort::FreeEndedDeferredCloses() {
    // Counts down because FreePendingDispatcher erases the entry at i, which leaves the lower
    // indexes valid.
    for (size_t i = pendingFree_.size(); i-- > 0;) {
        TZidiBaseDispatcher* d = pendingFree_[i].Dispatcher.get();
        if (!ThreadsStillRun(d)) FreePendingDispatcher(d);
    }
}

// Serves the message posted by ClosePort. While the threads run it posts the same message again,
// so the wait happens in the queue without blocking this thread. An index with no dispatcher
// behind it means there is nothing left to free.
void TZidiCustomComPort::HandleDeferredClose(uint32_t index) {
    TZidiBaseDispatcher* d = DispatcherAt(index);
    if (!d) return;
    if (ThreadsStillRun(d)) {
        auto it = std::find_if(pendingFree_.begin(), pendingFree_.end(),
                               [&](const PendingFree& p) { return p.Dispatcher.get() == d; });
        if (it != pendingFree_.end()) {
            platform::Post(it->Window, kMsgDeferredClose, 0, static_cast<platform::LParam>(index) << 16);
        }
        return;
    }
    FreePendingDispatcher(d);
}

// ---- the trigger window ----

void TZidiCustomComPort::SetTriggerWindow(bool on) {
    if (on) {
        // An existing window is kept and registered with the current dispatcher.
        if (triggerWindow_ == 0) {
            triggerWindow_ = platform::CreateMessageWindow(
                kTriggerWindowClass, [this](platform::Hwnd, uint32_t msg, platform::WParam w, platform::LParam l) {
                    return TriggerWindowProc(msg, w, l);
                });
        }
        // Called on the delivering thread; the port outlives its dispatchers.
        dispatcher_->RegisterWndTriggerHandler(triggerWindow_, [this](uint32_t msg) {
            // Only the avail message can be turned down, when neither events nor borrowers want
            // it. availWanted_ is atomic because this runs on the delivering thread while
            // borrowers change on another; the acquire pairs with the release in
            // UpdateAvailWanted.
            return msg != kMsgTriggerAvail || OnTrigger.Assigned() || OnTriggerAvail.Assigned() ||
                   availWanted_.load(std::memory_order_acquire);
        });
        return;
    }
    if (triggerWindow_ == 0) return;
    // The handler is deregistered before its window is destroyed, so the dispatcher is not left
    // with a dead window.
    if (dispatcher_) dispatcher_->DeregisterWndTriggerHandler(triggerWindow_);
    platform::DestroyMessageWindow(triggerWindow_);
    triggerWindow_ = 0;
}

platform::LResult TZidiCustomComPort::TriggerWindowProc(uint32_t msg, platform::WParam wParam,
                                                        platform::LParam lParam) {
    // Lets through the range from kMsgTriggerAvail to kMsgTriggerStatus, plus the deferred close,
    // which lies outside it.
    if (msg < kMsgTriggerAvail || (msg > kMsgTriggerStatus && msg != kMsgDeferredClose)) return 0;
    std::lock_guard listGuard(DispatcherListLock());
    // The message names its dispatcher by index, not by pointer, so one that arrives after the
    // dispatcher has gone finds null here and is dropped. The list lock is held until the
    // procedure returns, handlers included.
    TZidiBaseDispatcher* d = DispatcherAt(HighWord(lParam));
    if (!d || d->Owner() == nullptr) return 0;
    // A delivery stops once its port is closed: a trigger message still
    // waiting for this window then runs no event.
    if (msg != kMsgDeferredClose && d->ClosePending()) return 0;
    TZidiCustomComPort* port = d->Owner();
    try {
        if (msg == kMsgDeferredClose) {
            port->HandleDeferredClose(HighWord(lParam));
            return 0;
        }
        uint32_t handle = static_cast<uint32_t>(wParam);
        // The avail message carries its count in wParam, the others carry data in the low word of
        // lParam. OnTrigger gets 16 bits of the count: 70000 would arrive as 4464, while
        // DoTriggerAvail receives the full 70000.
        uint16_t data = msg == kMsgTriggerAvail ? static_cast<uint16_t>(wParam) : LowWord(lParam);
        // The events run as a handler of the delivery (a wait for a string made
        // here reads as one).
        ++port->eventDepth_;
        try {
            // The general OnTrigger event runs before the specific one. If it throws, the specific
            // event is skipped.
            port->DoTrigger(msg, handle, data);
            switch (msg) {
            case kMsgTriggerAvail: port->DoTriggerAvail(static_cast<uint32_t>(wParam)); break;
            case kMsgTriggerData: port->DoTriggerData(handle); break;
            case kMsgTriggerTimer: port->DoTriggerTimer(handle); break;
            case kMsgTriggerStatus: port->DoTriggerStatus(handle); break;
            default: break;
            }
        } catch (...) {
            // The depth must fall on both ways out. A count left too high would make
            // FinishDeferredCloses refuse for good and WaitForString treat each wait as one made
            // by a handler.
            --port->eventDepth_;
            throw;
        }
        --port->eventDepth_;
    } catch (...) {
        // Handler exceptions end here and do not travel into the message loop.
        platform::ReportException(std::current_exception());
    }
    return 0;
}

void TZidiCustomComPort::DoTrigger(uint32_t msg, uint32_t handle, uint16_t data) {
    if (OnTrigger) OnTrigger(this, msg, handle, data);
}
void TZidiCustomComPort::DoTriggerAvail(uint32_t count) {
    // Borrowers see the event before the port's own handler does; the other trigger events keep
    // the same order.
    RunBorrowers(availBorrowers_, this, count);
    if (OnTriggerAvail) OnTriggerAvail(this, count);
}
void TZidiCustomComPort::DoTriggerData(uint32_t handle) {
    dataBorrowers_.Run(this, handle);
    if (OnTriggerData) OnTriggerData(this, handle);
}
void TZidiCustomComPort::DoTriggerTimer(uint32_t handle) {
    RunBorrowers(timerBorrowers_, this, handle);
    if (OnTriggerTimer) OnTriggerTimer(this, handle);
}

// Tokens come from one counter shared by the timer, avail and status chains, so a token from one
// does not match an entry in another. New borrowers are appended, and RunBorrowers walks from the
// end, so the latest runs first.
uint32_t TZidiCustomComPort::BorrowTriggerTimer(TTriggerTimerEvent handler) {
    uint32_t token = nextBorrowToken_++;
    timerBorrowers_.push_back({token, std::move(handler)});
    return token;
}

void TZidiCustomComPort::ReturnTriggerTimer(uint32_t token) {
    std::erase_if(timerBorrowers_, [&](const auto& b) { return b.first == token; });
}

uint32_t TZidiCustomComPort::BorrowTriggerAvail(TTriggerAvailEvent handler) {
    uint32_t token = nextBorrowToken_++;
    availBorrowers_.push_back({token, std::move(handler)});
    UpdateAvailWanted();
    return token;
}

void TZidiCustomComPort::ReturnTriggerAvail(uint32_t token) {
    std::erase_if(availBorrowers_, [&](const auto& b) { return b.first == token; });
    // The idle mark goes with the borrower, so the idle list holds no token left over from a
    // returned one.
    std::erase(availIdleBorrowers_, token);
    UpdateAvailWanted();
}

void TZidiCustomComPort::WantTriggerAvail(uint32_t token, bool want) {
    // A borrower wants the event unless its token is in the idle list. Erasing first keeps the
    // token from being listed twice when want is false again and again.
    std::erase(availIdleBorrowers_, token);
    if (!want) availIdleBorrowers_.push_back(token);
    UpdateAvailWanted();
}

void TZidiCustomComPort::UpdateAvailWanted() {
    // One borrower that is not idle is enough. With borrowers 4 and 7 and 7 idle, the result is
    // true; with both idle it is false. Idle borrowers are still called when the message comes for
    // another reason, such as an assigned OnTriggerAvail.
    bool wanted = std::any_of(availBorrowers_.begin(), availBorrowers_.end(), [&](const auto& b) {
        return std::find(availIdleBorrowers_.begin(), availIdleBorrowers_.end(), b.first) == availIdleBorrowers_.end();
    });
    availWanted_.store(wanted, std::memory_order_release);
}

uint32_t TZidiCustomComPort::BorrowTriggerStatus(TTriggerStatusEvent handler) {
    uint32_t token = nextBorrowToken_++;
    statusBorrowers_.push_back({token, std::move(handler)});
    return token;
}

void TZidiCustomComPort::ReturnTriggerStatus(uint32_t token) {
    std::erase_if(statusBorrowers_, [&](const auto& b) { return b.first == token; });
}

void TZidiCustomComPort::DoTriggerStatus(uint32_t handle) {
    RunBorrowers(statusBorrowers_, this, handle);
    if (OnTriggerStatus) OnTriggerStatus(this, handle);
    // The low three bits of a status handle hold its kind: handle 26 gives 2. The general status
    // event has already run by now, and the specific one follows.
    switch (handle & 7) {
    case kStatusModem: DoTriggerModemStatus(); break;
    case kStatusLineError: {
        // Read in its own statement so that the error is fetched before the break state; the order
        // of evaluation of call arguments is not fixed.
        int error = GetLineError();
        DoTriggerLineError(error, GetLineBreak());
        break;
    }
    case kStatusOutFree: DoTriggerOutbuffFree(); break;
    case kStatusOutUsed: DoTriggerOutbuffUsed(); break;
    case kStatusOutSent: DoTriggerOutSent(); break;
    default: break;
    }
}

void TZidiCustomComPort::DoTriggerLineError(int error, bool lineBreak) {
    if (OnTriggerLineError) OnTriggerLineError(this, error, lineBreak);
}
void TZidiCustomComPort::DoTriggerModemStatus() {
    if (OnTriggerModemStatus) OnTriggerModemStatus(this);
}
void TZidiCustomComPort::DoTriggerOutbuffFree() {
    outbuffFreeBorrowers_.Run(this);
    if (OnTriggerOutbuffFree) OnTriggerOutbuffFree(this);
}
void TZidiCustomComPort::DoTriggerOutbuffUsed() {
    if (OnTriggerOutbuffUsed) OnTriggerOutbuffUsed(this);
}
void TZidiCustomComPort::DoTriggerOutSent() {
    if (OnTriggerOutSent) OnTriggerOutSent(this);
}
void TZidiCustomComPort::DoWaitChar(char c) {
    if (OnWaitChar) OnWaitChar(this, c);
}

// ---- properties ----

void TZidiCustomComPort::SetDeviceLayer(TDeviceLayer v) {
    // allowedLayers_ has one bit per layer, so a layer with value 2 is tested against mask 4. A
    // change on an open port or to a layer that is not allowed is ignored without an error.
    if (v == deviceLayer_ || opened_ || !(allowedLayers_ & (1u << v))) return;
    deviceLayer_ = v;
    DeviceLayerChanged();
}

// On an open port a new number means a full close and reopen. On a closed one it is merely stored
// for the next open.
void TZidiCustomComPort::SetComNumber(int v) {
    if (v == comNumber_ && !force_) return;
    if (!opened_) {
        comNumber_ = v;
        return;
    }
    TriggerSaveRec save;
    dispatcher_->SaveTriggers(save);
    // Both states must be read before ClosePort, whose dump switches them to off.
    TTraceLogState trace = tracing_, log = logging_;
    ClosePort();
    comNumber_ = v;
    // A paused recording comes back as running, because the new dispatcher has nothing to resume.
    tracing_ = trace == tlPause ? tlOn : trace;
    logging_ = log == tlPause ? tlOn : log;
    SetOpen(true);
    if (opened_) dispatcher_->RestoreTriggers(save);
}

// The line takes its four values together, so a change to one resends the other three as stored.
// On a closed port nothing is sent, and InitPort receives the values at the next open.
void TZidiCustomComPort::ApplyLine() {
    if (!opened_) return;
    Check(dispatcher_->SetLine(static_cast<uint32_t>(baud_), parity_, static_cast<uint32_t>(stopBits_),
                               static_cast<uint32_t>(dataBits_)));
}

void TZidiCustomComPort::SetBaud(int32_t v) {
    if (v == baud_ && !force_) return;
    baud_ = v;
    ApplyLine();
}
void TZidiCustomComPort::SetParity(TParity v) {
    if (v == parity_ && !force_) return;
    parity_ = v;
    ApplyLine();
}
void TZidiCustomComPort::SetDataBits(int v) {
    if (v == dataBits_ && !force_) return;
    dataBits_ = v;
    ApplyLine();
}
void TZidiCustomComPort::SetStopBits(int v) {
    if (v == stopBits_ && !force_) return;
    stopBits_ = v;
    ApplyLine();
}

void TZidiCustomComPort::SetInSize(int v) {
    if (v == inSize_ && !force_) return;
    inSize_ = v;
    // SetupCom takes both sizes at once, so the unchanged one is sent along with the new one.
    if (opened_) Check(dispatcher_->Device().SetupCom(static_cast<uint32_t>(inSize_), static_cast<uint32_t>(outSize_)));
}

void TZidiCustomComPort::SetOutSize(int v) {
    if (v == outSize_ && !force_) return;
    outSize_ = v;
    if (opened_) Check(dispatcher_->Device().SetupCom(static_cast<uint32_t>(inSize_), static_cast<uint32_t>(outSize_)));
}

void TZidiCustomComPort::SetOpen(bool v) {
    // While loading, the wish to open is just recorded; Loaded acts on it once the other
    // properties are in place.
    if (Loading()) {
        open_ = v;
        if (v) openOnLoad_ = true;
        return;
    }
    // Compared with opened_, the real state of the device, since open_ can also hold a wish
    // recorded during loading.
    if (v == opened_) return;
    if (v) {
        if (tapiMode_ == TTapiMode::tmOn) {
            OpenTapiPort();
        } else {
            OpenPort();
        }
    } else {
        ClosePort();
    }
}

// Unlike the line settings, the value is stored only when the dispatcher accepts it with 0, and a
// closed port ignores the call. SetRTS follows the same rule.
void TZidiCustomComPort::SetDTR(bool v) {
    if (!opened_ || (v == dtr_ && !force_)) return;
    if (dispatcher_->SetDTR(v) == 0) dtr_ = v;
}

void TZidiCustomComPort::SetRTS(bool v) {
    if (!opened_ || (v == rts_ && !force_)) return;
    if (dispatcher_->SetRTS(v) == 0) rts_ = v;
}

void TZidiCustomComPort::SetHWFlowOptions(THWFlowOptionSet v) {
    if (v == hwFlowOptions_ && !force_) return;
    hwFlowOptions_ = v;
    if (v != 0) {
        // Limits that are unset or out of order are filled in from the input buffer size. With
        // inSize_ 4096 and both limits 0, full becomes 3686 (3686.4 rounded) and resume 410 (409.6
        // rounded). Limits that fit are kept.
        if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = RoundEven(inSize_ * 0.9);
        if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = RoundEven(inSize_ * 0.1);
    }
    // RS-485 mode and RTS/CTS flow control exclude each other, and the latest request wins. The
    // dispatcher leaves the mode before it receives the new flow options.
    if (v & (hwfUseRTS | hwfRequireCTS)) rs485Mode_ = false;
    if (opened_) {
        if (v & (hwfUseRTS | hwfRequireCTS)) dispatcher_->SetRS485Mode(false);
        Check(dispatcher_->HWFlowOptions(static_cast<uint32_t>(bufferFull_), static_cast<uint32_t>(bufferResume_), v));
    }
}

void TZidiCustomComPort::SetSWFlowOptions(TSWFlowOptions v) {
    if (v == swFlowOptions_ && !force_) return;
    swFlowOptions_ = v;
    if (v != swfNone) {
        // Software flow uses wider margins than hardware flow: with inSize_ 4096, full becomes
        // 3072 and resume 1024. Limits that SetHWFlowOptions has already filled in and that still
        // fit are left alone.
        if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = RoundEven(inSize_ * 0.75);
        if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = RoundEven(inSize_ * 0.25);
    }
    if (!opened_) return;
    // Translates the property's value into the dispatcher's option: 1 and 2 change places, 3
    // stays. swfNone takes the disable call and does not use the table.
    static constexpr uint32_t kOption[] = {0, 2, 1, 3};
    if (v == swfNone) {
        Check(dispatcher_->SWFlowDisable());
    } else {
        Check(dispatcher_->SWFlowEnable(static_cast<uint32_t>(bufferFull_), static_cast<uint32_t>(bufferResume_),
                                        kOption[v]));
    }
}

void TZidiCustomComPort::SetXOnChar(char v) {
    if (v == xOnChar_ && !force_) return;
    xOnChar_ = v;
    // The dispatcher takes both characters in one call, so the current XOff character goes along.
    if (opened_) Check(dispatcher_->SWFlowChars(static_cast<uint8_t>(xOnChar_), static_cast<uint8_t>(xOffChar_)));
}

void TZidiCustomComPort::SetXOffChar(char v) {
    if (v == xOffChar_ && !force_) return;
    xOffChar_ = v;
    if (opened_) Check(dispatcher_->SWFlowChars(static_cast<uint8_t>(xOnChar_), static_cast<uint8_t>(xOffChar_)));
}

// Sends both flow settings again after a limit has changed. The options themselves are unchanged,
// so without force_ both setters would return early. The earlier value of force_ is put back, not
// false, so a forced caller stays forced.
void TZidiCustomComPort::ApplyFlow() {
    bool saved = force_;
    force_ = true;
    try {
        SetHWFlowOptions(hwFlowOptions_);
        SetSWFlowOptions(swFlowOptions_);
    } catch (...) {
        force_ = saved;
        throw;
    }
    force_ = saved;
}

void TZidiCustomComPort::SetBufferFull(int v) {
    if (v == bufferFull_ && !force_) return;
    bufferFull_ = v > inSize_ ? RoundEven(v * 0.9) : v;
    ApplyFlow();
}

void TZidiCustomComPort::SetBufferResume(int v) {
    if (v == bufferResume_ && !force_) return;
    // A resume level above the full level is replaced by a tenth of it: with bufferFull_ 3000, a
    // request for 3500 becomes 300.
    bufferResume_ = v > bufferFull_ ? RoundEven(bufferFull_ * 0.1) : v;
    ApplyFlow();
}

void TZidiCustomComPort::SetUseMSRShadow(bool v) { useMSRShadow_ = v; }

void TZidiCustomComPort::SetUseEventWord(bool v) {
    if (v == useEventWord_ && !force_) return;
    useEventWord_ = v;
    if (!opened_) return;
    if (v) {
        dispatcher_->OptionsOn(16);
    } else {
        dispatcher_->OptionsOff(16);
    }
}

void TZidiCustomComPort::SetRS485Mode(bool v) {
    if (v == rs485Mode_ && !force_) return;
    rs485Mode_ = v;
    // The mirror of the rule in SetHWFlowOptions: the two RTS/CTS options give way, and other
    // options stay.
    if (v) hwFlowOptions_ &= ~(hwfUseRTS | hwfRequireCTS);
    if (!opened_) return;
    dispatcher_->SetRS485Mode(v);
    if (v) {
        bool saved = force_;
        // hwFlowOptions_ was already changed above, so the setter would see an equal value and
        // skip the dispatcher without this.
        force_ = true;
        try {
            SetHWFlowOptions(hwFlowOptions_);
        } catch (...) {
            force_ = saved;
            throw;
        }
        force_ = saved;
        // RTS starts low in this mode. rts_ follows only if the dispatcher accepted the change.
        if (dispatcher_->SetRTS(false) == 0) rts_ = false;
    }
}

// ---- trace and log ----

void TZidiCustomComPort::ApplyTraceState(TTraceLogState& state, TTraceLogState wanted, bool isTrace) {
    // One state machine serves trace and log. state refers to tracing_ or logging_, and isTrace
    // selects the matching dispatcher calls, names and sizes.
    TTraceLogState old = state;
    if (!opened_) {
        // A closed port remembers just on or off, so a request to pause, dump or clear is stored
        // as off. ApplySettings starts the recording at the next open.
        state = wanted == tlOn ? tlOn : tlOff;
        return;
    }
    if (wanted == old && !force_) return;
    TZidiBaseDispatcher& d = *dispatcher_;
    switch (wanted) {
    case tlOff:
        if (IsOnOrPaused(old)) isTrace ? d.StopTracing() : d.StopDispatchLogging();
        state = tlOff;
        break;
    case tlOn:
        // From pause the existing recording goes on; from another state a new one is started with
        // the configured size. If the start fails, Check throws before state is set to on.
        if (old == tlPause) {
            isTrace ? d.ResumeTracing() : d.ResumeDispatchLogging();
        } else {
            Check(isTrace ? d.StartTracing(traceSize_) : d.StartDispatchLogging(logSize_));
        }
        state = tlOn;
        break;
    case tlDump:
    case tlAppend: {
        // Set before the file is written, so the state is off even when the write fails and Check
        // throws. If nothing was on or paused, no file is touched.
        state = tlOff;
        if (!IsOnOrPaused(old)) break;
        bool append = wanted == tlAppend;
        // Resolved only for a dump: it may look for (and create) the data directory.
        const std::string path = TraceLogPath(isTrace ? traceName_ : logName_);
        const bool hex = isTrace ? traceHex_ : logHex_;
        isTrace ? d.ResumeTracing() : d.ResumeDispatchLogging();
        int rc = isTrace ? (append ? d.AppendTrace(path, hex) : d.DumpTrace(path, hex))
                         : (append ? d.AppendDispatchLog(path, hex) : d.DumpDispatchLog(path, hex));
        Check(rc);
        break;
    }
    case tlClear:
        // Clearing leaves the state as it was, so a running recording keeps running and a paused
        // one stays paused.
        if (IsOnOrPaused(old)) isTrace ? d.ClearTracing() : d.ClearDispatchLogging();
        break;
    case tlPause:
        // Pausing has an effect only on a running recording; from off it does nothing.
        if (old == tlOn) {
            isTrace ? d.PauseTracing() : d.PauseDispatchLogging();
            state = tlPause;
        }
        break;
    }
}

void TZidiCustomComPort::SetTracing(TTraceLogState v) { ApplyTraceState(tracing_, v, true); }
void TZidiCustomComPort::SetLogging(TTraceLogState v) { ApplyTraceState(logging_, v, false); }

// Changes the size on an open port by restarting a running trace. A paused one is stopped and
// becomes off, so a later ResumeTracing does nothing. Values above the cap are reduced to it
// before the comparison.
void TZidiCustomComPort::SetTraceSize(uint32_t v) {
    v = std::min(v, kMaxTracePropertySize);
    if (v == traceSize_) return;
    traceSize_ = v;
    if (!opened_) return;
    if (tracing_ == tlOn) {
        dispatcher_->StopTracing();
        Check(dispatcher_->StartTracing(traceSize_));
    } else if (tracing_ == tlPause) {
        dispatcher_->StopTracing();
        tracing_ = tlOff;
    }
}

// Follows the rules of SetTraceSize, with the log's own cap and state.
void TZidiCustomComPort::SetLogSize(uint32_t v) {
    v = std::min(v, kMaxLogPropertySize);
    if (v == logSize_) return;
    logSize_ = v;
    if (!opened_) return;
    if (logging_ == tlOn) {
        dispatcher_->StopDispatchLogging();
        Check(dispatcher_->StartDispatchLogging(logSize_));
    } else if (logging_ == tlPause) {
        dispatcher_->StopDispatchLogging();
        logging_ = tlOff;
    }
}

void TZidiCustomComPort::StartTracing(uint32_t size) {
    // A size of 0 keeps the current one. A paused trace then resumes, unless a new size has just
    // turned it off, in which case a new one starts.
    if (size != 0) SetTraceSize(size);
    SetTracing(tlOn);
}
void TZidiCustomComPort::ResumeTracing() {
    // The test matters because SetTracing(tlOn) from off would start a new trace.
    if (tracing_ == tlPause) SetTracing(tlOn);
}
void TZidiCustomComPort::StartLogging(uint32_t size) {
    if (size != 0) SetLogSize(size);
    SetLogging(tlOn);
}
void TZidiCustomComPort::ResumeLogging() {
    if (logging_ == tlPause) SetLogging(tlOn);
}

// ---- operations ----

void TZidiCustomComPort::FlushInBuffer() { Check(ValidDispatcher()->FlushInBuffer()); }
void TZidiCustomComPort::FlushOutBuffer() { Check(ValidDispatcher()->FlushOutBuffer()); }
void TZidiCustomComPort::SendBreak(int64_t ticks, bool yield) { ValidDispatcher()->SendBreak(ticks, yield); }

uint32_t TZidiCustomComPort::AddDataTrigger(const std::string& pattern, bool ignoreCase) {
    // Tested before ValidDispatcher, so a pattern that is too long does not open the port first.
    if (pattern.size() > kMaxPatternLength) throw ETriggerTooLong(ecTriggerTooLong);
    // A successful result is the handle of the new trigger; Check passes it through.
    return static_cast<uint32_t>(Check(ValidDispatcher()->AddDataTrigger(pattern, ignoreCase)));
}

uint32_t TZidiCustomComPort::AddTimerTrigger() {
    return static_cast<uint32_t>(Check(ValidDispatcher()->AddTimerTrigger()));
}

uint32_t TZidiCustomComPort::AddStatusTrigger(uint32_t kind) {
    if (kind > kStatusOutSent) throw EBadArgument(ecBadArgument);
    return static_cast<uint32_t>(Check(ValidDispatcher()->AddStatusTrigger(kind)));
}

void TZidiCustomComPort::RemoveTrigger(uint32_t handle) {
    // Removing from a closed port is not an error, whereas adding a trigger needs an open one or
    // opens it.
    if (!opened_) return;
    Check(dispatcher_->RemoveTrigger(handle));
}

void TZidiCustomComPort::RemoveAllTriggers() {
    if (!opened_) return;
    TriggerSaveRec all;
    // Used here as a snapshot of the handles, so the loops do not walk the dispatcher's lists
    // while it removes from them.
    dispatcher_->SaveTriggers(all);
    for (const auto& t : all.TimerTriggers) dispatcher_->RemoveTrigger(t.Handle);
    for (const auto& t : all.DataTriggers) dispatcher_->RemoveTrigger(t.Handle);
    for (const auto& t : all.StatusTriggers) dispatcher_->RemoveTrigger(t.Handle);
    // availLevel_ keeps its value, so the next open sends that level again.
    dispatcher_->SetAvailTriggerLevel(0);
}

void TZidiCustomComPort::SetTimerTrigger(uint32_t handle, int64_t ticks, bool activate) {
    Check(ValidDispatcher()->SetTimerTrigger(handle, ticks, activate));
}

void TZidiCustomComPort::SetStatusTrigger(uint32_t handle, uint32_t value, bool activate) {
    Check(ValidDispatcher()->SetStatusTrigger(handle, value, activate));
}

bool TZidiCustomComPort::CharReady() { return ValidDispatcher()->CharReady(); }
// Check sees the full int before it is narrowed, so an error code is not mistaken for a character.
char TZidiCustomComPort::PeekChar(uint32_t count) { return static_cast<char>(Check(ValidDispatcher()->PeekChar(count))); }
char TZidiCustomComPort::GetChar() { return static_cast<char>(Check(ValidDispatcher()->GetChar())); }
void TZidiCustomComPort::GetBlock(void* buffer, uint32_t len) {
    Check(ValidDispatcher()->GetBlock(static_cast<uint8_t*>(buffer), len));
}
void TZidiCustomComPort::PutChar(char c) { Check(ValidDispatcher()->PutChar(static_cast<uint8_t>(c))); }
void TZidiCustomComPort::PutString(const std::string& s) { Check(ValidDispatcher()->PutString(s)); }

// The result is 0 whenever the call returns; failures come as exceptions from Check.
int TZidiCustomComPort::PutBlock(const void* buffer, uint32_t len) {
    Check(ValidDispatcher()->PutBlock(static_cast<const uint8_t*>(buffer), len));
    return 0;
}

void TZidiCustomComPort::ProcessCommunications() { ValidDispatcher()->Device().ProcessCommunications(); }

void TZidiCustomComPort::SetAvailLevel(uint32_t level) {
    availLevel_ = level;
    if (opened_) dispatcher_->SetAvailTriggerLevel(level);
}

// The state queries test opened_ and do not use GetDispatcher, so asking does not open the port. A
// closed port reports 0 or false, except that OutBuffFree gives the whole configured output size.
uint32_t TZidiCustomComPort::InBuffUsed() { return opened_ ? dispatcher_->InBuffUsed() : 0; }
uint32_t TZidiCustomComPort::OutBuffUsed() { return opened_ ? dispatcher_->OutBuffUsed() : 0; }
uint32_t TZidiCustomComPort::OutBuffFree() {
    return opened_ ? dispatcher_->OutBuffFree() : static_cast<uint32_t>(outSize_);
}
bool TZidiCustomComPort::GetDSR() { return opened_ && dispatcher_->CheckDSR(); }
bool TZidiCustomComPort::GetCTS() { return opened_ && dispatcher_->CheckCTS(); }
bool TZidiCustomComPort::GetDCD() { return opened_ && dispatcher_->CheckDCD(); }
bool TZidiCustomComPort::GetRing() { return opened_ && dispatcher_->CheckRing(); }
bool TZidiCustomComPort::GetLineBreak() { return opened_ && dispatcher_->CheckLineBreak(); }
int TZidiCustomComPort::GetLineError() { return opened_ ? dispatcher_->GetLineError() : 0; }

// Matches with the prefix function, so an arrival that overlaps a false start
// is found ("aab" in "aaab"). The dispatcher is looked at afresh on every round:
// a close handled while messages are pumped ends the wait (False).
//
// While a data event is delivered, reads are the shared view of that event's
// handlers and take nothing themselves. A wait made by one of those handlers
// reads as that handler; a wait made outside them (say, while the event's send
// to this thread is still queued) first lets the delivery end, so the handlers
// get their bytes and the wait takes only what they leave.
bool TZidiCustomComPort::WaitForString(const std::string& s, int64_t timeoutTicks, bool yield, bool ignoreCase) {
    // An empty string counts as found at once, without opening the port.
    if (s.empty()) return true;
    TZidiBaseDispatcher* d = ValidDispatcher();
    auto norm = [&](char c) {
        // Folds the ASCII letters a to z alone, in the pattern and in the input alike, so the
        // locale has no influence.
        return ignoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    };
    std::string pattern;
    for (char c : s) pattern += norm(c);
    // fallback[i] is the length of the longest proper prefix that also ends at i. For "aab" it is
    // 0, 1, 0. On input "aaab" the third a does not match b, so matched drops from 2 to 1, rises
    // to 2 again, and the b completes it.
    std::vector<size_t> fallback(pattern.size(), 0);
    for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        fallback[i] = k;
    }
    bool wasDelivering = false;
    bool claimed = false;
    // Inside a handler the wait reads as part of the delivery from the start. wasDelivering keeps
    // the earlier flag, so the end of the wait clears it only if this wait set it.
    if (eventDepth_ > 0 || d->InProcHandler()) {
        d->SwapDelivering(wasDelivering, true);
        claimed = true;
    }
    EventTimer timer;
    StartTickTimer(timer, timeoutTicks);
    size_t matched = 0;
    bool arrived = false;
    // The pointer is compared first, so d is not touched after the port has dropped it. A close
    // parked for later also ends the wait, because dispatcher_ is then empty.
    auto alive = [&] { return dispatcher_.get() == d && opened_ && !d->ClosePending(); };
    while (alive()) {
        // Tried again on each round until the running delivery has ended. Until then c stays -1
        // and nothing is read.
        if (!claimed) claimed = d->TrySetDelivering();
        int c = claimed && d->CharReady() ? d->GetChar() : -1;
        if (c >= 0) {
            DoWaitChar(static_cast<char>(c));
            // The OnWaitChar handler may have closed the port, so d is tested again before
            // matching goes on.
            if (!alive()) break;
            char ch = norm(static_cast<char>(c));
            while (matched > 0 && pattern[matched] != ch) matched = fallback[matched - 1];
            if (pattern[matched] == ch) ++matched;
            if (matched == pattern.size()) {
                arrived = true;
                break;
            }
            continue;
        }
        // Reached only when no character could be read, so input that is already waiting is still
        // examined after the time has run out.
        if (TickTimerExpired(timer)) break;
        // Pumping lets events and closes run during the wait, and a quit request ends it. Without
        // yield this thread merely gives up its time slice.
        if (yield) {
            platform::PumpPending();
            if (platform::QuitRequested()) break;
        } else {
            sched_yield();
        }
    }
    // Releases the delivery flag if this wait took it and the dispatcher is still in use; after a
    // close there is nothing to release.
    if (claimed && alive() && !wasDelivering) {
        bool ignored = false;
        d->SwapDelivering(ignored, false);
    }
    return arrived;
}

// ---- loading and copying ----

void TZidiCustomComPort::RequestOpenOnLoad() {
    // Records the wish to open for Loaded, and only when autoOpen_ allows it.
    if (autoOpen_) openOnLoad_ = true;
}

void TZidiCustomComPort::Loaded() {
    TZidiBaseComponent::Loaded();
    // During loading open_ holds a wish, not a fact. It is cleared again before the open, and
    // FinishOpen sets it once the port works. A failure is reported without leaving Loaded, so it
    // does not stop the caller.
    if (openOnLoad_) open_ = true;
    if (!open_) return;
    openOnLoad_ = false;
    open_ = false;
    try {
        OpenPort();
    } catch (...) {
        open_ = false;
        platform::ReportException(std::current_exception());
    }
}

void TZidiCustomComPort::Assign(TZidiCustomComPort& source) {
    users_ = source.users_;
    // An open source holds its triggers in the dispatcher, so they are saved from there; a closed
    // one passes on what its last close saved. Here they wait in savedTriggers_ until the next
    // open restores them.
    if (source.opened_) {
        source.dispatcher_->SaveTriggers(savedTriggers_);
        savedTriggersPresent_ = true;
    } else {
        savedTriggers_ = source.savedTriggers_;
        savedTriggersPresent_ = source.savedTriggersPresent_;
    }
    // The fields are written directly, past the setters, so no value is sent to a device or
    // adjusted on the way.
    comNumber_ = source.comNumber_;
    baud_ = source.baud_;
    parity_ = source.parity_;
    dataBits_ = source.dataBits_;
    stopBits_ = source.stopBits_;
    inSize_ = source.inSize_;
    outSize_ = source.outSize_;
    autoOpen_ = source.autoOpen_;
    dtr_ = source.dtr_;
    rts_ = source.rts_;
    hwFlowOptions_ = source.hwFlowOptions_;
    swFlowOptions_ = source.swFlowOptions_;
    xOnChar_ = source.xOnChar_;
    xOffChar_ = source.xOffChar_;
    bufferFull_ = source.bufferFull_;
    bufferResume_ = source.bufferResume_;
    // Paused is copied as on, in line with the two states a closed port can remember.
    tracing_ = source.tracing_ == tlOn || source.tracing_ == tlPause ? tlOn : tlOff;
    traceSize_ = source.traceSize_;
    traceName_ = source.traceName_;
    traceHex_ = source.traceHex_;
    logging_ = source.logging_ == tlOn || source.logging_ == tlPause ? tlOn : tlOff;
    logSize_ = source.logSize_;
    logName_ = source.logName_;
    logHex_ = source.logHex_;
    useMSRShadow_ = source.useMSRShadow_;
    useEventWord_ = source.useEventWord_;
    commNotificationLevel_ = source.commNotificationLevel_;
    rs485Mode_ = source.rs485Mode_;
    OnTrigger = source.OnTrigger;
    OnTriggerAvail = source.OnTriggerAvail;
    OnTriggerData = source.OnTriggerData;
    OnTriggerStatus = source.OnTriggerStatus;
    OnTriggerTimer = source.OnTriggerTimer;
    tapiMode_ = source.tapiMode_;
    open_ = false;
}

// ---- free routines ----

// Probing never opens the device: an open raises DTR and RTS, and the close
// that follows would hang up whatever is attached.
bool IsPortAvailable(int n) {
    // Judges by the device node alone, so a port that another program is using still counts as
    // available.
    if (n <= 0) return false;
    std::string path = ComDevicePath(n);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // A serial driver's node without a UART behind it says so in sysfs.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // For "/dev/ttyS3" this reads /sys/class/tty/ttyS3/type. A type of 0 means that no UART was
    // found. If the file is missing or unreadable, as with a pseudo-terminal, the port counts as
    // available.
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int uartType = -1;
    if (type >> uartType && uartType == 0) return false;
    return true;
}

TZidiCustomComPort* FindComPort(TZidiBaseComponent* owner) {
    if (owner == nullptr) return nullptr;
    // Ports the owner holds directly come first, then those of its components.
    for (int depth = 1; depth <= 8; ++depth) {
        // Climbs depth - 1 owners above the port's own: at depth 2 the owner's owner is compared.
        // A chain that ends early gives null, which cannot equal the non-null owner. Ports more
        // than eight levels down are not found.
        auto ownedAtDepth = [owner, depth](TZidiCustomComPort* port) {
            TZidiBaseComponent* o = port->Owner();
            for (int i = 1; i < depth && o; ++i) o = o->Owner();
            return o == owner;
        };
        if (auto* port = platform::LiveObjects<TZidiCustomComPort>().Find(ownedAtDepth)) return port;
    }
    return nullptr;
}

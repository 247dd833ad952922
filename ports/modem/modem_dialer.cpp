/*
 * Runs a redial cycle as a state machine driven by the port's timer triggers and the modem's
 * events. Dial hooks both and arms a start timer; its tick sends the dial command, and the modem's
 * answer then ends the run or leads through NextAttempt to a retry wait, whose end arms the start
 * timer again. The flags dialing_, waiting_ and hooked_ and the two timer handles carry the state
 * between callbacks. A user callback may end the run, so the result handlers test dialing_ again
 * after calling out. Unhook is the common exit and can be called repeatedly.
 */
#include "ports/modem/modem_dialer.h"

#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/core/tick_timer.h"
#include "ports/serial/com_port.h"

namespace {
constexpr int64_t kStartTicks = 4;       // from Dial (or a cycle) to the dial command
constexpr int64_t kSecondTicks = 18;     // one second of the retry wait
constexpr int64_t kCycleWaitTicks = 4;
} // namespace

TZidiCustomModemDialer::TZidiCustomModemDialer(TZidiBaseComponent* owner)
    : TZidiBaseComponent(owner), CycleWait([](int64_t ticks) { DelayTicks(ticks, false); }) {}

TZidiCustomModemDialer::~TZidiCustomModemDialer() { Unhook(); }

int TZidiCustomModemDialer::Check(int code) const { return CheckException(this, code); }

void TZidiCustomModemDialer::ClearSlots() {
    OnWaitStarted = OnWaitDone = OnCycled = OnDialIssued = OnModemConnect = nullptr;
    OnBusy = OnVoice = OnError = OnNoCarrier = OnNoDialtone = OnDialTimedOut = nullptr;
    OnConnected = OnAttemptsUsedUp = nullptr;
    // These slots take a value and so have another function type, which is why they are not part
    // of the chains above. CycleWait is left as it is.
    OnWaitSecond = OnDialCount = OnLineSpeed = nullptr;
}

// ---- hooks ----

void TZidiCustomModemDialer::Hook() {
    TZidiCustomModem* m = Modem;
    // The handlers must be saved before any is replaced below, since Unhook puts back exactly
    // these copies.
    saved_ = {m->OnModemConnect, m->OnModemBusy, m->OnModemVoice, m->OnModemError, m->OnModemNoCarrier,
              m->OnModemNoDialTone, m->OnDialTimedOut, m->OnModemIsConnected, m->OnDialCount,
              m->OnGotLineSpeed, m->OnDestroying};
    hooked_ = true;
    timerToken_ = port_->BorrowTriggerTimer([this](TZidiCustomComPort*, uint32_t handle) { OnTimer(handle); });
    m->OnModemConnect = [this](TZidiCustomModem* s) {
        Fire(OnModemConnect);
        if (saved_.Connect) saved_.Connect(s);
    };
    m->OnDialCount = [this](TZidiCustomModem* s, uint16_t left) {
        Fire(OnDialCount, left);
        if (saved_.DialCount) saved_.DialCount(s, left);
    };
    m->OnGotLineSpeed = [this](TZidiCustomModem* s, int32_t speed) {
        Fire(OnLineSpeed, speed);
        if (saved_.LineSpeed) saved_.LineSpeed(s, speed);
    };
    // The failure handlers receive the saved event by value, because Unhook empties saved_ while
    // they may still be running.
    m->OnModemBusy = [this](TZidiCustomModem*) { OnFailure(saved_.Busy, mdAbortOnBusy, OnBusy); };
    m->OnModemVoice = [this](TZidiCustomModem*) { OnFailure(saved_.Voice, mdAbortOnVoice, OnVoice); };
    m->OnModemError = [this](TZidiCustomModem*) { OnFailure(saved_.Error, mdAbortOnError, OnError); };
    m->OnModemNoCarrier = [this](TZidiCustomModem*) { OnFailure(saved_.NoCarrier, mdAbortOnNoCarrier, OnNoCarrier); };
    m->OnModemNoDialTone = [this](TZidiCustomModem*) {
        OnFailure(saved_.NoDialTone, mdAbortOnNoDialtone, OnNoDialtone);
    };
    m->OnDialTimedOut = [this](TZidiCustomModem* s) { HandleDialTimedOut(s); };
    m->OnModemIsConnected = [this](TZidiCustomModem* s) { HandleIsConnected(s); };
    m->OnDestroying = [this](TZidiCustomModem* s, bool destroying) { HandleModemDestroying(s, destroying); };
}

// The handlers below may unhook, which frees the closures that called them:
// they run as members and touch no closure afterwards.
void TZidiCustomModemDialer::HandleDialTimedOut(TZidiCustomModem* s) {
    // A copy is called, since the modem owner's handler may abort the run and thereby clear
    // saved_. In that case dialing_ is false afterwards and no retry is started.
    if (auto saved = saved_.DialTimedOut) saved(s);
    if (!dialing_) return;
    Fire(OnDialTimedOut);
    NextAttempt();
}

void TZidiCustomModemDialer::HandleIsConnected(TZidiCustomModem* s) {
    if (auto saved = saved_.IsConnected) saved(s);
    if (!dialing_) return;
    status_ = dsConnected;
    // Unhooking comes before the slot, so an OnConnected handler finds dialing_ false and may
    // start a new run.
    Unhook();
    Fire(OnConnected);
}

void TZidiCustomModemDialer::HandleModemDestroying(TZidiCustomModem* s, bool destroying) {
    // Taken before Abort and Unhook, both of which clear saved_. Modem is set to null only after
    // Unhook, which needs it to give the events back.
    auto saved = saved_.Destroying;
    if (dialing_) Abort();
    Unhook();
    Modem = nullptr;
    if (saved) saved(s, destroying);
}

void TZidiCustomModemDialer::Unhook() {
    dialing_ = false;
    waiting_ = false;
    // Makes a second call harmless: the destructor, or a handler whose Abort has already unhooked,
    // restores nothing twice.
    if (!hooked_) return;
    hooked_ = false;
    if (port_) {
        // Removing a trigger of a port closed meanwhile is nothing to report.
        for (uint32_t* timer : {&startTimer_, &retryTimer_}) {
            if (*timer != 0 && port_->Open()) {
                try {
                    port_->RemoveTrigger(*timer);
                } catch (const EZIDIException&) {
                }
            }
            *timer = 0;
        }
        port_->ReturnTriggerTimer(timerToken_);
    }
    if (TZidiCustomModem* m = Modem) {
        m->OnModemConnect = saved_.Connect;
        m->OnModemBusy = saved_.Busy;
        m->OnModemVoice = saved_.Voice;
        m->OnModemError = saved_.Error;
        m->OnModemNoCarrier = saved_.NoCarrier;
        m->OnModemNoDialTone = saved_.NoDialTone;
        m->OnDialTimedOut = saved_.DialTimedOut;
        m->OnModemIsConnected = saved_.IsConnected;
        m->OnDialCount = saved_.DialCount;
        m->OnGotLineSpeed = saved_.LineSpeed;
        m->OnDestroying = saved_.Destroying;
    }
    saved_ = {};
}

// ---- the run ----

void TZidiCustomModemDialer::Dial() {
    if (dialing_) Check(ecAlreadyDialing);
    if (!Modem) Check(ecModemNotAssigned);
    if (!Modem->ComPort()) Check(ecPortNotAssigned);
    // An empty number would send nothing and wait for ever.
    if (PhoneNumber.empty()) Check(ecBadArgument);
    // Kept for the whole run, so the timers are removed from the same port they were added to.
    port_ = Modem->ComPort();
    status_ = dsDialing;
    Hook();
    attempt_ = 0;
    dialing_ = true;
    try {
        StartDialTimer();
    } catch (...) {
        // Returns the borrowed events and sets dsFailed before the caller sees the exception.
        Fail();
        throw;
    }
}

void TZidiCustomModemDialer::StartDialTimer() {
    startTimer_ = port_->AddTimerTrigger();
    port_->SetTimerTrigger(startTimer_, kStartTicks, true);
}

void TZidiCustomModemDialer::Fail() {
    Unhook();
    status_ = dsFailed;
}

void TZidiCustomModemDialer::OnTimer(uint32_t handle) {
    // An unused timer field holds 0, so a handle of 0 would otherwise match startTimer_ or
    // retryTimer_ while that timer is idle.
    if (handle == 0) return;
    if (handle == startTimer_) {
        // Removed and zeroed before dialing, so that an Unhook during the dial has no stale handle
        // to remove.
        port_->RemoveTrigger(startTimer_);
        startTimer_ = 0;
        try {
            Modem->Dial(PhoneNumber);
        } catch (...) {
            // The run cannot go on: end it, then report.
            Fail();
            Fire(OnAttemptsUsedUp);
            throw;
        }
        Fire(OnDialIssued);
    } else if (handle == retryTimer_ && waiting_) {
        // A wait of one second or less (RetrySecs 0 too) ends at its first tick.
        if (retryLeft_-- > 1) {
            // With RetrySecs 3 the ticks report 2, then 1, and the third ends the wait. The
            // trigger is armed anew for each second.
            Fire(OnWaitSecond, retryLeft_);
            port_->SetTimerTrigger(retryTimer_, kSecondTicks, true);
        } else {
            EndWait();
        }
    }
}

void TZidiCustomModemDialer::EndWait() {
    port_->RemoveTrigger(retryTimer_);
    retryTimer_ = 0;
    Fire(OnWaitDone);
    // Redialing goes through the start timer again, so a wait that runs out and one cut short by
    // Cycle continue the same way.
    StartDialTimer();
    waiting_ = false;
}

void TZidiCustomModemDialer::OnFailure(TModemNotifyEvent saved, TDialerOptions option,
                                       const TDialerNotify& slot) {
    if (saved) saved(Modem);
    if (!dialing_) return;
    // Each option is one bit. The default Options is 8 + 16 = 24: busy (2) gives 24 & 2 = 0 and
    // redials, while no dial tone (8) gives 8 and ends the run.
    if (Options & option) {
        status_ = dsFailed;
        Fire(slot);
        Unhook();
        return;
    }
    Fire(slot);
    NextAttempt();
}

void TZidiCustomModemDialer::NextAttempt() {
    // Counts finished attempts. With MaxDialTries 3, failures one and two give 1 and 2 and start a
    // wait; the third gives 3 and ends the run. A limit of 0 or 1 still dials once.
    ++attempt_;
    if (attempt_ < MaxDialTries) {
        Fire(OnWaitStarted);
        retryLeft_ = RetrySecs;
        retryTimer_ = port_->AddTimerTrigger();
        port_->SetTimerTrigger(retryTimer_, kSecondTicks, true);
        waiting_ = true;
        return;
    }
    Fail();
    Fire(OnAttemptsUsedUp);
}

// ---- the user's buttons ----

void TZidiCustomModemDialer::Cycle() {
    if (!dialing_) Check(ecNotDialing);
    if (cycling_) return;
    // Clears cycling_ on every return and on exceptions. While it is set, a Cycle call made from
    // one of the slots fired below returns at once.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{cycling_ = true};
    if (waiting_) {
        EndWait();
        return;
    }
    // Between attempts (the start timer runs) there is nothing to cycle.
    if (!Modem->IsAttemptingConnect()) return;
    Modem->CancelDialAnswer();
    ++attempt_;
    if (attempt_ > MaxDialTries) {
        status_ = dsFailed;
        Unhook();
        Fire(OnAttemptsUsedUp);
        return;
    }
    Fire(OnCycled);
    // The start timer adds its own 4 ticks to these 4, so the dial command follows about 8 ticks
    // after the cancel.
    CycleWait(kCycleWaitTicks);
    StartDialTimer();
}

void TZidiCustomModemDialer::ExtendAttempt(int32_t secs) {
    if (!dialing_) Check(ecNotDialing);
    try {
        // During a retry wait there may be no attempt to extend, so that one exception is dropped;
        // others reach the caller.
        Modem->ExtendConnectAttempt(secs);
    } catch (const EModemNotDialing&) {
    }
}

void TZidiCustomModemDialer::Abort() {
    if (!dialing_) Check(ecNotDialing);
    status_ = dsFailed;
    try {
        if (Modem && Modem->IsAttemptingConnect()) Modem->CancelDialAnswer();
    } catch (...) {
        // The events go back even when the cancel throws, and status_ is already dsFailed by then.
        Unhook();
        throw;
    }
    Unhook();
}

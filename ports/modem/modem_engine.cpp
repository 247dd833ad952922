/*
 * Drives modem commands and calls as a state machine: operations start a wait on the caller's
 * thread, and HandleTrigger moves it on from the dispatcher's messages. An operation arms the
 * replies it can accept, adds the timer, and lets SendSteps switch State together with the last
 * character sent. For a call, OnData, OnAvail and OnTimer then lead from dialing or answering
 * through the speed text and a short tag wait back to idle. Under the lock they gather events and
 * an AfterStep, which HandleTrigger carries out once the lock is free. State, Sending and
 * Cancelling together decide who may act, and the engine must be initialised and then started
 * before an operation is accepted.
 */
#include "ports/modem/modem_engine.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <initializer_list>
#include <new>

#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "ports/core/tick_timer.h"

namespace {

// The dispatcher's "leave unchanged" values for a line change of the rate alone.
constexpr uint32_t kKeepParity = 5;
constexpr uint32_t kKeepStopBits = 3;
constexpr uint32_t kKeepDataBits = 9;
constexpr int64_t kCountdownTicks = 18;  // one second of a dial or answer countdown
constexpr int32_t kNoSpeedDigits = 300;  // a CONNECT without a speed
// Twelve digits stay below 10^12, so EndSpeed can add them up in 64 bits without overflow and
// range-check the sum afterwards.
constexpr size_t kMaxSpeedDigits = 12;
constexpr size_t kMaxResponseLine = 255;

// Each set lists the replies armed together for one kind of wait. A reply outside the current set
// has no armed trigger, so ResponseOf cannot report it.
const std::initializer_list<int> kCommandSet = {mrOk, mrError};
const std::initializer_list<int> kDialSet = {mrConnect, mrBusy, mrVoice, mrNoCarrier, mrNoDialtone, mrError};
const std::initializer_list<int> kRingSet = {mrRing};

// An event noted while the lock is held. SendEvents delivers it later, because a listener may call
// back into the engine and the mutex is not recursive.
struct PendingEvent {
    uint32_t Msg;
    uintptr_t WParam;
    intptr_t LParam;
};
using Events = std::vector<PendingEvent>;

// What the handler does once it has released the lock.
struct AfterStep {
    // Set together with e.Cancelling, which keeps further triggers out until HandleTrigger has
    // sent the cancel and called FinishAbort.
    bool AbortWithCancel = false;
    uint32_t AbortEvent = 0;   // the specific event after 0x7E39 (0: none)
    bool Answer = false;
    // Zero leaves the port's rate alone.
    int32_t NewBaud = 0;       // the port follows the connect speed
};

// One unit of a command string: a character to send or a tilde's wait.
struct SendStep {
    // When set, Char is unused and the step is a wait of TildeDelay.
    bool Tilde = false;
    uint8_t Char = 0;
};

// Turns command text into steps. "AT^M~" becomes A, T, byte 13 ('M' is 77, less 64) and one wait.
// A caret that ends the text, or whose next character falls outside 0 to 31, is sent as itself: in
// "^1", 49 - 64 is -15, so both characters go out.
std::vector<SendStep> Decode(const std::string& s) {
    std::vector<SendStep> steps;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '~') {
            steps.push_back({true, 0});
            continue;
        }
        if (c == '^' && i + 1 < s.size()) {
            int control = std::toupper(static_cast<unsigned char>(s[i + 1])) - 64;
            if (control >= 0 && control <= 31) {
                steps.push_back({false, static_cast<uint8_t>(control)});
                ++i;
                continue;
            }
        }
        steps.push_back({false, static_cast<uint8_t>(c)});
    }
    return steps;
}

// For the dialled number: '~' and '^' in it are sent as characters and get no special meaning,
// unlike in Decode.
void AppendLiteral(std::vector<SendStep>& steps, const std::string& s) {
    for (char c : s) steps.push_back({false, static_cast<uint8_t>(c)});
}

// Decides between dropping DTR and sending a command: an empty hang-up string or "DTR" in any
// letter case means the line drop.
bool IsDtrHangup(const std::string& cmd) {
    if (cmd.empty()) return true;
    if (cmd.size() != 3) return false;
    return std::toupper(static_cast<unsigned char>(cmd[0])) == 'D' &&
           std::toupper(static_cast<unsigned char>(cmd[1])) == 'T' &&
           std::toupper(static_cast<unsigned char>(cmd[2])) == 'R';
}

// ---- triggers (engine lock held) ----

void RemoveTimer(ModemEngine& e) {
    // Handle 0 stands for "no timer", so this may be called on any path, whether or not a timer
    // exists.
    if (e.TimerHandle == 0) return;
    e.Dispatcher->RemoveTrigger(e.TimerHandle);
    e.TimerHandle = 0;
}

// Removing the old timer first keeps the engine to one timer at a time. The new one does not run
// until SetTimerTrigger is called. On failure TimerHandle stays 0 and the negative code is
// returned.
int AddTimer(ModemEngine& e) {
    RemoveTimer(e);
    int rc = e.Dispatcher->AddTimerTrigger();
    if (rc < 0) return rc;
    e.TimerHandle = static_cast<uint32_t>(rc);
    return ecOK;
}

// Armed, not the handle, tells whether there is something to remove, so disarming twice is
// harmless and cleanup code can name whole sets.
void DisarmOne(ModemEngine& e, ModemTrigger& t) {
    if (!t.Armed) return;
    e.Dispatcher->RemoveTrigger(t.Handle);
    t.Armed = false;
    t.Handle = 0;
}

void Disarm(ModemEngine& e, std::initializer_list<int> set) {
    for (int n : set) DisarmOne(e, e.Responses[n - 1]);
}

void DisarmTags(ModemEngine& e, std::vector<ModemTrigger>& tags) {
    for (auto& t : tags) DisarmOne(e, t);
}

// Arms every trigger given; on a failure the ones armed here are removed again.
int ArmAll(ModemEngine& e, const std::vector<std::pair<ModemTrigger*, bool>>& wanted) {
    std::vector<ModemTrigger*> armedHere;
    for (auto [t, ignoreCase] : wanted) {
        // An empty text switches that reply off. One already armed is skipped and stays out of
        // armedHere, so a later failure does not undo what an earlier call armed.
        if (t->Text.empty() || t->Armed) continue;
        int rc = e.Dispatcher->AddDataTrigger(t->Text, ignoreCase);
        if (rc < 0) {
            for (ModemTrigger* undo : armedHere) DisarmOne(e, *undo);
            return rc;
        }
        t->Handle = static_cast<uint32_t>(rc);
        t->Armed = true;
        armedHere.push_back(t);
    }
    return ecOK;
}

// Modem replies match in any letter case, tags only as written. The pointers stay valid because
// neither the array nor the tag vectors change size during the call.
int Arm(ModemEngine& e, std::initializer_list<int> set, bool withTags) {
    std::vector<std::pair<ModemTrigger*, bool>> wanted;
    for (int n : set) wanted.push_back({&e.Responses[n - 1], true});
    if (withTags) {
        for (auto& t : e.ErrorTags) wanted.push_back({&t, false});
        for (auto& t : e.CompressTags) wanted.push_back({&t, false});
    }
    return ArmAll(e, wanted);
}

// Maps a trigger handle back to its response number, or 0 for a tag or a handle no longer armed.
// Zero equals no ModemResponseId, so callers can compare the result directly.
int ResponseOf(const ModemEngine& e, uint32_t handle) {
    for (int n = 1; n <= 8; ++n) {
        const auto& r = e.Responses[n - 1];
        if (r.Armed && r.Handle == handle) return n;
    }
    return 0;
}

bool IsTagOf(const std::vector<ModemTrigger>& tags, uint32_t handle) {
    return std::any_of(tags.begin(), tags.end(), [&](const ModemTrigger& t) { return t.Armed && t.Handle == handle; });
}

void Emit(Events& ev, uint32_t msg, uintptr_t w = 0, intptr_t l = 0) { ev.push_back({msg, w, l}); }

// Delivers a batch in order, each event to every listener before the next. Call it without the
// lock, which it takes to copy the list; a listener added during delivery first hears the next
// batch. LastEvent already holds the batch's final event when the first one is delivered.
void SendEvents(ModemEngine& e, const Events& ev) {
    if (ev.empty()) return;
    std::vector<ModemEngine::Listener> listeners;
    bool passRecord;
    {
        std::lock_guard lock(e.Lock);
        listeners = e.Listeners;
        passRecord = e.PassRecord;
        e.LastEvent = ev.back().Msg;
    }
    for (const auto& event : ev) {
        for (const auto& l : listeners) {
            if (l.Removed) continue;
            // A procedure takes precedence over a window when a listener has both.
            if (l.Proc) l.Proc(event.Msg, event.WParam, event.LParam, passRecord ? &e : nullptr);
            else if (l.Window) platform::Send(l.Window, event.Msg, event.WParam, event.LParam);
        }
    }
}

// ---- sending ----

// Sends the steps. The last character goes out under the engine lock, and
// `commit` (which makes the awaited State current) runs under the same hold,
// so the reply to it cannot come before the engine waits for it. Replies to
// the earlier parts (the OK after "+++") find the State unchanged and are
// ignored. Caller holds no lock; e.Sending is set.
int SendSteps(ModemEngine& e, const std::vector<SendStep>& steps, const std::function<int()>& commit,
              bool pump) {
    // Finds the last real character, since tildes may follow it. For "~AT^M~" the steps are wait,
    // A, T, 13, wait, and last becomes 3. If there is no character at all, last stays
    // steps.size(): everything goes out in the first loop and only commit runs under the lock.
    size_t last = steps.size();
    for (size_t i = steps.size(); i-- > 0;) {
        if (!steps[i].Tilde) {
            last = i;
            break;
        }
    }
    auto sendOne = [&](size_t i) -> int {
        if (steps[i].Tilde) {
            e.Delay(e.TildeDelay, pump);
            return ecOK;
        }
        int rc = e.Dispatcher->PutChar(steps[i].Char);
        if (rc < 0) return rc;
        // The gap goes between steps and not after the final one.
        if (e.CharDelay != 0 && i + 1 < steps.size()) e.Delay(e.CharDelay, pump);
        return ecOK;
    };
    for (size_t i = 0; i < last; ++i) {
        if (int rc = sendOne(i); rc < 0) return rc;
    }
    {
        std::lock_guard lock(e.Lock);
        if (last < steps.size()) {
            int rc = e.Dispatcher->PutChar(steps[last].Char);
            if (rc < 0) return rc;
            if (e.OnLastCharQueued) e.OnLastCharQueued();
        }
        // A failing commit is reported although the characters have already gone out; the caller
        // then takes back its triggers.
        if (commit) {
            if (int rc = commit(); rc < 0) return rc;
        }
    }
    // Only tildes are left here. They are waited out after the lock is released, so the reply can
    // be handled meanwhile, and they cannot fail.
    for (size_t i = last + 1; i < steps.size(); ++i) sendOne(i);
    return ecOK;
}

// The gate for a new operation; the caller holds the lock. Sending is checked besides State
// because State stays msIdle until the last character is queued, and a wait that pumps messages
// could let a second operation in.
int Refuse(const ModemEngine& e) {
    if (!e.Started) return ecModemNotStarted;
    if (e.State != msIdle || e.Sending) return ecModemBusy;
    return ecOK;
}

void ClearResponseLine(ModemEngine& e) {
    e.LastResponse.clear();
    e.LineEnded = false;
}

void AddToResponseLine(ModemEngine& e, uint8_t c) {
    // The clear is put off until the next byte, so a finished line stays in LastResponse until
    // more input arrives.
    if (e.LineEnded) ClearResponseLine(e);
    // Bytes past kMaxResponseLine are dropped, but the line end is still recognised.
    if (c == '\r' || c == '\n') e.LineEnded = true;
    else if (e.LastResponse.size() < kMaxResponseLine) e.LastResponse += static_cast<char>(c);
}

// Dial and answer share everything but the command and the State.
int StartConnectAttempt(ModemEngine& e, std::vector<SendStep> steps, uint8_t state, int32_t countdown,
                        bool pump) {
    {
        std::lock_guard lock(e.Lock);
        if (int rc = Refuse(e); rc < 0) return rc;
        ClearResponseLine(e);
        e.GotErrorCorrection = e.GotDataCompression = false;
        e.ConnectSpeed = 0;
        // Replies are armed before anything is sent, so even an immediate answer has a trigger.
        // The timer is only created here; its first second starts in the commit below.
        int rc = Arm(e, kDialSet, true);
        if (rc == ecOK) rc = AddTimer(e);
        if (rc < 0) {
            Disarm(e, kDialSet);
            DisarmTags(e, e.ErrorTags);
            DisarmTags(e, e.CompressTags);
            return rc;
        }
        // Keeps other operations out once the lock is released, while State still says msIdle.
        e.Sending = true;
    }
    // State is set last, after the timer has started, so a failure to start it leaves the engine
    // idle. Countdown is set under the same hold, before OnTimer can read it.
    int rc = SendSteps(e, steps, [&] {
        int set = e.Dispatcher->SetTimerTrigger(e.TimerHandle, kCountdownTicks, true);
        if (set < 0) return set;
        e.State = state;
        e.Countdown = countdown;
        return ecOK;
    }, pump);
    std::lock_guard lock(e.Lock);
    e.Sending = false;
    // On success only Sending is touched: the handler may already have moved State on, for
    // instance to msWaitSpeed after a quick CONNECT.
    if (rc < 0) {
        e.State = msIdle;
        Disarm(e, kDialSet);
        DisarmTags(e, e.ErrorTags);
        DisarmTags(e, e.CompressTags);
        RemoveTimer(e);
    }
    return rc;
}

// The end of every connect attempt that failed (engine lock held).
void FinishAbort(ModemEngine& e, Events& ev, uint32_t specific) {
    Disarm(e, kDialSet);
    DisarmTags(e, e.ErrorTags);
    DisarmTags(e, e.CompressTags);
    RemoveTimer(e);
    e.State = msIdle;
    e.ConnectSpeed = 0;
    // The general event goes first and the specific one second, so LastEvent ends up with the
    // reason. A specific of 0 means there is none to give, as when the countdown timer could not
    // be restarted.
    Emit(ev, kModemConnectFailed);
    if (specific) Emit(ev, specific);
}

// Ends a command after its own event has been noted, so listeners get kModemOk, kModemError or
// kModemCmdTimedOut first and then kModemCommandProcessed with 1, 2 or 3.
void FinishCommand(ModemEngine& e, Events& ev, uintptr_t result) {
    Disarm(e, kCommandSet);
    RemoveTimer(e);
    e.State = msIdle;
    Emit(ev, kModemCommandProcessed, result);
}

void StopRingWait(ModemEngine& e) {
    RemoveTimer(e);
    Disarm(e, kRingSet);
    e.State = msIdle;
}

// The last stage of a connect: gives tags that have not come yet TagWait ticks to arrive. It ends
// early in OnTag when both kinds are in, otherwise in OnTimer. Without a timer nothing would end
// the wait, so a failure here ends the attempt instead.
void StartTagWait(ModemEngine& e, Events& ev) {
    int rc = AddTimer(e);
    if (rc == ecOK) rc = e.Dispatcher->SetTimerTrigger(e.TimerHandle, e.TagWait, true);
    if (rc < 0) {
        RemoveTimer(e);
        e.State = msIdle;
        Emit(ev, kModemConnectFailed);
        return;
    }
    e.State = msTagWait;
}

// Ends the speed text: a speed that does not fit gives 0 and leaves the port's rate.
void EndSpeed(ModemEngine& e, Events& ev, AfterStep& after) {
    uint64_t value = 0;
    // "9600" builds up as 9, 96, 960, 9600. SpeedText holds digits only, because OnAvail adds
    // nothing else.
    for (char c : e.SpeedText) value = value * 10 + static_cast<uint64_t>(c - '0');
    e.ConnectSpeed = (value == 0 || value > INT32_MAX) ? 0 : static_cast<int32_t>(value);
    // With LockDTE the connect speed is still reported but the port keeps its rate. The change
    // itself waits in AfterStep until the lock is free.
    if (e.ConnectSpeed > 0 && !e.LockDTE) after.NewBaud = e.ConnectSpeed;
    RemoveTimer(e);
    e.State = msIdle;
    Emit(ev, kModemGotLineSpeed, 0, e.ConnectSpeed);
    StartTagWait(e, ev);
}

void ReadFailed(ModemEngine& e, Events& ev) {
    RemoveTimer(e);
    e.State = msIdle;
    Emit(ev, kModemConnectFailed);
}

// Reads exactly the bytes offered. SpeedText and State survive between calls, so a speed may
// arrive in pieces: after CONNECT, " 96" skips the space and stores "96", and a later "00" and
// carriage return complete 9600 and call EndSpeed.
void OnAvail(ModemEngine& e, uint32_t count, Events& ev, AfterStep& after) {
    auto read = [&]() -> int {
        int c = e.Dispatcher->GetChar();
        if (c >= 0) AddToResponseLine(e, static_cast<uint8_t>(c));
        return c;
    };
    // Everything before the first digit is skipped, but still goes into LastResponse through read.
    while (count > 0 && e.State == msWaitSpeed) {
        int c = read();
        --count;
        // The check comes before isdigit, which is not defined for arbitrary negative values.
        if (c < 0) return ReadFailed(e, ev);
        if (std::isdigit(c)) {
            e.SpeedText.assign(1, static_cast<char>(c));
            e.State = msReadSpeed;
        }
    }
    while (count > 0 && e.State == msReadSpeed) {
        int c = read();
        --count;
        if (c < 0) return ReadFailed(e, ev);
        // A non-digit ends the speed, and so does a thirteenth digit. That byte is consumed and is
        // not part of the number. EndSpeed leaves msReadSpeed, which also ends this loop.
        if (std::isdigit(c) && e.SpeedText.size() < kMaxSpeedDigits) e.SpeedText += static_cast<char>(c);
        else EndSpeed(e, ev, after);
    }
    // The rest of what was offered is the engine's (never more: a byte past
    // it would hold back the trigger message of a reply that follows).
    if (e.State == msWaitSpeed || e.State == msReadSpeed) return;
    // In the other states the bytes only feed LastResponse; the replies themselves are recognised
    // through data triggers in OnData.
    while (count-- > 0 && read() >= 0) {}
}

// Notes an error-correction or compression tag. The first match disarms all tags of its kind, so
// each kind is reported once per attempt. Tags may come before or after CONNECT, since they are
// armed along with the dial replies.
void OnTag(ModemEngine& e, uint32_t handle, Events& ev) {
    bool bothBefore = e.GotErrorCorrection && e.GotDataCompression;
    if ((e.State == msWaitSpeed || e.State == msReadSpeed) && bothBefore) return;
    if (IsTagOf(e.ErrorTags, handle)) {
        DisarmTags(e, e.ErrorTags);
        Emit(ev, kModemGotErrCorrection);
        e.GotErrorCorrection = true;
    } else if (IsTagOf(e.CompressTags, handle)) {
        DisarmTags(e, e.CompressTags);
        Emit(ev, kModemGotDataCompression);
        e.GotDataCompression = true;
    } else {
        return;
    }
    // Both kinds are in, so the connect is complete without using up the rest of TagWait.
    if (e.State == msTagWait && e.GotErrorCorrection && e.GotDataCompression) {
        RemoveTimer(e);
        e.State = msIdle;
        Emit(ev, kModemIsConnected);
    }
}

// Acts on a reply according to what State is waiting for; a reply that does not belong to the
// state is ignored. The handle is looked up first, as the branches below disarm triggers and would
// make it unknown.
void OnData(ModemEngine& e, uint32_t handle, Events& ev, AfterStep& after) {
    int response = ResponseOf(e, handle);
    switch (e.State) {
    case msCommand:
        if (response == mrOk) {
            Emit(ev, kModemOk);
            FinishCommand(e, ev, 1);
        } else if (response == mrError) {
            Emit(ev, kModemError);
            FinishCommand(e, ev, 2);
        }
        return;
    case msDialing:
    case msAnswering:
        switch (response) {
        case mrConnect: {
            // The dial replies go, but the tags stay armed for the speed and tag stages. The
            // one-second countdown timer is replaced by one that allows SpeedWait ticks for the
            // digits.
            Disarm(e, kDialSet);
            RemoveTimer(e);
            e.State = msWaitSpeed;
            e.SpeedText.clear();
            int rc = AddTimer(e);
            if (rc == ecOK) rc = e.Dispatcher->SetTimerTrigger(e.TimerHandle, e.SpeedWait, true);
            if (rc < 0) {
                RemoveTimer(e);
                e.State = msIdle;
                e.ConnectSpeed = 0;
                Emit(ev, kModemConnectFailed);
            } else {
                Emit(ev, kModemConnect);
            }
            return;
        }
        case mrBusy:
            // The cancel needs waits, which must not happen under the lock. State therefore stays
            // as it is, and Cancelling shuts out further triggers until HandleTrigger has finished
            // the abort.
            e.Cancelling = true;
            after.AbortWithCancel = true;
            after.AbortEvent = kModemBusy;
            return;
        // These replies end the attempt at once, with no cancel string sent.
        case mrVoice: return FinishAbort(e, ev, kModemVoice);
        case mrNoCarrier: return FinishAbort(e, ev, kModemNoCarrier);
        case mrNoDialtone: return FinishAbort(e, ev, kModemNoDialtone);
        case mrError: return FinishAbort(e, ev, kModemError);
        default: break;
        }
        // Not a dial reply, so it may be a tag that came ahead of CONNECT.
        return OnTag(e, handle, ev);
    case msWaitSpeed:
    case msReadSpeed:
    case msTagWait: return OnTag(e, handle, ev);
    case msRingWait:
        if (response != mrRing) return;
        Emit(ev, kModemRing);
        // With three rings asked for, RingsLeft goes 2, 1, 0 and the third ring answers. Each
        // earlier ring restarts the timer, which limits the gap to the next one.
        if (--e.RingsLeft > 0) {
            if (e.Dispatcher->SetTimerTrigger(e.TimerHandle, e.RingWaitTimeout, true) < 0) StopRingWait(e);
        } else {
            StopRingWait(e);
            // Answering takes the lock and sends with waits, so it is left to HandleTrigger, after
            // the ring event has been delivered.
            after.Answer = true;
        }
        return;
    default: return;
    }
}

void OnTimer(ModemEngine& e, Events& ev, AfterStep& after) {
    switch (e.State) {
    case msCommand:
        Emit(ev, kModemCmdTimedOut);
        FinishCommand(e, ev, 3);
        return;
    case msDialing:
    case msAnswering: {
        bool dialing = e.State == msDialing;
        // With a time-out of 60, the first tick gives 59 and reports it, and so on down to 1; the
        // sixtieth tick reaches 0 and aborts. The timer is set again for each second.
        if (--e.Countdown > 0) {
            if (e.Dispatcher->SetTimerTrigger(e.TimerHandle, kCountdownTicks, true) < 0) {
                // Without a running timer the attempt could wait forever, so it is aborted.
                // AbortEvent stays 0, and listeners get just kModemConnectFailed.
                e.Cancelling = true;
                after.AbortWithCancel = true;
                return;
            }
            Emit(ev, dialing ? kModemDialCount : kModemAnswerCount, static_cast<uintptr_t>(e.Countdown));
            return;
        }
        e.Cancelling = true;
        after.AbortWithCancel = true;
        after.AbortEvent = dialing ? kModemDialTimedOut : kModemAnswerTimedOut;
        return;
    }
    // CONNECT came but no digit followed within SpeedWait. That counts as a connect at
    // kNoSpeedDigits, not as a failure.
    case msWaitSpeed:
        RemoveTimer(e);
        e.State = msIdle;
        e.ConnectSpeed = kNoSpeedDigits;
        if (!e.LockDTE) after.NewBaud = kNoSpeedDigits;
        Emit(ev, kModemGotLineSpeed, 0, kNoSpeedDigits);
        StartTagWait(e, ev);
        return;
    case msReadSpeed:
        // The digits read so far are the speed, as if a non-digit had ended them.
        EndSpeed(e, ev, after);
        return;
    // The gap after a ring was too long, so the count starts over and the next ring is the first
    // of a new call.
    case msRingWait: e.RingsLeft = e.RingCount; return;
    // The normal end when not both kinds of tag came: the connection stands with whatever was
    // noted so far.
    case msTagWait:
        DisarmTags(e, e.ErrorTags);
        DisarmTags(e, e.CompressTags);
        RemoveTimer(e);
        e.State = msIdle;
        Emit(ev, kModemIsConnected);
        return;
    default: return;
    }
}

// Sends DialCancel and gives the modem DelayFactor to take it (no lock held).
void SendDialCancel(ModemEngine& e, int& rc) {
    std::string cancel;
    {
        std::lock_guard lock(e.Lock);
        cancel = e.Commands[static_cast<int>(ModemCommandId::DialCancel)];
    }
    rc = SendSteps(e, Decode(cancel), nullptr, false);
    e.Delay(e.DelayFactor, false);
}

// `pump`: the waits while AnswerCmd goes out serve the caller's messages (not
// on the dispatcher's thread, which has none).
int AnswerNow(ModemEngine& e, bool pump) {
    std::vector<SendStep> steps;
    {
        std::lock_guard lock(e.Lock);
        if (int rc = Refuse(e); rc < 0) return rc;
        steps = Decode(e.Commands[static_cast<int>(ModemCommandId::Answer)]);
    }
    // The lock is released before this call, which takes it again. Another operation could slip in
    // between, so StartConnectAttempt repeats the Refuse check.
    return StartConnectAttempt(e, std::move(steps), msAnswering, e.AnswerTimeout, pump);
}

// Entry point for dispatcher messages: decides under the lock, then acts without it. The rate
// change comes before the events, so a listener told of the speed finds the port already switched.
// The answer comes last, after the ring event.
void HandleTrigger(ModemEngine& e, uint32_t msg, uintptr_t wParam) {
    Events ev;
    AfterStep after;
    {
        std::lock_guard lock(e.Lock);
        if (!e.Started || e.State == msIdle || e.Cancelling) return;
        switch (msg) {
        case kMsgTriggerAvail: OnAvail(e, static_cast<uint32_t>(wParam), ev, after); break;
        case kMsgTriggerData: OnData(e, static_cast<uint32_t>(wParam), ev, after); break;
        case kMsgTriggerTimer:
            // A timer message may still arrive after its timer was removed or replaced; comparing
            // handles keeps it from ending the wrong wait.
            if (wParam == e.TimerHandle && e.TimerHandle != 0) OnTimer(e, ev, after);
            break;
        default: break;
        }
    }
    if (after.NewBaud > 0) {
        e.Dispatcher->SetLine(static_cast<uint32_t>(after.NewBaud), kKeepParity, kKeepStopBits, kKeepDataBits);
    }
    if (after.AbortWithCancel) {
        // On the dispatcher's thread there is nothing to pump: plain waits.
        e.Delay(2 * int64_t(e.DelayFactor), false);
        int rc = ecOK;
        SendDialCancel(e, rc);
        std::lock_guard lock(e.Lock);
        e.Cancelling = false;
        // State returns to idle only now, so no new operation was accepted while the cancel was
        // going out.
        FinishAbort(e, ev, after.AbortEvent);
    }
    SendEvents(e, ev);
    if (after.Answer) AnswerNow(e, false);
}

} // namespace

// ---- life ----

int InitModemEngine(ModemEnginePtr& engine, TZidiBaseDispatcher& dispatcher, const ModemConfig& config) {
    std::shared_ptr<ModemEngine> e;
    try {
        e = std::make_shared<ModemEngine>();
    } catch (const std::bad_alloc&) {
        return ecOutOfMemory;
    }
    // The order must match ModemCommandId, whose values index this array.
    e->Commands = {config.InitCmd, config.DialCmd, config.DialTerm, config.DialCancel,
                   config.HangupCmd, config.ConfigCmd, config.AnswerCmd};
    for (int i = 0; i < 8; ++i) e->Responses[i].Text = config.Responses[i];
    // Empty tags are skipped and those past kMaxModemTags are dropped without an error.
    for (const auto& t : config.ErrorCorrectionTags) {
        if (!t.empty() && e->ErrorTags.size() < kMaxModemTags) e->ErrorTags.push_back({t, 0, false});
    }
    for (const auto& t : config.DataCompressionTags) {
        if (!t.empty() && e->CompressTags.size() < kMaxModemTags) e->CompressTags.push_back({t, 0, false});
    }
    e->LockDTE = config.LockDTE;
    e->Dispatcher = &dispatcher;
    e->Delay = [](int64_t ticks, bool pump) { DelayTicks(ticks, pump); };
    // The dispatcher gets a plain pointer, used later to check which engine is current. The
    // caller's engine is assigned only if this succeeds, so a failure leaves it untouched.
    if (int rc = dispatcher.SetDataPointer(e.get(), kModemDataPointer); rc < 0) return rc;
    engine = std::move(e);
    return ecOK;
}

// Stops the engine before giving up its slot, and clears the slot only if it still holds this
// engine. The reset drops just the caller's reference; a delivery in flight keeps its own. A null
// engine is accepted.
void DoneModemEngine(ModemEnginePtr& engine) {
    if (!engine) return;
    StopModemEngine(*engine);
    if (engine->Dispatcher->GetDataPointer(kModemDataPointer) == engine.get()) {
        engine->Dispatcher->SetDataPointer(nullptr, kModemDataPointer);
    }
    engine.reset();
}

void AddModemListener(ModemEngine& e, platform::Hwnd window, ModemListenerProc proc) {
    std::lock_guard lock(e.Lock);
    e.Listeners.insert(e.Listeners.begin(), {window, std::move(proc), false});
}

// Takes the shared pointer, not a reference to the engine, because the handler has to keep a share
// of it. A second start is refused, which prevents a second handler.
int StartModemEngine(const ModemEnginePtr& engine) {
    ModemEngine& e = *engine;
    std::lock_guard lock(e.Lock);
    if (e.Started) return ecModemBusy;
    TZidiBaseDispatcher* d = e.Dispatcher;
    // The handler holds the record, so a delivery in flight outlives a stop.
    e.HandlerId = d->RegisterProcTriggerHandler([engine, d](uint32_t msg, uintptr_t w, intptr_t) {
        // Once DoneModemEngine has cleared the slot, or another engine has taken it, late messages
        // are ignored here.
        if (d->GetDataPointer(kModemDataPointer) != engine.get()) return;
        HandleTrigger(*engine, msg, w);
    });
    d->SetAvailTriggerLevel(1);
    e.Started = true;
    return ecOK;
}

void StopModemEngine(ModemEngine& e) {
    bool attempting;
    {
        std::lock_guard lock(e.Lock);
        if (!e.Started) return;
        // The range also takes in msRingWait, which ModemCancel handles too. The cancel happens
        // after the lock is released because ModemCancel takes it itself and may wait.
        attempting = e.State >= msDialing && e.State <= msTagWait;
    }
    if (attempting) ModemCancel(e);
    std::lock_guard lock(e.Lock);
    if (e.State == msCommand) Disarm(e, kCommandSet);
    Disarm(e, kRingSet);
    DisarmTags(e, e.ErrorTags);
    DisarmTags(e, e.CompressTags);
    RemoveTimer(e);
    e.Dispatcher->DeregisterProcTriggerHandler(e.HandlerId);
    e.HandlerId = 0;
    e.Started = false;
    e.State = msIdle;
}

// ---- operations ----

int ModemSendCommand(ModemEngine& e, const std::string& cmd) {
    {
        std::lock_guard lock(e.Lock);
        if (int rc = Refuse(e); rc < 0) return rc;
        ClearResponseLine(e);
        int rc = Arm(e, kCommandSet, false);
        if (rc == ecOK) rc = AddTimer(e);
        if (rc < 0) {
            Disarm(e, kCommandSet);
            return rc;
        }
        e.Sending = true;
    }
    int rc = SendSteps(e, Decode(cmd), [&] {
        int set = e.Dispatcher->SetTimerTrigger(e.TimerHandle, e.CmdTimeout, true);
        if (set < 0) return set;
        e.State = msCommand;
        return ecOK;
    }, true);
    std::lock_guard lock(e.Lock);
    e.Sending = false;
    if (rc < 0) {
        e.State = msIdle;
        Disarm(e, kCommandSet);
        RemoveTimer(e);
    }
    return rc;
}

int ModemDial(ModemEngine& e, const std::string& number) {
    std::vector<SendStep> steps;
    {
        std::lock_guard lock(e.Lock);
        if (int rc = Refuse(e); rc < 0) return rc;
        // No number means nothing is sent and no event follows, yet the call succeeds, provided
        // the engine was free.
        if (number.empty()) return ecOK;
        // With "ATDT", number "555" and terminator "^M", the steps are A, T, D, T, 5, 5, 5 and
        // byte 13. Only the two command parts pass through Decode.
        steps = Decode(e.Commands[static_cast<int>(ModemCommandId::Dial)]);
        AppendLiteral(steps, number);
        auto term = Decode(e.Commands[static_cast<int>(ModemCommandId::DialTerm)]);
        steps.insert(steps.end(), term.begin(), term.end());
    }
    return StartConnectAttempt(e, std::move(steps), msDialing, e.DialTimeout, true);
}

// Runs on the caller's thread, so its waits may pump messages; the automatic answer in
// HandleTrigger passes false.
int ModemAnswer(ModemEngine& e) { return AnswerNow(e, true); }

// Waits for rings without sending anything, so a single hold of the lock covers it and Sending is
// not needed. The timer is created here but first set by OnData, after a ring: before that there
// is no gap to measure.
int ModemAutoAnswer(ModemEngine& e, int32_t rings) {
    std::lock_guard lock(e.Lock);
    if (int rc = Refuse(e); rc < 0) return rc;
    if (rings <= 0) return ecBadArgument;
    e.RingCount = e.RingsLeft = rings;
    int rc = Arm(e, kRingSet, false);
    if (rc == ecOK) rc = AddTimer(e);
    if (rc < 0) {
        Disarm(e, kRingSet);
        return rc;
    }
    e.State = msRingWait;
    return ecOK;
}

int ModemHangUp(ModemEngine& e) {
    std::string cmd;
    {
        std::lock_guard lock(e.Lock);
        if (int rc = Refuse(e); rc < 0) return rc;
        e.ConnectSpeed = 0;
        cmd = e.Commands[static_cast<int>(ModemCommandId::Hangup)];
        if (!IsDtrHangup(cmd)) {
            // Sent as a command below (the lock is not held across its sending).
        } else {
            // Set only for the line drop, to keep other operations out during the hold. On the
            // command path ModemSendCommand sets it itself, and would refuse with ecModemBusy if
            // it were already set.
            e.Sending = true;
        }
    }
    if (!IsDtrHangup(cmd)) return ModemSendCommand(e, cmd);
    int rc = e.Dispatcher->SetDTR(false);
    e.Delay(e.DTRDropHold, true);
    // DTR is raised again even if dropping it failed; the result returned is that of the drop.
    e.Dispatcher->SetDTR(true);
    std::lock_guard lock(e.Lock);
    e.Sending = false;
    return rc < 0 ? rc : ecOK;
}

// Ends an attempt or a ring wait without sending any event; the return value is the only report. A
// plain command (msCommand) cannot be cancelled, and a cancel already under way gives
// ecModemNotDialing.
int ModemCancel(ModemEngine& e) {
    {
        std::lock_guard lock(e.Lock);
        if (!e.Started || e.State < msDialing || e.Cancelling) return ecModemNotDialing;
        if (e.State == msRingWait) {
            StopRingWait(e);
            e.ConnectSpeed = 0;
            return ecOK;
        }
        if (e.State == msTagWait) {
            // Connected and waiting for tags: nothing to cancel at the modem.
            DisarmTags(e, e.ErrorTags);
            DisarmTags(e, e.CompressTags);
            RemoveTimer(e);
            e.State = msIdle;
            e.ConnectSpeed = 0;
            return ecOK;
        }
        // Replies that come while the cancel goes out are not the attempt's.
        e.Cancelling = true;
    }
    int rc = ecOK;
    // The cleanup below runs whatever the result, so the engine is idle again even if the cancel
    // string could not be sent.
    SendDialCancel(e, rc);
    std::lock_guard lock(e.Lock);
    Disarm(e, kDialSet);
    DisarmTags(e, e.ErrorTags);
    DisarmTags(e, e.CompressTags);
    RemoveTimer(e);
    e.Cancelling = false;
    e.State = msIdle;
    e.ConnectSpeed = 0;
    return rc;
}

// A ring wait does not count as an attempt here, although ModemCancel accepts it.
bool ModemIsAttemptingConnect(const ModemEngine& e) {
    std::lock_guard lock(e.Lock);
    if (!e.Started) return false;
    switch (e.State) {
    case msDialing:
    case msWaitSpeed:
    case msReadSpeed:
    case msAnswering:
    case msTagWait: return true;
    default: return false;
    }
}

int ModemExtendConnectAttempt(ModemEngine& e, int32_t secs) {
    // The helper takes and releases the lock, so State may have moved on by the time it is taken
    // again. If so, neither branch below applies and the call succeeds without effect, just as it
    // does in the speed and tag stages.
    if (!ModemIsAttemptingConnect(e)) {
        std::lock_guard lock(e.Lock);
        return e.Started ? ecModemNotDialing : ecModemNotStarted;
    }
    std::lock_guard lock(e.Lock);
    // Adds to the seconds left: 12 extended by 30 counts on from 42. A negative value shortens an
    // answer but is ignored while dialing.
    if (e.State == msAnswering) e.Countdown += secs;
    else if (e.State == msDialing && secs > 0) e.Countdown += secs;
    return ecOK;
}

// Zero before a speed is known and for one that did not fit; kNoSpeedDigits if CONNECT came
// without digits.
int32_t ModemConnectSpeed(const ModemEngine& e) {
    std::lock_guard lock(e.Lock);
    return e.ConnectSpeed;
}

uint8_t ModemCurrentState(const ModemEngine& e) {
    std::lock_guard lock(e.Lock);
    return e.State;
}

// ---- setters ----

#define VEXA_MODEM_SETTER(name, field)                 \
    void name(ModemEngine& e, int32_t value) {          \
        std::lock_guard lock(e.Lock);                   \
        e.field = value;                                \
    }
// Values are stored unchecked and at any time, even during an attempt. The dial and answer
// time-outs are copied into Countdown when an attempt starts, so a change affects the next one;
// the others are read as each wait begins.
VEXA_MODEM_SETTER(SetModemDialTimeout, DialTimeout)
VEXA_MODEM_SETTER(SetModemAnswerTimeout, AnswerTimeout)
VEXA_MODEM_SETTER(SetModemDelayFactor, DelayFactor)
VEXA_MODEM_SETTER(SetModemCmdTimeout, CmdTimeout)
VEXA_MODEM_SETTER(SetModemDTRDropHold, DTRDropHold)
VEXA_MODEM_SETTER(SetModemCharDelay, CharDelay)
VEXA_MODEM_SETTER(SetModemTildeDelay, TildeDelay)
VEXA_MODEM_SETTER(SetModemRingWaitTimeout, RingWaitTimeout)
#undef VEXA_MODEM_SETTER

int SetModemCommand(ModemEngine& e, ModemCommandId which, const std::string& text) {
    std::lock_guard lock(e.Lock);
    if (e.State != msIdle || e.Sending) return ecModemBusy;
    e.Commands[static_cast<int>(which)] = text;
    return ecOK;
}

// An armed trigger was registered with the old text, so the text may change only while nothing is
// waiting. The next operation arms the new one; an empty text turns that reply off.
int SetModemResponse(ModemEngine& e, int number, const std::string& text) {
    if (number < 1 || number > 8) return ecBadArgument;
    std::lock_guard lock(e.Lock);
    if (e.State != msIdle || e.Sending) return ecModemBusy;
    e.Responses[number - 1].Text = text;
    return ecOK;
}

// Allowed in any state: the flag is read when the speed is settled, so a change before that point
// still affects the current call.
void SetModemLockDTE(ModemEngine& e, bool lock) {
    std::lock_guard guard(e.Lock);
    e.LockDTE = lock;
}

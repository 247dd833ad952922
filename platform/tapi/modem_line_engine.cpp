/*
 * Runs the call side of a command-driven modem as a state machine for one call at a time, held in
 * phase_. Bytes enter at FromModem, are gathered into lines, sorted into caller ID and result
 * codes, and acted on by phase in OnResult. Setup commands go out one by one, each after the last
 * was answered or timed out. Whatever needs time is a deadline or a queued action that Poll
 * carries out, so Poll must be called by the time NextDeadline gives. The code takes no lock, so
 * its callers must take turns.
 */
#include "platform/tapi/modem_line_engine.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace platform {

using namespace line_numbers;

namespace {

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

ModemLineEngine::ModemLineEngine(TapiLineConfig config, Io io, std::function<int64_t()> clock)
    : config_(std::move(config)), io_(std::move(io)), clock_(std::move(clock)) {}

// Takes 1 to 80 printable ASCII characters. A carriage return is refused because it would end the
// dial command in the middle of the number.
bool ModemLineEngine::IsDialableNumber(const std::string& number) {
    if (number.empty() || number.size() > 80) return false;
    return std::all_of(number.begin(), number.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

// ---- requests ----

void ModemLineEngine::Listen() {
    listening_ = true;
    // The flag says whether a failure ends the sequence: a modem that rejects the caller ID
    // command still gets ATS0=0, which turns auto-answer off.
    std::vector<Step> steps = {{config_.InitString, true}, {config_.CallerIdCommand, false}, {"ATS0=0", false}};
    // The result is ignored: the line goes idle even if setup failed, and MakeCall sends the init
    // string again before it dials.
    RunSteps(std::move(steps), [this](bool) {
        if (phase_ == Phase::Initialising) phase_ = Phase::Idle;
    });
}

bool ModemLineEngine::MakeCall(uint32_t requestId, const std::string& number) {
    if (callExists_ || phase_ != Phase::Idle || handedOver_ || !IsDialableNumber(number)) return false;
    NewCall(false);
    number_ = number;
    // Set before RunSteps, because Drop answers this id with a failure if the setup is cut short.
    pendingMakeCall_ = requestId;
    RunSteps({{config_.InitString, true}}, [this, requestId](bool ok) {
        if (ok) return Dial(requestId);
        // callExists_ stays true, so no other call can start until Deallocate.
        phase_ = Phase::Idle;
        Reply(requestId, kErrOperationFailed);
        SetCallState(kCallStateIdle);
    });
    return true;
}

bool ModemLineEngine::Accept(uint32_t requestId) {
    // The phase stays Offering after this, so Answer still works, while a second Accept fails on
    // callState_.
    if (phase_ != Phase::Offering || callState_ != kCallStateOffering) return false;
    SetCallState(kCallStateAccepted);
    Reply(requestId, 0);
    return true;
}

bool ModemLineEngine::Answer(uint32_t requestId) {
    if (phase_ != Phase::Offering) return false;
    Send("ATA\r");
    phase_ = Phase::Answering;
    phaseDeadline_ = Now() + kAnswerTimeoutMs;
    Reply(requestId, 0);
    return true;
}

bool ModemLineEngine::Drop(uint32_t requestId) {
    if (!callExists_) return false;
    switch (phase_) {
    case Phase::Initialising:
        // The modem is still being set up for the dial: nothing to hang up.
        steps_.clear();
        // Without its callback the dropped sequence can no longer dial. Two replies follow: a
        // failure for the pending MakeCall, then success for this request.
        stepsDone_ = nullptr;
        stepDeadline_ = -1;
        Reply(pendingMakeCall_, kErrOperationFailed);
        FinishDrop(requestId);
        return true;
    case Phase::Dialing:
    case Phase::Answering:
        // Any character ends a dial or an answer; the modem then reports it.
        Send("\r");
        phase_ = Phase::Cancelling;
        // The reply waits until the modem reports something other than RING, or until
        // kCancelWaitMs has passed.
        cancelRequest_ = requestId;
        phaseDeadline_ = Now() + kCancelWaitMs;
        return true;
    case Phase::Offering:
        // The caller still rings: those rings belong to the refused call.
        ignoreRingsUntil_ = Now() + kRingGoneMs;
        FinishDrop(requestId);
        return true;
    case Phase::Connected:
        HangUpConnected(requestId);
        return true;
    case Phase::Disconnected:
        FinishDrop(requestId);
        return true;
    case Phase::Idle:  // the call is idle already: nothing to drop
    case Phase::Cancelling:
    case Phase::HangingUp:
        return false;
    }
    return false;
}

void ModemLineEngine::Deallocate() {
    // Emits nothing. While callExists_ is set, MakeCall is refused and a ring in Idle offers no
    // call, so a finished call has to be deallocated before the next.
    callExists_ = false;
    callState_ = 0;
    if (phase_ == Phase::Disconnected || phase_ == Phase::Offering) phase_ = Phase::Idle;
}

void ModemLineEngine::Close() {
    // Request id 0 gets no reply. The rest of the hang-up is queued, so Poll must go on being
    // called until it has run.
    if (phase_ == Phase::Connected) HangUpConnected(0);
    if (phase_ == Phase::Dialing || phase_ == Phase::Answering) Send("\r");
    steps_.clear();
    stepsDone_ = nullptr;
    stepDeadline_ = -1;
}

void ModemLineEngine::CarrierLost() {
    switch (phase_) {
    case Phase::Connected:
        Disconnect(kDisconnectNormal);
        break;
    case Phase::Dialing:
    case Phase::Answering:
    case Phase::Offering:
        Disconnect(kDisconnectUnavail);
        break;
    default:
        break;
    }
}

// ---- bytes from the modem ----

bool ModemLineEngine::WantsInput() const {
    if (handedOver_) return false;
    // Once connected, the bytes belong to whoever uses the port, apart from one line feed that may
    // still follow CONNECT.
    if (phase_ == Phase::Connected || phase_ == Phase::HangingUp) return swallowLineFeed_;
    return true;
}

void ModemLineEngine::FromModem(char c) {
    if (swallowLineFeed_) {
        // The line feed that closes a verbose CONNECT line is the modem's, not data.
        swallowLineFeed_ = false;
        if (c == '\n') return;
    }
    if (c == '\r' || c == '\n') {
        // CR and LF both end a line, and empty lines are dropped: "\r\nOK\r\n" calls Line once,
        // with "OK" ended by CR.
        std::string text = Trim(lineText_);
        lineText_.clear();
        if (!text.empty()) Line(text, c == '\r');
        return;
    }
    if (lineText_.size() >= 256) lineText_.clear();  // no modem reply is this long: noise
    lineText_ += c;
}

// The text must not be empty, which FromModem sees to: an empty one would pass the digit test and
// make stoi throw. CONNECT is matched as a prefix, so "CONNECT 33600" counts too.
ModemLineEngine::Result ModemLineEngine::Classify(const std::string& upper) {
    static const std::pair<std::string_view, Result> kTexts[] = {
        {"OK", Result::Ok},           {"RING", Result::Ring},          {"NO CARRIER", Result::NoCarrier},
        {"ERROR", Result::Error},     {"NO DIALTONE", Result::NoDialtone}, {"NO DIAL TONE", Result::NoDialtone},
        {"BUSY", Result::Busy},       {"NO ANSWER", Result::NoAnswer}, {"VOICE", Result::Voice},
    };
    for (const auto& [text, result] : kTexts) {
        if (upper == text) return result;
    }
    if (StartsWith(upper, "CONNECT")) return Result::Connect;
    // Numeric replies (V0): 0 OK, 1 CONNECT, 2 RING, 3 NO CARRIER, 4 ERROR,
    // 6 NO DIALTONE, 7 BUSY, 8 NO ANSWER, 9 VOICE; 5 and 10 up are CONNECTs with a speed.
    if (upper.size() <= 3 && std::all_of(upper.begin(), upper.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        static const Result kCodes[] = {Result::Ok,         Result::Connect, Result::Ring,
                                        Result::NoCarrier,  Result::Error,   Result::Connect,
                                        Result::NoDialtone, Result::Busy,    Result::NoAnswer,
                                        Result::Voice};
        int code = std::stoi(upper);
        return code < 10 ? kCodes[code] : Result::Connect;
    }
    return Result::None;
}

void ModemLineEngine::Line(const std::string& text, bool endedByCr) {
    std::string upper = Upper(text);
    if (StartsWith(upper, "NMBR") || StartsWith(upper, "NAME")) return CallerIdLine(text);
    Result r = Classify(upper);
    if (r == Result::None) return;  // echo, information lines, noise
    // A worded reply ended by CR still has its LF to come, a numeric one does not: "CONNECT\r"
    // passes true on, "1\r" passes false.
    bool verbose = !std::isdigit(static_cast<unsigned char>(upper[0]));
    OnResult(r, verbose && endedByCr);
}

void ModemLineEngine::OnResult(Result r, bool lineFeedFollows) {
    switch (phase_) {
    case Phase::Initialising:
        if (r == Result::Ok) StepResult(true);
        if (r == Result::Error || r == Result::NoCarrier) StepResult(false);
        break;
    case Phase::Dialing:
        switch (r) {
        case Result::Connect: Connect(lineFeedFollows); break;
        case Result::Busy: Disconnect(kDisconnectBusy); break;
        case Result::NoDialtone: Disconnect(kDisconnectNoDialtone); break;
        case Result::NoAnswer: Disconnect(kDisconnectNoAnswer); break;
        case Result::NoCarrier:
        case Result::Error:
        case Result::Voice: Disconnect(kDisconnectUnavail); break;
        default: break;
        }
        break;
    case Phase::Answering:
        if (r == Result::Connect) Connect(lineFeedFollows);
        else if (r != Result::Ring && r != Result::Ok) Disconnect(kDisconnectUnavail);
        break;
    case Phase::Idle:
        if (r != Result::Ring || !listening_ || handedOver_) break;
        // Each ignored ring moves the limit on, so a refused call stays ignored however long it
        // rings. A ring after a pause of kRingGoneMs counts as a new call.
        if (Now() < ignoreRingsUntil_) {
            ignoreRingsUntil_ = Now() + kRingGoneMs;
            break;
        }
        if (!callExists_) OnRing();
        break;
    case Phase::Offering:
        if (r == Result::Ring) OnRing();
        break;
    case Phase::Cancelling:
        if (r != Result::Ring) FinishDrop(cancelRequest_);
        break;
    case Phase::Connected:
    case Phase::Disconnected:
    case Phase::HangingUp:
        break;
    }
}

// ---- command sequences ----

void ModemLineEngine::RunSteps(std::vector<Step> steps, std::function<void(bool)> done) {
    // An unset command is skipped; if none is left, done(true) runs before RunSteps returns.
    std::erase_if(steps, [](const Step& s) { return s.Command.empty(); });
    steps_ = std::move(steps);
    stepIndex_ = 0;
    stepsDone_ = std::move(done);
    // Has to precede NextStep, since done may run inside it and choose the next phase.
    phase_ = Phase::Initialising;
    NextStep();
}

void ModemLineEngine::NextStep() {
    if (stepIndex_ >= steps_.size()) {
        stepDeadline_ = -1;
        auto done = std::move(stepsDone_);
        stepsDone_ = nullptr;
        steps_.clear();
        if (done) done(true);
        return;
    }
    Send(steps_[stepIndex_].Command + "\r");
    stepDeadline_ = Now() + kCommandTimeoutMs;
}

// Serves replies and timeouts alike. With all three commands of Listen set, OK, ERROR, OK moves
// stepIndex_ from 0 to 3 and ends in done(true), because the second step may fail; ERROR on the
// first ends in done(false).
void ModemLineEngine::StepResult(bool ok) {
    if (stepIndex_ >= steps_.size()) return;
    if (!ok && steps_[stepIndex_].MustSucceed) {
        stepDeadline_ = -1;
        auto done = std::move(stepsDone_);
        stepsDone_ = nullptr;
        steps_.clear();
        if (done) done(false);
        return;
    }
    ++stepIndex_;
    NextStep();
}

// ---- calls ----

void ModemLineEngine::NewCall(bool incoming) {
    callExists_ = true;
    incoming_ = incoming;
    callState_ = 0;
    number_.clear();
    callerId_ = {};
    callerIdSent_ = false;
    rings_ = 0;
}

void ModemLineEngine::Dial(uint32_t requestId) {
    // Success here means that dialling begins, not that anyone answered.
    Reply(requestId, 0);
    SetCallState(kCallStateDialing);
    Send(config_.DialPrefix + number_ + "\r");
    SetCallState(kCallStateProceeding);
    phase_ = Phase::Dialing;
    phaseDeadline_ = Now() + kDialTimeoutMs;
}

void ModemLineEngine::OnRing() {
    if (phase_ == Phase::Idle) {
        NewCall(true);
        phase_ = Phase::Offering;
        // This must be the call's first event: ModemLine makes the call handle on it and drops
        // call events without one.
        SetCallState(kCallStateOffering, kOfferingActive);
    }
    // Caller ID that came without a name is given before the next ring is counted.
    if (callerId_.NumberKind != CallerIdText::Kind::Absent) EmitCallerIdOnce();
    ++rings_;
    // Each ring renews the deadline; when rings stay away for kRingGoneMs, Poll ends the offer.
    phaseDeadline_ = Now() + kRingGoneMs;
    Emit(LineEvent::Kind::Ringing, static_cast<uint32_t>(rings_));
}

void ModemLineEngine::CallerIdLine(const std::string& text) {
    if (phase_ != Phase::Offering) return;
    size_t eq = text.find('=');
    if (eq == std::string::npos) return;
    std::string key = Upper(Trim(text.substr(0, eq)));
    // The line is split at its first '=': "NMBR = 5551234" gives NMBR and 5551234. The values P
    // and O set a kind instead and leave the text empty.
    std::string value = Trim(text.substr(eq + 1));
    CallerIdText::Kind kind = CallerIdText::Kind::Given;
    if (value == "P") kind = CallerIdText::Kind::Blocked;
    if (value == "O") kind = CallerIdText::Kind::OutOfArea;
    if (key == "NMBR") {
        callerId_.NumberKind = kind;
        callerId_.Number = kind == CallerIdText::Kind::Given ? value : "";
    } else if (key == "NAME") {
        callerId_.NameKind = kind;
        callerId_.Name = kind == CallerIdText::Kind::Given ? value : "";
        EmitCallerIdOnce();
    }
}

void ModemLineEngine::EmitCallerIdOnce() {
    if (callerIdSent_ || !callExists_) return;
    callerIdSent_ = true;
    Emit(LineEvent::Kind::CallerId, 0);
}

void ModemLineEngine::Connect(bool lineFeedFollows) {
    phase_ = Phase::Connected;
    phaseDeadline_ = -1;
    swallowLineFeed_ = lineFeedFollows;
    // If no line feed comes, Poll clears the flag at this time, so reading stops and the data is
    // left for the port's user.
    lineFeedDeadline_ = lineFeedFollows ? Now() + kLineFeedWaitMs : -1;
    SetCallState(kCallStateConnected);
}

void ModemLineEngine::Disconnect(uint32_t mode) {
    phase_ = Phase::Disconnected;
    phaseDeadline_ = -1;
    swallowLineFeed_ = false;
    SetCallState(kCallStateDisconnected, mode);
}

void ModemLineEngine::HangUpConnected(uint32_t requestId) {
    phase_ = Phase::HangingUp;
    swallowLineFeed_ = false;
    int64_t now = Now();
    // If SetDtr fails, the escape sequence below is used. Otherwise DTR stays low for kDtrLowMs,
    // and the request is answered when it is raised again.
    if (config_.HangUp == HangUpMethod::Dtr && io_.SetDtr && io_.SetDtr(false)) {
        actions_.push_back({now + kDtrLowMs, [this, requestId] {
                                io_.SetDtr(true);
                                FinishDrop(requestId);
                            }});
        return;
    }
    // No modem lines: the escape, with a quiet guard time on each side, then ATH0.
    // The second guard counts from when the escape went out: a late poll must
    // not send the two back to back.
    actions_.push_back({now + kGuardMs, [this, requestId] {
                            Send("+++");
                            actions_.push_back({Now() + kGuardMs, [this, requestId] {
                                                    Send("ATH0\r");
                                                    FinishDrop(requestId);
                                                }});
                        }});
}

void ModemLineEngine::FinishDrop(uint32_t requestId) {
    phase_ = Phase::Idle;
    phaseDeadline_ = -1;
    SetCallState(kCallStateIdle);
    Reply(requestId, 0);
}

// ---- time ----

void ModemLineEngine::Poll() {
    int64_t now = Now();
    while (!actions_.empty() && actions_.front().AtMs <= now) {
        // Taken out before it runs, since the escape action appends to actions_, which could
        // otherwise move or destroy the running function.
        auto action = std::move(actions_.front().Run);
        actions_.erase(actions_.begin());
        action();
    }
    if (swallowLineFeed_ && lineFeedDeadline_ >= 0 && now >= lineFeedDeadline_) swallowLineFeed_ = false;
    if (stepDeadline_ >= 0 && now >= stepDeadline_) StepResult(false);
    if (phaseDeadline_ < 0 || now < phaseDeadline_) return;
    // Cleared for phases without a case below too; a past deadline left standing would make the
    // line's thread poll without rest.
    phaseDeadline_ = -1;
    switch (phase_) {
    case Phase::Dialing:
        Send("\r");
        Disconnect(kDisconnectNoAnswer);
        break;
    case Phase::Answering:
        Send("\r");
        Disconnect(kDisconnectUnavail);
        break;
    case Phase::Offering:
        Disconnect(kDisconnectNormal);  // the caller gave up
        break;
    case Phase::Cancelling:
        FinishDrop(cancelRequest_);
        break;
    default:
        break;
    }
}

int64_t ModemLineEngine::NextDeadline() const {
    int64_t next = -1;
    auto consider = [&next](int64_t t) {
        if (t >= 0 && (next < 0 || t < next)) next = t;
    };
    if (!actions_.empty()) consider(actions_.front().AtMs);
    // The flag is checked because FromModem and Disconnect clear it but leave lineFeedDeadline_
    // set; a stale time would count as the earliest. With a step due at 5000 and a phase at 3000,
    // the result is 3000.
    if (swallowLineFeed_) consider(lineFeedDeadline_);
    consider(stepDeadline_);
    consider(phaseDeadline_);
    return next;
}

// ---- events ----

void ModemLineEngine::SetCallState(uint32_t state, uint32_t mode) {
    callState_ = state;
    Emit(LineEvent::Kind::CallState, state, mode);
}

void ModemLineEngine::Emit(LineEvent::Kind kind, uint32_t p1, uint32_t p2) {
    if (io_.Emit) io_.Emit(LineEvent{kind, p1, p2});
}

void ModemLineEngine::Reply(uint32_t requestId, uint32_t result) {
    // Id 0 marks a hang-up that no request asked for, as in Close.
    if (requestId > 0) Emit(LineEvent::Kind::Reply, requestId, result);
}

}  // namespace platform

#pragma once
// One telephony line's call engine: drives an AT modem and reports what the
// telephony interface reports (call states, replies, rings, caller ID).
//
// No I/O of its own and no threads: the owner feeds it the modem's bytes one at
// a time while WantsInput() (so not one byte past a CONNECT line is taken from
// the line that the port will read), calls Poll() when the clock passed
// NextDeadline(), and tells it when the carrier is gone. Bytes for the modem,
// DTR changes and events leave through the Io callbacks.
//
// Outgoing: init string (OK), reply, DIALING, dial prefix + number, PROCEEDING,
// then CONNECTED on CONNECT or DISCONNECTED with the reason. Incoming (a line
// opened to answer): init string, caller-ID command and S0=0, then the first
// RING offers a call (media unknown | data modem) and each RING is reported
// with its count; caller ID follows once NMBR/NAME arrive; a call whose rings
// stop for 8 s is disconnected. Dropping a connected call lowers DTR for a
// second, or sends "+++" and ATH0 between guard times where the device has no
// modem lines; a drop ends with IDLE and then its reply.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/tapi_api.h"
#include "platform/tapi/tapi_lines.h"

namespace platform {

// The telephony interface's numbers the engine reports with.
namespace line_numbers {
constexpr uint32_t kCallStateIdle = TAPI_CALLSTATE_IDLE;
constexpr uint32_t kCallStateOffering = TAPI_CALLSTATE_OFFERING;
constexpr uint32_t kCallStateAccepted = TAPI_CALLSTATE_ACCEPTED;
constexpr uint32_t kCallStateDialing = TAPI_CALLSTATE_DIALING;
constexpr uint32_t kCallStateProceeding = TAPI_CALLSTATE_PROCEEDING;
constexpr uint32_t kCallStateConnected = TAPI_CALLSTATE_CONNECTED;
constexpr uint32_t kCallStateDisconnected = TAPI_CALLSTATE_DISCONNECTED;
constexpr uint32_t kDisconnectNormal = TAPI_DISCONNECTMODE_NORMAL;
constexpr uint32_t kDisconnectBusy = TAPI_DISCONNECTMODE_BUSY;
constexpr uint32_t kDisconnectNoAnswer = TAPI_DISCONNECTMODE_NOANSWER;
constexpr uint32_t kDisconnectUnavail = TAPI_DISCONNECTMODE_UNAVAIL;
constexpr uint32_t kDisconnectNoDialtone = TAPI_DISCONNECTMODE_NODIALTONE;
constexpr uint32_t kOfferingActive = 0x1;
constexpr uint32_t kErrOperationFailed = uint32_t(TAPI_ERR_OPERATIONFAILED);
}  // namespace line_numbers

struct LineEvent {
    enum class Kind { CallState, Reply, Ringing, CallerId };
    Kind What = Kind::CallState;
    // CallState: state, mode. Reply: request id, result. Ringing: ring count. CallerId: -.
    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
};

struct CallerIdText {
    enum class Kind { Absent, Given, Blocked, OutOfArea };
    Kind NumberKind = Kind::Absent;
    Kind NameKind = Kind::Absent;
    std::string Number;
    std::string Name;
};

class ModemLineEngine {
public:
    struct Io {
        std::function<void(std::string_view)> Write;
        // Sets DTR; false when the device has no modem-control lines.
        std::function<bool(bool on)> SetDtr;
        std::function<void(const LineEvent&)> Emit;
    };
    static constexpr int64_t kCommandTimeoutMs = 3000;
    static constexpr int64_t kDialTimeoutMs = 75000;
    static constexpr int64_t kAnswerTimeoutMs = 60000;
    static constexpr int64_t kRingGoneMs = 8000;
    static constexpr int64_t kGuardMs = 1100;
    static constexpr int64_t kDtrLowMs = 1000;
    static constexpr int64_t kCancelWaitMs = 2000;
    static constexpr int64_t kLineFeedWaitMs = 100;

    ModemLineEngine(TapiLineConfig config, Io io, std::function<int64_t()> clock);

    // Requests. Each returns false (and does nothing) when the call is not in a
    // state that allows it; a request id above 0 gets a reply.
    void Listen();  // the line was opened to answer calls
    bool MakeCall(uint32_t requestId, const std::string& number);
    bool Accept(uint32_t requestId);
    bool Answer(uint32_t requestId);
    bool Drop(uint32_t requestId);
    // The application let the call go; the line is ready for the next one.
    void Deallocate();
    // DCD fell or the device hung up.
    void CarrierLost();
    // The connected line was handed to the port: nothing is read from it again.
    void HandedOver() { handedOver_ = true; }
    // The line is being closed: a connected call is hung up, a dial or an
    // answer cancelled. The owner keeps polling until !HasPendingActions().
    void Close();
    bool HasPendingActions() const { return !actions_.empty(); }

    bool WantsInput() const;
    void FromModem(char c);
    void Poll();
    int64_t NextDeadline() const;  // -1: nothing due

    bool HasCall() const { return callExists_; }
    uint32_t CallState() const { return callState_; }
    bool IsConnected() const { return phase_ == Phase::Connected; }
    const CallerIdText& CallerId() const { return callerId_; }
    bool Incoming() const { return incoming_; }
    const std::string& DialedNumber() const { return number_; }
    const TapiLineConfig& Config() const { return config_; }

    // A dial string the modem takes as one command: printable, no line breaks.
    static bool IsDialableNumber(const std::string& number);

private:
    enum class Phase { Idle, Initialising, Dialing, Offering, Answering, Connected, Disconnected, Cancelling, HangingUp };
    enum class Result { None, Ok, Connect, Ring, NoCarrier, Error, NoDialtone, Busy, NoAnswer, Voice };
    struct Step {
        std::string Command;
        bool MustSucceed = true;
    };
    struct TimedAction {
        int64_t AtMs;
        std::function<void()> Run;
    };

    static Result Classify(const std::string& upper);
    void Line(const std::string& text, bool endedByCr);
    void OnResult(Result r, bool lineFeedFollows);
    void RunSteps(std::vector<Step> steps, std::function<void(bool)> done);
    void NextStep();
    void StepResult(bool ok);
    void Dial(uint32_t requestId);
    void OnRing();
    void CallerIdLine(const std::string& text);
    void EmitCallerIdOnce();
    void Connect(bool verbose);
    void Disconnect(uint32_t mode);
    void HangUpConnected(uint32_t requestId);
    void FinishDrop(uint32_t requestId);
    void NewCall(bool incoming);
    void SetCallState(uint32_t state, uint32_t mode = 0);
    void Emit(LineEvent::Kind kind, uint32_t p1, uint32_t p2 = 0);
    void Reply(uint32_t requestId, uint32_t result);
    void Send(const std::string& text) { io_.Write(text); }
    int64_t Now() const { return clock_(); }

    TapiLineConfig config_;
    Io io_;
    std::function<int64_t()> clock_;
    Phase phase_ = Phase::Idle;
    bool listening_ = false;
    bool handedOver_ = false;
    // The call.
    bool callExists_ = false;
    bool incoming_ = false;
    uint32_t callState_ = 0;
    std::string number_;
    CallerIdText callerId_;
    bool callerIdSent_ = false;
    int rings_ = 0;
    int64_t ignoreRingsUntil_ = 0;  // a refused call still rings
    int64_t phaseDeadline_ = -1;
    uint32_t cancelRequest_ = 0;
    uint32_t pendingMakeCall_ = 0;
    // The modem's reply being read.
    std::string lineText_;
    bool swallowLineFeed_ = false;
    int64_t lineFeedDeadline_ = -1;
    // A command sequence.
    std::vector<Step> steps_;
    size_t stepIndex_ = 0;
    int64_t stepDeadline_ = -1;
    std::function<void(bool)> stepsDone_;
    std::vector<TimedAction> actions_;
};

}  // namespace platform

#pragma once
// The redial engine: dials a number with a modem component and redials after
// a wait until a connection is made, the attempts are used up or the user
// aborts. It borrows the port's timer event and the modem's events for the
// run and puts every one of them back on each way out, exceptions included.
//
// Everything runs on the thread that owns the port and the modem (their
// events arrive there).

#include <cstdint>
#include <functional>
#include <string>

#include "ports/core/zidi_base.h"
#include "ports/modem/modem.h"

class TZidiCustomComPort;

using TDialerOptions = uint32_t;
constexpr TDialerOptions mdAbortOnVoice = 1;
constexpr TDialerOptions mdAbortOnBusy = 2;
constexpr TDialerOptions mdAbortOnNoCarrier = 4;
constexpr TDialerOptions mdAbortOnNoDialtone = 8;
constexpr TDialerOptions mdAbortOnError = 16;

enum TDialerStatus { dsIdle = 0, dsDialing = 1, dsConnected = 2, dsFailed = 3 };

class TZidiCustomModemDialer;
using TDialerNotify = std::function<void(TZidiCustomModemDialer* sender)>;
using TDialerValue = std::function<void(TZidiCustomModemDialer* sender, int32_t value)>;

class TZidiCustomModemDialer : public TZidiBaseComponent {
public:
    explicit TZidiCustomModemDialer(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomModemDialer() override;

    // Copied from the dialog before Dial.
    TZidiCustomModem* Modem = nullptr;
    std::string PhoneNumber;
    int32_t MaxDialTries = 10;
    int32_t RetrySecs = 60;
    TDialerOptions Options = mdAbortOnNoDialtone | mdAbortOnError;

    int Status() const { return status_; }
    bool Dialing() const { return dialing_; }
    bool Waiting() const { return waiting_; }
    int32_t Attempt() const { return attempt_; }
    int32_t RetryLeft() const { return retryLeft_; }
    TZidiCustomComPort* Port() const { return port_; }

    void Dial();
    void Cycle();
    void ExtendAttempt(int32_t secs);
    void Abort();

    // Slots 10 to 25.
    TDialerNotify OnWaitStarted;          // 10
    TDialerValue OnWaitSecond;            // 11: seconds left
    TDialerNotify OnWaitDone;             // 12
    TDialerNotify OnCycled;               // 13
    TDialerNotify OnDialIssued;           // 14
    TDialerNotify OnModemConnect;         // 15
    TDialerValue OnDialCount;             // 16: seconds left
    TDialerValue OnLineSpeed;             // 17: speed
    TDialerNotify OnBusy;                 // 18
    TDialerNotify OnVoice;                // 19
    TDialerNotify OnError;                // 20
    TDialerNotify OnNoCarrier;            // 21
    TDialerNotify OnNoDialtone;           // 22
    TDialerNotify OnDialTimedOut;         // 23
    TDialerNotify OnConnected;            // 24
    TDialerNotify OnAttemptsUsedUp;       // 25
    void ClearSlots();

    // The wait of a cycle before it redials, without pumping messages.
    // Tests replace it to wait in virtual time.
    std::function<void(int64_t ticks)> CycleWait;

private:
    struct SavedModemEvents {
        TModemNotifyEvent Connect, Busy, Voice, Error, NoCarrier, NoDialTone, DialTimedOut, IsConnected;
        TConnectCountEvent DialCount;
        TLineSpeedEvent LineSpeed;
        TModemDestroyEvent Destroying;
    };
    void Hook();
    void Unhook();
    void StartDialTimer();
    void EndWait();
    void NextAttempt();
    void Fail();
    void OnTimer(uint32_t handle);
    void OnFailure(TModemNotifyEvent saved, TDialerOptions option, const TDialerNotify& slot);
    void HandleDialTimedOut(TZidiCustomModem* s);
    void HandleIsConnected(TZidiCustomModem* s);
    void HandleModemDestroying(TZidiCustomModem* s, bool destroying);
    void Fire(const TDialerNotify& slot) {
        if (auto s = slot) s(this);
    }
    void Fire(const TDialerValue& slot, int32_t v) {
        if (auto s = slot) s(this, v);
    }
    int Check(int code) const;

    TZidiCustomComPort* port_ = nullptr;
    int status_ = dsIdle;
    bool dialing_ = false;
    bool waiting_ = false;
    bool hooked_ = false;
    bool cycling_ = false;
    int32_t attempt_ = 0;
    int32_t retryLeft_ = 0;
    uint32_t startTimer_ = 0;
    uint32_t retryTimer_ = 0;
    uint32_t timerToken_ = 0;
    SavedModemEvents saved_;
};

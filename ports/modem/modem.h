#pragma once
// The modem component: the modem engine on a port component. It holds the
// command and response strings and the timing as properties, starts and stops
// the engine, turns engine codes into exceptions and engine events into the
// component's events.
//
// The engine reports on the dispatcher's thread; the component posts each
// event, with its values copied, to a message window of the thread that
// created it, so every event handler runs on that (the user-interface) thread.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/message_window.h"
#include "ports/core/zidi_base.h"
#include "ports/modem/modem_engine.h"

class TZidiCustomComPort;
class TZidiCustomModem;

// What an engine event was, as OnModemEvent reports it.
enum class TModemStatus {
    Ok, Connect, Busy, Voice, NoCarrier, NoDialTone, Error, GotLineSpeed, GotErrCorrection,
    GotDataCompression, CmdTimedOut, DialTimedOut, AnswerTimedOut, DialCount, AnswerCount,
    ModemRing, ModemIsConnected, ConnectFailed, CommandProcessed,
};

using TModemNotifyEvent = std::function<void(TZidiCustomModem* sender)>;
using TLineSpeedEvent = std::function<void(TZidiCustomModem* sender, int32_t speed)>;
using TConnectCountEvent = std::function<void(TZidiCustomModem* sender, uint16_t remaining)>;
using TModemEvent = std::function<void(TZidiCustomModem* sender, TModemStatus whatHappened, int32_t data)>;
using TModemDestroyEvent = std::function<void(TZidiCustomModem* sender, bool destroying)>;

constexpr size_t kCmdStringMax = 41;
constexpr size_t kConfigStringMax = 255;
constexpr size_t kRspStringMax = 21;
constexpr size_t kTagStringMax = 21;

// Five tags (String1 to String5), all empty when created.
class TTagSet {
public:
    const std::string& String(int n) const { return strings_.at(n - 1); }
    void SetString(int n, const std::string& s) { strings_.at(n - 1) = s.substr(0, kTagStringMax); }
    const std::string& String1() const { return strings_[0]; }
    const std::string& String2() const { return strings_[1]; }
    const std::string& String3() const { return strings_[2]; }
    const std::string& String4() const { return strings_[3]; }
    const std::string& String5() const { return strings_[4]; }
    void SetString1(const std::string& s) { SetString(1, s); }
    void SetString2(const std::string& s) { SetString(2, s); }
    void SetString3(const std::string& s) { SetString(3, s); }
    void SetString4(const std::string& s) { SetString(4, s); }
    void SetString5(const std::string& s) { SetString(5, s); }
    // The non-empty tags, packed to the front.
    std::vector<std::string> Packed() const;

private:
    std::array<std::string, 5> strings_;
};

class TZidiCustomModem : public TZidiBaseComponent {
public:
    explicit TZidiCustomModem(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomModem() override;

    // ---- properties ----
    TZidiCustomComPort* ComPort() const { return comPort_; }
    void SetComPort(TZidiCustomComPort* port);
    const std::string& InitCmd() const { return commands_[0]; }
    void SetInitCmd(const std::string& v) { SetCommand(ModemCommandId::Init, v); }
    const std::string& DialCmd() const { return commands_[1]; }
    void SetDialCmd(const std::string& v) { SetCommand(ModemCommandId::Dial, v); }
    const std::string& DialTerm() const { return commands_[2]; }
    void SetDialTerm(const std::string& v) { SetCommand(ModemCommandId::DialTerm, v); }
    const std::string& DialCancel() const { return commands_[3]; }
    void SetDialCancel(const std::string& v) { SetCommand(ModemCommandId::DialCancel, v); }
    const std::string& HangupCmd() const { return commands_[4]; }
    void SetHangupCmd(const std::string& v) { SetCommand(ModemCommandId::Hangup, v); }
    const std::string& ConfigCmd() const { return commands_[5]; }
    void SetConfigCmd(const std::string& v) { SetCommand(ModemCommandId::Config, v); }
    const std::string& AnswerCmd() const { return commands_[6]; }
    void SetAnswerCmd(const std::string& v) { SetCommand(ModemCommandId::Answer, v); }
    const std::string& OkMsg() const { return responses_[0]; }
    void SetOkMsg(const std::string& v) { SetResponse(mrOk, v); }
    const std::string& ConnectMsg() const { return responses_[1]; }
    void SetConnectMsg(const std::string& v) { SetResponse(mrConnect, v); }
    const std::string& BusyMsg() const { return responses_[2]; }
    void SetBusyMsg(const std::string& v) { SetResponse(mrBusy, v); }
    const std::string& VoiceMsg() const { return responses_[3]; }
    void SetVoiceMsg(const std::string& v) { SetResponse(mrVoice, v); }
    const std::string& NoCarrierMsg() const { return responses_[4]; }
    void SetNoCarrierMsg(const std::string& v) { SetResponse(mrNoCarrier, v); }
    const std::string& NoDialToneMsg() const { return responses_[5]; }
    void SetNoDialToneMsg(const std::string& v) { SetResponse(mrNoDialtone, v); }
    const std::string& ErrorMsg() const { return responses_[6]; }
    void SetErrorMsg(const std::string& v) { SetResponse(mrError, v); }
    const std::string& RingMsg() const { return responses_[7]; }
    void SetRingMsg(const std::string& v) { SetResponse(mrRing, v); }
    const TTagSet& DataCompressionTags() const { return compressionTags_; }
    void SetDataCompressionTags(const TTagSet& v);
    const TTagSet& ErrorCorrectionTags() const { return errorTags_; }
    void SetErrorCorrectionTags(const TTagSet& v);
    bool LockDTE() const { return lockDTE_; }
    void SetLockDTE(bool v);
    uint32_t DialTimeout() const { return timing_[0]; }
    void SetDialTimeout(uint32_t v) { SetTiming(0, v); }
    uint32_t AnswerTimeout() const { return timing_[1]; }
    void SetAnswerTimeout(uint32_t v) { SetTiming(1, v); }
    uint32_t DelayFactor() const { return timing_[2]; }
    void SetDelayFactor(uint32_t v) { SetTiming(2, v); }
    uint32_t CmdTimeout() const { return timing_[3]; }
    void SetCmdTimeout(uint32_t v) { SetTiming(3, v); }
    uint32_t DTRDropHold() const { return timing_[4]; }
    void SetDTRDropHold(uint32_t v) { SetTiming(4, v); }
    uint32_t CharDelay() const { return timing_[5]; }
    void SetCharDelay(uint32_t v) { SetTiming(5, v); }
    uint32_t TildeDelay() const { return timing_[6]; }
    void SetTildeDelay(uint32_t v) { SetTiming(6, v); }
    uint32_t RingWaitTimeout() const { return timing_[7]; }
    void SetRingWaitTimeout(uint32_t v) { SetTiming(7, v); }

    bool Started() const { return started_; }
    void SetStarted(bool v);
    bool AutoStart() const { return autoStart_; }
    void SetAutoStart(bool v) { autoStart_ = v; }

    // ---- operations ----
    void SendCommand(const std::string& cmd);
    void Dial(const std::string& number);
    bool IsAttemptingConnect();
    void ExtendConnectAttempt(int32_t secs);
    void CancelDialAnswer();
    void HangUp();
    void AutoAnswer(int32_t rings);
    // The engine's connect speed (0 when not started).
    int32_t ConnectSpeed() const;

    // ---- events ----
    TModemNotifyEvent OnModemOk, OnModemConnect, OnModemBusy, OnModemVoice, OnModemNoCarrier,
        OnModemNoDialTone, OnModemError;
    TLineSpeedEvent OnGotLineSpeed;
    TModemNotifyEvent OnGotErrCorrection, OnGotDataCompression, OnCmdTimedOut, OnDialTimedOut,
        OnAnswerTimedOut;
    TConnectCountEvent OnDialCount, OnAnswerCount;
    TModemNotifyEvent OnModemIsConnected, OnConnectFailed, OnModemRing;
    TModemEvent OnCommandProcessed;
    TModemEvent OnModemEvent;
    // Told first in the destructor; for the dialer, which stops dialing.
    TModemDestroyEvent OnDestroying;

    // The engine (null until started); tests reach its waits through it.
    ModemEngine* Engine() const { return engine_.get(); }
    // Runs an engine event as the posted message does (on the calling thread).
    void RouteEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    // The linked port's removal stops the modem and clears ComPort; a port
    // inserted while none is linked becomes ComPort.
    void Notification(TZidiBaseComponent* component, TOperation operation) override;

protected:
    // Each fires its event when assigned.
    virtual void ModemOk();
    virtual void ModemConnect();
    virtual void ModemBusy();
    virtual void ModemVoice();
    virtual void ModemNoCarrier();
    virtual void ModemNoDialTone();
    virtual void ModemError();
    virtual void GotLineSpeed(int32_t speed);
    virtual void GotErrCorrection();
    virtual void GotDataCompression();
    virtual void CmdTimedOut();
    virtual void DialTimedOut();
    virtual void AnswerTimedOut();
    virtual void DialCount(uint16_t remaining);
    virtual void AnswerCount(uint16_t remaining);
    virtual void ModemIsConnected();
    virtual void ConnectFailed();
    virtual void ModemRing();
    virtual void CommandProcessed(TModemStatus whatHappened, int32_t data);

    void CheckStarted();
    int Check(int code) const;

private:
    void SetCommand(ModemCommandId which, const std::string& v);
    void SetResponse(int number, const std::string& v);
    void SetTiming(int index, uint32_t v);
    void CheckNotBusy() const;
    void ApplyTiming();
    void Start();
    void Stop();
    void LinkPort(TZidiCustomComPort* port);

    TZidiCustomComPort* comPort_ = nullptr;
    std::array<std::string, 7> commands_;
    std::array<std::string, 8> responses_;
    TTagSet compressionTags_, errorTags_;
    bool lockDTE_ = true;
    std::array<uint32_t, 8> timing_{60, 60, 2, 182, 8, 0, 9, 182};
    ModemEnginePtr engine_;
    bool started_ = false;
    bool autoStart_ = true;
    platform::Hwnd window_ = 0;
};

class TZidiModem : public TZidiCustomModem {
public:
    using TZidiCustomModem::TZidiCustomModem;
};

// The first modem among the owner's components, or null.
TZidiCustomModem* FindModem(TZidiBaseComponent* owner);

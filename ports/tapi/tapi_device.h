#pragma once
// The telephony device: places and answers data calls on a line of the
// telephony provider, retries failed dials, reports progress to a status
// display and a call log, and hands a connected call's descriptor to the
// port, which then reads and writes through it.
//
// The provider's messages arrive on the user-interface thread (the thread
// that created the device), as does the one-second timer: the device is used
// from that thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "platform/tapi/tapi_api.h"
#include "ports/core/zidi_base.h"
#include "ports/tapi/tapi_texts.h"

class TZidiCustomComPort;
class TZidiAbstractTapiStatus;
class TZidiTapiLog;
class TZidiCustomTapiDevice;

// The device's states.
enum class TTapiState {
    tsNew,            // 0
    tsIdle,           // 1
    tsDialRequested,  // 2
    tsDialing,        // 3
    tsWaitRetry,      // 4
    tsWaitCalls,      // 5
    tsAccepting,      // 6
    tsAnswering,      // 7
    tsConnected,      // 8
    tsHangingUp,      // 9
    tsFailing,        // 10
};

// Message 32 of the status reports is the device's own; its Param1.
constexpr uint32_t kTapiOwnBusy = 2;
constexpr uint32_t kTapiOwnDialFail = 4;
constexpr uint32_t kTapiOwnWaitRetry = 8;

// What the device-selection dialog answers: the chosen entry, its kind
// (1 a telephony line, 3 a direct port) and the port's number.
struct TTapiDeviceChoice {
    std::string DeviceName;
    int ConnectionKind = 0;
    int ComNumber = 0;
};
// Shows the device-selection dialog with the lines and/or the ports; true on
// OK with `choice` filled. The user interface installs it.
using TTapiDeviceSelector = std::function<bool(bool showTapiDevices, bool showPorts, TTapiDeviceChoice& choice)>;

using TTapiStatusEvent = std::function<void(TZidiCustomTapiDevice* cp, bool first, bool last, int device,
                                            int message, int param1, int param2, int param3)>;
using TTapiLogEvent = std::function<void(TZidiCustomTapiDevice* cp, TTapiLogCode code)>;
using TTapiNotifyEvent = std::function<void(TZidiCustomTapiDevice* cp)>;
using TTapiDTMFEvent = std::function<void(TZidiCustomTapiDevice* cp, char digit, int errorCode)>;
using TTapiCallerIDEvent = std::function<void(TZidiCustomTapiDevice* cp, const std::string& id,
                                              const std::string& idName)>;

class TZidiCustomTapiDevice : public TZidiBaseComponent {
public:
    // Links the owner's port, status display and call log; outside design
    // time starts the provider and reads the line list.
    explicit TZidiCustomTapiDevice(TZidiBaseComponent* owner = nullptr, bool designing = false);
    ~TZidiCustomTapiDevice() override;

    // ---- properties ----
    const std::string& SelectedDevice() const { return selectedDevice_; }
    void SetSelectedDevice(std::string name);
    TZidiCustomComPort* ComPort() const { return comPort_; }
    void SetComPort(TZidiCustomComPort* port);
    TZidiAbstractTapiStatus* StatusDisplay() const { return statusDisplay_; }
    void SetStatusDisplay(TZidiAbstractTapiStatus* display);
    TZidiTapiLog* TapiLog() const { return tapiLog_; }
    void SetTapiLog(TZidiTapiLog* log);
    uint8_t AnswerOnRing() const { return answerOnRing_; }
    void SetAnswerOnRing(uint8_t v) { answerOnRing_ = v; }
    uint16_t RetryWait() const { return retryWait_; }
    void SetRetryWait(uint16_t v) { retryWait_ = v; }
    uint16_t MaxAttempts() const { return maxAttempts_; }
    void SetMaxAttempts(uint16_t v) { maxAttempts_ = v; }
    bool ShowTapiDevices() const { return showTapiDevices_; }
    void SetShowTapiDevices(bool v) { showTapiDevices_ = v; }
    bool ShowPorts() const { return showPorts_; }
    void SetShowPorts(bool v) { showPorts_ = v; }
    bool EnableVoice() const { return enableVoice_; }
    // True with a line selected runs the voice check (ETapiVoiceNotSupported).
    void SetEnableVoice(bool v);

    // ---- what the display and the application read ----
    TTapiState TapiState() const { return state_; }
    bool Dialing() const { return dialing_; }
    const std::string& Number() const { return number_; }
    int Attempt() const { return attempt_; }
    int Seconds() const { return seconds_; }
    const std::string& CallerID() const { return callerId_; }
    const std::string& CallerIDName() const { return callerIdName_; }
    // The names of the provider's lines, in line order (lines that do not
    // negotiate are left out).
    const std::vector<std::string>& TapiDevices() const { return lineNames_; }

    // ---- events ----
    TTapiStatusEvent OnTapiStatus;
    TTapiLogEvent OnTapiLog;
    TTapiNotifyEvent OnTapiPortOpen;
    TTapiNotifyEvent OnTapiPortClose;
    TTapiNotifyEvent OnTapiConnect;
    TTapiNotifyEvent OnTapiFail;
    TTapiDTMFEvent OnTapiDTMF;
    TTapiCallerIDEvent OnTapiCallerID;

    // ---- operations ----
    void Dial(const std::string& number);
    void AutoAnswer();
    // True when nothing was left to drop.
    bool CancelCall();
    void ShowConfigDialog();
    // Copies another device's call and settings (see Assign in the Part).
    void Assign(const TZidiCustomTapiDevice& source);

    // The line index of a name, -1 when no line has it ("<noname>", as the
    // selection dialog lists an unnamed line, is the empty name).
    int FindDevice(const std::string& name) const;

    // The device-selection dialog (installed by the user interface).
    static void SetDeviceSelector(TTapiDeviceSelector selector);

    // The file of the process registry (the registry key's stand-in); tests
    // point it elsewhere before the first device starts the provider.
    static std::string ProcessRegistryFile();
    static void SetProcessRegistryFile(std::string path);

    // A port inserted into the owner is linked when none is, as is an unlinked
    // display or call log; the linked port's removal, whoever owns it,
    // unlinks it.
    void Notification(TZidiBaseComponent* component, TOperation operation) override;

    // The provider's line callback, delivered on the user-interface thread.
    void LineCallback(uint32_t hDevice, uint32_t message, uintptr_t param1, uintptr_t param2, uintptr_t param3);

private:
    struct Message {
        uint32_t Device = 0;
        uint32_t Msg = 0;
        uintptr_t Param1 = 0, Param2 = 0, Param3 = 0;
    };

    void LinkPort(TZidiCustomComPort* port);
    void InitTapi();
    void ShutdownTapi();
    void ReadDeviceList();
    void CheckReady();
    void OpenLine();
    void OpenLineHandle(int index);
    void CloseLine();
    void CloseLineHandle();
    void DropCall();
    void StartCall(TTapiState state);
    void EndOfCall();
    void ReleasePort();
    bool HandOver();
    void FailHandOver();
    void Connected(const Message& m);
    void RefreshCallInfo(uint32_t call);
    void ReportCallerID();

    void OnDialRequested(const Message& m);
    void OnDialing(const Message& m);
    void OnWaitCalls(const Message& m);
    void OnAccepting(const Message& m);
    void OnAnswering(const Message& m);
    void OnConnected(const Message& m);

    void Redial();
    void StartTimer();
    void StopTimer();
    void TimerTick();

    void Status(bool first, bool last, int device, int message, int param1, int param2 = 0, int param3 = 0);
    void StatusOf(const Message& m, bool first = false, bool last = false);
    void OwnStatus(uint32_t param1, bool first = false);
    void History(TTapiLogCode code);
    void Fire(const TTapiNotifyEvent& event);
    uint32_t MediaMode() const;

    // ---- properties ----
    std::string selectedDevice_;
    TZidiCustomComPort* comPort_ = nullptr;
    TZidiAbstractTapiStatus* statusDisplay_ = nullptr;
    TZidiTapiLog* tapiLog_ = nullptr;
    uint8_t answerOnRing_ = 2;
    uint16_t retryWait_ = 60;
    uint16_t maxAttempts_ = 3;
    bool showTapiDevices_ = true;
    bool showPorts_ = true;
    bool enableVoice_ = false;

    // ---- call state ----
    uint32_t lineApp_ = 0;
    bool initialized_ = false;
    uint32_t numDevs_ = 0;
    uint32_t apiVersion_ = TAPI_API_VERSION;
    int deviceIndex_ = -1;
    uint32_t line_ = 0;
    uint32_t call_ = 0;
    bool lineOpen_ = false;
    int32_t requestId_ = 0;
    bool dialing_ = false;
    std::string number_;
    int attempt_ = 0;
    bool callFailed_ = false;
    bool quiet_ = false;
    int seconds_ = 0;
    bool timerRunning_ = false;
    TTapiState state_ = TTapiState::tsNew;
    std::vector<uint8_t> callInfo_;
    std::vector<std::string> lineNames_;
    std::string callerId_;
    std::string callerIdName_;
    platform::Hwnd timerWindow_ = 0;
};

// The published device.
class TZidiTapiDevice : public TZidiCustomTapiDevice {
public:
    using TZidiCustomTapiDevice::TZidiCustomTapiDevice;
};

// The caller-id texts of a call's information: blocked, out of area, unknown
// or unavailable as words, else the number and name the provider gives.
void TapiCallerIDTexts(const std::vector<uint8_t>& callInfo, std::string& id, std::string& idName);

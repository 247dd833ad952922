#pragma once
// The port component: the line settings as properties, a dispatcher while the
// port is open, trigger messages turned into events, and the users told when
// the port opens and closes. Every failing code becomes an exception through
// CheckException.
//
// Setters act on the live dispatcher while the port is open; a setter returns
// at once when the value is unchanged, except while the settings are applied
// at open. Everything here runs on the thread that owns the port.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "ports/core/borrower_chain.h"
#include "ports/core/dispatcher.h"
#include "ports/core/zidi_base.h"

enum TDeviceLayer { dlWin16, dlFossil, dlWin32, dlWinsock };
enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum class TTapiMode { tmNone, tmAuto, tmOn, tmOff };
enum TTraceLogState { tlOff, tlOn, tlDump, tlAppend, tlClear, tlPause };
enum TSWFlowOptions { swfNone, swfReceive, swfTransmit, swfBoth };

// THWFlowOptionSet: a set of these bits.
using THWFlowOptionSet = uint32_t;
constexpr THWFlowOptionSet hwfUseDTR = 1;
constexpr THWFlowOptionSet hwfUseRTS = 2;
constexpr THWFlowOptionSet hwfRequireDSR = 4;
constexpr THWFlowOptionSet hwfRequireCTS = 8;

using TDeviceLayerSet = uint32_t;  // bit (1 << layer)

// Messages to the port's users and to its own trigger window.
constexpr uint32_t kMsgPortOpened = 0x7E08;
constexpr uint32_t kMsgPortClosing = 0x7E09;
constexpr uint32_t kMsgDeferredClose = 0x7E0A;

constexpr uint32_t kMaxTracePropertySize = 4000000;
constexpr uint32_t kMaxLogPropertySize = 16000000;

class TZidiCustomComPort;

using TTriggerEvent = std::function<void(TZidiCustomComPort* cp, uint32_t msg, uint32_t triggerHandle, uint16_t data)>;
using TTriggerAvailEvent = std::function<void(TZidiCustomComPort* cp, uint32_t count)>;
using TTriggerDataEvent = std::function<void(TZidiCustomComPort* cp, uint32_t triggerHandle)>;
using TTriggerTimerEvent = std::function<void(TZidiCustomComPort* cp, uint32_t triggerHandle)>;
using TTriggerStatusEvent = std::function<void(TZidiCustomComPort* cp, uint32_t triggerHandle)>;
using TTriggerLineErrorEvent = std::function<void(TZidiCustomComPort* cp, int error, bool lineBreak)>;
using TNotifyEvent = std::function<void(TZidiCustomComPort* cp)>;
using TWaitCharEvent = std::function<void(TZidiCustomComPort* cp, char c)>;
// An event that also tells any thread whether one is assigned, without
// touching the function itself (which only the port's own thread uses).
template <class Fn>
class TrackedEvent : public Fn {
public:
    TrackedEvent() = default;
    TrackedEvent(const TrackedEvent& other) : Fn(other), assigned_(static_cast<bool>(other)) {}
    TrackedEvent& operator=(const TrackedEvent& other) { return Assign(other); }
    template <class F>
    TrackedEvent& operator=(F&& f) {
        return Assign(std::forward<F>(f));
    }
    bool Assigned() const { return assigned_.load(std::memory_order_acquire); }

private:
    template <class F>
    TrackedEvent& Assign(F&& f) {
        Fn::operator=(std::forward<F>(f));
        assigned_.store(static_cast<bool>(*this), std::memory_order_release);
        return *this;
    }
    std::atomic<bool> assigned_{false};
};

// A port user told of open (True) and close (False).
using TPortCallback = std::function<void(TZidiCustomComPort* cp, bool opening)>;

class TZidiCustomComPort : public TZidiBaseComponent {
public:
    explicit TZidiCustomComPort(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomComPort() override;

    // ---- properties ----
    TDeviceLayer DeviceLayer() const { return deviceLayer_; }
    void SetDeviceLayer(TDeviceLayer v);
    int ComNumber() const { return comNumber_; }
    void SetComNumber(int v);
    int32_t Baud() const { return baud_; }
    void SetBaud(int32_t v);
    TParity Parity() const { return parity_; }
    void SetParity(TParity v);
    int DataBits() const { return dataBits_; }
    void SetDataBits(int v);
    int StopBits() const { return stopBits_; }
    void SetStopBits(int v);
    int InSize() const { return inSize_; }
    void SetInSize(int v);
    int OutSize() const { return outSize_; }
    void SetOutSize(int v);
    bool Open() const { return open_; }
    void SetOpen(bool v);
    bool AutoOpen() const { return autoOpen_; }
    void SetAutoOpen(bool v) { autoOpen_ = v; }
    bool DTR() const { return dtr_; }
    void SetDTR(bool v);
    bool RTS() const { return rts_; }
    void SetRTS(bool v);
    THWFlowOptionSet HWFlowOptions() const { return hwFlowOptions_; }
    void SetHWFlowOptions(THWFlowOptionSet v);
    TSWFlowOptions SWFlowOptions() const { return swFlowOptions_; }
    void SetSWFlowOptions(TSWFlowOptions v);
    char XOnChar() const { return xOnChar_; }
    void SetXOnChar(char v);
    char XOffChar() const { return xOffChar_; }
    void SetXOffChar(char v);
    int BufferFull() const { return bufferFull_; }
    void SetBufferFull(int v);
    int BufferResume() const { return bufferResume_; }
    void SetBufferResume(int v);
    TTraceLogState Tracing() const { return tracing_; }
    void SetTracing(TTraceLogState v);
    uint32_t TraceSize() const { return traceSize_; }
    void SetTraceSize(uint32_t v);
    const std::string& TraceName() const { return traceName_; }
    void SetTraceName(std::string v) { traceName_ = std::move(v); }
    bool TraceHex() const { return traceHex_; }
    void SetTraceHex(bool v) { traceHex_ = v; }
    TTraceLogState Logging() const { return logging_; }
    void SetLogging(TTraceLogState v);
    uint32_t LogSize() const { return logSize_; }
    void SetLogSize(uint32_t v);
    const std::string& LogName() const { return logName_; }
    void SetLogName(std::string v) { logName_ = std::move(v); }
    bool LogHex() const { return logHex_; }
    void SetLogHex(bool v) { logHex_ = v; }
    bool UseMSRShadow() const { return useMSRShadow_; }
    virtual void SetUseMSRShadow(bool v);
    bool UseEventWord() const { return useEventWord_; }
    void SetUseEventWord(bool v);
    int CommNotificationLevel() const { return commNotificationLevel_; }
    void SetCommNotificationLevel(int v) { commNotificationLevel_ = v; }
    bool RS485Mode() const { return rs485Mode_; }
    void SetRS485Mode(bool v);
    TTapiMode TapiMode() const { return tapiMode_; }
    void SetTapiMode(TTapiMode v) { tapiMode_ = v; }
    // The descriptor the telephony device hands over (-1: none).
    int TapiHandle() const { return tapiHandle_; }
    void SetTapiHandle(int fd) { tapiHandle_ = fd; }

    // ---- events ----
    // A data-available message reaches the trigger window only while one of
    // these two is assigned (it would run nothing else), so a line read by
    // procedure handlers alone does not wait for this thread at every delivery.
    TrackedEvent<TTriggerEvent> OnTrigger;
    TrackedEvent<TTriggerAvailEvent> OnTriggerAvail;
    TTriggerDataEvent OnTriggerData;
    TTriggerTimerEvent OnTriggerTimer;
    TTriggerStatusEvent OnTriggerStatus;
    TNotifyEvent OnTriggerModemStatus;
    TTriggerLineErrorEvent OnTriggerLineError;
    TNotifyEvent OnTriggerOutbuffFree;
    TNotifyEvent OnTriggerOutbuffUsed;
    TNotifyEvent OnTriggerOutSent;
    TWaitCharEvent OnWaitChar;

    // Makes the dispatcher when set (tests use it for the in-memory line).
    std::function<std::unique_ptr<TZidiBaseDispatcher>(TZidiCustomComPort& port)> DispatcherFactory;

    // ---- users ----
    void RegisterUserWindow(platform::Hwnd window);
    void DeregisterUserWindow(platform::Hwnd window);
    // `key` names the callback for DeregisterUserCallback.
    void RegisterUserCallback(const void* key, TPortCallback callback);
    void DeregisterUserCallback(const void* key);

    // ---- borrowed events ----
    // A borrower's timer handler runs before OnTriggerTimer (newest borrower
    // first) until it is given back by its token, so borrowers that leave out
    // of order never drop one another.
    uint32_t BorrowTriggerTimer(TTriggerTimerEvent handler);
    void ReturnTriggerTimer(uint32_t token);
    // The same for the data-available and status events.
    uint32_t BorrowTriggerAvail(TTriggerAvailEvent handler);
    void ReturnTriggerAvail(uint32_t token);
    // A borrower with no use for the next data-available reports says so:
    // while no one wants them, the dispatch thread does not hand each one to
    // this port's thread (the receive light, once lit, needs none until it
    // goes out). A new borrower wants them.
    void WantTriggerAvail(uint32_t token, bool want);
    bool TriggerAvailWanted() const { return availWanted_.load(std::memory_order_acquire); }
    uint32_t BorrowTriggerStatus(TTriggerStatusEvent handler);
    void ReturnTriggerStatus(uint32_t token);
    // The same for a data match and the output-free report.
    uint32_t BorrowTriggerData(TTriggerDataEvent handler) { return dataBorrowers_.Add(std::move(handler)); }
    void ReturnTriggerData(uint32_t token) { dataBorrowers_.Remove(token); }
    uint32_t BorrowTriggerOutbuffFree(TNotifyEvent handler) { return outbuffFreeBorrowers_.Add(std::move(handler)); }
    void ReturnTriggerOutbuffFree(uint32_t token) { outbuffFreeBorrowers_.Remove(token); }

    // ---- dispatcher ----
    // The dispatcher, or null; with AutoOpen a closed port is opened first.
    TZidiBaseDispatcher* GetDispatcher();
    // The dispatcher; ECommNotOpen when there is none.
    TZidiBaseDispatcher* ValidDispatcher();
    TZidiBaseDispatcher* Dispatcher() const { return dispatcher_.get(); }
    platform::Hwnd TriggerWindow() const { return triggerWindow_; }
    // True while a dispatcher closed from inside a trigger handler awaits its free.
    bool DeferredClosePending() const { return !pendingFree_.empty(); }

    // ---- operations ----
    void FlushInBuffer();
    void FlushOutBuffer();
    void SendBreak(int64_t ticks, bool yield);
    uint32_t AddDataTrigger(const std::string& pattern, bool ignoreCase);
    uint32_t AddTimerTrigger();
    uint32_t AddStatusTrigger(uint32_t kind);
    void RemoveTrigger(uint32_t handle);
    void RemoveAllTriggers();
    void SetTimerTrigger(uint32_t handle, int64_t ticks, bool activate);
    void SetStatusTrigger(uint32_t handle, uint32_t value, bool activate);
    bool CharReady();
    char PeekChar(uint32_t count);
    char GetChar();
    // Takes exactly len received bytes; EGetBlockFail (nothing taken) when fewer wait.
    void GetBlock(void* buffer, uint32_t len);
    void PutChar(char c);
    void PutString(const std::string& s);
    int PutBlock(const void* buffer, uint32_t len);
    virtual void ProcessCommunications();
    void SetAvailLevel(uint32_t level);
    uint32_t InBuffUsed();
    uint32_t OutBuffUsed();
    uint32_t OutBuffFree();
    bool GetDSR();
    bool GetCTS();
    bool GetDCD();
    bool GetRing();
    bool GetLineBreak();
    int GetLineError();
    bool WaitForString(const std::string& s, int64_t timeoutTicks, bool yield, bool ignoreCase);

    // Trace and log switches (a size of 0 keeps the current size).
    void StartTracing(uint32_t size = 0);
    void StopTracing() { SetTracing(tlOff); }
    void ClearTracing() { SetTracing(tlClear); }
    void DumpTrace() { SetTracing(tlDump); }
    void AppendTrace() { SetTracing(tlAppend); }
    void PauseTracing() { SetTracing(tlPause); }
    void ResumeTracing();
    void StartLogging(uint32_t size = 0);
    void StopLogging() { SetLogging(tlOff); }
    void ClearLogging() { SetLogging(tlClear); }
    void DumpLog() { SetLogging(tlDump); }
    void AppendLog() { SetLogging(tlAppend); }
    void PauseLogging() { SetLogging(tlPause); }
    void ResumeLogging();

    void RequestOpenOnLoad();
    void Loaded() override;
    virtual void Assign(TZidiCustomComPort& source);

    // ---- open and close ----
    virtual void OpenPort();
    virtual void OpenTapiPort();
    virtual void ClosePort();
    virtual void PortOpenNotify();
    virtual void PortCloseNotify();

    // The port's chooser when no COM number is set (the select-port dialog
    // installs itself); returns the chosen number, 0 for none.
    static void SetPortChooser(std::function<int()> chooser);

protected:
    virtual std::unique_ptr<TZidiBaseDispatcher> CreateDispatcher();
    virtual void DeviceLayerChanged() {}
    virtual void OpenDevice();
    virtual void SetTriggerWindow(bool on);
    virtual void ValidatePortNumber();
    // For a data-available message these two run only while OnTrigger or
    // OnTriggerAvail is assigned (see there).
    virtual void DoTrigger(uint32_t msg, uint32_t triggerHandle, uint16_t data);
    virtual void DoTriggerAvail(uint32_t count);
    virtual void DoTriggerData(uint32_t triggerHandle);
    virtual void DoTriggerStatus(uint32_t triggerHandle);
    virtual void DoTriggerTimer(uint32_t triggerHandle);
    virtual void DoTriggerLineError(int error, bool lineBreak);
    virtual void DoTriggerModemStatus();
    virtual void DoTriggerOutbuffFree();
    virtual void DoTriggerOutbuffUsed();
    virtual void DoTriggerOutSent();
    virtual void DoWaitChar(char c);
    // The trigger window's handler (a descendant may put its own in front).
    platform::LResult TriggerWindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);

    // Runs the code through CheckException; returns it when not raised.
    int Check(int code) const;
    bool Opened() const { return opened_; }
    bool Force() const { return force_; }
    // Applies every setting to the fresh dispatcher (Force set).
    virtual void ApplySettings();
    void FinishOpen();
    std::unique_ptr<TZidiBaseDispatcher> OpenWithDevice(const std::string& deviceName);

    TDeviceLayerSet allowedLayers_ = 1u << dlWin32;
    uint32_t availLevel_ = 1;

private:
    struct User {
        platform::Hwnd Window = 0;
        const void* Key = nullptr;
        TPortCallback Callback;
    };
    struct PendingFree {
        std::unique_ptr<TZidiBaseDispatcher> Dispatcher;
        platform::Hwnd Window = 0;
    };
    void ApplyLine();
    void ApplyFlow();
    void ApplyTraceState(TTraceLogState& state, TTraceLogState wanted, bool isTrace);
    void HandleDeferredClose(uint32_t index);
    void FreePendingDispatcher(TZidiBaseDispatcher* d);
    void FreeEndedDeferredCloses();
    bool FinishDeferredCloses();
    void TellUsers(bool opening);
    std::string DeviceName() const;

    TDeviceLayer deviceLayer_ = dlWin32;
    int comNumber_ = 0;
    int32_t baud_ = 19200;
    TParity parity_ = pNone;
    int dataBits_ = 8;
    int stopBits_ = 1;
    int inSize_ = 4096;
    int outSize_ = 4096;
    bool open_ = false;
    bool autoOpen_ = true;
    bool dtr_ = true;
    bool rts_ = true;
    THWFlowOptionSet hwFlowOptions_ = 0;
    TSWFlowOptions swFlowOptions_ = swfNone;
    char xOnChar_ = 17;
    char xOffChar_ = 19;
    int bufferFull_ = 0;
    int bufferResume_ = 0;
    TTraceLogState tracing_ = tlOff;
    uint32_t traceSize_ = 10000;
    std::string traceName_ = "ZIDI.TRC";
    bool traceHex_ = true;
    TTraceLogState logging_ = tlOff;
    uint32_t logSize_ = 10000;
    std::string logName_ = "ZIDI.LOG";
    bool logHex_ = true;
    bool useMSRShadow_ = true;
    bool useEventWord_ = true;
    int commNotificationLevel_ = 10;
    bool rs485Mode_ = false;
    TTapiMode tapiMode_ = TTapiMode::tmAuto;
    int tapiHandle_ = -1;

    std::unique_ptr<TZidiBaseDispatcher> dispatcher_;
    platform::Hwnd triggerWindow_ = 0;
    std::vector<PendingFree> pendingFree_;
    bool opened_ = false;
    bool closing_ = false;
    bool force_ = false;
    bool openOnLoad_ = false;
    bool savedTriggersPresent_ = false;
    int eventDepth_ = 0;  // trigger events running (nested when one pumps)
    TriggerSaveRec savedTriggers_;
    std::vector<User> users_;
    std::vector<std::pair<uint32_t, TTriggerTimerEvent>> timerBorrowers_;  // oldest first
    std::vector<std::pair<uint32_t, TTriggerAvailEvent>> availBorrowers_;
    std::vector<uint32_t> availIdleBorrowers_;  // borrowers that want no reports now
    std::vector<std::pair<uint32_t, TTriggerStatusEvent>> statusBorrowers_;
    BorrowerChain<TTriggerDataEvent> dataBorrowers_;
    BorrowerChain<TNotifyEvent> outbuffFreeBorrowers_;
    // Read on the delivering thread: a borrower wants data-available messages.
    std::atomic<bool> availWanted_{false};
    void UpdateAvailWanted();
    uint32_t nextBorrowToken_ = 1;
};

// True when COM port n names a serial device (probed without opening it).
bool IsPortAvailable(int n);
// The first port among the owner's components (and theirs), or null.
TZidiCustomComPort* FindComPort(TZidiBaseComponent* owner);

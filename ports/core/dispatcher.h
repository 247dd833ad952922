#pragma once
// The port engine of one open port: the input ring, the output buffer, the line
// settings, the triggers and the handlers they are delivered to.
//
// A device layer (ports/device_layer.h) does the device access; the threads of
// the device layer, or a timer of the socket layer, call the passes below
// (OnReceiveEvent, OnModemStatusEvent, OnLineErrorEvent, OnWakeUp, or their
// building blocks), which scan the input and deliver trigger messages.
//
// Locking: one recursive lock per dispatcher guards all its state; delivery runs
// without it, so handlers may call any operation. The global dispatcher list
// has its own recursive lock, always taken before a dispatcher's.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/message_window.h"
#include "ports/core/device_layer.h"
#include "ports/core/tick_timer.h"
#include "ports/core/trace_log.h"

class TZidiCustomComPort;

// Trigger messages: wParam and the low word of lParam as noted; the high word
// of lParam is the dispatcher's Handle.
constexpr uint32_t kMsgTriggerAvail = 0x7E01;   // wParam: bytes offered
constexpr uint32_t kMsgTriggerData = 0x7E02;    // wParam: handle; low word: pattern length
constexpr uint32_t kMsgTriggerTimer = 0x7E03;   // wParam: handle
constexpr uint32_t kMsgTriggerStatus = 0x7E04;  // wParam: handle; low word: count for kinds 3, 4

// The data-available trigger's handle.
constexpr uint32_t kAvailTriggerHandle = 1;

// Kinds of status trigger (also the low three bits of their handles).
constexpr uint32_t kStatusModem = 1;       // modem-status change
constexpr uint32_t kStatusLineError = 2;   // line error
constexpr uint32_t kStatusOutFree = 3;     // output room at or above a level
constexpr uint32_t kStatusOutUsed = 4;     // output waiting at or below a level
constexpr uint32_t kStatusOutSent = 5;     // output sent

constexpr uint32_t kInputRingSize = 8192;
constexpr uint32_t kMaxPatternLength = 21;
// A window handler that does not answer within this time is skipped.
constexpr uint32_t kWindowHandlerTimeoutMs = 3000;

struct TimerTriggerRec {
    uint32_t Handle = 0;
    EventTimer Timer;
    int64_t Ticks = 0;
    bool Active = false;
};

struct DataTriggerRec {
    uint32_t Handle = 0;
    uint32_t Length = 0;
    std::array<uint32_t, kMaxPatternLength + 1> MatchState{};  // partial-match lengths
    bool Matched = false;
    bool IgnoreCase = false;
    std::array<uint8_t, kMaxPatternLength> Pattern{};
};

struct StatusTriggerRec {
    uint32_t Handle = 0;
    uint32_t Kind = 0;
    uint16_t Value = 0;  // kind 1: mask in the high byte, remembered status in the low one
    bool Active = false;
    bool Fired = false;
};

// The triggers of a port kept across a close and the next open.
struct TriggerSaveRec {
    uint32_t AvailLevel = 0;
    std::vector<TimerTriggerRec> TimerTriggers;
    std::vector<DataTriggerRec> DataTriggers;
    std::vector<StatusTriggerRec> StatusTriggers;
};

// A procedure handler, called on the thread that runs the passes.
using TriggerProc = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;
// Asked on the delivering thread before a message is sent to a window handler:
// false skips the send (the window would do nothing with it).
using WndMessageFilter = std::function<bool(uint32_t msg)>;

// How a check of a pass ended: nothing fired; something fired and the check may
// run again; or something fired and the repetition must stop (a close, or an
// avail message whose bytes were not all taken).
enum class CheckResult { Idle, Fired, Stop };

class TZidiBaseDispatcher {
public:
    TZidiBaseDispatcher(TZidiCustomComPort* owner, std::shared_ptr<DeviceLayer> device);
    virtual ~TZidiBaseDispatcher();
    TZidiBaseDispatcher(const TZidiBaseDispatcher&) = delete;
    TZidiBaseDispatcher& operator=(const TZidiBaseDispatcher&) = delete;

    // ---- identity and state ----
    TZidiCustomComPort* Owner() const { return owner_; }
    void SetOwner(TZidiCustomComPort* owner) { owner_ = owner; }
    uint32_t Handle() const { return handle_; }
    int64_t ComHandle() const;
    DeviceLayer& Device() { return *device_; }
    std::recursive_mutex& Lock() const { return lock_; }
    bool Started() const;
    bool Delivering() const;
    bool ClosePending() const;
    uint32_t AvailLevel() const;
    uint32_t DispatchOptions() const;
    int64_t OpenTime() const;

    // ---- opening and closing ----
    int InitPort(const std::string& deviceName, uint32_t baud, uint32_t parity, uint32_t dataBits,
                 uint32_t stopBits, uint32_t inSize, uint32_t outSize);
    int InitSocket(uint32_t inSize, uint32_t outSize);
    void DonePort();
    // Stops the device's threads and frees the buffers (also called by the
    // dispatch thread to finish a close asked for during a delivery).
    void ReleasePort();
    int StartDispatcher();
    int StopDispatcher();

    // ---- line control ----
    int SetLine(uint32_t baud, uint32_t parity, uint32_t stopBits, uint32_t dataBits);
    void GetLine(uint32_t& baud, uint32_t& parity, uint32_t& dataBits, uint32_t& stopBits);
    int SetDTR(bool on);
    int SetRTS(bool on);
    uint8_t GetModemStatus(uint8_t keepMask);
    bool CheckCTS();
    bool CheckDSR();
    bool CheckDCD();
    // True once the device reports the line gone (DeviceLayer::LineGone).
    bool LineGone();
    bool CheckRing();
    int GetLineError();
    bool CheckLineBreak();
    void SendBreak(int64_t ticks, bool yield);
    int HWFlowOptions(uint32_t bufferFull, uint32_t bufferResume, uint32_t options);
    int SWFlowEnable(uint32_t bufferFull, uint32_t bufferResume, uint32_t options);
    int SWFlowDisable();
    int SWFlowChars(uint8_t xOn, uint8_t xOff);
    void SetRS485Mode(bool on);
    bool RS485Mode() const;
    LineState CurrentLineState() const;

    // ---- character I/O ----
    bool CharReady();
    uint32_t InBuffUsed();
    uint32_t InBuffFree();
    int PeekChar(uint32_t n);  // the byte, or -3007
    int GetChar();             // the byte, or -3007
    // Takes exactly len bytes, as that many GetChar calls would: 0, or -3005
    // (nothing taken) when fewer are unread.
    int GetBlock(uint8_t* data, uint32_t len);
    int PutChar(uint8_t c);
    int PutString(const std::string& s);
    int PutBlock(const uint8_t* data, uint32_t len);
    uint32_t OutBuffUsed();
    uint32_t OutBuffFree();
    void BufferSizes(uint32_t& inSize, uint32_t& outSize) const;
    int FlushInBuffer();
    int FlushOutBuffer();

    // ---- triggers ----
    void SetAvailTriggerLevel(uint32_t level);
    int AddTimerTrigger();
    int AddDataTrigger(const uint8_t* pattern, bool ignoreCase, uint32_t length);
    int AddDataTrigger(const std::string& pattern, bool ignoreCase);
    int AddDataTriggerZ(const char* pattern, bool ignoreCase);
    int AddStatusTrigger(uint32_t kind);
    int RemoveTrigger(uint32_t handle);
    int SetTimerTrigger(uint32_t handle, int64_t ticks, bool activate);
    int TimerTicksRemaining(uint32_t handle, int64_t& ticks);
    int SetStatusTrigger(uint32_t handle, uint32_t value, bool activate);
    void SaveTriggers(TriggerSaveRec& save);
    void RestoreTriggers(const TriggerSaveRec& save);

    // ---- handlers ----
    int RegisterWndTriggerHandler(platform::Hwnd window, WndMessageFilter wants = nullptr);
    int DeregisterWndTriggerHandler(platform::Hwnd window);
    // Returns the handler's id (> 0), used to deregister it.
    uint32_t RegisterProcTriggerHandler(TriggerProc proc);
    int DeregisterProcTriggerHandler(uint32_t id);

    int SetDataPointer(void* p, int index);
    void* GetDataPointer(int index) const;
    void OptionsOn(uint32_t bits);
    void OptionsOff(uint32_t bits);
    // Sets Delivering (which keeps every trigger quiet) and gives its old value.
    void SwapDelivering(bool& oldValue, bool newValue);
    // Sets Delivering when no delivery runs; false, changing nothing, while one
    // does. For a reader outside the handlers (a wait for a string): reads
    // during a data delivery are that delivery's shared view, not its own.
    bool TrySetDelivering();
    // True on the thread that runs a procedure handler of the current delivery.
    bool InProcHandler() const;
    // The window handler that last answered a data-available message sent
    // from another thread (0: none since the last call); clears it.
    platform::Hwnd TakeAnsweredWindow();
    // True when no procedure handler is registered and every window handler
    // belongs to the thread that owns `window` (one at least).
    bool OnlyWindowHandlersOf(platform::Hwnd window) const;
    // True while received bytes wait to be scanned (a pass found another
    // delivery under way).
    bool HasUnscanned() const;
    // For a data handler, during its delivery: while the line is read beside
    // it (see DeviceLayer::ReadsBesideDelivery), `work` runs on this thread
    // once the delivery is over and its bytes have left the ring, so that the
    // read fills the ring meanwhile. False (nothing kept) otherwise, or when
    // work is already kept: the caller does it now.
    bool AfterThisDelivery(std::function<void()> work);

    // True when the input ring can take more bytes from the device.
    bool RingHasRoom() const;
    // Bytes read from the device into the ring since the port opened.
    uint64_t BytesReceived() const;
    // True when the device holds received bytes the ring has room for.
    bool InputWaitsOnTheLine();
    // True while a status trigger on the output (room, drain or sent; kinds 3
    // to 5) would fire with `buffered` bytes waiting in the device layer's
    // buffer, or a delivery runs whose handler may arm one: only then is the
    // output thread's progress news to the checks. The bytes the system still
    // holds only add to the wait, so a trigger that is not due by this count
    // is not due at all.
    bool OutputTriggerDue(uint32_t buffered) const;

    // ---- passes, run by the device layer's threads or timer ----
    // One device event as the dispatch thread handles it (kEv... mask).
    void HandleComEvent(uint32_t mask);
    void OnReceiveEvent();
    void OnModemStatusEvent();
    void OnLineErrorEvent();
    // Status and timer rounds that every wake-up runs (at least every 50 ms).
    void OnWakeUp();
    // The line has just gone (hang-up, input ended): one avail message with
    // whatever is still unread, so its users see the line gone at once rather
    // than at their next timer.
    void OnLineGone();
    // Building blocks: each runs one step of its check.
    uint32_t ReadDeviceIntoRing();
    CheckResult StatusCheck();
    CheckResult TimerCheck();
    CheckResult DataScan();
    void RefreshModemStatus();
    void RefreshLineErrors();
    // Clears every status trigger's Fired flag when one fired in this pass.
    void EndPass();

    // ---- trace and dispatch log (ports/trace_log.h) ----
    int StartTracing(uint32_t size);
    void StopTracing();
    void ClearTracing();
    void PauseTracing();
    void ResumeTracing();
    // Write the trace (0, or the negated I/O error number), then stop tracing.
    int DumpTrace(const std::string& path, bool inHex);
    int AppendTrace(const std::string& path, bool inHex);
    void AddTraceEntry(char kind, uint8_t byte);
    int StartDispatchLogging(uint32_t size);
    void StopDispatchLogging();
    void ClearDispatchLogging();
    void PauseDispatchLogging();
    void ResumeDispatchLogging();
    int WriteDispatchLog(const std::string& path, bool append, bool inHex);
    int DumpDispatchLog(const std::string& path, bool inHex) { return WriteDispatchLog(path, false, inHex); }
    int AppendDispatchLog(const std::string& path, bool inHex) { return WriteDispatchLog(path, true, inHex); }
    // Callers add entries only while logging is on.
    void AddDispatchEntry(uint8_t type, uint8_t subType, uint32_t otherData, const uint8_t* data,
                          uint32_t dataLen);
    bool TraceOn() const;
    bool LogOn() const;

protected:
    struct WndHandler {
        platform::Hwnd Window = 0;
        bool Deleted = false;
        WndMessageFilter Wants;
    };
    struct ProcHandler {
        uint32_t Id = 0;
        TriggerProc Proc;
        bool Deleted = false;
    };

    // Everything below is guarded by lock_.
    uint32_t Unread() const;
    uint32_t RetainedCount() const;
    uint32_t NewHandle();
    bool HandleInUse(uint32_t bareHandle) const;
    void RemoveAllTriggers();
    void ResetBuffers();
    void FreeBuffers();
    // Reads the device's error state and counts (kCount...; both by default).
    void RefreshDeviceStatus(uint32_t counts = kCountInput | kCountOutput);
    bool FeedDataTriggers(uint8_t c, uint32_t& longest);
    void ClearMatchStates(bool pendingToo);
    void AfterReadOutsideDelivery();
    int ChangeLine(uint32_t baud, uint32_t parity, uint32_t stopBits, uint32_t dataBits, bool force);
    int ApplyLineState(const LineState& state);
    void WaitForOutputDrain(const LineState& newState);
    void PurgeDeletedHandlers();
    void Log(uint8_t type, uint8_t subType, uint32_t otherData, const uint8_t* data = nullptr,
             uint32_t dataLen = 0);

    // Delivery (without the lock held).
    bool Deliver(std::unique_lock<std::recursive_mutex>& held, uint32_t msg, uintptr_t wParam, uint16_t value);
    bool DeliverToHandlers(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    CheckResult DeliverMatchedDataTriggers();
    void RepeatWhileFired(CheckResult (TZidiBaseDispatcher::*check)());

    TZidiCustomComPort* owner_;
    std::shared_ptr<DeviceLayer> device_;
    uint32_t handle_ = 0;
    mutable std::recursive_mutex lock_;

    int64_t comHandle_ = -1;
    uint32_t lineErrors_ = 0;
    uint32_t inSize_ = 0;
    uint32_t outSize_ = 0;
    uint8_t modemStatus_ = 0;
    DeviceStatus deviceStatus_;
    LineState lineState_;
    uint32_t dispatchOptions_ = 0;
    bool dtrState_ = true;
    bool dtrAutoFlow_ = false;
    bool rtsState_ = true;
    bool rtsAutoFlow_ = false;
    bool rs485Mode_ = false;

    std::vector<ProcHandler> procHandlers_;
    std::vector<WndHandler> wndHandlers_;
    uint32_t nextProcHandlerId_ = 1;
    std::vector<TimerTriggerRec> timerTriggers_;
    std::vector<DataTriggerRec> dataTriggers_;
    std::vector<StatusTriggerRec> statusTriggers_;

    // Scanning: ScanPos is WritePos less the bytes not yet scanned. Bytes that
    // handlers take during a data delivery stay in the ring until scanned.
    uint32_t scanPos_ = 0;
    uint32_t unscanned_ = 0;
    uint32_t nextHandleCounter_ = 1;
    uint32_t availLevel_ = 0;
    bool statusFiredThisPass_ = false;
    bool inDataDelivery_ = false;
    std::function<void()> afterDelivery_;  // see AfterThisDelivery
    uint32_t deliveringMsg_ = 0;
    platform::Hwnd deliveringWindow_ = 0;  // the window handler being sent to
    bool ReadsThroughPeek() const;  // lock held
    std::thread::id procHandlerThread_;  // while a procedure handler runs
    uint32_t peekOffset_ = 0;
    uint32_t maxTaken_ = 0;
    bool ringFull_ = false;
    // Counted in bytes ever written to the ring, so a full lap is not "no change".
    uint64_t totalWritten_ = 0;
    uint64_t lastAvailPos_ = UINT64_MAX;
    uint64_t inputFlushes_ = 0;  // a device read that spans a flush is dropped
    bool readingDevice_ = false;  // a read into the ring is under way (without the lock)
    platform::Hwnd answeredWindow_ = 0;  // see TakeAnsweredWindow

    std::vector<uint8_t> inputRing_;
    uint32_t readPos_ = 0;
    uint32_t writePos_ = 0;

    bool delivering_ = false;
    bool handlerRemovalPending_ = false;
    bool closePending_ = false;
    bool outputSent_ = false;
    bool opened_ = false;
    bool started_ = false;

    bool traceOn_ = false;
    bool logOn_ = false;
    TraceRecord trace_;
    DispatchLog log_;
    int64_t openTime_ = 0;
    std::array<void*, 3> dataPointers_{};
};

// ---- the global dispatcher list ----

std::recursive_mutex& DispatcherListLock();
// The dispatcher at a list index (a trigger message's high word), or null.
// Callers hold the list lock while they use the result.
TZidiBaseDispatcher* DispatcherAt(uint32_t index);
// The dispatcher with that device handle and exactly that class, or null.
TZidiBaseDispatcher* FindDispatcher(int64_t comHandle, const std::type_info& cls);

/*
 * Runs telephone calls on one provider line and lends the connected call's descriptor to a serial
 * port. Provider messages reach LineCallback, which chooses a handler by state_: a dialed call
 * goes from tsDialRequested through tsDialing to tsConnected, an answered one from tsWaitCalls
 * through tsAccepting and tsAnswering. Ending a call sets tsHangingUp or tsFailing before the
 * drop, and the reply to the drop brings EndOfCall, which closes the line and goes idle or waits
 * to redial. A one-second timer counts that wait. The application handle is recorded per process
 * in a file, so a later process can clear it.
 */
#include "ports/tapi/tapi_device.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/trim.h"
#include "platform/live_list.h"
#include "platform/registry_key.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/serial/com_port.h"
#include "ports/tapi/tapi_binding.h"
#include "ports/tapi/tapi_log.h"
#include "ports/tapi/tapi_status.h"

namespace {

constexpr std::string_view kProcessKey = "\\SOFTWARE\\Zantrel\\Serikit\\TAPI Processes";
constexpr std::string_view kValuesSection = "Settings";
constexpr uint32_t kTimerId = 1;
constexpr uint32_t kTimerMs = 1000;
constexpr uint32_t kDataMediaMask = TAPI_MEDIAMODE_UNKNOWN | TAPI_MEDIAMODE_AUTOMATEDVOICE |
                                    TAPI_MEDIAMODE_DATAMODEM | TAPI_MEDIAMODE_G3FAX;  // 0x3A
constexpr int64_t kDestroyWaitMs = 18 * 55;

// ---- devices alive, so that a message posted to one already gone is dropped ----

bool IsLive(TZidiCustomTapiDevice* device) { return platform::LiveObjects<TZidiCustomTapiDevice>().Contains(device); }

// instance is the address OpenLineHandle gave to lineOpen and is looked up before it is used.
// Exceptions from the handlers and the user's events end here, so that none unwinds through the
// provider's code.
void LineCallbackThunk(uint32_t hDevice, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t param2,
                       uintptr_t param3) {
    auto* device = reinterpret_cast<TZidiCustomTapiDevice*>(instance);
    if (!device || !IsLive(device)) return;
    try {
        device->LineCallback(hDevice, message, param1, param2, param3);
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
}

TTapiDeviceSelector& Selector() {
    static TTapiDeviceSelector selector;
    return selector;
}

std::string& RegistryFileOverride() {
    static std::string path;
    return path;
}

// Process 4660 gets the name 00001234. The fixed eight digits are what ParsePidValueName asks for,
// so both must change together.
std::string PidValueName(long pid) {
    char name[16];
    std::snprintf(name, sizeof name, "%08lX", static_cast<unsigned long>(pid));
    return name;
}

// A value name of eight hex digits, read as a process id.
bool ParsePidValueName(const std::string& name, long& pid) {
    if (name.size() != 8 || !std::all_of(name.begin(), name.end(), ::isxdigit)) return false;
    pid = static_cast<long>(std::stoul(name, nullptr, 16));
    // Zero is refused because kill with 0 asks about the caller's process group and not one
    // process.
    return pid > 0;
}

// Signal 0 sends nothing and only tests. EPERM means the process exists but belongs to someone
// else, so it counts as alive and its entry is kept.
bool ProcessAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Before this process's first use: the values of processes that ended are
// removed, their handles shut down without regard to the result (their
// provider state went with them).
void ClearStaleProcesses(platform::IniFile& registry) {
    for (const auto& [name, value] : registry.ReadSection(kValuesSection)) {
        long pid = 0;
        if (!ParsePidValueName(name, pid) || pid == static_cast<long>(getpid()) || ProcessAlive(pid)) continue;
        int handle = 0;
        if (PCharToInt(value, handle) && handle > 0) tapi32::lineShutdown(static_cast<uint32_t>(handle));
        registry.DeleteKey(kValuesSection, name);
    }
}

// The caller-id text of one party: its flags as words, else what the
// provider gives when it marks the text present.
std::string PartyText(uint32_t flags, uint32_t presentFlag, const std::string& given) {
    // The words are tried in this order and the first flag that matches wins; without one the
    // given text is used. A present flag then overrides the words, so a call marked both blocked
    // and present still shows the text.
    std::string text;
    if (flags & TAPI_PARTYID_BLOCKED) text = "Caller ID Blocked";
    else if (flags & TAPI_PARTYID_OUTOFAREA) text = "Out of Area Call";
    else if (flags & TAPI_PARTYID_UNKNOWN) text = "Unknown";
    else if (flags & TAPI_PARTYID_UNAVAIL) text = "Unavailable";
    else text = given;
    if (flags & presentFlag) text = given;
    return platform::TrimBlanksAndControls(text);
}

TapiCallInfo FixedCallInfo(const std::vector<uint8_t>& buffer) {
    TapiCallInfo info{};
    std::memcpy(&info, buffer.data(), std::min(buffer.size(), sizeof info));
    return info;
}

} // namespace

// Number and name share one set of flags and differ only in the present flag. With
// TAPI_PARTYID_UNKNOWN and TAPI_PARTYID_ADDRESS set, id is the number and idName is "Unknown".
void TapiCallerIDTexts(const std::vector<uint8_t>& callInfo, std::string& id, std::string& idName) {
    TapiCallInfo info = FixedCallInfo(callInfo);
    std::string number = TapiStructString(callInfo, info.dwCallerIDOffset, info.dwCallerIDSize);
    std::string name = TapiStructString(callInfo, info.dwCallerIDNameOffset, info.dwCallerIDNameSize);
    id = PartyText(info.dwCallerIDFlags, TAPI_PARTYID_ADDRESS, number);
    idName = PartyText(info.dwCallerIDFlags, TAPI_PARTYID_NAME, name);
}

// ---- creation and destruction ----

TZidiCustomTapiDevice::TZidiCustomTapiDevice(TZidiBaseComponent* owner, bool designing) : TZidiBaseComponent(owner) {
    // Listed before the provider can hold this address, since callbacks for unlisted devices are
    // dropped. The catch below has to remove it again: no destructor runs after a constructor that
    // throws.
    platform::LiveObjects<TZidiCustomTapiDevice>().Add(this);
    if (TZidiCustomComPort* port = FindComPort(owner)) {
        // A port in automatic mode is switched to telephone use and closed, because HandOver opens
        // it later on a call's descriptor.
        if (port->TapiMode() == TTapiMode::tmAuto) {
            port->SetTapiMode(TTapiMode::tmOn);
            port->SetAutoOpen(false);
            port->SetOpen(false);
        }
        LinkPort(port);
    }
    SetStatusDisplay(TZidiAbstractTapiStatus::FindUnlinked(owner));
    SetTapiLog(TZidiTapiLog::FindUnlinked(owner));
    if (designing) return;
    timerWindow_ = platform::CreateMessageWindow("TapiDeviceTimer", [this](platform::Hwnd, uint32_t msg,
                                                                           platform::WParam, platform::LParam) {
        if (msg == platform::WM_TIMER) TimerTick();
        return platform::LResult(0);
    });
    try {
        InitTapi();
        ReadDeviceList();
    } catch (...) {
        platform::DestroyMessageWindow(timerWindow_);
        platform::LiveObjects<TZidiCustomTapiDevice>().Remove(this);
        throw;
    }
}

TZidiCustomTapiDevice::~TZidiCustomTapiDevice() {
    if (initialized_) {
        quiet_ = true;
        try {
            bool finished = true;
            switch (state_) {
            case TTapiState::tsDialRequested: case TTapiState::tsDialing: case TTapiState::tsAccepting:
            case TTapiState::tsAnswering: case TTapiState::tsConnected:
                finished = CancelCall();
                break;
            case TTapiState::tsHangingUp: case TTapiState::tsFailing:
                finished = false;
                break;
            default:
                break;
            }
            if (!finished) {
                // The drop's reply arrives through the message queue.
                int64_t deadline = platform::NowMs() + kDestroyWaitMs;
                // The second limit runs on real time, because a hand-driven platform clock might
                // never reach the first deadline.
                auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (state_ != TTapiState::tsIdle && platform::NowMs() < deadline &&
                       std::chrono::steady_clock::now() < realEnd) {
                    if (platform::PumpPending() > 0) continue;
                    // A hand-driven clock does not move while we wait here.
                    if (platform::ClockIsManual()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    else platform::WaitForMessage(std::min<int64_t>(55, deadline - platform::NowMs()));
                }
            }
            CloseLineHandle();
            ShutdownTapi();
        } catch (...) {
            // Nothing may escape a destructor; the provider lets go of the
            // application when the module unloads.
        }
    }
    StopTimer();
    if (timerWindow_) platform::DestroyMessageWindow(timerWindow_);
    // The back link is cleared only if it still points here, since another device may have taken
    // over the display or the log.
    if (statusDisplay_ && statusDisplay_->TapiDevice() == this) statusDisplay_->SetTapiDevice(nullptr);
    if (tapiLog_ && tapiLog_->TapiDevice() == this) {
        tapiLog_->SetTapiDevice(nullptr);
        tapiLog_->DialedNumber = nullptr;
    }
    // Removed last: the wait above depends on LineCallbackThunk still finding this device in the
    // list.
    platform::LiveObjects<TZidiCustomTapiDevice>().Remove(this);
}

// ---- the provider's application and the process registry ----

std::string TZidiCustomTapiDevice::ProcessRegistryFile() {
    const std::string& path = RegistryFileOverride();
    return path.empty() ? platform::RegistryKeyFileName(kProcessKey) : path;
}

void TZidiCustomTapiDevice::SetProcessRegistryFile(std::string path) { RegistryFileOverride() = std::move(path); }

// Entries of ended processes are cleared before the new application is opened. The own handle is
// written only after success: for process 4660 and application 3 the entry 00001234 holds 3.
void TZidiCustomTapiDevice::InitTapi() {
    platform::IniFile registry(ProcessRegistryFile());
    registry.Load();
    ClearStaleProcesses(registry);
    uint32_t app = 0, lines = 0;
    int32_t result = tapi32::lineInitialize(&app, TapiUiHost(), &LineCallbackThunk, "", &lines);
    // Anything but 0 is a failure here. CheckTapi lets positive values pass as request ids, so a
    // positive result is replaced by TAPI_ERR_OPERATIONFAILED to make it raise. The registry is
    // saved first, or the cleanup would be lost.
    if (result != 0) {
        registry.Save();
        CheckTapi(result < 0 ? result : TAPI_ERR_OPERATIONFAILED);
    }
    lineApp_ = app;
    numDevs_ = lines;
    initialized_ = true;
    registry.Write(kValuesSection, PidValueName(getpid()), std::to_string(app));
    registry.Save();
}

void TZidiCustomTapiDevice::ShutdownTapi() {
    if (!initialized_) return;
    // Cleared before the calls that can raise, so a shutdown that fails is not tried twice. The
    // registry entry is removed ahead of lineShutdown, because CheckTapi may leave by an
    // exception.
    initialized_ = false;
    platform::IniFile registry(ProcessRegistryFile());
    if (registry.Load() && registry.DeleteKey(kValuesSection, PidValueName(getpid()))) registry.Save();
    CheckTapi(tapi32::lineShutdown(lineApp_));
}

void TZidiCustomTapiDevice::ReadDeviceList() {
    lineNames_.clear();
    for (uint32_t i = 0; i < numDevs_; ++i) {
        std::string name;
        if (TapiLineName(lineApp_, i, name)) lineNames_.push_back(name);
    }
}

int TZidiCustomTapiDevice::FindDevice(const std::string& name) const {
    // The selection dialog lists an unnamed line as "<noname>".
    const std::string wanted = name == "<noname>" ? std::string() : name;
    for (uint32_t i = 0; i < numDevs_; ++i) {
        std::string lineName;
        if (TapiLineName(lineApp_, i, lineName) && lineName == wanted) return static_cast<int>(i);
    }
    return -1;
}

void TZidiCustomTapiDevice::SetDeviceSelector(TTapiDeviceSelector selector) { Selector() = std::move(selector); }

// ---- properties ----

void TZidiCustomTapiDevice::SetSelectedDevice(std::string name) {
    selectedDevice_ = std::move(name);
    if (enableVoice_) SetEnableVoice(true);
}

void TZidiCustomTapiDevice::SetComPort(TZidiCustomComPort* port) { LinkPort(port); }

// The port, wherever it is owned, tells this device when it goes away.
void TZidiCustomTapiDevice::LinkPort(TZidiCustomComPort* port) {
    if (port == comPort_) return;
    WatchLink(comPort_, port);
}

void TZidiCustomTapiDevice::Notification(TZidiBaseComponent* component, TOperation operation) {
    TZidiBaseComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) {
        // A call in progress ends without a port: releasing it skips the port.
        // The display or log that goes may be half destroyed: only the links go.
        if (comPort_ && component == comPort_) LinkPort(nullptr);
        if (statusDisplay_ && component == statusDisplay_) statusDisplay_ = nullptr;
        if (tapiLog_ && component == tapiLog_) tapiLog_ = nullptr;
        return;
    }
    if (!comPort_) {
        if (auto* port = dynamic_cast<TZidiCustomComPort*>(component)) {
            if (port->TapiMode() == TTapiMode::tmAuto) port->SetTapiMode(TTapiMode::tmOn);
            LinkPort(port);
        }
    }
    if (!statusDisplay_) {
        auto* display = dynamic_cast<TZidiAbstractTapiStatus*>(component);
        if (display && !display->TapiDevice()) SetStatusDisplay(display);
    }
    if (!tapiLog_) {
        auto* log = dynamic_cast<TZidiTapiLog*>(component);
        if (log && !log->TapiDevice()) SetTapiLog(log);
    }
}

// The display and the log are watched, so that one another device took over
// still lets go of this one when it goes. The one let go no longer points here.
void TZidiCustomTapiDevice::SetStatusDisplay(TZidiAbstractTapiStatus* display) {
    if (statusDisplay_ && statusDisplay_ != display) {
        statusDisplay_->RemoveFreeNotification(this);
        if (statusDisplay_->TapiDevice() == this) statusDisplay_->SetTapiDevice(nullptr);
    }
    statusDisplay_ = display;
    if (!display) return;
    display->SetTapiDevice(this);
    display->FreeNotification(this);
}

void TZidiCustomTapiDevice::SetTapiLog(TZidiTapiLog* log) {
    if (tapiLog_ && tapiLog_ != log) {
        tapiLog_->RemoveFreeNotification(this);
        if (tapiLog_->TapiDevice() == this) {
            tapiLog_->SetTapiDevice(nullptr);
            tapiLog_->DialedNumber = nullptr;
        }
    }
    tapiLog_ = log;
    if (!log) return;
    log->SetTapiDevice(this);
    // The log keeps a function that captures this device, so each place that clears the log's link
    // to it must clear this function too.
    log->DialedNumber = [this] { return number_; };
    log->FreeNotification(this);
}

// The line must offer automated voice; a temporary application asks it.
void TZidiCustomTapiDevice::SetEnableVoice(bool v) {
    // With no line selected the wish is stored unchecked, and SetSelectedDevice checks it later.
    enableVoice_ = v;
    if (!v || selectedDevice_.empty()) return;
    uint32_t app = 0, lines = 0;
    TapiLineCallback ignore = [](uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {};
    int32_t result = tapi32::lineInitialize(&app, nullptr, ignore, "", &lines);
    bool voice = false;
    if (result == 0) {
        for (uint32_t i = 0; i < lines && !voice; ++i) {
            std::string name;
            if (!TapiLineName(app, i, name) || name != selectedDevice_) continue;
            int32_t capsResult = 0;
            std::vector<uint8_t> caps = TapiGrowingCall(240, [&](void* buffer) {
                return tapi32::lineGetDevCaps(app, i, TAPI_API_VERSION, 0, static_cast<TapiLineDevCaps*>(buffer));
            }, capsResult);
            TapiLineDevCaps fixed{};
            std::memcpy(&fixed, caps.data(), std::min(caps.size(), sizeof fixed));
            voice = capsResult == 0 && (fixed.dwMediaModes & TAPI_MEDIAMODE_AUTOMATEDVOICE) != 0;
            break;
        }
        tapi32::lineShutdown(app);
    }
    // A provider that cannot be opened, a name that is not found and a line without automated
    // voice all end here alike. The temporary application is already shut down when this raises.
    if (!voice) {
        enableVoice_ = false;
        throw ETapiVoiceNotSupported(ecTapiVoiceNotSupported);
    }
}

uint32_t TZidiCustomTapiDevice::MediaMode() const {
    return enableVoice_ ? TAPI_MEDIAMODE_AUTOMATEDVOICE : TAPI_MEDIAMODE_DATAMODEM;
}

// ---- reports ----

void TZidiCustomTapiDevice::Status(bool first, bool last, int device, int message, int param1, int param2,
                                   int param3) {
    if (quiet_) return;
    if (statusDisplay_) statusDisplay_->UpdateDisplay(first, last, device, message, param1, param2, param3);
    if (OnTapiStatus) OnTapiStatus(this, first, last, device, message, param1, param2, param3);
}

void TZidiCustomTapiDevice::StatusOf(const Message& m, bool first, bool last) {
    Status(first, last, static_cast<int>(m.Device), static_cast<int>(m.Msg), static_cast<int>(m.Param1),
           static_cast<int>(m.Param2), static_cast<int>(m.Param3));
}

void TZidiCustomTapiDevice::OwnStatus(uint32_t param1, bool first) {
    Status(first, false, static_cast<int>(call_), 32, static_cast<int>(param1));
}

// A history file that cannot be written is reported, and the call goes on:
// raising here would leave the call half ended and the device busy.
void TZidiCustomTapiDevice::History(TTapiLogCode code) {
    if (OnTapiLog) OnTapiLog(this, code);
    if (!tapiLog_) return;
    try {
        tapiLog_->UpdateLog(code);
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
}

void TZidiCustomTapiDevice::Fire(const TTapiNotifyEvent& event) {
    if (event) event(this);
}

// ---- the one-second timer ----

void TZidiCustomTapiDevice::StartTimer() {
    seconds_ = 0;
    timerRunning_ = timerWindow_ && platform::SetTimer(timerWindow_, kTimerId, kTimerMs);
}

void TZidiCustomTapiDevice::StopTimer() {
    if (timerRunning_) platform::KillTimer(timerWindow_, kTimerId);
    timerRunning_ = false;
}

// While a call is being set up each tick repeats a PROCEEDING status, which keeps a display moving
// even when the provider is silent. With a retry wait of 3, ticks 1 and 2 report the wait and tick
// 3 redials. In the remaining states the timer stops itself.
void TZidiCustomTapiDevice::TimerTick() {
    ++seconds_;
    switch (state_) {
    case TTapiState::tsDialRequested: case TTapiState::tsDialing: case TTapiState::tsAnswering:
        Status(false, false, static_cast<int>(call_), TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_PROCEEDING);
        break;
    case TTapiState::tsWaitRetry:
        // At or past the wait (a wait of 0 redials at the first tick).
        if (seconds_ >= retryWait_) {
            Redial();
        } else {
            OwnStatus(kTapiOwnWaitRetry);
        }
        break;
    default:
        StopTimer();
        break;
    }
}

// The next attempt after the wait. A line that cannot be opened or called
// any more ends the calling, instead of failing again at every tick.
void TZidiCustomTapiDevice::Redial() {
    try {
        // Starts in tsDialing, not tsDialRequested, so the reply to lineMakeCall is handled by
        // OnDialing, where a success is ignored and a failure counts as no dial tone.
        StartCall(TTapiState::tsDialing);
    } catch (...) {
        StopTimer();
        // StartCall leaves tsWaitRetry only once the line is open, so this state means that
        // opening failed and nothing has ended the calling yet. After a refused lineMakeCall,
        // EndOfCall has already done so.
        if (state_ == TTapiState::tsWaitRetry) {
            CloseLineHandle();
            state_ = TTapiState::tsIdle;
            Fire(OnTapiFail);
            History(TTapiLogCode::ltapiCallFinish);
        }
        throw;
    }
    // StartCall can also return with the call ended, when OnTapiFail took the failure; the timer
    // is then not wanted.
    if (state_ == TTapiState::tsDialing) StartTimer();
}

// ---- opening and closing the line ----

void TZidiCustomTapiDevice::CheckReady() {
    if (!comPort_) throw EPortNotAssigned(ecPortNotAssigned);
    if (comPort_->TapiMode() == TTapiMode::tmAuto) comPort_->SetTapiMode(TTapiMode::tmOn);
    if (comPort_->TapiMode() != TTapiMode::tmOn) throw ETapiNotSet(ecTapiNotSet);
    // This relies on the order of the enumeration: tsDialRequested and whatever is declared after
    // it count as busy.
    if (state_ >= TTapiState::tsDialRequested) throw ETapiBusy(ecTapiBusy);
}

void TZidiCustomTapiDevice::OpenLine() {
    // An empty name is no choice (it would find an unnamed line).
    int index = selectedDevice_.empty() ? -1 : FindDevice(selectedDevice_);
    if (index < 0) {
        // With no name chosen and a single line, that line is taken and its name remembered. A
        // name that is set but not found goes to the selector instead, even when there is only one
        // line.
        if (numDevs_ == 1 && selectedDevice_.empty()) {
            index = 0;
            std::string name;
            if (TapiLineName(lineApp_, 0, name)) selectedDevice_ = name;
        } else {
            TTapiDeviceChoice choice;
            choice.DeviceName = selectedDevice_;
            choice.ConnectionKind = 1;
            if ((!showPorts_ && !showTapiDevices_) || !Selector() || !Selector()(true, false, choice))
                throw ETapiNoSelect(ecTapiNoSelect);
            selectedDevice_ = choice.DeviceName;
            index = FindDevice(selectedDevice_);
            if (index < 0) throw ETapiNoSelect(ecTapiNoSelect);
        }
    }
    deviceIndex_ = index;
    OpenLineHandle(index);
    if (attempt_ == 1 || !dialing_) History(TTapiLogCode::ltapiCallStart);
}

// Opens the device's line (as owner unless dialing) with every status message;
// a line whose messages cannot be set is closed again.
void TZidiCustomTapiDevice::OpenLineHandle(int index) {
    uint32_t privilege = dialing_ ? TAPI_CALLPRIVILEGE_NONE : TAPI_CALLPRIVILEGE_OWNER;
    uint32_t line = 0;
    CheckTapi(tapi32::lineOpen(lineApp_, static_cast<uint32_t>(index), &line, apiVersion_, 0,
                               reinterpret_cast<uintptr_t>(this), privilege, MediaMode(), nullptr));
    line_ = line;
    lineOpen_ = true;
    int32_t result = tapi32::lineSetStatusMessages(line_, TAPI_LINEDEVSTATE_ALL, TAPI_ADDRESSSTATE_ALL);
    // Only negative results are failures; a request id passes. The line is closed before
    // CheckTapi, which leaves by an exception.
    if (result < 0) {
        CloseLineHandle();
        CheckTapi(result);
    }
}

void TZidiCustomTapiDevice::CloseLineHandle() {
    // lineOpen_ decides, not the value of line_, so a repeated call does nothing.
    if (lineOpen_) tapi32::lineClose(line_);
    lineOpen_ = false;
}

// Drops the call; a drop that gives no request id ends the call at once,
// since no reply will come to end it.
void TZidiCustomTapiDevice::DropCall() {
    // Callers set tsHangingUp or tsFailing first, because only in those states does LineCallback
    // pass the reply on to EndOfCall, and EndOfCall chooses its ending by the same state.
    int32_t request = tapi32::lineDrop(call_, nullptr, 0);
    if (request > 0) {
        requestId_ = request;
        return;
    }
    EndOfCall();
}

void TZidiCustomTapiDevice::CloseLine() {
    if (call_ == 0) {
        CloseLineHandle();
        return;
    }
    state_ = TTapiState::tsHangingUp;
    DropCall();
}

// ---- calls ----

void TZidiCustomTapiDevice::Dial(const std::string& number) {
    CheckReady();
    attempt_ = 1;
    number_ = number;
    callFailed_ = false;
    quiet_ = false;
    StartCall(TTapiState::tsDialRequested);
    if (state_ == TTapiState::tsDialRequested) StartTimer();
}

void TZidiCustomTapiDevice::StartCall(TTapiState state) {
    // Set before OpenLine, which picks the line's privilege by it.
    dialing_ = true;
    OpenLine();
    TapiCallParams params{};
    params.dwTotalSize = TAPI_CALLPARAMS_SIZE;
    params.dwBearerMode = TAPI_BEARERMODE_VOICE;
    params.dwMediaMode = MediaMode();
    params.dwCallParamFlags = TAPI_CALLPARAMFLAGS_IDLE;
    params.dwAddressMode = TAPI_ADDRESSMODE_ADDRESSID;
    params.dwAddressID = 0;
    History(TTapiLogCode::ltapiDial);
    // The state moves only after the line is open; Redial tells its two kinds of failure apart by
    // that.
    state_ = state;
    uint32_t call = 0;
    int32_t result = tapi32::lineMakeCall(line_, &call, number_.c_str(), 0, &params);
    if (result >= 0) {
        call_ = call;
        requestId_ = result;
        return;
    }
    // No call was made and no reply will come: the call ends here.
    History(TTapiLogCode::ltapiDialFail);
    // tsHangingUp with callFailed_ false leads EndOfCall to release the port without a retry. With
    // tsFailing, EndOfCall would fire OnTapiFail itself and the event would come twice, since it
    // is fired below.
    state_ = TTapiState::tsHangingUp;
    EndOfCall();
    if (OnTapiFail) {
        OnTapiFail(this);
        return;
    }
    throw ETapiCallUnavail(ecTapiCallUnavail);
}

void TZidiCustomTapiDevice::AutoAnswer() {
    CheckReady();
    dialing_ = false;
    callFailed_ = false;
    quiet_ = false;
    // A line still open would have its handle overwritten by OpenLine and never be closed.
    CloseLineHandle();
    OpenLine();
    state_ = TTapiState::tsWaitCalls;
}

// True means that nothing is left to wait for. False means that a drop was started, which normally
// ends with its reply but may have ended at once inside DropCall; the destructor therefore looks
// at state_ while it waits.
bool TZidiCustomTapiDevice::CancelCall() {
    switch (state_) {
    case TTapiState::tsWaitRetry:
        StopTimer();
        Status(false, true, static_cast<int>(call_), 0, 0);
        // EndOfCall closed the line before the wait began, so only the flag is cleared.
        lineOpen_ = false;
        state_ = TTapiState::tsIdle;
        return true;
    case TTapiState::tsNew: case TTapiState::tsIdle:
        return true;
    case TTapiState::tsWaitCalls:
        CloseLineHandle();
        state_ = TTapiState::tsIdle;
        Fire(OnTapiFail);
        History(TTapiLogCode::ltapiCancel);
        History(TTapiLogCode::ltapiCallFinish);
        return true;
    case TTapiState::tsConnected: case TTapiState::tsHangingUp: case TTapiState::tsFailing:
        CloseLine();
        return false;
    default:  // dialing, accepting, answering
        // tsFailing with callFailed_ false makes EndOfCall fire OnTapiFail and log a cancel, with
        // no retry.
        state_ = TTapiState::tsFailing;
        DropCall();
        return false;
    }
}

// The step that ends every call: from the line callback it acts only on a
// reply (the drop's), called directly it acts at once.
void TZidiCustomTapiDevice::EndOfCall() {
    // A call still held is dropped once more and its handle freed before the line is closed.
    // Results are ignored, since the call is over in any case.
    if (call_) {
        tapi32::lineDrop(call_, nullptr, 0);
        tapi32::lineDeallocateCall(call_);
    }
    CloseLineHandle();
    History(TTapiLogCode::ltapiDrop);
    if (callFailed_) {
        callFailed_ = false;
        call_ = 0;
        ++attempt_;
        // attempt_ starts at 1 and is raised after each failure. With a maximum of 3 it becomes 2,
        // 3 and then 4, so the third failed call is the last.
        if (attempt_ > maxAttempts_) {
            Fire(OnTapiFail);
            History(TTapiLogCode::ltapiCallFinish);
            StopTimer();
            Status(false, true, 0, 0, 0);
            state_ = TTapiState::tsIdle;
        } else {
            state_ = TTapiState::tsWaitRetry;
            OwnStatus(kTapiOwnWaitRetry);
            // The wait needs the timer whatever stopped it before.
            StartTimer();
        }
        return;
    }
    // Here no retry is due: the call was cancelled or its descriptor could not be handed over. In
    // the other branch the call simply ended and the port is released.
    if (state_ == TTapiState::tsFailing) {
        Status(false, true, 0, 0, 0);
        Fire(OnTapiFail);
        History(TTapiLogCode::ltapiCancel);
        state_ = TTapiState::tsIdle;
    } else {
        Status(false, true, 0, 0, 0);
        ReleasePort();
    }
    History(TTapiLogCode::ltapiCallFinish);
    // Cleared only now, because ReleasePort looks at call_ to decide whether to fire
    // OnTapiPortClose.
    call_ = 0;
}

void TZidiCustomTapiDevice::ReleasePort() {
    bool hadCall = call_ != 0;
    if (comPort_) {
        comPort_->SetOpen(false);
        comPort_->SetTapiHandle(-1);
    }
    state_ = TTapiState::tsIdle;
    if (hadCall) Fire(OnTapiPortClose);
}

// Gives the connected call's descriptor to the port, which opens on it.
bool TZidiCustomTapiDevice::HandOver() {
    if (!comPort_) return false;
    comPort_->SetOpen(false);
    constexpr uint32_t kIdSize = 1028;
    std::vector<uint8_t> buffer(kIdSize, 0);
    auto* id = reinterpret_cast<TapiVarString*>(buffer.data());
    id->dwTotalSize = kIdSize;
    int fd = -1;
    // The answer is used only if it holds at least four bytes for the descriptor and lies inside
    // both the buffer and the part in use. The first sum is taken in 64 bits and bounds the values
    // to 1028, so the second cannot wrap.
    if (tapi32::lineGetID(line_, 0, call_, TAPI_CALLSELECT_CALL, id, TAPI_DEVICECLASS_DATAMODEM) == 0 &&
        id->dwStringSize >= sizeof(int32_t) && uint64_t(id->dwStringOffset) + id->dwStringSize <= kIdSize &&
        id->dwStringOffset + id->dwStringSize <= id->dwUsedSize) {
        int32_t handed = -1;
        std::memcpy(&handed, buffer.data() + id->dwStringOffset, sizeof handed);
        fd = handed;
    }
    if (fd < 0) return false;
    comPort_->SetTapiHandle(fd);
    try {
        comPort_->SetOpen(true);
    } catch (...) {
        // The port's dispatcher owned the descriptor and closed it.
        comPort_->SetTapiHandle(-1);
        return false;
    }
    if (!comPort_->Open()) return false;
    Fire(OnTapiPortOpen);
    return true;
}

// A call whose descriptor the port could not take fails at once, without
// a retry: the drop's reply ends it (OnTapiFail, state 1).
void TZidiCustomTapiDevice::FailHandOver() {
    History(TTapiLogCode::ltapiDialFail);
    // callFailed_ stays false, and that is what keeps EndOfCall from redialing.
    state_ = TTapiState::tsFailing;
    DropCall();
}

void TZidiCustomTapiDevice::Connected(const Message& m) {
    StopTimer();
    StatusOf(m, false, true);
    // A voice call asks for no descriptor and leaves the port alone. For a data call the port is
    // open before OnTapiConnect fires, so its handler can use it at once.
    if (!enableVoice_ && !HandOver()) {
        FailHandOver();
        return;
    }
    state_ = TTapiState::tsConnected;
    Fire(OnTapiConnect);
    History(TTapiLogCode::ltapiConnect);
}

void TZidiCustomTapiDevice::ShowConfigDialog() {
    int index = FindDevice(selectedDevice_);
    if (index < 0) throw ETapiNoSelect(ecTapiNoSelect);
    bool wasOpen = lineOpen_;
    // The line is closed while the dialog runs and opened again before the result is checked, so a
    // failed dialog does not leave a waiting device without its line.
    CloseLineHandle();
    int32_t result = tapi32::lineConfigDialog(static_cast<uint32_t>(index), nullptr, TAPI_DEVICECLASS_DATAMODEM);
    if (wasOpen) OpenLineHandle(index);
    CheckTapi(result);
}

// The copy uses the source's provider application but does not own it: the
// source shuts it down, once. An application of the copy's own is shut first.
void TZidiCustomTapiDevice::Assign(const TZidiCustomTapiDevice& source) {
    if (&source == this) return;
    // ShutdownTapi clears initialized_, which is not copied below. The copy's destructor therefore
    // skips the provider calls and leaves the source's line and application alone.
    if (initialized_) {
        CloseLineHandle();
        try {
            ShutdownTapi();
        } catch (...) {
            // The copy takes the source's application whatever became of its own.
        }
    }
    lineNames_.clear();
    lineApp_ = source.lineApp_;
    line_ = source.line_;
    call_ = source.call_;
    deviceIndex_ = source.deviceIndex_;
    state_ = source.state_;
    lineOpen_ = source.lineOpen_;
    dialing_ = source.dialing_;
    callFailed_ = source.callFailed_;
    quiet_ = source.quiet_;
    numDevs_ = source.numDevs_;
    apiVersion_ = source.apiVersion_;
    attempt_ = source.attempt_;
    seconds_ = source.seconds_;
    requestId_ = source.requestId_;
    number_ = source.number_;
    selectedDevice_ = source.selectedDevice_;
    maxAttempts_ = source.maxAttempts_;
    answerOnRing_ = source.answerOnRing_;
    retryWait_ = source.retryWait_;
    showTapiDevices_ = source.showTapiDevices_;
    // The setters are used instead of plain copies because they also register the watch. The
    // display and the log then point to this device and no longer to the source.
    LinkPort(source.comPort_);
    SetStatusDisplay(source.statusDisplay_);
    SetTapiLog(source.tapiLog_);
    callInfo_ = source.callInfo_;
}

// ---- the line callback ----

void TZidiCustomTapiDevice::RefreshCallInfo(uint32_t call) {
    int32_t result = 0;
    std::vector<uint8_t> info = TapiGrowingCall(296, [&](void* buffer) {
        return tapi32::lineGetCallInfo(call, static_cast<TapiCallInfo*>(buffer));
    }, result);
    // A failed read clears the old record, so the details of an earlier call are not taken for
    // this one. OnWaitCalls and LineCallback test for the empty record.
    if (result == 0) callInfo_ = std::move(info);
    else callInfo_.clear();
}

void TZidiCustomTapiDevice::ReportCallerID() {
    TapiCallerIDTexts(callInfo_, callerId_, callerIdName_);
    if (OnTapiCallerID) OnTapiCallerID(this, callerId_, callerIdName_);
}

void TZidiCustomTapiDevice::LineCallback(uint32_t hDevice, uint32_t message, uintptr_t param1, uintptr_t param2,
                                         uintptr_t param3) {
    Message m{hDevice, message, param1, param2, param3};
    // For these two messages hDevice is a call handle. The record is read before the handlers run,
    // since OnWaitCalls judges a call by it; caller id is reported whatever state the device is
    // in.
    if ((message == TAPI_LINE_CALLINFO || message == TAPI_LINE_CALLSTATE) && hDevice != 0) {
        RefreshCallInfo(hDevice);
        if (message == TAPI_LINE_CALLINFO && (param1 & TAPI_CALLINFOSTATE_CALLERID) && !callInfo_.empty())
            ReportCallerID();
    }
    switch (state_) {
    case TTapiState::tsDialRequested: OnDialRequested(m); break;
    case TTapiState::tsDialing: OnDialing(m); break;
    case TTapiState::tsWaitCalls: OnWaitCalls(m); break;
    case TTapiState::tsAccepting: OnAccepting(m); break;
    case TTapiState::tsAnswering: OnAnswering(m); break;
    case TTapiState::tsConnected: OnConnected(m); break;
    case TTapiState::tsHangingUp: case TTapiState::tsFailing:
        if (message == TAPI_LINE_REPLY) EndOfCall();
        break;
    default:
        break;
    }
}

static bool IsCallState(const auto& m, uint32_t state) {
    return m.Msg == TAPI_LINE_CALLSTATE && m.Param1 == state;
}

static bool IsFailedReply(const auto& m) {
    // The reply's result is in the second parameter, which is pointer-sized: 0x80000048 is a
    // positive number in 64 bits and shows as negative only after the cast.
    return m.Msg == TAPI_LINE_REPLY && static_cast<int32_t>(m.Param2) < 0;
}

void TZidiCustomTapiDevice::OnDialRequested(const Message& m) {
    if (IsFailedReply(m)) {
        Status(true, false, static_cast<int>(m.Device), 32, kTapiOwnDialFail);
        History(TTapiLogCode::ltapiDialFail);
        // callFailed_ makes EndOfCall count the attempt and wait for a redial. It is called
        // directly, as a failed request leaves no drop reply to wait for.
        callFailed_ = true;
        state_ = TTapiState::tsFailing;
        EndOfCall();
        return;
    }
    StartTimer();
    StatusOf(m, true);
    state_ = TTapiState::tsDialing;
}

void TZidiCustomTapiDevice::OnDialing(const Message& m) {
    if (IsCallState(m, TAPI_CALLSTATE_CONNECTED)) {
        Connected(m);
    } else if (IsCallState(m, TAPI_CALLSTATE_DISCONNECTED)) {
        // The disconnect mode is tested as a bit. Busy and other causes differ only in report and
        // log; both count as a failed attempt after the drop.
        if (m.Param2 & TAPI_DISCONNECTMODE_BUSY) {
            OwnStatus(kTapiOwnBusy);
            History(TTapiLogCode::ltapiBusy);
        } else {
            OwnStatus(kTapiOwnDialFail);
            History(TTapiLogCode::ltapiDialFail);
        }
        callFailed_ = true;
        state_ = TTapiState::tsFailing;
        DropCall();
    } else if (m.Msg == TAPI_LINE_CALLSTATE) {
        StatusOf(m);
    } else if (IsFailedReply(m)) {
        History(TTapiLogCode::ltapiNoDialTone);
        callFailed_ = true;
        state_ = TTapiState::tsFailing;
        EndOfCall();
    }
}

void TZidiCustomTapiDevice::OnWaitCalls(const Message& m) {
    if (!IsCallState(m, TAPI_CALLSTATE_OFFERING)) return;
    // The record is empty when RefreshCallInfo failed; the exception ends in LineCallbackThunk,
    // which reports it, and the device goes on waiting.
    if (callInfo_.empty()) throw ETapiUnexpected(ecTapiUnexpected);
    // A mode of 0x04 shares no bit with 0x3A, so such a call is left alone and the state does not
    // change.
    if ((FixedCallInfo(callInfo_).dwMediaMode & kDataMediaMask) == 0) return;
    call_ = m.Device;
    StatusOf(m, true);
    tapi32::lineAccept(call_, nullptr, 0);
    History(TTapiLogCode::ltapiAccept);
    state_ = TTapiState::tsAccepting;
}

void TZidiCustomTapiDevice::OnAccepting(const Message& m) {
    // The third parameter is the ring count. With answerOnRing_ at 2 the first ring is passed over
    // and the second is answered.
    if (m.Msg == TAPI_LINE_LINEDEVSTATE && m.Param1 == TAPI_LINEDEVSTATE_RINGING && m.Param3 >= answerOnRing_) {
        StartTimer();
        tapi32::lineAnswer(call_, nullptr, 0);
        History(TTapiLogCode::ltapiAnswer);
        state_ = TTapiState::tsAnswering;
        StatusOf(m);
    } else if (IsCallState(m, TAPI_CALLSTATE_DISCONNECTED) || IsCallState(m, TAPI_CALLSTATE_IDLE)) {
        // No request is pending, so no reply would end the call: it ends now.
        state_ = TTapiState::tsHangingUp;
        EndOfCall();
    }
}

void TZidiCustomTapiDevice::OnAnswering(const Message& m) {
    if (IsCallState(m, TAPI_CALLSTATE_CONNECTED)) {
        Connected(m);
        if (enableVoice_ && state_ == TTapiState::tsConnected &&
            tapi32::lineMonitorDigits(call_, TAPI_DIGITMODE_DTMF) != 0 && !OnTapiDTMF)
            throw ETapiVoiceNotSupported(ecTapiVoiceNotSupported);
    } else if (IsCallState(m, TAPI_CALLSTATE_DISCONNECTED)) {
        // The caller hung up before the connection. This ends in tsIdle with the line closed, so
        // AutoAnswer must be called again to wait for another call.
        state_ = TTapiState::tsHangingUp;
        EndOfCall();
    } else {
        StatusOf(m);
    }
}

void TZidiCustomTapiDevice::OnConnected(const Message& m) {
    if (IsCallState(m, TAPI_CALLSTATE_DISCONNECTED)) {
        StatusOf(m);
        CloseLine();
    } else if (m.Msg == TAPI_LINE_MONITORDIGITS) {
        // The digit is the low byte of the first parameter; its arrival is logged even when no
        // handler is set.
        char digit = static_cast<char>(m.Param1 & 0xFF);
        if (OnTapiDTMF) OnTapiDTMF(this, digit, 0);
        History(TTapiLogCode::ltapiReceivedDigit);
    }
}

#pragma once
// An open telephony line: the modem's device, opened as the serial layer opens
// devices (exclusive, raw, CLOCAL; HUPCL off so the hand-over survives the
// port's close), and a thread that feeds the call engine and watches the
// carrier (DCD where the device has modem lines, a hang-up on the descriptor
// otherwise). Requests come from the application's thread; the engine is used
// under one lock from both. Events leave through the sink in the order the
// engine produced them, after the lock is released.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tapi/modem_line_engine.h"
#include "platform/tapi/tapi_api.h"
#include "platform/wake_event.h"

namespace platform {

// A message for the application: hDevice is the line or the call it concerns.
struct LineMessage {
    uint32_t Device = 0;
    uint32_t Message = 0;
    uintptr_t Param1 = 0, Param2 = 0, Param3 = 0;
};

class ModemLine {
public:
    using Sink = std::function<void(const LineMessage&)>;
    // Handles for the calls this line makes or is offered.
    using NewHandle = std::function<uint32_t()>;

    ModemLine(uint32_t lineHandle, TapiLineConfig config, std::string devicePath, Sink sink, NewHandle newHandle);
    ~ModemLine();  // closes (see Close) and waits for the hang-up to finish
    ModemLine(const ModemLine&) = delete;
    ModemLine& operator=(const ModemLine&) = delete;

    // Opens the device and starts the thread; 0 or a TAPI_ERR_* result.
    int32_t Open(bool owner);
    // Stops the line: no more messages; a connected call is still hung up,
    // after which the thread ends and the device is released.
    void Close();

    uint32_t Handle() const { return handle_; }
    const std::string& DevicePath() const { return devicePath_; }
    bool OwnsCall(uint32_t call);

    // Requests; each returns the request id given, or a TAPI_ERR_* result.
    int32_t MakeCall(uint32_t requestId, const std::string& number, uint32_t* call);
    int32_t Accept(uint32_t call, uint32_t requestId);
    int32_t Answer(uint32_t call, uint32_t requestId);
    int32_t Drop(uint32_t call, uint32_t requestId);
    int32_t Deallocate(uint32_t call);
    int32_t CallInfo(uint32_t call, TapiCallInfo* info);
    int32_t CallStatus(uint32_t call, TapiCallStatus* status);
    // "comm/datamodem": a duplicate of the connected call's descriptor.
    int32_t CommHandle(uint32_t call, TapiVarString* out);

    void SetStatusMessages(uint32_t lineStates, uint32_t addressStates);
    void StatusMessages(uint32_t* lineStates, uint32_t* addressStates);

private:
    void Run();
    // A request on the line's call: the call checked, the engine asked, the
    // line thread woken when `wake` (the request acts on the device).
    int32_t CallRequest(uint32_t call, uint32_t requestId, bool (ModemLineEngine::*request)(uint32_t), bool wake);
    void Wake();
    void PollDevice(short revents);
    void CheckCarrier();
    bool SetDtr(bool on);
    void WriteAll(std::string_view bytes);
    void OnEvent(const LineEvent& event);
    void Flush();  // hands the queued messages to the sink, in order
    bool CallMatches(uint32_t call) const { return call != 0 && call == call_; }
    uint32_t Rate() const;

    const uint32_t handle_;
    const std::string devicePath_;
    Sink sink_;
    NewHandle newHandle_;
    std::mutex mutex_;            // the engine and everything below
    std::recursive_mutex flushMutex_;  // keeps messages in order across threads
    ModemLineEngine engine_;
    int fd_ = -1;
    WakeEvent wake_;  // ends the line thread's poll
    bool hasModemLines_ = false;
    bool hungUp_ = false;
    bool carrierSeen_ = false;  // DCD was on during this connection
    bool closing_ = false;
    uint32_t call_ = 0;
    uint32_t lineStates_ = 0;
    uint32_t addressStates_ = 0;
    std::vector<LineMessage> queued_;
    std::thread thread_;
};

}  // namespace platform

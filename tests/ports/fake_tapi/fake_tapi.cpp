// A telephony provider module for unit tests: its lines are what the test
// sets, its messages are the ones the test posts (through the host, like
// the real provider), and it answers requests the way a provider does. With
// FAKE_TAPI_WITHOUT_DROP it lacks "lineDrop", for the binding's
// missing-entry-point error.

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tapi/tapi_api.h"

// C linkage keeps the plain function names, so the module's entry points can be looked up by name,
// and the visibility attribute exports them even in a build that hides symbols by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A line's position in Fake::lines is its device id.
struct Line {
    std::string name;
    uint32_t mediaModes = TAPI_MEDIAMODE_DATAMODEM;
};

// One record serves all calls: lineGetCallInfo reports it for whichever live call is asked about.
struct CallData {
    uint32_t mediaMode = TAPI_MEDIAMODE_DATAMODEM;
    uint32_t callerFlags = 0;
    std::string number;
    std::string name;
};

// The whole state of the provider, shared by the controls and the entry points. Applications,
// lines and calls draw their handles from the one counter nextHandle, so a handle of one kind is
// not mistaken for another. It starts at 100, which leaves 0 free to mean "no open line".
struct Fake {
    std::recursive_mutex lock;
    std::vector<Line> lines;
    std::map<uint32_t, bool> apps;           // live applications
    const TapiHost* host = nullptr;
    TapiLineCallback callback = nullptr;
    uint32_t nextHandle = 100;
    int32_t nextRequest = 1;
    uintptr_t instance = 0;
    uint32_t openLine = 0;
    uint32_t openPrivilege = 0;
    uint32_t lastCall = 0;
    // A dropped call stays in the map with false until lineDeallocateCall erases it. Presence
    // therefore means the handle is valid, and the value tells whether it can still be dropped.
    std::map<uint32_t, bool> liveCalls;      // call -> not yet dropped
    CallData callData;
    int32_t makeCallResult = 0;              // an error to give, or 0
    int32_t dropResult = 1;                  // 1: a request id; else given as is
    bool autoReply = true;
    int commFd = -1;
    std::string number;
    std::string calls;                       // entry points called, ";" separated
};

// Built on the first call, so it does not depend on the order in which static objects are
// initialised.
Fake& F() {
    static Fake fake;
    return fake;
}

// The entry points that log do so before they check their arguments, so refused calls appear in
// the list too.
void Note(const char* entry) {
    F().calls += entry;
    F().calls += ";";
}

// Carries its own copy of the callback and instance, so a message already queued is not changed by
// a later open or reset.
struct Posted {
    TapiLineCallback callback;
    uint32_t device, message;
    uintptr_t instance, p1, p2, p3;
};

// Takes ownership of `arg`, which must be a Posted made with new, and frees it after the callback.
// It must run only once for each message.
void Deliver(void* arg) {
    auto* p = static_cast<Posted*>(arg);
    p->callback(p->device, p->message, p->instance, p->p1, p->p2, p->p3);
    delete p;
}

// Without a callback the message is dropped. With a host that can post, delivery is left to the
// host; otherwise the callback runs right here, before Post returns. The instance is the one given
// to the latest lineOpen.
void Post(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
    Fake& f = F();
    if (!f.callback) return;
    auto* p = new Posted{f.callback, device, message, f.instance, p1, p2, p3};
    if (f.host && f.host->post) f.host->post(f.host->context, &Deliver, p);
    else Deliver(p);
}

// Gives the result of an asynchronous request: a positive id, with a reply that carries the same
// id and 0 for success. With autoReply off no reply is sent, and the test can post one itself
// through fake_tapi_post.
int32_t Request() {
    int32_t id = F().nextRequest++;
    if (F().autoReply) Post(0, TAPI_LINE_REPLY, static_cast<uintptr_t>(id), 0, 0);
    return id;
}

// Fills a sized structure: fixed part, then the strings while they fit.
int32_t FillSized(void* out, uint32_t fixedSize, const std::vector<std::pair<uint32_t*, std::string>>& strings,
                  const void* fixed) {
    // The structure begins with three 32-bit words: total size, set by the caller, then needed
    // size and used size, set here.
    if (!out) return TAPI_ERR_INVALPOINTER;
    uint32_t total = static_cast<uint32_t*>(out)[0];
    if (total < fixedSize) return TAPI_ERR_STRUCTURETOOSMALL;
    // Skips those 12 bytes so that the caller's total size survives. This copy must come before
    // the strings are placed, because their size and offset fields lie in the fixed part and would
    // be overwritten.
    std::memcpy(static_cast<uint8_t*>(out) + 12, static_cast<const uint8_t*>(fixed) + 12, fixedSize - 12);
    uint32_t needed = fixedSize;
    // Each string takes one more byte for its terminating zero. With "123" and "Al" the need is
    // fixedSize + 4 + 3.
    for (auto& [pair, text] : strings) needed += static_cast<uint32_t>(text.size() + 1);
    auto* sizes = static_cast<uint32_t*>(out);
    sizes[1] = needed;
    sizes[2] = fixedSize;
    // Too little room for the strings is not an error: the caller gets the fixed part and the
    // needed size, and can ask again with a larger buffer.
    if (needed > total) return 0;
    uint32_t offset = fixedSize;
    for (auto& [pair, text] : strings) {
        // pair points into the caller's fixed part: size, then offset.
        uint32_t size = static_cast<uint32_t>(text.size() + 1);
        std::memcpy(static_cast<uint8_t*>(out) + offset, text.c_str(), size);
        // The size includes the terminating zero, and the offset counts from the start of the
        // structure. In the example above "123" lands at fixedSize and "Al" at fixedSize + 4.
        pair[0] = size;
        pair[1] = offset;
        offset += size;
    }
    sizes[2] = offset;
    return 0;
}

}  // namespace

// ---- controls ----

FAKE_EXPORT void fake_tapi_reset() {
    // The counters nextHandle and nextRequest keep running, so handles and request ids from before
    // a reset are not handed out again straight away. openPrivilege also keeps its last value.
    // Clearing the callback silences Post until an application with a host initialises.
    Fake& f = F();
    std::lock_guard guard(f.lock);
    f.lines.clear();
    f.apps.clear();
    f.host = nullptr;
    f.callback = nullptr;
    f.instance = 0;
    f.openLine = 0;
    f.lastCall = 0;
    f.liveCalls.clear();
    f.callData = CallData{};
    f.makeCallResult = 0;
    f.dropResult = 1;
    f.autoReply = true;
    f.commFd = -1;
    f.number.clear();
    f.calls.clear();
}
// lineInitialize reports the number of lines at that moment, so lines added later are not in the
// count it gave.
FAKE_EXPORT void fake_tapi_add_line(const char* name, uint32_t mediaModes) {
    F().lines.push_back(Line{name, mediaModes});
}
// A handle another process left behind: shutting it down fails.
FAKE_EXPORT uint32_t fake_tapi_new_app_handle() { return F().nextHandle++; }
FAKE_EXPORT int fake_tapi_app_count() { return static_cast<int>(F().apps.size()); }
FAKE_EXPORT void fake_tapi_set_call_data(uint32_t mediaMode, uint32_t callerFlags, const char* number,
                                         const char* name) {
    // Null strings become empty ones. The data also applies to calls that already exist.
    F().callData = CallData{mediaMode, callerFlags, number ? number : "", name ? name : ""};
}
FAKE_EXPORT void fake_tapi_set_make_call_result(int32_t result) { F().makeCallResult = result; }
FAKE_EXPORT void fake_tapi_set_drop_result(int32_t result) { F().dropResult = result; }
FAKE_EXPORT void fake_tapi_set_auto_reply(int on) { F().autoReply = on != 0; }
// The descriptor stays the test's own, since lineGetID hands out duplicates.
FAKE_EXPORT void fake_tapi_set_comm_fd(int fd) { F().commFd = fd; }
FAKE_EXPORT uint32_t fake_tapi_last_call() { return F().lastCall; }
FAKE_EXPORT uint32_t fake_tapi_open_privilege() { return F().openPrivilege; }
FAKE_EXPORT const char* fake_tapi_number() { return F().number.c_str(); }
// Points into the live string, so the text must be read or copied before the next logged entry
// point or a reset changes it.
FAKE_EXPORT const char* fake_tapi_calls() { return F().calls.c_str(); }
// A new incoming call on the open line (its handle), offered by the test.
FAKE_EXPORT uint32_t fake_tapi_new_call() {
    // Only creates the handle. No message is sent, so the test announces the call itself with
    // fake_tapi_post.
    uint32_t call = F().nextHandle++;
    F().liveCalls[call] = true;
    F().lastCall = call;
    return call;
}
// Posts one line message to the open line's callback.
FAKE_EXPORT void fake_tapi_post(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
    Post(device, message, p1, p2, p3);
}

// ---- the entry points ----

FAKE_EXPORT int32_t lineInitialize(uint32_t* lineApp, const TapiHost* host, TapiLineCallback callback,
                                   const char*, uint32_t* numDevs) {
    Fake& f = F();
    Note("lineInitialize");
    if (!lineApp || !numDevs) return TAPI_ERR_INVALPOINTER;
    *lineApp = f.nextHandle++;
    f.apps[*lineApp] = true;
    *numDevs = static_cast<uint32_t>(f.lines.size());
    // The first application with a host is the one the device uses.
    if (host) {
        // An application that passes a null host leaves the current host and callback alone; one
        // that passes a host replaces both.
        f.host = host;
        f.callback = callback;
    }
    return 0;
}

FAKE_EXPORT int32_t lineShutdown(uint32_t lineApp) {
    Note("lineShutdown");
    // erase returns how many entries it removed, so a second shutdown, or a handle from
    // fake_tapi_new_app_handle, gives the error.
    return F().apps.erase(lineApp) ? 0 : TAPI_ERR_INVALAPPHANDLE;
}

FAKE_EXPORT int32_t lineNegotiateAPIVersion(uint32_t, uint32_t deviceId, uint32_t low, uint32_t high,
                                            uint32_t* apiVersion, TapiExtensionId* extensionId) {
    if (deviceId >= F().lines.size()) return TAPI_ERR_BADDEVICEID;
    // Only one version is supported, so the caller's range from low to high must include it.
    if (low > TAPI_API_VERSION || high < TAPI_API_VERSION) return TAPI_ERR_INCOMPATIBLEAPIVERSION;
    *apiVersion = TAPI_API_VERSION;
    if (extensionId) *extensionId = TapiExtensionId{};
    return 0;
}

FAKE_EXPORT int32_t lineGetDevCaps(uint32_t, uint32_t deviceId, uint32_t, uint32_t, TapiLineDevCaps* caps) {
    if (deviceId >= F().lines.size()) return TAPI_ERR_BADDEVICEID;
    const Line& line = F().lines[deviceId];
    TapiLineDevCaps fixed{};
    fixed.dwStringFormat = TAPI_STRINGFORMAT_ASCII;
    fixed.dwNumAddresses = 1;
    fixed.dwMaxRate = 57600;
    fixed.dwBearerModes = TAPI_BEARERMODE_VOICE;
    fixed.dwMediaModes = line.mediaModes;
    fixed.dwLineStates = TAPI_LINEDEVSTATE_ALL;
    // The line name is the only string. The fields not set above go out as zero.
    return FillSized(caps, sizeof fixed, {{&caps->dwLineNameSize, line.name}}, &fixed);
}

FAKE_EXPORT int32_t lineOpen(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t apiVersion, uint32_t,
                             uintptr_t callbackInstance, uint32_t privileges, uint32_t, const TapiCallParams*) {
    Fake& f = F();
    Note("lineOpen");
    if (!f.apps.count(lineApp)) return TAPI_ERR_INVALAPPHANDLE;
    if (deviceId >= f.lines.size()) return TAPI_ERR_BADDEVICEID;
    // All checks come before the state changes, so a refused open leaves the current line as it
    // was. Only one line is tracked: a second successful open replaces openLine, and the earlier
    // handle is no longer accepted.
    if (apiVersion != TAPI_API_VERSION) return TAPI_ERR_INCOMPATIBLEAPIVERSION;
    *line = f.openLine = f.nextHandle++;
    f.instance = callbackInstance;
    f.openPrivilege = privileges;
    return 0;
}

FAKE_EXPORT int32_t lineClose(uint32_t line) {
    Note("lineClose");
    // openLine is 0 when nothing is open, so without the test for 0 closing handle 0 would
    // succeed.
    if (line == 0 || line != F().openLine) return TAPI_ERR_INVALLINEHANDLE;
    F().openLine = 0;
    return 0;
}

FAKE_EXPORT int32_t lineSetStatusMessages(uint32_t line, uint32_t, uint32_t) {
    return line == F().openLine ? 0 : TAPI_ERR_INVALLINEHANDLE;
}

FAKE_EXPORT int32_t lineMakeCall(uint32_t line, uint32_t* call, const char* destAddress, uint32_t,
                                 const TapiCallParams* params) {
    Fake& f = F();
    Note("lineMakeCall");
    if (line != f.openLine) return TAPI_ERR_INVALLINEHANDLE;
    if (!params || params->dwTotalSize != TAPI_CALLPARAMS_SIZE) return TAPI_ERR_INVALCALLPARAMS;
    // The preset error is returned before a call is created, so the recorded number and the last
    // call stay as they were.
    if (f.makeCallResult != 0) return f.makeCallResult;
    f.number = destAddress ? destAddress : "";
    *call = fake_tapi_new_call();
    // The call handle is stored before this, because a host without a post function gets the reply
    // while Request is still running.
    return Request();
}

FAKE_EXPORT int32_t lineAccept(uint32_t call, const char*, uint32_t) {
    Note("lineAccept");
    // Any call not yet deallocated is accepted, even a dropped one. The request id is used up only
    // when the handle is valid.
    return F().liveCalls.count(call) ? Request() : TAPI_ERR_INVALCALLHANDLE;
}

FAKE_EXPORT int32_t lineAnswer(uint32_t call, const char*, uint32_t) {
    Note("lineAnswer");
    return F().liveCalls.count(call) ? Request() : TAPI_ERR_INVALCALLHANDLE;
}

#ifndef FAKE_TAPI_WITHOUT_DROP
// The call is marked as dropped before the preset result is looked at. So after a preset error a
// second lineDrop gives TAPI_ERR_INVALCALLSTATE, not the preset again. On the normal path the idle
// state is posted first and the reply second.
FAKE_EXPORT int32_t lineDrop(uint32_t call, const char*, uint32_t) {
    Fake& f = F();
    Note("lineDrop");
    auto it = f.liveCalls.find(call);
    if (it == f.liveCalls.end()) return TAPI_ERR_INVALCALLHANDLE;
    if (!it->second) return TAPI_ERR_INVALCALLSTATE;  // already dropped
    it->second = false;
    if (f.dropResult != 1) return f.dropResult;
    Post(call, TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_IDLE, 0, 0);
    return Request();
}
#endif

FAKE_EXPORT int32_t lineDeallocateCall(uint32_t call) {
    Note("lineDeallocateCall");
    // The call need not have been dropped first. Afterwards the handle is unknown to the other
    // entry points.
    return F().liveCalls.erase(call) ? 0 : TAPI_ERR_INVALCALLHANDLE;
}

FAKE_EXPORT int32_t lineGetCallInfo(uint32_t call, TapiCallInfo* info) {
    Fake& f = F();
    if (!f.liveCalls.count(call)) return TAPI_ERR_INVALCALLHANDLE;
    TapiCallInfo fixed{};
    fixed.hLine = f.openLine;
    fixed.dwMediaMode = f.callData.mediaMode;
    fixed.dwCallerIDFlags = f.callData.callerFlags;
    // If the buffer cannot hold both strings, neither is written; the call still returns 0 and
    // gives the needed size.
    return FillSized(info, sizeof fixed,
                     {{&info->dwCallerIDSize, f.callData.number}, {&info->dwCallerIDNameSize, f.callData.name}},
                     &fixed);
}

FAKE_EXPORT int32_t lineGetID(uint32_t, uint32_t, uint32_t call, uint32_t select, TapiVarString* id,
                              const char* deviceClass) {
    Fake& f = F();
    Note("lineGetID");
    if (select != TAPI_CALLSELECT_CALL || !f.liveCalls.count(call)) return TAPI_ERR_INVALCALLHANDLE;
    if (!deviceClass || std::strcmp(deviceClass, TAPI_DEVICECLASS_DATAMODEM) != 0) return TAPI_ERR_INVALDEVICECLASS;
    // A test that has set no descriptor gets this error, since commFd is -1 by default and after a
    // reset.
    if (f.commFd < 0) return TAPI_ERR_OPERATIONFAILED;
    const char* name = "/dev/fake";
    // The data is a descriptor, a rate and the name with its zero: 4 + 4 + 9 + 1 = 18 bytes for
    // "/dev/fake".
    uint32_t stringSize = static_cast<uint32_t>(sizeof(int32_t) + sizeof(uint32_t) + std::strlen(name) + 1);
    uint32_t needed = sizeof(TapiVarString) + stringSize;
    id->dwNeededSize = needed;
    // Success with only the needed size filled in, so that the caller can retry with a larger
    // buffer. It returns before dup, so the sizing call opens no descriptor.
    if (id->dwTotalSize < needed) {
        id->dwUsedSize = sizeof(TapiVarString);
        return 0;
    }
    auto* comm = reinterpret_cast<TapiCommHandle*>(reinterpret_cast<uint8_t*>(id) + sizeof(TapiVarString));
    // The caller receives a descriptor of its own and must close it; closing it leaves the test's
    // descriptor open.
    comm->fd = ::dup(f.commFd);
    comm->dwRate = 57600;
    std::memcpy(comm->szDeviceName, name, std::strlen(name) + 1);
    id->dwStringFormat = TAPI_STRINGFORMAT_BINARY;
    id->dwStringOffset = sizeof(TapiVarString);
    id->dwStringSize = stringSize;
    id->dwUsedSize = needed;
    return 0;
}

FAKE_EXPORT int32_t lineConfigDialog(uint32_t deviceId, void* owner, const char*) {
    Fake& f = F();
    if (deviceId >= f.lines.size()) return TAPI_ERR_BADDEVICEID;
    if (!f.host || !f.host->editLine) return TAPI_ERR_OPERATIONUNAVAIL;
    TapiLineSettings settings{};
    // strncpy may leave out the terminator. Copying one byte less than the array into a zeroed
    // structure keeps the name terminated, and a longer name is cut.
    std::strncpy(settings.szName, f.lines[deviceId].name.c_str(), sizeof settings.szName - 1);
    // A name accepted by the host's editor replaces the line's name and shows up in later
    // lineGetDevCaps calls. If the editor declines, the name stays and the result is still 0.
    if (f.host->editLine(f.host->context, owner, &settings)) f.lines[deviceId].name = settings.szName;
    return 0;
}

// Not offered.
FAKE_EXPORT int32_t lineGetDevConfig(uint32_t, TapiVarString*, const char*) { return TAPI_ERR_OPERATIONUNAVAIL; }
// Like its neighbours here, it exists so that the name can be found in the module. These functions
// ignore their arguments, leave output parameters untouched and are not logged.
FAKE_EXPORT int32_t lineSetDevConfig(uint32_t, const void*, uint32_t, const char*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineGetStatusMessages(uint32_t, uint32_t*, uint32_t*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineGetAddressStatus(uint32_t, uint32_t, TapiVarString*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineGetCallStatus(uint32_t, TapiCallStatus*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineSetMediaMode(uint32_t, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineSetCallParams(uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineHandoff(uint32_t, const char*, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineMonitorDigits(uint32_t, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineMonitorMedia(uint32_t, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineMonitorTones(uint32_t, const void*, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineGenerateDigits(uint32_t, uint32_t, const char*, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineGenerateTone(uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineGetCountry(uint32_t, uint32_t, TapiVarString*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineTranslateAddress(uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t, TapiVarString*) {
    return TAPI_ERR_OPERATIONUNAVAIL;
}
FAKE_EXPORT int32_t lineTranslateDialog(uint32_t, uint32_t, uint32_t, void*, const char*) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineSetCurrentLocation(uint32_t, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineSetTollList(uint32_t, uint32_t, const char*, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
FAKE_EXPORT int32_t lineGetTranslateCaps(uint32_t, uint32_t, TapiVarString*) { return TAPI_ERR_OPERATIONUNAVAIL; }

// The telephony provider module: the entry points of tapi_api.h over the
// modem lines of the `TapiLines` settings. Built as libvexatapi.so; only the
// entry points are exported.

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "platform/tapi/modem_line.h"
#include "platform/tapi/tapi_api.h"
#include "platform/tapi/tapi_lines.h"

// C linkage keeps the names unmangled, so a program can look them up by their plain names with
// dlsym.
#define TAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using platform::LineMessage;
using platform::ModemLine;
using platform::TapiLineConfig;

// One successful lineInitialize. The index into lines is the device id that the application passes
// back, so entries may be replaced in place but not removed or reordered while the application is
// registered.
struct App {
    TapiHost host{};
    // Set only when the host supplied a post function; otherwise messages go through
    // DeliveryThread.
    bool hasHost = false;
    TapiLineCallback callback = nullptr;
    std::vector<TapiLineConfig> lines;  // the device ids, as read at initialisation
};

// An open line and the application handle that opened it, by which lineShutdown finds the lines to
// close. The shared pointer lets an entry point go on using a line that another thread has just
// taken out of the map.
struct OpenLineEntry {
    uint32_t app = 0;
    uint32_t deviceId = 0;
    std::shared_ptr<ModemLine> line;
};

// Everything the module holds, under one lock. Lines do their own locking;
// a line is found under this lock and used after it is released.
struct Provider {
    // Guards apps, lines and closing. The counters are atomic instead, because NewHandle and
    // NewRequest are called without this lock.
    std::mutex mutex;
    std::map<uint32_t, App> apps;
    std::map<uint32_t, OpenLineEntry> lines;
    // Closed lines still hanging up; a new open of the device waits for them.
    std::vector<std::shared_ptr<ModemLine>> closing;
    // Starts at 1 because lineGetID reads a line handle of 0 as "not given".
    std::atomic<uint32_t> nextHandle{1};
    std::atomic<uint32_t> nextRequest{1};
};

// The provider is built on first use, and the language makes that first use safe when several
// threads arrive together.
Provider& State() {
    static Provider provider;
    return provider;
}

// Applications and lines draw from this one counter, so an application handle is not mistaken for
// a line handle. Growing numbers also let lineConfigDialog find the newest application at the end
// of the map.
uint32_t NewHandle() { return State().nextHandle.fetch_add(1); }

uint32_t NewRequest() {
    // The mask keeps the id from being negative when held in an int32_t, the type the entry points
    // return, where 0 means success. A counter value of 0x80000000 masks to 0, so the next one is
    // drawn and gives 1.
    uint32_t id = State().nextRequest.fetch_add(1) & 0x7FFFFFFF;
    return id == 0 ? NewRequest() : id;
}

// One message on its way to the application's callback.
struct Delivery {
    TapiLineCallback callback;
    uintptr_t instance;
    LineMessage message;
};

// Takes ownership of the Delivery and frees it once the callback returns. Whoever is handed the
// pair has to run it exactly once: a second run would use freed memory, and a skipped one would
// leak the message. The void* signature lets a host's post function carry it without knowing the
// type.
void Deliver(void* arg) {
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(arg));
    d->callback(d->message.Device, d->message.Message, d->instance, d->message.Param1, d->message.Param2,
                d->message.Param3);
}

// Without a host, messages are delivered in order on one thread of the
// module's own, never on a line's thread: a callback may then close or shut
// down the line it is told about. It lives as long as the process.
class DeliveryThread {
public:
    // Takes over the pointer, which Deliver frees later on the thread. The first call creates the
    // object and starts its thread.
    static void Post(Delivery* d) {
        static DeliveryThread* thread = new DeliveryThread;  // never destroyed: it may run until exit
        std::lock_guard lock(thread->mutex_);
        thread->queue_.push_back(d);
        thread->ready_.notify_one();
    }

private:
    // Nothing ever joins the thread, so it is detached. It starts in the constructor's body, when
    // the mutex, the condition and the queue already exist.
    DeliveryThread() { std::thread([this] { Run(); }).detach(); }
    void Run() {
        for (;;) {
            Delivery* d;
            {
                // The lock covers only the wait and the removal. Deliver runs without it, so lines
                // can queue further messages while a callback is busy, and a callback may cause
                // new ones itself.
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty(); });
                d = queue_.front();
                queue_.pop_front();
            }
            Deliver(d);
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Delivery*> queue_;
};

// The returned pointer keeps the line alive after the lock is gone, even if lineClose removes the
// entry in the meantime. Null means the handle is unknown or already closed.
std::shared_ptr<ModemLine> FindLine(uint32_t line) {
    std::lock_guard lock(State().mutex);
    auto it = State().lines.find(line);
    return it == State().lines.end() ? nullptr : it->second.line;
}

// Call handles are not recorded here, so each open line is asked in turn. The pointers are copied
// first and the lines asked after the lock is released, so the module's lock is not held while a
// line takes its own. Calls of a closed line are no longer found, since lineClose takes the line
// out of the map.
std::shared_ptr<ModemLine> FindCall(uint32_t call) {
    std::vector<std::shared_ptr<ModemLine>> lines;
    {
        std::lock_guard lock(State().mutex);
        for (auto& [handle, entry] : State().lines) lines.push_back(entry.line);
    }
    for (auto& line : lines) {
        if (line->OwnsCall(call)) return line;
    }
    return nullptr;
}

// The lines an application sees, or null.
const App* FindApp(uint32_t app) {
    // The caller must hold the provider's mutex, and may use the pointer only while holding it:
    // lineShutdown can erase the entry as soon as the lock is free.
    auto it = State().apps.find(app);
    return it == State().apps.end() ? nullptr : &it->second;
}

// The file is read afresh for each lineInitialize, so entries added by hand show up for
// applications initialised later, while the earlier ones keep their device ids.
std::vector<TapiLineConfig> ReadLines() {
    platform::IniFile settings(platform::TapiSettingsFile());
    settings.Load();
    return platform::ReadTapiLines(settings);
}

// The port mapping is looked up each time and not kept with the line, so a change in the `Ports`
// section counts from the next lineOpen or lineGetDevCaps on.
std::string DevicePathOf(const TapiLineConfig& config) {
    platform::IniFile settings(platform::TapiSettingsFile());
    settings.Load();
    return platform::TapiDevicePath(config.ComNumber, settings);
}

// Text that does not fit is cut to size - 1 characters, and the result is terminated in either
// case.
void CopyText(char* to, size_t size, const std::string& from) {
    std::snprintf(to, size, "%s", from.c_str());
}

// The fields come back from the host's dialog; strnlen stops at the end of the array if the host
// filled it without a terminating null.
std::string TextOf(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// Messages posted to the application run this module's code later, from the
// application's queue: the module stays mapped even when the program unloads it.
static void KeepModuleLoaded() {
    // The static initialiser runs once per process, however often lineInitialize is called. dladdr
    // finds the module's own file from the address of Deliver; RTLD_NOLOAD then loads nothing new
    // and only adds RTLD_NODELETE to the copy already mapped.
    static bool kept = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<void*>(&Deliver), &info) != 0 && info.dli_fname &&
               dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    (void)kept;
}

// ---- the application ----

TAPI_EXPORT int32_t lineInitialize(uint32_t* lineApp, const TapiHost* host, TapiLineCallback callback,
                                   const char*, uint32_t* numDevs) {
    if (!lineApp || !numDevs || !callback) return TAPI_ERR_INVALPOINTER;
    KeepModuleLoaded();
    App app;
    // A smaller dwSize means a structure without all the fields known here, so copying it would
    // read past its end. Such a host is treated like none at all.
    if (host && host->dwSize >= sizeof(TapiHost)) {
        app.host = *host;
        app.hasHost = app.host.post != nullptr;
    }
    app.callback = callback;
    // The settings are read before the lock is taken, so file access does not hold up other entry
    // points.
    app.lines = ReadLines();
    uint32_t handle = NewHandle();
    *numDevs = static_cast<uint32_t>(app.lines.size());
    std::lock_guard lock(State().mutex);
    State().apps[handle] = std::move(app);
    *lineApp = handle;
    return 0;
}

// Ends an application and closes the lines it left open. Pointers are gathered under the lock but
// released after it, because letting go of a line can wait for the modem and other threads must be
// able to go on meanwhile.
TAPI_EXPORT int32_t lineShutdown(uint32_t lineApp) {
    std::vector<std::shared_ptr<ModemLine>> lines;
    {
        std::lock_guard lock(State().mutex);
        // A handle of another (ended) process, or one already shut down: nothing to do.
        if (!State().apps.erase(lineApp)) return 0;
        for (auto it = State().lines.begin(); it != State().lines.end();) {
            if (it->second.app == lineApp) {
                lines.push_back(it->second.line);
                // erase returns the next valid iterator; incrementing the erased one would be
                // undefined.
                it = State().lines.erase(it);
            } else {
                ++it;
            }
        }
        // The closing list does not record which application a line belonged to, so this waits for
        // the lines closed by other applications too.
        for (auto& line : State().closing) lines.push_back(line);
        State().closing.clear();
    }
    lines.clear();  // each closes and waits for its hang-up
    return 0;
}

TAPI_EXPORT int32_t lineNegotiateAPIVersion(uint32_t lineApp, uint32_t deviceId, uint32_t apiLowVersion,
                                            uint32_t apiHighVersion, uint32_t* apiVersion,
                                            TapiExtensionId* extensionId) {
    if (!apiVersion) return TAPI_ERR_INVALPOINTER;
    std::lock_guard lock(State().mutex);
    const App* app = FindApp(lineApp);
    if (!app) return TAPI_ERR_INVALAPPHANDLE;
    if (deviceId >= app->lines.size()) return TAPI_ERR_BADDEVICEID;
    // Just one version is offered, and it must lie within the caller's range, both ends included.
    if (apiLowVersion > TAPI_API_VERSION || apiHighVersion < TAPI_API_VERSION)
        return TAPI_ERR_INCOMPATIBLEAPIVERSION;
    *apiVersion = TAPI_API_VERSION;
    // An all-zero id tells the caller that the device has no extensions.
    if (extensionId) *extensionId = TapiExtensionId{};
    return 0;
}

TAPI_EXPORT int32_t lineGetDevCaps(uint32_t lineApp, uint32_t deviceId, uint32_t apiVersion, uint32_t,
                                   TapiLineDevCaps* caps) {
    if (!caps) return TAPI_ERR_INVALPOINTER;
    TapiLineConfig config;
    {
        std::lock_guard lock(State().mutex);
        const App* app = FindApp(lineApp);
        if (!app) return TAPI_ERR_INVALAPPHANDLE;
        if (deviceId >= app->lines.size()) return TAPI_ERR_BADDEVICEID;
        // Copied so that the lock can go before DevicePathOf reads the settings file.
        config = app->lines[deviceId];
    }
    if (apiVersion != TAPI_API_VERSION) return TAPI_ERR_INCOMPATIBLEAPIVERSION;
    if (caps->dwTotalSize < sizeof(TapiLineDevCaps)) return TAPI_ERR_STRUCTURETOOSMALL;
    std::string info = "AT modem on " + DevicePathOf(config);
    // Kept aside because the memset below clears the caller's dwTotalSize along with the rest.
    uint32_t total = caps->dwTotalSize;
    // Both strings count with their terminating null. "Office modem" takes 13 bytes and "AT modem
    // on /dev/ttyS2" takes 23, so 36 bytes are needed beyond the fixed part.
    uint32_t needed = uint32_t(sizeof(TapiLineDevCaps) + config.Name.size() + 1 + info.size() + 1);
    std::memset(caps, 0, sizeof(TapiLineDevCaps));
    caps->dwTotalSize = total;
    caps->dwNeededSize = needed;
    caps->dwUsedSize = sizeof(TapiLineDevCaps);
    // The offset of one keeps the first device's id from being 0.
    caps->dwPermanentLineID = deviceId + 1;
    caps->dwStringFormat = TAPI_STRINGFORMAT_ASCII;
    caps->dwNumAddresses = 1;
    caps->dwMaxRate = 115200;
    caps->dwBearerModes = TAPI_BEARERMODE_VOICE;
    caps->dwMediaModes = TAPI_MEDIAMODE_DATAMODEM;  // no voice: a data modem only
    caps->dwLineStates = TAPI_LINEDEVSTATE_RINGING;
    // Too little room for the strings is still a success: the fixed part is filled and the string
    // offsets stay 0. The caller sees dwNeededSize above dwTotalSize and can call again with a
    // larger buffer.
    if (total < needed) return 0;
    auto* base = reinterpret_cast<uint8_t*>(caps);
    // The strings follow the fixed part directly, the name first, and the offsets count from the
    // start of the structure.
    uint32_t at = sizeof(TapiLineDevCaps);
    std::memcpy(base + at, config.Name.c_str(), config.Name.size() + 1);
    caps->dwLineNameOffset = at;
    caps->dwLineNameSize = uint32_t(config.Name.size() + 1);
    at += caps->dwLineNameSize;
    std::memcpy(base + at, info.c_str(), info.size() + 1);
    caps->dwProviderInfoOffset = at;
    caps->dwProviderInfoSize = uint32_t(info.size() + 1);
    caps->dwUsedSize = needed;
    return 0;
}

// Lets the host edit one line's settings, checks the result, saves it and then updates the
// applications' copies. A null or empty device class is accepted.
TAPI_EXPORT int32_t lineConfigDialog(uint32_t deviceId, void* owner, const char* deviceClass) {
    if (deviceClass && *deviceClass && std::strcmp(deviceClass, TAPI_DEVICECLASS_DATAMODEM) != 0 &&
        std::strcmp(deviceClass, "tapi/line") != 0)
        return TAPI_ERR_INVALDEVICECLASS;
    TapiHost host{};
    TapiLineConfig config;
    {
        std::lock_guard lock(State().mutex);
        if (State().apps.empty()) return TAPI_ERR_UNINITIALIZED;
        const App& app = State().apps.rbegin()->second;  // the newest application's host shows it
        if (deviceId >= app.lines.size()) return TAPI_ERR_BADDEVICEID;
        if (!app.hasHost || !app.host.editLine) return TAPI_ERR_OPERATIONUNAVAIL;
        // Host and settings are copied because the dialog may stay open for long; holding the lock
        // through it would block the other entry points, including any the dialog itself calls.
        host = app.host;
        config = app.lines[deviceId];
    }
    TapiLineSettings s{};
    CopyText(s.szName, sizeof s.szName, config.Name);
    s.comNumber = config.ComNumber;
    CopyText(s.szInitString, sizeof s.szInitString, config.InitString);
    CopyText(s.szDialPrefix, sizeof s.szDialPrefix, config.DialPrefix);
    CopyText(s.szCallerIdCommand, sizeof s.szCallerIdCommand, config.CallerIdCommand);
    s.hangupByDtr = config.HangUp == platform::HangUpMethod::Dtr ? 1 : 0;
    if (!host.editLine(host.context, owner, &s)) return 0;  // cancelled: nothing changes

    TapiLineConfig edited;
    edited.Name = TextOf(s.szName, sizeof s.szName);
    edited.ComNumber = s.comNumber;
    edited.InitString = TextOf(s.szInitString, sizeof s.szInitString);
    edited.DialPrefix = TextOf(s.szDialPrefix, sizeof s.szDialPrefix);
    edited.CallerIdCommand = TextOf(s.szCallerIdCommand, sizeof s.szCallerIdCommand);
    edited.HangUp = s.hangupByDtr ? platform::HangUpMethod::Dtr : platform::HangUpMethod::EscapeAth0;
    // The entry must read back as it was written.
    auto reread = platform::ParseTapiLine(edited.Name, platform::FormatTapiLine(edited));
    // A "|" inside a text would shift the later fields. With the init string "AT|Z" and the other
    // defaults, the caller-ID command lands in the hang-up field, which ParseTapiLine refuses.
    // Outer blanks or an empty init string do parse but come back different, and the comparisons
    // catch them. The hang-up method needs no comparison, as both of its texts map back to their
    // values.
    if (edited.Name.empty() || edited.ComNumber < 1 || !reread || reread->Name != edited.Name ||
        reread->InitString != edited.InitString || reread->DialPrefix != edited.DialPrefix ||
        reread->CallerIdCommand != edited.CallerIdCommand)
        return TAPI_ERR_INVALPARAM;
    // The file is loaded only now, after the dialog, so changes made to other entries while it was
    // open are kept.
    platform::IniFile settings(platform::TapiSettingsFile());
    if (!settings.Load()) return TAPI_ERR_OPERATIONFAILED;
    // The entry is looked up by its name from before the edit, so this fails if it was renamed or
    // removed in the file meanwhile.
    if (!platform::WriteTapiLine(settings, config.Name, edited)) return TAPI_ERR_INVALPARAM;
    if (!settings.Save()) return TAPI_ERR_OPERATIONFAILED;
    std::lock_guard lock(State().mutex);
    // Done only after the save has succeeded, so a failed one leaves the copies as they were.
    // Entries are matched by the old name in every application, since the same line can have
    // different device ids in two of them, and are replaced in place to keep those ids.
    for (auto& [handle, app] : State().apps) {
        for (auto& line : app.lines) {
            if (platform::EqualsIgnoreCase(line.Name, config.Name)) line = edited;
        }
    }
    return 0;
}

TAPI_EXPORT int32_t lineGetDevConfig(uint32_t, TapiVarString*, const char*) { return TAPI_ERR_OPERATIONUNAVAIL; }
TAPI_EXPORT int32_t lineSetDevConfig(uint32_t, const void*, uint32_t, const char*) {
    return TAPI_ERR_OPERATIONUNAVAIL;
}

// ---- lines ----

TAPI_EXPORT int32_t lineOpen(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t apiVersion, uint32_t,
                             uintptr_t callbackInstance, uint32_t privileges, uint32_t mediaModes,
                             const TapiCallParams*) {
    if (!line) return TAPI_ERR_INVALPOINTER;
    TapiLineConfig config;
    TapiHost host{};
    bool hasHost = false;
    TapiLineCallback callback = nullptr;
    std::vector<std::shared_ptr<ModemLine>> waitFor;
    {
        std::lock_guard lock(State().mutex);
        const App* app = FindApp(lineApp);
        if (!app) return TAPI_ERR_INVALAPPHANDLE;
        if (deviceId >= app->lines.size()) return TAPI_ERR_BADDEVICEID;
        config = app->lines[deviceId];
        host = app->host;
        hasHost = app->hasHost;
        callback = app->callback;
        // Takes over the closed lines of every device, as the list is not sorted by device. The
        // swap is quick and happens under the lock; the waiting comes when the pointers are
        // released outside it, at the clear below or on an early return.
        waitFor.swap(State().closing);
    }
    if (apiVersion != TAPI_API_VERSION) return TAPI_ERR_INCOMPATIBLEAPIVERSION;
    bool owner = (privileges & TAPI_CALLPRIVILEGE_OWNER) != 0;
    // Any bit outside the three known privileges is refused.
    if (privileges & ~(TAPI_CALLPRIVILEGE_NONE | TAPI_CALLPRIVILEGE_MONITOR | TAPI_CALLPRIVILEGE_OWNER))
        return TAPI_ERR_INVALPRIVSELECT;
    // Media modes matter only to an owner; a caller that merely monitors may pass 0.
    if (owner && (mediaModes == 0 || (mediaModes & ~(TAPI_MEDIAMODE_DATAMODEM | TAPI_MEDIAMODE_UNKNOWN))))
        return TAPI_ERR_INVALMEDIAMODE;  // a data modem offers data calls only
    waitFor.clear();  // lines closed earlier finish their hang-up and let the device go

    // Drawn first because the line is constructed with its handle. If Open fails the number is
    // simply never used.
    uint32_t handle = NewHandle();
    // The sink holds copies and does not touch the provider's state, so it works without the
    // module's lock and after the application's entry is gone. The host's context pointer is
    // copied as well, so what it points to must last as long as messages can still be sent.
    auto sink = [host, hasHost, callback, callbackInstance](const LineMessage& m) {
        auto* d = new Delivery{callback, callbackInstance, m};
        // Ownership of the Delivery passes on here, and Deliver frees it on either path.
        if (hasHost) host.post(host.context, Deliver, d);
        else DeliveryThread::Post(d);
    };
    // NewHandle is passed along so that handles drawn by the line come from the module's counter
    // and cannot clash with those of applications or lines.
    auto modemLine = std::make_shared<ModemLine>(handle, config, DevicePathOf(config), sink, NewHandle);
    // The line is registered only after it has opened; on failure the last pointer to it goes here
    // and the caller's handle is left unwritten.
    if (int32_t rc = modemLine->Open(owner); rc != 0) return rc;
    std::lock_guard lock(State().mutex);
    State().lines[handle] = {lineApp, deviceId, modemLine};
    *line = handle;
    return 0;
}

// Moves the line from the open map to the closing list in one locked step, so another thread finds
// it in one of the two. Close is called after the lock is released, and the local pointer keeps
// the line alive even if a lineOpen empties the list meanwhile. A second close of the same handle
// gets an error.
TAPI_EXPORT int32_t lineClose(uint32_t line) {
    std::shared_ptr<ModemLine> closed;
    {
        std::lock_guard lock(State().mutex);
        auto it = State().lines.find(line);
        if (it == State().lines.end()) return TAPI_ERR_INVALLINEHANDLE;
        closed = it->second.line;
        State().lines.erase(it);
        State().closing.push_back(closed);
    }
    closed->Close();
    return 0;
}

TAPI_EXPORT int32_t lineSetStatusMessages(uint32_t line, uint32_t lineStates, uint32_t addressStates) {
    auto l = FindLine(line);
    if (!l) return TAPI_ERR_INVALLINEHANDLE;
    l->SetStatusMessages(lineStates, addressStates);
    return 0;
}

TAPI_EXPORT int32_t lineGetStatusMessages(uint32_t line, uint32_t* lineStates, uint32_t* addressStates) {
    auto l = FindLine(line);
    if (!l) return TAPI_ERR_INVALLINEHANDLE;
    l->StatusMessages(lineStates, addressStates);
    return 0;
}

TAPI_EXPORT int32_t lineGetAddressStatus(uint32_t, uint32_t, TapiVarString*) { return TAPI_ERR_OPERATIONUNAVAIL; }

TAPI_EXPORT int32_t lineGetID(uint32_t line, uint32_t, uint32_t call, uint32_t select, TapiVarString* deviceId,
                              const char* deviceClass) {
    if (!deviceId || !deviceClass) return TAPI_ERR_INVALPOINTER;
    if (std::strcmp(deviceClass, TAPI_DEVICECLASS_DATAMODEM) != 0) return TAPI_ERR_INVALDEVICECLASS;
    // The device can be asked for by call only; selecting by line or address is refused, and the
    // address argument is ignored.
    if (select != TAPI_CALLSELECT_CALL) return TAPI_ERR_INVALCALLSELECT;
    auto l = FindCall(call);
    if (!l) return TAPI_ERR_INVALCALLHANDLE;
    // A line handle of 0 leaves the line open; any other must be the one that owns the call.
    if (line != 0 && line != l->Handle()) return TAPI_ERR_INVALLINEHANDLE;
    return l->CommHandle(call, deviceId);
}

// ---- calls ----

TAPI_EXPORT int32_t lineMakeCall(uint32_t line, uint32_t* call, const char* destAddress, uint32_t,
                                 const TapiCallParams* callParams) {
    if (!call) return TAPI_ERR_INVALPOINTER;
    auto l = FindLine(line);
    if (!l) return TAPI_ERR_INVALLINEHANDLE;
    // The number goes to the modem inside one command: no line breaks, no controls.
    if (!destAddress || !platform::ModemLineEngine::IsDialableNumber(destAddress)) return TAPI_ERR_INVALADDRESS;
    // Absent parameters or a mode of 0 pass. One supported bit among others is enough here, while
    // lineSetMediaMode refuses any unsupported bit.
    if (callParams && callParams->dwMediaMode &&
        !(callParams->dwMediaMode & (TAPI_MEDIAMODE_DATAMODEM | TAPI_MEDIAMODE_UNKNOWN)))
        return TAPI_ERR_INVALMEDIAMODE;
    // The request id is drawn after the checks, so a refused call uses none.
    return l->MakeCall(NewRequest(), destAddress, call);
}

// As in lineAnswer and lineDrop, the line gets a fresh request id and its result goes back
// unchanged; the user information arguments are ignored.
TAPI_EXPORT int32_t lineAccept(uint32_t call, const char*, uint32_t) {
    auto l = FindCall(call);
    return l ? l->Accept(call, NewRequest()) : TAPI_ERR_INVALCALLHANDLE;
}

TAPI_EXPORT int32_t lineAnswer(uint32_t call, const char*, uint32_t) {
    auto l = FindCall(call);
    return l ? l->Answer(call, NewRequest()) : TAPI_ERR_INVALCALLHANDLE;
}

TAPI_EXPORT int32_t lineDrop(uint32_t call, const char*, uint32_t) {
    auto l = FindCall(call);
    return l ? l->Drop(call, NewRequest()) : TAPI_ERR_INVALCALLHANDLE;
}

TAPI_EXPORT int32_t lineDeallocateCall(uint32_t call) {
    auto l = FindCall(call);
    return l ? l->Deallocate(call) : TAPI_ERR_INVALCALLHANDLE;
}

TAPI_EXPORT int32_t lineGetCallInfo(uint32_t call, TapiCallInfo* callInfo) {
    // Checked before the search, so a null pointer is reported even when the call handle is wrong
    // too.
    if (!callInfo) return TAPI_ERR_INVALPOINTER;
    auto l = FindCall(call);
    return l ? l->CallInfo(call, callInfo) : TAPI_ERR_INVALCALLHANDLE;
}

TAPI_EXPORT int32_t lineGetCallStatus(uint32_t call, TapiCallStatus* callStatus) {
    if (!callStatus) return TAPI_ERR_INVALPOINTER;
    auto l = FindCall(call);
    return l ? l->CallStatus(call, callStatus) : TAPI_ERR_INVALCALLHANDLE;
}

// Only checks the arguments: nothing is stored or sent to the modem, and a mode of 0 passes.
TAPI_EXPORT int32_t lineSetMediaMode(uint32_t call, uint32_t mediaModes) {
    if (!FindCall(call)) return TAPI_ERR_INVALCALLHANDLE;
    return (mediaModes & ~(TAPI_MEDIAMODE_DATAMODEM | TAPI_MEDIAMODE_UNKNOWN)) ? TAPI_ERR_INVALMEDIAMODE : 0;
}

// ---- not offered: no line has voice, dialing rules or countries ----

TAPI_EXPORT int32_t lineSetCallParams(uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
    return TAPI_ERR_OPERATIONUNAVAIL;
}
// These entry points are exported all the same, so a program that looks them up finds the symbol
// and gets an error code it can handle.
TAPI_EXPORT int32_t lineHandoff(uint32_t, const char*, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
TAPI_EXPORT int32_t lineMonitorDigits(uint32_t, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
TAPI_EXPORT int32_t lineMonitorMedia(uint32_t, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
TAPI_EXPORT int32_t lineMonitorTones(uint32_t, const void*, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
TAPI_EXPORT int32_t lineGenerateDigits(uint32_t, uint32_t, const char*, uint32_t) {
    return TAPI_ERR_OPERATIONUNAVAIL;
}
TAPI_EXPORT int32_t lineGenerateTone(uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
    return TAPI_ERR_OPERATIONUNAVAIL;
}
TAPI_EXPORT int32_t lineGetCountry(uint32_t, uint32_t, TapiVarString*) { return TAPI_ERR_OPERATIONUNAVAIL; }
TAPI_EXPORT int32_t lineTranslateAddress(uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t,
                                         TapiVarString*) {
    return TAPI_ERR_OPERATIONUNAVAIL;
}
TAPI_EXPORT int32_t lineTranslateDialog(uint32_t, uint32_t, uint32_t, void*, const char*) {
    return TAPI_ERR_OPERATIONUNAVAIL;
}
TAPI_EXPORT int32_t lineSetCurrentLocation(uint32_t, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
TAPI_EXPORT int32_t lineSetTollList(uint32_t, uint32_t, const char*, uint32_t) { return TAPI_ERR_OPERATIONUNAVAIL; }
// As with the other refused queries, the caller's TapiVarString is left untouched, so only the
// return code may be relied on.
TAPI_EXPORT int32_t lineGetTranslateCaps(uint32_t, uint32_t, TapiVarString*) { return TAPI_ERR_OPERATIONUNAVAIL; }

/*
 * Forwards telephony calls to a provider library that is opened at run time and whose functions
 * are found by name. Each wrapper goes through Call, which has Lookup load the library if needed
 * and fetch the address under a lock, then runs the provider's function with the lock released.
 * One handle and one address table serve the whole process; unloading empties both, so the next
 * call loads again. Built on the wrappers are the growing answer buffers and the reading of line
 * names. Work the provider posts runs on the thread that asked for the host.
 */
#include "ports/tapi/tapi_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/message_window.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"

namespace {

// The entry points, in the order of the table below.
enum Entry {
    eGenerateTone, eMonitorTones, eSetCallParams, eHandoff, eMonitorMedia, eGenerateDigits, eMonitorDigits,
    eInitialize, eShutdown, eNegotiateAPIVersion, eGetDevCaps, eOpen, eMakeCall, eAccept, eAnswer,
    eDeallocateCall, eDrop, eClose, eGetCountry, eConfigDialog, eGetID, eSetStatusMessages,
    eGetStatusMessages, eGetAddressStatus, eGetDevConfig, eSetDevConfig, eGetCallInfo, eGetCallStatus,
    eSetMediaMode, eTranslateAddress, eTranslateDialog, eSetCurrentLocation, eSetTollList,
    eGetTranslateCaps, eEntryCount
};

// Position is the only link between a name and its enumerator: eGenerateTone is 0, so the first
// string must be its name. The array is sized by eEntryCount, so a forgotten last name still
// compiles and leaves a null pointer that EnsureLoaded would pass to dlsym.
constexpr std::array<const char*, eEntryCount> kEntryNames = {
    "lineGenerateTone", "lineMonitorTones", "lineSetCallParams", "lineHandoff", "lineMonitorMedia",
    "lineGenerateDigits", "lineMonitorDigits", "lineInitialize", "lineShutdown", "lineNegotiateAPIVersion",
    "lineGetDevCaps", "lineOpen", "lineMakeCall", "lineAccept", "lineAnswer", "lineDeallocateCall",
    "lineDrop", "lineClose", "lineGetCountry", "lineConfigDialog", "lineGetID", "lineSetStatusMessages",
    "lineGetStatusMessages", "lineGetAddressStatus", "lineGetDevConfig", "lineSetDevConfig",
    "lineGetCallInfo", "lineGetCallStatus", "lineSetMediaMode", "lineTranslateAddress",
    "lineTranslateDialog", "lineSetCurrentLocation", "lineSetTollList", "lineGetTranslateCaps",
};

// The loaded module and its entry points (a missing one stays null).
struct Module {
    // Guards handle and entries. EnsureLoaded expects it to be held already, and it is not
    // recursive, so nothing that runs under it may call Lookup or Unload.
    std::mutex lock;
    void* handle = nullptr;
    std::array<void*, eEntryCount> entries{};

    ~Module() { Unload(); }

    // The addresses point into the library, so they are cleared together with the handle. The null
    // handle makes the next EnsureLoaded look up everything again.
    void Unload() {
        std::lock_guard guard(lock);
        if (handle) dlclose(handle);
        handle = nullptr;
        entries.fill(nullptr);
    }
};

Module& TheModule() {
    static Module module;
    return module;
}

std::string ProgramDirectory() {
    char path[4096];
    // readlink adds no terminator, so the string is built from the returned length. For
    // /opt/app/bin/prog the result is /opt/app/bin; a failed read gives an empty string, and
    // OpenModule then skips the search beside the program.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// A path set in the environment is the only one tried: if it fails to load, the other places are
// not searched. Otherwise a copy beside the program comes first, and one that is present but does
// not load falls through to the loader's own search. RTLD_NOW makes unresolved functions fail here
// instead of at a later call.
void* OpenModule() {
    const char* override = std::getenv(TAPI_MODULE_ENV);
    if (override && *override) return dlopen(override, RTLD_NOW | RTLD_LOCAL);
    std::string dir = ProgramDirectory();
    if (!dir.empty()) {
        std::string beside = dir + "/" + TAPI_MODULE_NAME;
        if (access(beside.c_str(), F_OK) == 0)
            if (void* h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    return dlopen(TAPI_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
}

// Loads the module once (a failed load is tried again at the next call).
bool EnsureLoaded(Module& m) {
    if (m.handle) return true;
    m.handle = OpenModule();
    if (!m.handle) return false;
    // A name the library lacks leaves a null and does not fail the load, so a provider with only
    // some of the functions can still serve those. Lookup reports the gap when that entry is asked
    // for.
    for (size_t i = 0; i < kEntryNames.size(); ++i) m.entries[i] = dlsym(m.handle, kEntryNames[i]);
    return true;
}

// The entry point, or the binding's code in `failure`.
void* Lookup(Entry entry, int32_t& failure) {
    Module& m = TheModule();
    std::lock_guard guard(m.lock);
    if (!EnsureLoaded(m)) {
        failure = ecTapiLoadFail;
        return nullptr;
    }
    if (!m.entries[entry]) failure = ecTapiGetAddrFail;
    return m.entries[entry];
}

// Fn is the function type from the provider's declaration. The compiler checks the arguments
// against it, but cannot check that the library really exports that signature. Lookup has released
// the lock by the time the pointer is called, so provider code that calls back into the binding
// does not block on it.
template <class Fn, class... Args>
int32_t Call(Entry entry, Args... args) {
    int32_t failure = 0;
    void* fn = Lookup(entry, failure);
    if (!fn) return failure;
    return reinterpret_cast<Fn*>(fn)(args...);
}

// ---- host services ----

constexpr uint32_t kRunPosted = platform::WM_USER + 1;

TTapiLineEditor& LineEditor() {
    static TTapiLineEditor editor;
    return editor;
}
std::mutex& LineEditorLock() {
    static std::mutex lock;
    return lock;
}

using RunFn = void (*)(void*);

// Allocated by PostToWindow and carried as the message's lParam. The window's handler frees it, or
// PostToWindow does when the message cannot be posted.
struct PostedRun {
    RunFn run;
    void* arg;
};

// The thread's host: a window whose messages run what the provider posted.
struct ThreadHost {
    platform::Hwnd window = 0;
    TapiHost host{};

    ThreadHost() {
        window = platform::CreateMessageWindow("TapiHost", [](platform::Hwnd, uint32_t msg, platform::WParam,
                                                              platform::LParam lParam) -> platform::LResult {
            if (msg != kRunPosted) return 0;
            auto* posted = reinterpret_cast<PostedRun*>(lParam);
            // Copied and freed before it runs, so the record does not leak when the posted
            // function throws.
            PostedRun copy = *posted;
            delete posted;
            copy.run(copy.arg);
            return 0;
        });
        host.dwSize = sizeof(TapiHost);
        // The context is the window handle as a number and not a pointer to this object, so a post
        // that comes after the thread has ended does not reach into a destroyed ThreadHost.
        host.context = reinterpret_cast<void*>(static_cast<uintptr_t>(window));
        host.post = &PostToWindow;
        host.editLine = &EditLine;
    }
    // The window is left to the end of the thread: at thread exit the
    // message layer's own per-thread state may already be gone.

    static void PostToWindow(void* context, RunFn run, void* arg) {
        auto window = static_cast<platform::Hwnd>(reinterpret_cast<uintptr_t>(context));
        auto* posted = new PostedRun{run, arg};
        // A window already gone (the thread ended) runs nothing.
        if (!platform::Post(window, kRunPosted, 0, reinterpret_cast<platform::LParam>(posted))) delete posted;
    }

    static int32_t EditLine(void*, void* owner, TapiLineSettings* settings) {
        TTapiLineEditor editor;
        {
            // The editor is copied under the lock and called after its release: a dialog can stay
            // open for long, and SetTapiLineEditor must not wait for it.
            std::lock_guard guard(LineEditorLock());
            editor = LineEditor();
        }
        if (!editor || !settings) return 0;
        return editor(owner, *settings) ? 1 : 0;
    }
};

}  // namespace

namespace tapi32 {

// decltype uses the global declaration only for its type, so the program links without the
// provider library. Inside this namespace the plain name means the wrapper, which is why the
// declaration is written with a leading ::.
int32_t lineInitialize(uint32_t* a, const TapiHost* b, TapiLineCallback c, const char* d, uint32_t* e) {
    return Call<decltype(::lineInitialize)>(eInitialize, a, b, c, d, e);
}
int32_t lineShutdown(uint32_t a) { return Call<decltype(::lineShutdown)>(eShutdown, a); }
int32_t lineNegotiateAPIVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* e, TapiExtensionId* f) {
    return Call<decltype(::lineNegotiateAPIVersion)>(eNegotiateAPIVersion, a, b, c, d, e, f);
}
int32_t lineGetDevCaps(uint32_t a, uint32_t b, uint32_t c, uint32_t d, TapiLineDevCaps* e) {
    return Call<decltype(::lineGetDevCaps)>(eGetDevCaps, a, b, c, d, e);
}
int32_t lineConfigDialog(uint32_t a, void* b, const char* c) {
    return Call<decltype(::lineConfigDialog)>(eConfigDialog, a, b, c);
}
int32_t lineGetDevConfig(uint32_t a, TapiVarString* b, const char* c) {
    return Call<decltype(::lineGetDevConfig)>(eGetDevConfig, a, b, c);
}
int32_t lineSetDevConfig(uint32_t a, const void* b, uint32_t c, const char* d) {
    return Call<decltype(::lineSetDevConfig)>(eSetDevConfig, a, b, c, d);
}
int32_t lineOpen(uint32_t a, uint32_t b, uint32_t* c, uint32_t d, uint32_t e, uintptr_t f, uint32_t g, uint32_t h,
                 const TapiCallParams* i) {
    return Call<decltype(::lineOpen)>(eOpen, a, b, c, d, e, f, g, h, i);
}
int32_t lineClose(uint32_t a) { return Call<decltype(::lineClose)>(eClose, a); }
int32_t lineSetStatusMessages(uint32_t a, uint32_t b, uint32_t c) {
    return Call<decltype(::lineSetStatusMessages)>(eSetStatusMessages, a, b, c);
}
int32_t lineGetStatusMessages(uint32_t a, uint32_t* b, uint32_t* c) {
    return Call<decltype(::lineGetStatusMessages)>(eGetStatusMessages, a, b, c);
}
int32_t lineGetAddressStatus(uint32_t a, uint32_t b, TapiVarString* c) {
    return Call<decltype(::lineGetAddressStatus)>(eGetAddressStatus, a, b, c);
}
int32_t lineGetID(uint32_t a, uint32_t b, uint32_t c, uint32_t d, TapiVarString* e, const char* f) {
    return Call<decltype(::lineGetID)>(eGetID, a, b, c, d, e, f);
}
int32_t lineMakeCall(uint32_t a, uint32_t* b, const char* c, uint32_t d, const TapiCallParams* e) {
    return Call<decltype(::lineMakeCall)>(eMakeCall, a, b, c, d, e);
}
int32_t lineAccept(uint32_t a, const char* b, uint32_t c) { return Call<decltype(::lineAccept)>(eAccept, a, b, c); }
int32_t lineAnswer(uint32_t a, const char* b, uint32_t c) { return Call<decltype(::lineAnswer)>(eAnswer, a, b, c); }
int32_t lineDrop(uint32_t a, const char* b, uint32_t c) { return Call<decltype(::lineDrop)>(eDrop, a, b, c); }
int32_t lineDeallocateCall(uint32_t a) { return Call<decltype(::lineDeallocateCall)>(eDeallocateCall, a); }
int32_t lineGetCallInfo(uint32_t a, TapiCallInfo* b) { return Call<decltype(::lineGetCallInfo)>(eGetCallInfo, a, b); }
int32_t lineGetCallStatus(uint32_t a, TapiCallStatus* b) {
    return Call<decltype(::lineGetCallStatus)>(eGetCallStatus, a, b);
}
int32_t lineSetMediaMode(uint32_t a, uint32_t b) { return Call<decltype(::lineSetMediaMode)>(eSetMediaMode, a, b); }
int32_t lineSetCallParams(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const void* e) {
    return Call<decltype(::lineSetCallParams)>(eSetCallParams, a, b, c, d, e);
}
int32_t lineHandoff(uint32_t a, const char* b, uint32_t c) { return Call<decltype(::lineHandoff)>(eHandoff, a, b, c); }
int32_t lineMonitorDigits(uint32_t a, uint32_t b) { return Call<decltype(::lineMonitorDigits)>(eMonitorDigits, a, b); }
int32_t lineMonitorMedia(uint32_t a, uint32_t b) { return Call<decltype(::lineMonitorMedia)>(eMonitorMedia, a, b); }
int32_t lineMonitorTones(uint32_t a, const void* b, uint32_t c) {
    return Call<decltype(::lineMonitorTones)>(eMonitorTones, a, b, c);
}
int32_t lineGenerateDigits(uint32_t a, uint32_t b, const char* c, uint32_t d) {
    return Call<decltype(::lineGenerateDigits)>(eGenerateDigits, a, b, c, d);
}
int32_t lineGenerateTone(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const void* e) {
    return Call<decltype(::lineGenerateTone)>(eGenerateTone, a, b, c, d, e);
}
int32_t lineGetCountry(uint32_t a, uint32_t b, TapiVarString* c) {
    return Call<decltype(::lineGetCountry)>(eGetCountry, a, b, c);
}
int32_t lineTranslateAddress(uint32_t a, uint32_t b, uint32_t c, const char* d, uint32_t e, uint32_t f,
                             TapiVarString* g) {
    return Call<decltype(::lineTranslateAddress)>(eTranslateAddress, a, b, c, d, e, f, g);
}
int32_t lineTranslateDialog(uint32_t a, uint32_t b, uint32_t c, void* d, const char* e) {
    return Call<decltype(::lineTranslateDialog)>(eTranslateDialog, a, b, c, d, e);
}
int32_t lineSetCurrentLocation(uint32_t a, uint32_t b) {
    return Call<decltype(::lineSetCurrentLocation)>(eSetCurrentLocation, a, b);
}
int32_t lineSetTollList(uint32_t a, uint32_t b, const char* c, uint32_t d) {
    return Call<decltype(::lineSetTollList)>(eSetTollList, a, b, c, d);
}
int32_t lineGetTranslateCaps(uint32_t a, uint32_t b, TapiVarString* c) {
    return Call<decltype(::lineGetTranslateCaps)>(eGetTranslateCaps, a, b, c);
}

}  // namespace tapi32

int32_t TapiErrorCode(int32_t result) {
    // Positive values are request ids. The binding's two codes must leave here, before the mask:
    // -13931 without its top bit is 2147469717, which the range test below would turn into
    // ecTapiUnexpected.
    if (result >= 0 || result == ecTapiLoadFail || result == ecTapiGetAddrFail) return result;
    uint32_t low = static_cast<uint32_t>(result) & 0x7FFFFFFFu;
    // A negative that is not a provider error (no such values are defined)
    // still reads as a failure of the provider.
    if (low > 0x7FFFu) return ecTapiUnexpected;
    // With the base of 13800, a provider error 0x80000048 has the low part 72 and becomes -13872.
    return -(ecTapiBase + static_cast<int32_t>(low));
}

int32_t CheckTapi(int32_t result) {
    if (result >= 0) return result;
    CheckException(nullptr, TapiErrorCode(result));
    return result;
}

bool TapiModuleLoaded() {
    Module& m = TheModule();
    std::lock_guard guard(m.lock);
    return EnsureLoaded(m);
}

void* TapiModuleSymbol(const char* name) {
    Module& m = TheModule();
    std::lock_guard guard(m.lock);
    if (!EnsureLoaded(m)) return nullptr;
    return dlsym(m.handle, name);
}

void TapiUnloadModule() { TheModule().Unload(); }

const TapiHost* TapiUiHost() {
    // The pointer stays valid until the calling thread ends. Posted work runs only while that
    // thread handles its messages.
    thread_local ThreadHost threadHost;
    return &threadHost.host;
}

void SetTapiLineEditor(TTapiLineEditor editor) {
    std::lock_guard guard(LineEditorLock());
    LineEditor() = std::move(editor);
}

// The first number of the structure tells the provider how large the buffer is and the second
// comes back as the size it needs, so first must be at least 8. Starting at 240, a refusal leads
// to 1024; if that succeeds but 1500 bytes are needed, a third call gets 1500. Four rounds bound
// the loop when the needed size keeps growing.
std::vector<uint8_t> TapiGrowingCall(uint32_t first, const std::function<int32_t(void* buffer)>& call,
                                     int32_t& result) {
    constexpr uint32_t kRetrySize = 1024;
    constexpr uint32_t kLargest = 1u << 20;  // a provider asking for more is not believed
    std::vector<uint8_t> buffer;
    uint32_t size = first;
    for (int round = 0; round < 4; ++round) {
        buffer.assign(size, 0);
        uint32_t* sizes = reinterpret_cast<uint32_t*>(buffer.data());
        sizes[0] = size;
        result = call(buffer.data());
        if (result == TAPI_ERR_STRUCTURETOOSMALL && size < kRetrySize) {
            size = kRetrySize;
            continue;
        }
        if (result != 0) return buffer;
        uint32_t needed = sizes[1];
        if (needed <= size || needed > kLargest) return buffer;
        size = needed;
    }
    return buffer;
}

std::string TapiStructString(const std::vector<uint8_t>& buffer, uint32_t offset, uint32_t size) {
    if (buffer.size() < 12 || size == 0) return {};
    uint32_t used = 0;
    std::memcpy(&used, buffer.data() + 8, sizeof used);
    uint64_t limit = std::min<uint64_t>(buffer.size(), used);
    // The sum is taken in 64 bits because offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in
    // 32 bits and pass. With 300 bytes in use, offset 290 and size 20 end at 310 and give an empty
    // string.
    if (uint64_t(offset) + size > limit) return {};
    const char* text = reinterpret_cast<const char*>(buffer.data() + offset);
    return std::string(text, strnlen(text, size));
}

bool TapiLineName(uint32_t lineApp, uint32_t deviceId, std::string& name) {
    uint32_t version = 0;
    TapiExtensionId extension{};
    if (tapi32::lineNegotiateAPIVersion(lineApp, deviceId, TAPI_API_VERSION, TAPI_API_VERSION, &version,
                                        &extension) != 0)
        return false;
    int32_t result = 0;
    std::vector<uint8_t> caps = TapiGrowingCall(240, [&](void* buffer) {
        return tapi32::lineGetDevCaps(lineApp, deviceId, TAPI_API_VERSION, 0, static_cast<TapiLineDevCaps*>(buffer));
    }, result);
    if (result != 0) return false;
    TapiLineDevCaps fixed{};
    std::memcpy(&fixed, caps.data(), std::min(caps.size(), sizeof fixed));
    // A line without a readable name still counts as found: the name is set empty and the result
    // is true. On false, name is left as it was.
    name = TapiStructString(caps, fixed.dwLineNameOffset, fixed.dwLineNameSize);
    return true;
}

std::vector<std::string> TapiListLineNames() {
    uint32_t app = 0, lines = 0;
    TapiLineCallback ignore = [](uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {};
    CheckTapi(tapi32::lineInitialize(&app, nullptr, ignore, "", &lines));
    std::vector<std::string> names;
    // Skipped lines leave no gap in the list, so a position in it is not a device id.
    for (uint32_t i = 0; i < lines; ++i) {
        std::string name;
        if (TapiLineName(app, i, name)) names.push_back(name);
    }
    tapi32::lineShutdown(app);
    return names;
}

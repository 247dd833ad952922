#pragma once
// The telephony provider module as the program loads it (dlopen by path, each
// entry point by name), with a host whose posts the test serves itself, and
// the messages the module delivered.

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tapi/tapi_api.h"

struct TapiMsg {
    uint32_t Device, Message;
    uintptr_t Param1, Param2, Param3;
};

// The module's functions the rig looks up and keeps, one X(name) each.
#define VEXA_TAPI_FUNCTIONS(X)                                                                                \
    X(lineInitialize) X(lineShutdown) X(lineNegotiateAPIVersion) X(lineGetDevCaps) X(lineConfigDialog)      \
    X(lineOpen) X(lineClose) X(lineGetID) X(lineMakeCall) X(lineAccept) X(lineAnswer) X(lineDrop)           \
    X(lineDeallocateCall) X(lineGetCallInfo) X(lineGetCallStatus) X(lineMonitorDigits) X(lineSetStatusMessages)

class TapiModuleRig {
public:
    // `lines`: the [TapiLines] entries ("Name=COM|init|prefix|cid|hangup").
    explicit TapiModuleRig(const std::vector<std::string>& lines) {
        config_ = "/tmp/vexa-tapi-" + std::to_string(getpid()) + ".ini";
        std::ofstream out(config_);
        out << "[TapiLines]\r\n";
        for (const auto& l : lines) out << l << "\r\n";
        out.close();
        setenv("VEXA_TAPI_CONFIG", config_.c_str(), 1);
        module_ = dlopen(VEXA_BINARY_DIR "/app/libvexatapi.so", RTLD_NOW | RTLD_LOCAL);
        Current() = this;
#define VEXA_TAPI_LOAD(name) name = reinterpret_cast<decltype(&::name)>(module_ ? dlsym(module_, #name) : nullptr);
        VEXA_TAPI_FUNCTIONS(VEXA_TAPI_LOAD)
#undef VEXA_TAPI_LOAD
        host.dwSize = sizeof host;
        host.context = this;
        host.post = [](void* context, void (*run)(void*), void* arg) {
            auto* rig = static_cast<TapiModuleRig*>(context);
            std::lock_guard lock(rig->mutex_);
            rig->posted_.push_back([run, arg] { run(arg); });
        };
    }
    ~TapiModuleRig() {
        if (app && lineShutdown) lineShutdown(app);
        Pump();
        Unload();
        Current() = nullptr;
        unsetenv("VEXA_TAPI_CONFIG");
        std::remove(config_.c_str());
    }
    bool Loaded() const { return module_ != nullptr && lineInitialize != nullptr; }
    // Closes the module as the program does when it ends (posts may still wait).
    void Unload() {
        if (module_) dlclose(module_);
        module_ = nullptr;
    }
    const std::string& ConfigFile() const { return config_; }

    int32_t Initialize() { return lineInitialize(&app, &host, &Callback, "test", &numDevs); }
    // Opens line `device` (owner: to answer calls).
    int32_t Open(uint32_t device, bool owner, uint32_t* line) {
        return lineOpen(app, device, line, TAPI_API_VERSION, 0, 42,
                        owner ? TAPI_CALLPRIVILEGE_OWNER : TAPI_CALLPRIVILEGE_NONE, TAPI_MEDIAMODE_DATAMODEM,
                        nullptr);
    }

    // The connected call's descriptor as the port gets it (lineGetID
    // "comm/datamodem" into the 1028 bytes the device gives); -1 on failure.
    int CommFd(uint32_t line, uint32_t call) {
        std::vector<uint8_t> buffer(1028);
        auto* vs = reinterpret_cast<TapiVarString*>(buffer.data());
        vs->dwTotalSize = uint32_t(buffer.size());
        if (lineGetID(line, 0, call, TAPI_CALLSELECT_CALL, vs, TAPI_DEVICECLASS_DATAMODEM) != 0) return -1;
        if (vs->dwStringSize < sizeof(TapiCommHandle)) return -1;
        return reinterpret_cast<TapiCommHandle*>(buffer.data() + vs->dwStringOffset)->fd;
    }

    // Runs what the module posted, in order.
    void Pump() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return;
                next = std::move(posted_.front());
                posted_.pop_front();
            }
            next();
        }
    }
    // Serves posts until `done` or `ms` pass; whether `done` held.
    bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The first message from index `from` that matches; its index or -1.
    int Find(uint32_t message, uint32_t device, uintptr_t param1, size_t from = 0) const {
        for (size_t i = from; i < messages.size(); ++i) {
            const auto& m = messages[i];
            if (m.Message == message && (device == 0 || m.Device == device) && m.Param1 == param1) return int(i);
        }
        return -1;
    }
    bool WaitFor(uint32_t message, uint32_t device, uintptr_t param1, int ms = 15000) {
        return PumpUntil([&] { return Find(message, device, param1) >= 0; }, ms);
    }
    bool WaitReply(int32_t requestId, int ms = 15000) { return WaitFor(TAPI_LINE_REPLY, 0, uintptr_t(requestId), ms); }
    // The call state of `call` last delivered (0 when none).
    uintptr_t LastState(uint32_t call, uintptr_t* mode = nullptr) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->Message == TAPI_LINE_CALLSTATE && it->Device == call) {
                if (mode) *mode = it->Param2;
                return it->Param1;
            }
        }
        return 0;
    }

    uint32_t app = 0;
    uint32_t numDevs = 0;
    TapiHost host{};
    std::vector<TapiMsg> messages;
    std::vector<uintptr_t> instances;

#define VEXA_TAPI_FIELD(name) decltype(&::name) name = nullptr;
    VEXA_TAPI_FUNCTIONS(VEXA_TAPI_FIELD)
#undef VEXA_TAPI_FIELD

private:
    static TapiModuleRig*& Current() {
        static TapiModuleRig* rig = nullptr;
        return rig;
    }
    static void Callback(uint32_t device, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t p2,
                         uintptr_t p3) {
        if (TapiModuleRig* rig = Current()) {
            rig->messages.push_back({device, message, p1, p2, p3});
            rig->instances.push_back(instance);
        }
    }

    void* module_ = nullptr;
    std::string config_;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

/*
 * Turns the exported functions of the loaded telephony module into typed calls. FakeProvider holds
 * no data of its own: a member looks its symbol up when called, casts it to the signature written
 * there and runs it, so two instances drive the same module state. A test can set lines, call data
 * and results before the code under test runs, then post messages or read back the recorded calls.
 */
#pragma once
// The fake telephony provider's controls (fake_tapi.cpp), taken from the
// loaded module by name, for the tests that run a device or a window on it.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/tapi/tapi_api.h"
#include "ports/tapi/tapi_binding.h"

namespace fake_tapi {

// The control `name` of the loaded module; throws when the module lacks it.
template <class Fn>
Fn* Control(const char* name) {
    // The cast checks nothing: Fn must match the signature the module exports under this name, or
    // the arguments are passed wrongly.
    auto* fn = reinterpret_cast<Fn*>(TapiModuleSymbol(name));
    if (!fn) throw std::runtime_error(std::string("fake provider lacks ") + name);
    return fn;
}

// The controls by what they do.
struct FakeProvider {
    void Reset() { Control<void()>("fake_tapi_reset")(); }
    void AddLine(const char* name, uint32_t media = TAPI_MEDIAMODE_DATAMODEM) {
        Control<void(const char*, uint32_t)>("fake_tapi_add_line")(name, media);
    }
    uint32_t NewAppHandle() { return Control<uint32_t()>("fake_tapi_new_app_handle")(); }
    int AppCount() { return Control<int()>("fake_tapi_app_count")(); }
    void SetCallData(uint32_t media, uint32_t flags = 0, const char* number = "", const char* name = "") {
        Control<void(uint32_t, uint32_t, const char*, const char*)>("fake_tapi_set_call_data")(media, flags, number,
                                                                                               name);
    }
    void SetMakeCallResult(int32_t r) { Control<void(int32_t)>("fake_tapi_set_make_call_result")(r); }
    void SetDropResult(int32_t r) { Control<void(int32_t)>("fake_tapi_set_drop_result")(r); }
    void SetAutoReply(bool on) { Control<void(int)>("fake_tapi_set_auto_reply")(on ? 1 : 0); }
    void SetCommFd(int fd) { Control<void(int)>("fake_tapi_set_comm_fd")(fd); }
    uint32_t LastCall() { return Control<uint32_t()>("fake_tapi_last_call")(); }
    uint32_t NewCall() { return Control<uint32_t()>("fake_tapi_new_call")(); }
    uint32_t OpenPrivilege() { return Control<uint32_t()>("fake_tapi_open_privilege")(); }
    std::string Number() { return Control<const char*()>("fake_tapi_number")(); }
    std::string Calls() { return Control<const char*()>("fake_tapi_calls")(); }
    // Counts an entry in the call log, searched as one string with a semicolon after an entry. For
    // "a;b;a;" and the entry "a", the needle "a;" is found at 0 and 4, giving 2. The semicolon
    // keeps "a" from matching the start of "ab".
    int CountOf(const std::string& entry) {
        std::string calls = Calls(), needle = entry + ";";
        int n = 0;
        for (size_t at = calls.find(needle); at != std::string::npos; at = calls.find(needle, at + 1)) ++n;
        return n;
    }
    void Post(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2 = 0, uintptr_t p3 = 0) {
        Control<void(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t)>("fake_tapi_post")(device, message, p1, p2,
                                                                                            p3);
    }
    // The handle is asked for at this moment, so a state for an earlier call has to go through
    // Post with that call's own handle.
    void CallState(uint32_t state, uint32_t mode = 0) { Post(LastCall(), TAPI_LINE_CALLSTATE, state, mode); }
};

}  // namespace fake_tapi

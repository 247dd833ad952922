#pragma once
// Event objects with auto- and manual-reset semantics.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Event {
public:
    enum class Reset { Auto, Manual };
    explicit Event(Reset reset = Reset::Auto, bool initiallySet = false);

    void Set();
    void ResetEvent();
    // Waits until set; an auto-reset event is cleared by the wait that sees it.
    // timeoutMs < 0 waits for ever. Returns false on time-out (on NowMs()).
    bool Wait(int64_t timeoutMs = -1);
    bool IsSet() const;

private:
    const Reset reset_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
};

} // namespace platform

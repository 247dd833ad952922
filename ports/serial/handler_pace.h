#pragma once
// How fast a port's trigger handler takes what it is delivered: is the
// window it belongs to bound by its handler (a terminal's engine) or by the
// line? The serial dispatcher reads the line beside a handler-bound window
// and lets a line-bound one read the line itself.

#include <chrono>
#include <cstdint>

class HandlerPace {
public:
    using Duration = std::chrono::steady_clock::duration;
    // Deliveries (and the work their handler did after them) that took at
    // least kSlowTime for each kPace bytes are slow: about a quarter of a
    // pty's own pace.
    static constexpr Duration kSlowTime = std::chrono::microseconds(16);
    static constexpr uint64_t kPace = 4096;
    // Fewer bytes say nothing: a delivery's fixed costs would make any
    // handler look slow.
    static constexpr uint64_t kLeastBytes = 2048;
    // A span is judged once it holds this many bytes. A quick handler has
    // slower stretches (fresh pages of its buffer, a cache cold after
    // painting) that one or two reads can show; a span of many reads does not.
    static constexpr uint64_t kSpan = 32 * 1024;

    // One stretch of deliveries on its own.
    static bool Slow(Duration took, uint64_t taken) {
        return taken >= kLeastBytes && took * kPace >= kSlowTime * taken;
    }

    // Adds one read's deliveries to the span; true when they complete a span
    // that was slow. Each completed span starts the next afresh.
    bool AddToSpan(Duration took, uint64_t taken) {
        if (taken < kLeastBytes) return false;
        time_ += took;
        bytes_ += taken;
        if (bytes_ < kSpan) return false;
        const bool slow = Slow(time_, bytes_);
        Reset();
        return slow;
    }

    void Reset() {
        time_ = {};
        bytes_ = 0;
    }

private:
    Duration time_{};
    uint64_t bytes_ = 0;
};

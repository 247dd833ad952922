#pragma once
// A transfer engine fed arbitrary line bytes, for the fuzz targets: a record
// on a fake line with a manual clock, served the way the dispatch thread
// serves it, given its input in pieces with clock ticks between them, then
// left to its own time-outs. Header-only, so the fuzz build needs no test library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tests/support/transfer_side.h"

namespace test_support {

// How a piece's first byte b cuts the input: the piece holds 1 + b % `modulo`
// bytes (fewer at the end), and (b >> `tickShift`) * `tickScale` ticks pass after it.
struct PieceRule {
    size_t modulo = 64;
    int tickShift = 6;
    int tickScale = 1;
};

// The manual clock is made before the line and ends after it.
struct ManualClockFirst {
    platform::ManualClock clock;
};

class FuzzTransfer : public ManualClockFirst, public FakeLineSide {
public:
    explicit FuzzTransfer(uint32_t options = 0) : FakeLineSide(8192, options) {}

    bool Running() const { return !finish.has_value() && rec->StateMachine != nullptr; }

    // Line events, the input waiting, a wake-up, then the messages posted meanwhile.
    void Serve() {
        if (uint32_t events = line->TakeEvents()) d.HandleComEvent(events);
        d.HandleComEvent(kEvRxChar);
        d.OnWakeUp();
        platform::PumpPending();
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(kTickMs);
            Serve();
        }
    }

    // Feeds `bytes` piece by piece until they run out, the transfer finished, or
    // `afterPiece` (run once a piece is served, before its ticks) says stop.
    template <typename AfterPiece>
    void FeedInPieces(std::string_view bytes, PieceRule rule, AfterPiece afterPiece) {
        for (size_t at = 0; at < bytes.size() && !finish.has_value();) {
            const auto lead = static_cast<uint8_t>(bytes[at]);
            const size_t piece = std::min<size_t>(1 + lead % rule.modulo, bytes.size() - at);
            line->Receive(bytes.substr(at, piece));
            at += piece;
            Serve();
            if (!afterPiece()) return;
            Ticks((lead >> rule.tickShift) * rule.tickScale);
        }
    }
    void FeedInPieces(std::string_view bytes, PieceRule rule = {}) {
        FeedInPieces(bytes, rule, [] { return true; });
    }

    // Silence: the engine's own time-outs must end it within `maxTicks`.
    void RunOut(int maxTicks) {
        for (int i = 0; i < maxTicks && Running(); ++i) Ticks(1);
        if (Running()) std::abort();  // an engine that never ends
    }
};

inline std::string_view Bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace test_support

#pragma once
// Input a machine has taken from the line but not yet used. Engines that
// parse runs of bytes take the line a block at a time (one lock and copy per
// block instead of per byte); what is left after the event that ended a read
// waits here for the next step.

#include <cstddef>
#include <cstdint>
#include <vector>

class TZidiBaseDispatcher;

class HeldInput {
public:
    static constexpr size_t kBlockSize = 16384;

    // True while bytes are held, taking the next block from the line first
    // when none are.
    bool Refill(TZidiBaseDispatcher& line);
    const uint8_t* Data() const { return block_.data() + pos_; }
    size_t Left() const { return len_ - pos_; }
    void Take(size_t count) { pos_ += count; }
    bool Holds() const { return pos_ < len_; }
    void Clear() { pos_ = len_ = 0; }

private:
    std::vector<uint8_t> block_ = std::vector<uint8_t>(kBlockSize);
    size_t pos_ = 0;
    size_t len_ = 0;
};

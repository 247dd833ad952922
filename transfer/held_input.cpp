/*
 * Refills the block only once it is used up; no waiting input or a failed read returns false.
 */
#include "transfer/held_input.h"

#include <algorithm>

#include "ports/core/dispatcher.h"

bool HeldInput::Refill(TZidiBaseDispatcher& line) {
    if (Holds()) return true;
    uint32_t n = std::min<uint32_t>(line.InBuffUsed(), static_cast<uint32_t>(block_.size()));
    if (n == 0 || line.GetBlock(block_.data(), n) != 0) return false;
    pos_ = 0;
    len_ = n;
    return true;
}

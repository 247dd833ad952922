/*
 * Holds one paste and feeds it to a callback piece by piece, advancing by what the callback took.
 */
#include "app/core/paste_queue.h"

#include <algorithm>

void TPasteQueue::Start(std::string bytes) {
    if (bytes.size() > kMaxPaste) bytes.resize(kMaxPaste);
    text_ = std::move(bytes);
    sent_ = 0;
}

size_t TPasteQueue::Pump(size_t room, const std::function<int(const char*, size_t)>& put) {
    const size_t length = std::min(room, Remaining());
    if (length == 0) return 0;
    const int taken = put(text_.data() + sent_, length);
    // A refused piece leaves sent_ alone, so the next Pump offers the same bytes.
    if (taken <= 0) return 0;
    sent_ += std::min(static_cast<size_t>(taken), length);
    if (!Pending()) Drop();
    return static_cast<size_t>(taken);
}

void TPasteQueue::Drop() {
    text_.clear();
    sent_ = 0;
}

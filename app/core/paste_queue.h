#pragma once
// Pasted text on its way to the line. The port's output buffer is smaller than
// the largest paste, and a block larger than its free room is refused whole, so
// the text goes in pieces of at most the free room, as room frees.

#include <cstddef>
#include <functional>
#include <string>

class TPasteQueue {
public:
    // The most characters one paste sends.
    static constexpr size_t kMaxPaste = 65535;

    // Replaces what is waiting with `bytes`, cut at kMaxPaste.
    void Start(std::string bytes);
    // Hands `put` the next piece that fits in `room`; `put` returns how many
    // bytes it took (negative: none). Returns the bytes taken.
    size_t Pump(size_t room, const std::function<int(const char* data, size_t length)>& put);
    // Forgets what is still waiting (the line went offline).
    void Drop();
    bool Pending() const { return sent_ < text_.size(); }
    size_t Remaining() const { return text_.size() - sent_; }

private:
    std::string text_;
    size_t sent_ = 0;
};

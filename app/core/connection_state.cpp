/*
 * Steps through a list of names for repeated dialling. Start leaves the position on the first
 * name, which the caller dials itself; Next then moves on from there. With names A, B and one
 * extra round, Next gives B, A, B and then none.
 */
#include "app/core/connection_state.h"

void TDialQueue::Start(std::vector<std::string> names, int rounds) {
    names_ = std::move(names);
    index_ = 0;
    roundsLeft_ = names_.size() > 1 ? std::max(rounds, 0) : 0;
    dialling_ = !names_.empty();
}

std::optional<std::string> TDialQueue::Next() {
    // Names() lets a caller empty the list during dialling; without this test the wrap below would
    // index into nothing.
    if (!dialling_ || names_.empty()) {
        dialling_ = false;
        return std::nullopt;
    }
    if (index_ + 1 >= names_.size()) {
        if (roundsLeft_ <= 0) {
            dialling_ = false;
            return std::nullopt;
        }
        --roundsLeft_;
        index_ = 0;
    } else {
        ++index_;
    }
    return names_[index_];
}

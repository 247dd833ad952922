#pragma once
// Handlers that parts of the program lend to one event of a component while
// they need it. Each borrower leaves by its own token, whatever the order the
// borrowers leave in, so none drops another's handler (as saving an event,
// replacing it and putting it back would when two borrowers end out of order).

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

template <class Handler>
class BorrowerChain {
public:
    uint32_t Add(Handler handler) {
        uint32_t token = nextToken_++;
        borrowers_.push_back({token, std::move(handler)});
        return token;
    }
    void Remove(uint32_t token) {
        std::erase_if(borrowers_, [&](const auto& b) { return b.first == token; });
    }
    bool Empty() const { return borrowers_.empty(); }

    // Calls the borrowers, newest first; one that left during an earlier
    // handler is not called, one that came during the run waits for the next.
    template <class... Args>
    void Run(Args&&... args) const {
        auto snapshot = borrowers_;
        for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
            if (Has(it->first)) it->second(args...);
        }
    }

private:
    bool Has(uint32_t token) const {
        return std::any_of(borrowers_.begin(), borrowers_.end(), [&](const auto& b) { return b.first == token; });
    }

    std::vector<std::pair<uint32_t, Handler>> borrowers_;  // oldest first
    uint32_t nextToken_ = 1;
};

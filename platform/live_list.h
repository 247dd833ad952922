#pragma once
// The live objects of one type, for lookups by owner or by address: each object
// adds itself in its constructor and removes itself in its destructor. Every
// operation holds the list's lock, so objects on several threads may come and go.

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

template <class T>
class LiveList {
public:
    void Add(T* object) {
        std::lock_guard guard(lock_);
        objects_.push_back(object);
    }
    void Remove(T* object) {
        std::lock_guard guard(lock_);
        std::erase(objects_, object);
    }
    bool Contains(const T* object) const {
        std::lock_guard guard(lock_);
        return std::find(objects_.begin(), objects_.end(), object) != objects_.end();
    }
    // The first object, in the order they were added, for which `match` holds; null
    // when none does. `match` runs under the lock and must not add or remove.
    template <class Match>
    T* Find(Match match) const {
        std::lock_guard guard(lock_);
        auto it = std::find_if(objects_.begin(), objects_.end(), match);
        return it == objects_.end() ? nullptr : *it;
    }

private:
    mutable std::mutex lock_;
    std::vector<T*> objects_;
};

// The one list of live T objects in the process. Never destroyed, so objects that
// outlive static destruction can still leave it.
template <class T>
LiveList<T>& LiveObjects() {
    static auto* list = new LiveList<T>;
    return *list;
}

}  // namespace platform

/*
 * Drives many counted timers from a single QTimer. SetActive starts it and resets the tick
 * counter, and each timeout runs Tick, which passes the enabled entries that are due to Fire. Fire
 * counts the run, calls the handler and retires an entry that has reached its limit.
 */
#include "kit/timer_pool.h"

#include <algorithm>
#include <climits>

#include "kit/core/kit_errors.h"

TKitTimerPool::TKitTimerPool(int minInterval, QObject* parent) : QObject(parent), minInterval_(minInterval) {}

TKitTimerPool::~TKitTimerPool() {
    // Ticking stops before the entries go.
    SetActive(false);
    while (!entries_.empty()) entries_.pop_back();
}

void TKitTimerPool::SetMinInterval(int milliseconds) {
    if (Loading || Designing) minInterval_ = milliseconds;
}

int TKitTimerPool::AddTimer(int interval, int maxCount, TTimerEvent event) {
    Entry entry;
    entry.id = nextId_++;
    // At least 1, because Tick divides by the interval.
    entry.interval = std::max(1, interval);
    entry.maxCount = maxCount;
    entry.event = std::move(event);
    entries_.push_back(std::move(entry));
    return entries_.back().id;
}

TKitTimerPool::Entry* TKitTimerPool::Find(int id) {
    for (Entry& entry : entries_)
        if (entry.id == id) return &entry;
    return nullptr;
}

const TKitTimerPool::Entry* TKitTimerPool::Find(int id) const {
    return const_cast<TKitTimerPool*>(this)->Find(id);
}

void TKitTimerPool::SetTimerEnabled(int id, bool enabled) {
    // The QTimer is not touched: after SetActive found no enabled entry, it has to be called again
    // to start ticking.
    if (Entry* entry = Find(id)) entry->enabled = enabled;
}

bool TKitTimerPool::TimerEnabled(int id) const {
    const Entry* entry = Find(id);
    return entry && entry->enabled;
}

int TKitTimerPool::RunCount(int id) const {
    const Entry* entry = Find(id);
    return entry ? entry->runCount : 0;
}

void TKitTimerPool::SetActive(bool active) {
    if (Designing) return;
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        connect(timer_.get(), &QTimer::timeout, this, &TKitTimerPool::Tick);
    }
    running_ = false;
    timer_->stop();
    bool anyEnabled = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.enabled; });
    if (!active || !anyEnabled) return;
    timer_->start(minInterval_);
    if (!timer_->isActive()) throw EOutOfResources(kNoTimersText);
    // Starting at 1 makes an entry with interval 3 fire first on the third tick, then on the
    // sixth.
    tick_ = 1;
    running_ = true;
}

void TKitTimerPool::Fire(Entry& entry) {
    // Wraps to 0, since going past INT_MAX would overflow.
    entry.runCount = entry.runCount == INT_MAX ? 0 : entry.runCount + 1;
    if (entry.event) entry.event(entry.id, entry.runCount);
    if (entry.maxCount > 0 && entry.runCount >= entry.maxCount) entry.enabled = false;
}

void TKitTimerPool::Tick() {
    // A handler that runs its own event loop can bring in another timeout; that one is dropped and
    // tick_ does not advance.
    if (reentered_) return;
    reentered_ = true;
    // Entries added by a handler wait for the next tick.
    for (size_t i = 0, count = entries_.size(); i < count; ++i)
        if (entries_[i].enabled && tick_ % entries_[i].interval == 0) Fire(entries_[i]);
    tick_ = tick_ == INT_MAX ? 0 : tick_ + 1;
    reentered_ = false;
}

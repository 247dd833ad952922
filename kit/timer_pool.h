#pragma once
// TKitTimerPool: one QTimer ticking every MinInterval milliseconds drives many
// timer entries, each firing on every Interval-th tick.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "kit/core/kit_object.h"

class TKitTimerPool : public QObject, public TKitComponent {
    Q_OBJECT
public:
    // entry identifier, run count
    using TTimerEvent = std::function<void(int id, int runCount)>;

    explicit TKitTimerPool(int minInterval = 1000, QObject* parent = nullptr);
    ~TKitTimerPool() override;

    int MinInterval() const { return minInterval_; }
    // Taken only while loading or designing.
    void SetMinInterval(int milliseconds);
    bool Loading = false, Designing = false;

    // Adds an entry firing every `interval` ticks, disabled after `maxCount`
    // runs (0: never); returns its identifier.
    int AddTimer(int interval, int maxCount, TTimerEvent event);
    void SetTimerEnabled(int id, bool enabled);
    bool TimerEnabled(int id) const;
    int RunCount(int id) const;

    bool Active() const { return running_; }
    // Starts when at least one entry is enabled; raises EOutOfResources when the
    // timer cannot be started.
    void SetActive(bool active);
    // One tick, as the timer gives it.
    void Tick();

private:
    struct Entry {
        bool enabled = true;
        int id = 0, interval = 1, runCount = 0, maxCount = 0;
        TTimerEvent event;
    };
    Entry* Find(int id);
    const Entry* Find(int id) const;
    void Fire(Entry& entry);

    int minInterval_;
    std::unique_ptr<QTimer> timer_;
    std::vector<Entry> entries_;
    bool running_ = false, reentered_ = false;
    int tick_ = 0, nextId_ = 1;
};

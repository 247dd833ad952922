#pragma once
// A component that runs its OnExecute once on a thread of its own each time it
// is activated. Stopping waits for the body to end. `Suspended` is a start
// gate: a thread started while it is set waits until it is cleared; a running
// thread cannot be suspended on this system (EThreadError).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class EThreadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSimpleThread {
public:
    using TNotifyEvent = std::function<void(TSimpleThread* sender)>;

    TSimpleThread() = default;
    ~TSimpleThread();
    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;

    bool Active() const { return active_; }
    // True starts a run (after stopping a finished one); False waits for it to end.
    void SetActive(bool on);
    bool Suspended() const;
    void SetSuspended(bool on);
    TThreadPriority Priority() const { return priority_; }
    // Stored; applied to a running thread as a nice offset where permitted.
    void SetPriority(TThreadPriority priority);
    // True while the component is being stopped (the body may look at it).
    bool Terminating() const { return terminating_; }

    TNotifyEvent OnExecute, OnActivate, OnTerminate, OnSuspend, OnResume;

protected:
    virtual void DoActivate() { if (OnActivate) OnActivate(this); }
    virtual void DoTerminate() { if (OnTerminate) OnTerminate(this); }
    virtual void DoSuspend() { if (OnSuspend) OnSuspend(this); }
    virtual void DoResume() { if (OnResume) OnResume(this); }
    virtual void DoExecute() { if (OnExecute) OnExecute(this); }

private:
    void Start();
    void Stop();
    void Body();
    void ApplyPriority();

    std::thread thread_;
    bool active_ = false;
    std::atomic<bool> terminating_{false};
    TThreadPriority priority_ = tpNormal;
    mutable std::mutex gateLock_;
    std::condition_variable gateOpened_;
    bool suspended_ = false;
    bool skipBody_ = false;  // stopped while still at the start gate
    int threadId_ = 0;  // the running thread's kernel id, for its priority
};

/*
 * Runs a sequence of hooks on a fresh std::thread for each activation. Start creates the thread;
 * Body waits at the gate, applies the priority, then calls DoActivate, DoExecute and DoTerminate
 * in that order; Stop joins it. suspended_ and threadId_ are shared between the threads under
 * gateLock_, and both SetSuspended(false) and Stop wake a Body waiting at the gate.
 */
#include "script/simple_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int NiceOffset(TThreadPriority priority) {
    switch (priority) {
    case tpIdle: return 19;
    case tpLowest: return 2;
    case tpLower: return 1;
    case tpNormal: return 0;
    case tpHigher: return -1;
    case tpHighest: return -2;
    case tpTimeCritical: return -15;
    }
    return 0;
}

}  // namespace

TSimpleThread::~TSimpleThread() { Stop(); }

void TSimpleThread::SetActive(bool on) {
    if (on) {
        Stop();  // a finished run keeps Active until it is stopped
        Start();
    } else {
        Stop();
    }
}

bool TSimpleThread::Suspended() const {
    std::lock_guard guard(gateLock_);
    return suspended_;
}

void TSimpleThread::SetSuspended(bool on) {
    {
        std::lock_guard guard(gateLock_);
        if (on == suspended_) return;
        if (on && thread_.joinable()) throw EThreadError("A running thread cannot be suspended");
        suspended_ = on;
    }
    // With no thread to wake, the call only presets the gate for the next Start, and DoResume is
    // not called.
    if (!thread_.joinable()) return;
    gateOpened_.notify_all();
    DoResume();
}

void TSimpleThread::SetPriority(TThreadPriority priority) {
    priority_ = priority;
    if (thread_.joinable()) ApplyPriority();
}

void TSimpleThread::ApplyPriority() {
    // Body zeroes threadId_ under this lock before it ends, so the nice value cannot land on a
    // kernel id reused by another thread. While the id is still 0 nothing is lost, because Body
    // applies priority_ itself after the gate.
    std::lock_guard guard(gateLock_);
    // Raising above normal needs privileges; a refusal keeps the current value.
    if (threadId_ != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(threadId_), NiceOffset(priority_));
}

void TSimpleThread::Start() {
    terminating_ = false;
    try {
        thread_ = std::thread([this] { Body(); });
    } catch (const std::system_error&) {
        throw EThreadError("Error creating thread");
    }
    active_ = true;
}

void TSimpleThread::Stop() {
    // A finished thread stays joinable until it is joined, so a run that ended by itself is also
    // cleared here.
    if (!thread_.joinable()) return;
    terminating_ = true;
    {
        // A thread still at its start gate is let through and ends without its body.
        std::lock_guard guard(gateLock_);
        if (suspended_) skipBody_ = true;
        suspended_ = false;
    }
    gateOpened_.notify_all();
    thread_.join();
    active_ = false;
    terminating_ = false;
}

void TSimpleThread::Body() {
    {
        std::unique_lock lock(gateLock_);
        threadId_ = static_cast<int>(syscall(SYS_gettid));
        gateOpened_.wait(lock, [this] { return !suspended_; });
    }
    ApplyPriority();
    if (!skipBody_) {
        DoActivate();
        DoExecute();
        DoTerminate();
    }
    std::lock_guard guard(gateLock_);
    threadId_ = 0;
    skipBody_ = false;
}

/*
 * Gives each thread a message queue and delivers a window's messages on the thread that created
 * it. The receiving calls hand out posted messages, then a pending quit, then due timers; messages
 * sent from other threads are served on the way, while their sender blocks and serves its own.
 * Descriptor events come in through the queue's epoll set and become posted messages. One mutex
 * guards the window table and the state of the queues. It is not recursive, so handlers, hooks and
 * watch work must run with it released.
 */
#include "platform/message_window.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/wake_event.h"

namespace platform {
namespace {

struct ThreadQueue;

// A message sent across threads. Shared between sender and owner so that either
// may give up on it without the other reading freed memory.
struct SendRecord {
    // Changed only under the layer's mutex. Running marks the point from which a timed-out sender
    // can no longer withdraw the message; a Cancelled record has left the owner's queue.
    enum class State { Pending, Running, Done, Cancelled };
    Message message;
    State state = State::Pending;
    LResult result = 0;
    // Shared, so the owner can still wake this queue after the sender has given up waiting.
    std::shared_ptr<ThreadQueue> sender;
};

// Window and id together identify a timer. It puts nothing into the posted queue: TakePosted makes
// the WM_TIMER message once dueMs, on the NowMs() clock, is reached.
struct Timer {
    Hwnd window;
    uintptr_t id;
    int64_t intervalMs;
    int64_t dueMs;
};

// The descriptor is the key in ThreadQueue::watches, so one queue has at most one watch for it.
// The event bits are kept to arm the one-shot watch again.
struct FdWatch {
    Hwnd window;
    uint32_t msg;
    uint32_t epollEvents;
    std::shared_ptr<std::function<bool(uint32_t)>> call;  // WatchFdCall's work, else null
};

// The message a call watch queues: above the 16 bits of every window message.
constexpr uint32_t kFdCallMsg = 0x10000;

// One per thread that owns windows or waits on messages. Its state is guarded
// by the layer's single mutex; the descriptors are used without it.
struct ThreadQueue {
    // The wake-up descriptor is in the epoll set from the start and is not one-shot, so a single
    // wait covers both wake-ups and watches.
    ThreadQueue() {
        wake.Open();
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake.Fd();
        epoll_ctl(epollFd, EPOLL_CTL_ADD, wake.Fd(), &ev);
    }
    ~ThreadQueue() { close(epollFd); }
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    void Wake() const { wake.Signal(); }
    void DrainWake() const { wake.Drain(); }

    WakeEvent wake;
    int epollFd = -1;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SendRecord>> sent;
    std::vector<Timer> timers;
    std::unordered_map<int, FdWatch> watches;
    bool quitPending = false;
    int quitCode = 0;
    // Set when WM_QUIT is handed out and not cleared again, so QuitRequested stays true
    // afterwards.
    bool quitSeen = false;
};

// The procedure and the queue are shared so that code which copied them under the lock can go on
// using them after the window is gone.
struct WindowRecord {
    std::string className;
    std::shared_ptr<WindowProc> proc;
    std::shared_ptr<ThreadQueue> queue;
};

struct Layer {
    std::mutex mutex;
    std::unordered_map<Hwnd, WindowRecord> windows;
    Hwnd nextHandle = 1;
    std::function<void(std::exception_ptr)> exceptionHook;
};

Layer& TheLayer() {
    static Layer* layer = new Layer;  // never destroyed: threads may outlive static destruction
    return *layer;
}

// Made on a thread's first use. Windows and send records hold it too, so a queue can outlive its
// thread.
std::shared_ptr<ThreadQueue>& CurrentQueue() {
    thread_local std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    return queue;
}

void DefaultExceptionHook(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa: unhandled exception in a message handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vexa: unhandled exception in a message handler\n");
    }
}

// Whether the handler the calling thread runs now serves another thread's send.
bool& ServingOtherThread() {
    thread_local bool serving = false;
    return serving;
}

// Sets ServingOtherThread for one handler call and puts it back after.
class ServingScope {
public:
    // The old value is put back, not just cleared, because handlers nest: one that serves another
    // thread may send to a window of its own and must find the flag true again afterwards.
    explicit ServingScope(bool crossThread) : saved_(ServingOtherThread()) { ServingOtherThread() = crossThread; }
    ~ServingScope() { ServingOtherThread() = saved_; }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

private:
    bool saved_;
};

// The messages whose handlers the calling thread is running, innermost last.
std::vector<std::pair<Hwnd, uint32_t>>& HandlersRunning() {
    thread_local std::vector<std::pair<Hwnd, uint32_t>> running;
    return running;
}

// Called without the layer's lock. The shared pointer keeps the procedure alive even when the
// handler subclasses or destroys its own window. An exception from the handler is reported and
// gives the result 0, so a waiting sender still gets its reply.
LResult CallProc(const std::shared_ptr<WindowProc>& proc, const Message& m) {
    if (!proc || !*proc) return 0;
    auto& running = HandlersRunning();
    running.emplace_back(m.window, m.msg);
    LResult result = 0;
    try {
        result = (*proc)(m.window, m.msg, m.wParam, m.lParam);
    } catch (...) {
        ReportException(std::current_exception());
    }
    running.pop_back();
    return result;
}

// A part of a window's record, taken under the layer's lock; null when the
// window is gone.
template <class T>
std::shared_ptr<T> WindowPart(Hwnd window, std::shared_ptr<T> WindowRecord::*part) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    return it == layer.windows.end() ? nullptr : it->second.*part;
}

std::shared_ptr<WindowProc> ProcOf(Hwnd window) { return WindowPart(window, &WindowRecord::proc); }
std::shared_ptr<ThreadQueue> QueueOf(Hwnd window) { return WindowPart(window, &WindowRecord::queue); }

// Serves one message sent to this thread's windows. False when none waits.
bool ServeOneSent(ThreadQueue& queue) {
    Layer& layer = TheLayer();
    std::shared_ptr<SendRecord> record;
    std::shared_ptr<WindowProc> proc;
    {
        std::lock_guard lock(layer.mutex);
        if (queue.sent.empty()) return false;
        record = queue.sent.front();
        queue.sent.pop_front();
        record->state = SendRecord::State::Running;
        auto it = layer.windows.find(record->message.window);
        // For a window destroyed since the send, proc stays null; CallProc then gives 0 and the
        // sender is released all the same.
        if (it != layer.windows.end()) proc = it->second.proc;
    }
    LResult result;
    {
        ServingScope serving(true);
        result = CallProc(proc, record->message);
    }
    {
        std::lock_guard lock(layer.mutex);
        record->result = result;
        record->state = SendRecord::State::Done;
    }
    // Woken after the unlock, so the sender does not wake only to wait for the lock.
    record->sender->Wake();
    return true;
}

void ServeAllSent(ThreadQueue& queue) {
    while (ServeOneSent(queue)) {
    }
}

// Turns ready descriptors into posted messages; waits at most timeoutMs (-1: for ever).
void PollQueue(ThreadQueue& queue, int64_t timeoutMs) {
    epoll_event events[32];
    // epoll_wait takes an int: 3000000000 ms would not fit and is cut to 1 << 30, about 12 days.
    // Waking early does no harm, because the blocking callers loop until their own deadline.
    const int timeout = timeoutMs < 0 ? -1 : int(std::min<int64_t>(timeoutMs, 1 << 30));
    int n = epoll_wait(queue.epollFd, events, 32, timeout);
    // Nothing was ready in time, or a signal interrupted the wait.
    if (n <= 0) return;
    // The wake-up alone (the usual case) needs no lock.
    bool watched = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == queue.wake.Fd()) queue.DrainWake();
        else watched = true;
    }
    if (!watched) return;
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == queue.wake.Fd()) continue;
        auto it = queue.watches.find(fd);
        // The watch may have been removed between the poll and the lock; its event is then
        // dropped.
        if (it == queue.watches.end()) continue;
        // One-shot: the watch stays paused until ResumeFdWatch.
        const uint32_t msg = it->second.call ? kFdCallMsg : it->second.msg;
        // RunFdCall reads the descriptor from wParam and the event bits from lParam, and UnwatchFd
        // finds queued reports by the same wParam.
        queue.posted.push_back(Message{it->second.window, msg, WParam(fd), LParam(events[i].events)});
    }
}

// Next message from the queue without waiting: posted, then quit, then due timers.
bool TakePosted(ThreadQueue& queue, Message* out) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    if (!queue.posted.empty()) {
        *out = queue.posted.front();
        queue.posted.pop_front();
        return true;
    }
    // Reached only when no posted message is left, so messages posted before PostQuitMessage are
    // still delivered.
    if (queue.quitPending) {
        queue.quitPending = false;
        queue.quitSeen = true;
        *out = Message{0, WM_QUIT, WParam(queue.quitCode), 0};
        return true;
    }
    const int64_t now = NowMs();
    for (Timer& timer : queue.timers) {
        if (timer.dueMs <= now) {
            // Counted from now and not from the old due time, so ticks missed during a long
            // handler become one: a 100 ms timer due at 1000 but taken at 1350 is next due at
            // 1450.
            timer.dueMs = now + timer.intervalMs;
            *out = Message{timer.window, WM_TIMER, timer.id, 0};
            return true;
        }
    }
    return false;
}

// Takes nothing. It must name the same kinds of work that ServeOneSent and TakePosted deliver, or
// WaitForMessage would sleep through some of it.
bool HasWork(ThreadQueue& queue) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    if (!queue.posted.empty() || !queue.sent.empty() || queue.quitPending) return true;
    const int64_t now = NowMs();
    return std::any_of(queue.timers.begin(), queue.timers.end(),
                       [now](const Timer& t) { return t.dueMs <= now; });
}

int64_t TimerDeadline(ThreadQueue& queue) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    int64_t deadline = -1;
    for (const Timer& timer : queue.timers)
        if (deadline < 0 || timer.dueMs < deadline) deadline = timer.dueMs;
    return deadline;
}

// Real milliseconds to block in one poll, given an overall NowMs() deadline (-1: none).
int64_t PollSlice(ThreadQueue& queue, int64_t deadlineMs) {
    const int64_t timerDue = TimerDeadline(queue);
    int64_t due = deadlineMs;
    // The earlier of the two wins: a deadline of 5000 and a timer due at 4200 give 4200. With
    // neither, due stays -1, meaning no limit.
    if (timerDue >= 0 && (due < 0 || timerDue < due)) due = timerDue;
    return WaitSliceMs(due);
}

// Blocks the calling thread on a cross-thread send, serving sends to its own
// windows meanwhile. timeoutMs < 0 waits for ever.
// After the queue's descriptor was seen ready: with no descriptor watches, only
// the wake-up can have made it so, and reading that is enough.
void TakeQueueReadiness(ThreadQueue& queue) {
    bool watches;
    {
        std::lock_guard lock(TheLayer().mutex);
        watches = !queue.watches.empty();
    }
    // With watches present the epoll set itself must be read to learn which descriptors are ready;
    // the zero time-out only collects them.
    if (watches) PollQueue(queue, 0);
    else queue.DrainWake();
}

// Waits at most timeoutMs for the queue or, while `watching`, the watched
// descriptor; runs the watch's work when the descriptor is ready.
void PollQueueAndWatch(ThreadQueue& queue, int64_t timeoutMs, const SendWaitWatch& watch, bool& watching) {
    pollfd fds[2] = {{queue.epollFd, POLLIN, 0}, {watch.fd, POLLIN, 0}};
    const int timeout = timeoutMs < 0 ? -1 : int(std::min<int64_t>(timeoutMs, 1 << 30));
    if (poll(fds, 2, timeout) <= 0) return;
    const short ready = fds[1].revents;
    // An error or hang-up would keep the descriptor ready and make each later poll return at once,
    // so watching ends.
    if (ready & (POLLERR | POLLHUP | POLLNVAL)) watching = false;
    else if (ready & POLLIN) watching = watch.onReadable();
    if (fds[0].revents & POLLIN) TakeQueueReadiness(queue);
}

// Each round looks for the reply, checks the deadline, serves this thread's own sends and only
// then blocks. Serving them keeps two threads that send to each other from waiting for ever.
// Posted messages and timers are left to the thread's own loop.
bool WaitForReply(const std::shared_ptr<SendRecord>& record, ThreadQueue& target, int64_t deadline,
                  LResult* result, const SendWaitWatch* watch, bool* withdrawn) {
    Layer& layer = TheLayer();
    ThreadQueue& self = *record->sender;
    bool watching = watch && watch->fd >= 0 && watch->onReadable;
    for (;;) {
        {
            std::lock_guard lock(layer.mutex);
            // Looked at before the deadline, so a finished reply is returned even when the time
            // has just run out.
            if (record->state == SendRecord::State::Done) {
                if (result) *result = record->result;
                return true;
            }
            if (deadline >= 0 && NowMs() >= deadline) {
                if (record->state == SendRecord::State::Pending) {
                    // Not started: withdraw it so it never runs late.
                    record->state = SendRecord::State::Cancelled;
                    auto& q = target.sent;
                    q.erase(std::remove(q.begin(), q.end(), record), q.end());
                    if (withdrawn) *withdrawn = true;
                }
                // A handler that is already running cannot be stopped. The sender leaves with
                // withdrawn untouched, and the owner later writes the result into the shared
                // record, where nobody reads it.
                return false;
            }
        }
        // Back to the top after each served message, since the reply may have come, or the
        // deadline passed, while its handler ran.
        if (ServeOneSent(self)) continue;
        const int64_t slice = WaitSliceMs(deadline);
        // Only the wake descriptor matters here; ready watches become posted messages.
        if (watching) PollQueueAndWatch(self, slice, *watch, watching);
        else PollQueue(self, slice);
    }
}

} // namespace

// ---- windows ----

Hwnd CreateMessageWindow(std::string_view className, WindowProc proc) {
    Layer& layer = TheLayer();
    // The calling thread becomes the owner and has to serve its queue for messages from other
    // threads to be handled.
    auto queue = CurrentQueue();
    std::lock_guard lock(layer.mutex);
    Hwnd handle = layer.nextHandle++;
    // When the counter wraps it skips 0, which marks a message meant for the thread and not for a
    // window.
    if (layer.nextHandle == 0) layer.nextHandle = 1;
    layer.windows[handle] =
        WindowRecord{std::string(className), std::make_shared<WindowProc>(std::move(proc)), std::move(queue)};
    return handle;
}

// The window is still registered while its WM_DESTROY handler runs, so the handler can use it; the
// record, posted messages, timers and watches go afterwards. A call from a thread that is not the
// owner removes the window without running WM_DESTROY.
bool DestroyMessageWindow(Hwnd window) {
    Layer& layer = TheLayer();
    std::shared_ptr<WindowProc> proc;
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard lock(layer.mutex);
        auto it = layer.windows.find(window);
        if (it == layer.windows.end()) return false;
        proc = it->second.proc;
        queue = it->second.queue;
    }
    if (queue == CurrentQueue()) CallProc(proc, Message{window, WM_DESTROY, 0, 0});
    std::vector<int> fds;
    {
        // Messages sent by other threads stay queued on purpose: ServeOneSent finds no window,
        // answers 0 and so releases their senders.
        std::lock_guard lock(layer.mutex);
        layer.windows.erase(window);
        auto& posted = queue->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [window](const Message& m) { return m.window == window; }),
                     posted.end());
        auto& timers = queue->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [window](const Timer& t) { return t.window == window; }),
                     timers.end());
        for (auto it = queue->watches.begin(); it != queue->watches.end();) {
            if (it->second.window == window) {
                fds.push_back(it->first);
                it = queue->watches.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The local shared pointer keeps the queue, and with it the epoll descriptor, alive although
    // the window's record is gone.
    for (int fd : fds) epoll_ctl(queue->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    return true;
}

bool IsWindow(Hwnd window) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    return layer.windows.count(window) != 0;
}

std::string WindowClassName(Hwnd window) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    return it == layer.windows.end() ? std::string() : it->second.className;
}

bool IsWindowOnCurrentThread(Hwnd window) {
    auto queue = QueueOf(window);
    return queue && queue == CurrentQueue();
}

// False when either window is gone: a missing first one is caught by the null test, and a missing
// second one gives a null that cannot equal the first queue.
bool SameOwnerThread(Hwnd a, Hwnd b) {
    auto queue = QueueOf(a);
    return queue && queue == QueueOf(b);
}

// Returns a copy of the old procedure for the new one to call on, or an empty function for an
// unknown window. The shared pointer is replaced and its function left alone, so a call in
// progress finishes with the procedure it began with.
WindowProc SubclassWindow(Hwnd window, WindowProc proc) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) return {};
    WindowProc previous = *it->second.proc;
    it->second.proc = std::make_shared<WindowProc>(std::move(proc));
    return previous;
}

LResult DefWindowProc(Hwnd, uint32_t, WParam, LParam) { return 0; }

// ---- messages ----

bool Post(Hwnd window, uint32_t msg, WParam wParam, LParam lParam) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) return false;
    it->second.queue->posted.push_back(Message{window, msg, wParam, lParam});
    it->second.queue->Wake();
    return true;
}

// Goes to the calling thread's own queue. DispatchMessage ignores messages for window 0, so the
// loop that takes this one must act on it itself.
void PostThreadMessage(uint32_t msg, WParam wParam, LParam lParam) {
    Layer& layer = TheLayer();
    auto queue = CurrentQueue();
    std::lock_guard lock(layer.mutex);
    queue->posted.push_back(Message{0, msg, wParam, lParam});
    queue->Wake();
}

// Raises a flag and queues nothing, which lets TakePosted hold the quit back behind posted
// messages. A second call before it is taken replaces the exit code.
void PostQuitMessage(int exitCode) {
    Layer& layer = TheLayer();
    auto queue = CurrentQueue();
    std::lock_guard lock(layer.mutex);
    queue->quitPending = true;
    queue->quitCode = exitCode;
    queue->Wake();
}

bool QuitRequested() {
    Layer& layer = TheLayer();
    auto queue = CurrentQueue();
    std::lock_guard lock(layer.mutex);
    return queue->quitPending || queue->quitSeen;
}

// UINT32_MAX means no deadline. An unknown window gives 0, as does a handler that throws.
LResult Send(Hwnd window, uint32_t msg, WParam wParam, LParam lParam) {
    LResult result = 0;
    SendTimeout(window, msg, wParam, lParam, UINT32_MAX, &result);
    return result;
}

// False means that the window does not exist, that the message was withdrawn before it started, or
// that its handler was still running at the deadline. withdrawn is only ever set to true, so the
// caller must clear it beforehand to tell these apart.
bool SendTimeout(Hwnd window, uint32_t msg, WParam wParam, LParam lParam, uint32_t timeoutMs,
                 LResult* result, const SendWaitWatch* watch, bool* withdrawn) {
    Layer& layer = TheLayer();
    auto self = CurrentQueue();
    std::shared_ptr<WindowProc> proc;
    std::shared_ptr<ThreadQueue> target;
    auto record = std::make_shared<SendRecord>();
    // The time-out runs from the call, before the owner can pick the message up.
    const int64_t deadline = timeoutMs == UINT32_MAX ? -1 : NowMs() + int64_t(timeoutMs);
    {
        std::lock_guard lock(layer.mutex);
        auto it = layer.windows.find(window);
        if (it == layer.windows.end()) return false;
        target = it->second.queue;
        if (target == self) {
            proc = it->second.proc;
        } else {
            record->message = Message{window, msg, wParam, lParam};
            record->sender = self;
            target->sent.push_back(record);
        }
    }
    if (target == self) {  // same thread: a direct call
        // Time-out and watch play no part here; the call ends when the handler returns. Queuing
        // the message and waiting would serve no purpose, as this thread is the one to run it.
        ServingScope serving(false);
        const LResult r = CallProc(proc, Message{window, msg, wParam, lParam});
        if (result) *result = r;
        return true;
    }
    // Woken after the unlock, so the owner does not wake only to wait for the lock.
    target->Wake();
    return WaitForReply(record, *target, deadline, result, watch, withdrawn);
}

// ---- timers ----

bool SetTimer(Hwnd window, uintptr_t id, uint32_t intervalMs) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) return false;
    ThreadQueue& queue = *it->second.queue;
    // An interval of 0 would be due again the moment it was taken, and the loop would never block.
    const int64_t interval = std::max<int64_t>(intervalMs, 1);
    Timer fresh{window, id, interval, NowMs() + interval};
    // Setting a timer that exists restarts it with the new interval instead of adding a second
    // one.
    auto existing = std::find_if(queue.timers.begin(), queue.timers.end(),
                                 [&](const Timer& t) { return t.window == window && t.id == id; });
    if (existing != queue.timers.end()) *existing = fresh;
    else queue.timers.push_back(fresh);
    queue.Wake();  // a loop waiting for the old deadline must recompute it
    return true;
}

// No wake-up is needed: a loop sleeping until the removed timer's due time wakes then, finds
// nothing and waits again.
bool KillTimer(Hwnd window, uintptr_t id) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) return false;
    auto& timers = it->second.queue->timers;
    auto found = std::find_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.window == window && t.id == id; });
    if (found == timers.end()) return false;
    timers.erase(found);
    return true;
}

// ---- descriptor watches ----

namespace {
// Registers the descriptor with the queue of the window's owner, whichever thread calls. The lock
// is held throughout, so PollQueue cannot look up an event before the entry is settled.
bool AddWatch(int fd, Hwnd window, uint32_t msg, std::shared_ptr<std::function<bool(uint32_t)>> call,
              short pollEvents) {
    Layer& layer = TheLayer();
    epoll_event ev{};
    // On Linux the poll bits have the same values for epoll. The cast through uint16_t keeps a
    // negative short from spreading its sign into the epoll flag bits above.
    ev.events = uint32_t(uint16_t(pollEvents)) | EPOLLONESHOT;
    ev.data.fd = fd;
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) return false;
    ThreadQueue& queue = *it->second.queue;
    const bool known = queue.watches.count(fd) != 0;
    queue.watches[fd] = FdWatch{window, msg, ev.events, std::move(call)};
    // The kernel drops a closed descriptor from the set by itself, so a number known here may
    // belong to a newly opened file and need ADD after all. The other operation is therefore tried
    // before giving up.
    if (epoll_ctl(queue.epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0 &&
        epoll_ctl(queue.epollFd, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0) {
        queue.watches.erase(fd);
        return false;
    }
    return true;
}

// Runs a call watch's work for a report taken from the calling thread's queue;
// the watch is armed again when the work asks for it and the watch is unchanged.
void RunFdCall(const Message& message) {
    const int fd = int(message.wParam);
    ThreadQueue& queue = *CurrentQueue();
    std::shared_ptr<std::function<bool(uint32_t)>> call;
    {
        std::lock_guard lock(TheLayer().mutex);
        auto it = queue.watches.find(fd);
        // Since the report was queued, the watch may have been removed, turned into a message
        // watch or moved to another window.
        if (it == queue.watches.end() || !it->second.call || it->second.window != message.window) return;
        // This copy keeps the work alive while it runs, even if it removes its own watch.
        call = it->second.call;
    }
    // Stays false when the work throws, which leaves the watch paused.
    bool again = false;
    try {
        again = (*call)(uint32_t(message.lParam));
    } catch (...) {
        ReportException(std::current_exception());
    }
    if (!again) return;
    std::lock_guard lock(TheLayer().mutex);
    auto it = queue.watches.find(fd);
    // Comparing the pointers shows whether the work removed or replaced its own watch; a
    // replacement was armed by AddWatch and is left alone.
    if (it == queue.watches.end() || it->second.call != call) return;
    epoll_event ev{};
    ev.events = it->second.epollEvents;
    ev.data.fd = fd;
    epoll_ctl(queue.epollFd, EPOLL_CTL_MOD, fd, &ev);
}
} // namespace

bool WatchFd(int fd, Hwnd window, uint32_t msg, short pollEvents) {
    return AddWatch(fd, window, msg, nullptr, pollEvents);
}

bool WatchFdCall(int fd, Hwnd window, std::function<bool(uint32_t revents)> onReady, short pollEvents) {
    return AddWatch(fd, window, kFdCallMsg, std::make_shared<std::function<bool(uint32_t)>>(std::move(onReady)),
                    pollEvents);
}

// The queue that holds the watch is reached through its windows, several of which may share it, so
// the search stops at the first hit. A descriptor without a watch is ignored.
void ResumeFdWatch(int fd) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    for (auto& [handle, window] : layer.windows) {
        (void)handle;
        auto it = window.queue->watches.find(fd);
        if (it == window.queue->watches.end()) continue;
        epoll_event ev{};
        ev.events = it->second.epollEvents;
        ev.data.fd = fd;
        epoll_ctl(window.queue->epollFd, EPOLL_CTL_MOD, fd, &ev);
        return;
    }
}

void UnwatchFd(int fd) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    for (auto& [handle, window] : layer.windows) {
        (void)handle;
        ThreadQueue& queue = *window.queue;
        auto it = queue.watches.find(fd);
        if (it == queue.watches.end()) continue;
        // Copied because the entry is erased next, while the filter below still needs its window
        // and message.
        const FdWatch watch = it->second;
        const uint32_t msg = watch.call ? kFdCallMsg : watch.msg;
        queue.watches.erase(it);
        epoll_ctl(queue.epollFd, EPOLL_CTL_DEL, fd, nullptr);
        // A report already queued for this descriptor must not arrive after the unwatch.
        auto& posted = queue.posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [&](const Message& m) {
                                        return m.window == watch.window && m.msg == msg &&
                                               m.wParam == WParam(fd);
                                    }),
                     posted.end());
        return;
    }
}

// ---- queue serving ----

bool PeekOneMessage(Message* out) {
    ThreadQueue& queue = *CurrentQueue();
    ServeAllSent(queue);
    PollQueue(queue, 0);
    ServeAllSent(queue);
    // A quit also returns true here, unlike in GetMessage, so the caller must look for WM_QUIT
    // itself.
    return TakePosted(queue, out);
}

// Handlers of sent messages run inside this call. The queue is looked at again after each poll,
// because a wake-up does not say what it was for.
bool GetMessage(Message* out) {
    ThreadQueue& queue = *CurrentQueue();
    for (;;) {
        ServeAllSent(queue);
        if (TakePosted(queue, out)) return out->msg != WM_QUIT;
        PollQueue(queue, PollSlice(queue, -1));
    }
}

// Leaves the work where it is. The caller must serve or take it, or the next call returns true at
// once.
bool WaitForMessage(int64_t timeoutMs) {
    ThreadQueue& queue = *CurrentQueue();
    const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    for (;;) {
        // Work already queued (a send that woke the wait) needs no look at the descriptors.
        if (HasWork(queue)) return true;
        PollQueue(queue, 0);
        if (HasWork(queue)) return true;
        if (deadline >= 0 && NowMs() >= deadline) return false;
        PollQueue(queue, PollSlice(queue, deadline));
    }
}

LResult DispatchMessage(const Message& message) {
    if (message.window == 0) return 0;
    // Must be dispatched on the thread that took the message, since RunFdCall looks in the calling
    // thread's queue for the watch.
    if (message.msg == kFdCallMsg) {
        RunFdCall(message);
        return 0;
    }
    ServingScope serving(false);
    // The procedure is looked up now and not when the message was posted, so a subclassing in
    // between takes effect and a destroyed window gives 0.
    return CallProc(ProcOf(message.window), message);
}

bool InSendFromOtherThread() { return ServingOtherThread(); }

int PumpPending() {
    ThreadQueue& queue = *CurrentQueue();
    ServeAllSent(queue);
    PollQueue(queue, 0);
    // Serve only what is waiting now, so a handler that posts to itself cannot hold the pump.
    size_t budget;
    {
        std::lock_guard lock(TheLayer().mutex);
        // Each timer counts once, due or not: 2 posted messages and 1 timer allow at most 3
        // dispatches, and anything beyond that waits for the next call.
        budget = queue.posted.size() + queue.timers.size();
    }
    int dispatched = 0;
    Message m;
    for (; budget > 0; --budget) {
        ServeAllSent(queue);
        {
            std::lock_guard lock(TheLayer().mutex);
            // TakePosted would use the quit up here, and the outer loop would never see it.
            if (queue.posted.empty() && queue.quitPending) break;  // quit stays queued
        }
        if (!TakePosted(queue, &m)) break;
        DispatchMessage(m);
        ++dispatched;
    }
    ServeAllSent(queue);
    if (HasWork(queue)) queue.Wake();  // keep an outer loop's wake-up armed
    return dispatched;
}

void ServeSentMessages() { ServeAllSent(*CurrentQueue()); }

int RunMessageLoop() {
    Message m;
    while (GetMessage(&m)) DispatchMessage(m);
    // The loop ended with WM_QUIT in m, whose wParam carries the exit code given to
    // PostQuitMessage.
    return int(m.wParam);
}

// Searches all nested handlers, not just the innermost, but only those of the calling thread.
bool IsHandlingMessage(Hwnd window, uint32_t msg) {
    const auto& running = HandlersRunning();
    return std::find(running.begin(), running.end(), std::make_pair(window, msg)) != running.end();
}

// Becomes readable for wake-ups and ready watches but not for timers, so an outer loop that polls
// it must also limit its wait by NextTimerDeadline.
int QueueWakeFd() { return CurrentQueue()->epollFd; }

int64_t NextTimerDeadline() { return TimerDeadline(*CurrentQueue()); }

// ---- errors ----

void SetExceptionHook(std::function<void(std::exception_ptr)> hook) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    layer.exceptionHook = std::move(hook);
}

void ReportException(std::exception_ptr error) {
    std::function<void(std::exception_ptr)> hook;
    {
        Layer& layer = TheLayer();
        std::lock_guard lock(layer.mutex);
        // Copied so that it runs without the lock and may itself post, send or set another hook.
        hook = layer.exceptionHook;
    }
    if (hook) hook(error);
    else DefaultExceptionHook(error);
}

} // namespace platform

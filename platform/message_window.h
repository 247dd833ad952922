#pragma once
// Message windows: the one way threads talk to each other in this program.
//
// A window is a handle, the thread that created it, a class name and a
// replaceable handler chain. Each thread that owns windows has one queue;
// it is served by RunMessageLoop() (headless), by PumpPending()/PeekOneMessage()
// in waits that yield, or by the Qt bridge (platform/qt) inside Qt's event loop.
//
// Semantics kept from the system the program was written for:
//  - Post puts a message on the owner's queue and returns at once.
//  - Send on the owning thread calls the handler directly. From another thread
//    it blocks until the owner has run the handler; while blocked, the sender
//    still serves sends addressed to its own windows (so two threads sending to
//    each other cannot deadlock).
//  - SendTimeout gives up after the time-out. A send not yet started when it
//    gives up is cancelled and never runs late; one already running completes
//    but its result is dropped.
//  - Sent messages are served before posted ones; posted ones in order.
//  - A handler's exception never crosses the loop: it goes to the hook.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

using Hwnd = uint32_t;  // 0 is "no window"
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

struct Message {
    Hwnd window = 0;
    uint32_t msg = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// A window's handler. `previous` is the handler it replaced (empty for the first);
// a subclassing handler calls it for the messages it does not take.
using WindowProc = std::function<LResult(Hwnd, uint32_t msg, WParam, LParam)>;

// ---- windows ----

// Creates a window owned by the calling thread (which gets a queue if it has none).
Hwnd CreateMessageWindow(std::string_view className, WindowProc proc);
// Destroys a window: it receives WM_DESTROY (when destroyed on its own thread),
// then its queued messages and timers are dropped. False when no such window.
bool DestroyMessageWindow(Hwnd window);
bool IsWindow(Hwnd window);
std::string WindowClassName(Hwnd window);
// True when the calling thread owns the window.
bool IsWindowOnCurrentThread(Hwnd window);
// True when both windows exist and one thread owns them.
bool SameOwnerThread(Hwnd a, Hwnd b);
// Replaces the handler; returns the one replaced (to be called for what the new
// one does not handle). Empty when the window does not exist.
WindowProc SubclassWindow(Hwnd window, WindowProc proc);
// The default handler: returns 0 for everything.
LResult DefWindowProc(Hwnd, uint32_t, WParam, LParam);

// ---- messages ----

// False when the window does not exist.
bool Post(Hwnd window, uint32_t msg, WParam wParam = 0, LParam lParam = 0);
// Posts a message with no window to the calling thread's queue.
void PostThreadMessage(uint32_t msg, WParam wParam = 0, LParam lParam = 0);
// Posts WM_QUIT with the exit code to the calling thread's queue and sets its quit flag.
void PostQuitMessage(int exitCode);
// True once the calling thread has seen or posted WM_QUIT.
bool QuitRequested();

// Same thread: direct call. Other thread: blocks until served (no time-out).
// Returns 0 when the window does not exist.
LResult Send(Hwnd window, uint32_t msg, WParam wParam = 0, LParam lParam = 0);

// Work a thread does while it waits for the answer to a cross-thread send: each
// time `fd` becomes readable, `onReadable` runs on the waiting thread; when it
// returns false, or the descriptor reports an error or a hang-up, the
// descriptor is not watched again during that send.
struct SendWaitWatch {
    int fd = -1;
    std::function<bool()> onReadable;
};

// False when the window does not exist or the time-out passed; *result is
// written only on success. `watch` (optional) applies only to a cross-thread send.
// *withdrawn (optional) tells a time-out whose message the owner had not
// picked up yet: it never runs (one it had picked up runs to its end).
bool SendTimeout(Hwnd window, uint32_t msg, WParam wParam, LParam lParam, uint32_t timeoutMs,
                 LResult* result = nullptr, const SendWaitWatch* watch = nullptr, bool* withdrawn = nullptr);

// True while the calling thread runs the handler of a message another thread
// sent (and that sender waits for the answer); false in a direct same-thread
// send, a posted message or outside any handler.
bool InSendFromOtherThread();

// ---- timers ----

// WM_TIMER with wParam = id every `intervalMs` until killed (re-setting an id
// restarts it). Like the original, a late timer is delivered once, not once per
// missed interval.
bool SetTimer(Hwnd window, uintptr_t id, uint32_t intervalMs);
bool KillTimer(Hwnd window, uintptr_t id);

// ---- descriptor watches ----

// Raw readiness watch: when `fd` reports any of `pollEvents` (POLLIN, POLLOUT,
// ...), `msg` is posted to `window` with wParam = fd and lParam = the revents.
// The watch then pauses until ResumeFdWatch(fd), so a level-triggered
// condition is reported once per resume. One watch per fd; a new one replaces it.
bool WatchFd(int fd, Hwnd window, uint32_t msg, short pollEvents);
void ResumeFdWatch(int fd);
void UnwatchFd(int fd);
// A watch that runs `onReady(revents)` on the window's thread instead of
// posting a message to it; it runs where that message would be dispatched,
// in order with the posted ones. While `onReady` returns true the watch stays
// armed; false pauses it until ResumeFdWatch. UnwatchFd ends it (a report
// already queued then never runs).
bool WatchFdCall(int fd, Hwnd window, std::function<bool(uint32_t revents)> onReady, short pollEvents);

// ---- queue serving ----

// Takes one message of the calling thread's queue (sent messages are served
// first and do not count). Returns false when none is waiting. WM_QUIT is
// returned like any other message.
bool PeekOneMessage(Message* out);
// Blocks until a message is available (timers and fd watches included) and
// returns it; false when it is WM_QUIT (out->wParam carries the exit code).
bool GetMessage(Message* out);
// Waits at most `timeoutMs` (on NowMs()) for the queue to have something to do.
// Returns true if something is ready.
bool WaitForMessage(int64_t timeoutMs);
// Calls the window's handler for a message taken from the queue (exceptions
// go to the hook).
LResult DispatchMessage(const Message& message);
// Serves everything waiting now: sent messages, due timers, ready descriptors,
// posted messages. Stops at WM_QUIT, which it leaves queued. Returns the number
// of messages dispatched.
int PumpPending();
// The headless loop: GetMessage/DispatchMessage until WM_QUIT; its exit code.
int RunMessageLoop();
// Serves only the sends addressed to the calling thread's windows: for a wait
// that must answer another thread but run nothing else meanwhile.
void ServeSentMessages();

// True while the calling thread runs a handler of `msg` for `window` (at any
// depth: a handler that pumps messages is still inside it).
bool IsHandlingMessage(Hwnd window, uint32_t msg);

// A descriptor that becomes readable whenever the calling thread's queue has
// work (used by the Qt bridge); and the NowMs() deadline of the next timer, or -1.
int QueueWakeFd();
int64_t NextTimerDeadline();

// ---- errors ----

// Receives every exception a handler throws (dispatch never lets one escape).
// The default hook prints it to stderr.
void SetExceptionHook(std::function<void(std::exception_ptr)> hook);
// Calls the hook with the current exception; for code that catches at its own
// thread boundary (the dispatcher threads).
void ReportException(std::exception_ptr error);

} // namespace platform

/*
 * Starts another program and, if asked, waits for it to end. Execute tries the command line
 * itself, then the desktop's opener when associate_ is set, and calls OnFail if nothing starts.
 * Spawn leaves the child's id in pid_, which the waiting code uses. A started child is reaped by a
 * detached thread, by the blocking wait or by the wait that serves messages.
 */
#include "script/exec_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kit/core/launcher.h"

extern char** environ;

namespace {

constexpr uint32_t kMsgChildEnded = platform::WM_USER + 0x70;

// A lower nice value is favoured by the scheduler, so pcIdle gets 19 and pcRealTime -20. The 0 of
// pcNormal makes Spawn skip setpriority.
int NiceOf(TPriorityClass priority) {
    switch (priority) {
    case pcIdle: return 19;
    case pcHigh: return -5;
    case pcRealTime: return -20;
    case pcNormal: break;
    }
    return 0;
}

std::string Joined(const std::string& a, const std::string& b) { return b.empty() ? a : a + " " + b; }

}  // namespace

TExecFile::~TExecFile() = default;

bool TExecFile::Execute() {
    errorCode_ = 0;
    bool started = Spawn(Joined(commandLine_, parameters_));
    if (!started && associate_) {
        // A document: the desktop's opener takes it.
        if (OnPath("xdg-open")) {
            associatedProgram_ = "xdg-open";
            started = Spawn(Joined(Joined(associatedProgram_, commandLine_), parameters_));
        }
    }
    if (!started) {
        if (OnFail) OnFail(this);
        return false;
    }
    if (!wait_) {
        // Reaped in the background so that no zombie stays behind.
        std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
        return true;
    }
    waiting_ = true;
    if (waitStyle_ == wRegular)
        WaitRegular();
    else
        WaitSuspended();
    waiting_ = false;
    return true;
}

bool TExecFile::Spawn(const std::string& commandLine) {
    std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty()) {
        errorCode_ = 2;
        return false;
    }
    std::vector<char*> argv;
    // argv points into the strings of words, so words must stay unchanged until posix_spawnp
    // returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads an empty input instead of this program's, and descriptors from 3 up are
    // closed so that it cannot hold files or ports open. Output and error, 1 and 2, stay shared.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling whatever this program ignores.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // Returns the error number itself rather than setting errno, and searches PATH when argv[0]
    // holds no slash.
    int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errorCode_ = StartErrorCode(error, error);
        return false;
    }
    pid_ = pid;
    // Raising the priority needs privileges; a refusal leaves the child at normal.
    if (int nice = NiceOf(priority_); nice != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);
    return true;
}

void TExecFile::WaitSuspended() { ::waitpid(pid_, nullptr, 0); }

// Serves this thread's messages until the child ends; a quit message stops
// the wait and is queued again for the program's own loop.
void TExecFile::WaitRegular() {
    // A pidfd turns readable when the child ends, which lets that end arrive as a window message.
    // Without one the wait falls back to the blocking kind, which serves no messages.
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd < 0) {
        WaitSuspended();
        return;
    }
    bool ended = false;
    platform::Hwnd window = platform::CreateMessageWindow(
        "awExecWait", [&](platform::Hwnd, uint32_t msg, platform::WParam, platform::LParam) -> platform::LResult {
            if (msg == kMsgChildEnded) ended = true;
            return 0;
        });
    platform::WatchFd(pidFd, window, kMsgChildEnded, POLLIN);
    platform::Message message;
    while (!ended) {
        if (!platform::GetMessage(&message)) {
            platform::PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        platform::DispatchMessage(message);
    }
    // Unwatched before it is closed, because the freed number could be given to another file while
    // still being watched.
    platform::UnwatchFd(pidFd);
    platform::DestroyMessageWindow(window);
    ::close(pidFd);
    if (ended) {
        ::waitpid(pid_, nullptr, 0);
        platform::PumpPending();
    } else {
        // A quit broke off the wait and the child may still be running, so a thread collects it
        // later; Execute returns true all the same.
        std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
    }
}

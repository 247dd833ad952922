/*
 * Starts a child process with chosen descriptors, environment and directory, and then waits for
 * it, signals it or reads its output within time bounds. The constructor queues the descriptor
 * changes, spawns, and keeps the parent's pipe ends. While pid_ is positive the child has not been
 * reaped; Ended clears it and records the exit code, so later calls answer from that record.
 * ReadLine and ReadOutput share pending_, which holds bytes already read but not yet handed out.
 */
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// The environment with the overrides in place of the variables they name.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // Comparing with the equals sign included keeps longer names apart: an override of PATH
        // does not drop PATHS=x.
        for (const auto& [name, value] : overrides) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// the spawn is done. The closing null marks the end of the list for posix_spawnp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}


// Descriptors a spawn made and closes whatever happens.
struct SpawnFds {
    int pipeIn[2] = {-1, -1};
    int pipeOut[2] = {-1, -1};
    // After a successful spawn this closes the child's ends, and after a failed one whatever pipes
    // were made.
    ~SpawnFds() {
        for (int fd : {pipeIn[0], pipeIn[1], pipeOut[0], pipeOut[1]})
            if (fd >= 0) close(fd);
    }
};

// Sets descriptor `target` of the child as `io` says; false when a pipe could not be made.
bool Arrange(posix_spawn_file_actions_t& actions, const Stdio& io, int target, int (&pipeFds)[2]) {
    switch (io.kind) {
    case Stdio::Kind::Inherit: return true;
    case Stdio::Kind::Null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        return true;
    case Stdio::Kind::Fd: posix_spawn_file_actions_adddup2(&actions, io.fd, target); return true;
    case Stdio::Kind::File:
        posix_spawn_file_actions_addopen(&actions, target, io.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return true;
    case Stdio::Kind::Pipe:
        // Close-on-exec keeps the original pipe ends out of the child; the copy made by dup2 lacks
        // that flag and survives. A child holding the write end of its own input would not see the
        // end of it.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[target == 0 ? 0 : 1], target);
        return true;
    // Copies descriptor 1 as it stands at that moment, so output must be arranged before errors.
    case Stdio::Kind::AsOutput: posix_spawn_file_actions_adddup2(&actions, 1, target); return true;
    }
    return true;
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, SpawnOptions options) {
    if (argv.empty()) return;
    SpawnFds fds;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    bool arranged = Arrange(actions, options.in, 0, fds.pipeIn) && Arrange(actions, options.out, 1, fds.pipeOut);
    if (options.err.kind == Stdio::Kind::Pipe) options.err = Stdio::AsOutput();  // one pipe carries both
    // Stays unused: a pipe for errors was turned into AsOutput just above, so Arrange has none to
    // make here.
    int noPipe[2] = {-1, -1};
    arranged = arranged && Arrange(actions, options.err, 2, noPipe);
    // File actions run in the order they were added, so relative output paths are opened before
    // the directory changes.
    if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so that stopping it stops what it started.
    short flags = POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
    // A signal the parent ignores would stay ignored across exec; this puts the child back to
    // default handling.
    if (options.defaultSignals) {
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attr, flags);
    std::vector<std::string> env = ChildEnvironment(options.env);
    std::vector<char*> argp = Pointers(argv), envp = Pointers(env);
    pid_t pid = -1;
    if (arranged && posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data()) == 0) {
        pid_ = pid;
        // The swap takes the parent's ends out of fds before its destructor runs. Closing the
        // child's write end there matters, since the output would otherwise not reach its end when
        // the child exits.
        std::swap(in_, fds.pipeIn[1]);
        std::swap(out_, fds.pipeOut[0]);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

PeerProcess::~PeerProcess() { Release(); }

PeerProcess::PeerProcess(PeerProcess&& other) noexcept { *this = std::move(other); }

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is stopped and its pipes closed before the new one is taken over.
        // The source is then left empty, so its destructor has nothing to stop or close.
        Release();
        pid_ = std::exchange(other.pid_, -1);
        exit_ = std::exchange(other.exit_, std::nullopt);
        endSignal_ = std::exchange(other.endSignal_, 0);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        pending_ = std::exchange(other.pending_, {});
    }
    return *this;
}

void PeerProcess::Ended(int status) {
    pid_ = -1;
    endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Follows the shell's convention: exit code 3 gives 3, and death by signal 9 gives 128 + 9 =
    // 137.
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + endSignal_;
}

void PeerProcess::Release() {
    if (pid_ > 0) Stop();
    CloseIn();
    if (out_ >= 0) close(std::exchange(out_, -1));
}

std::optional<int> PeerProcess::Poll() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) Ended(status);
    return exit_;
}

// Polls at least once, even with a bound of zero, and returns no value if the child is still
// running when the time is up.
std::optional<int> PeerProcess::Wait(Millis bound) {
    const auto end = Clock::now() + bound;
    while (!Poll() && pid_ > 0 && Clock::now() < end) std::this_thread::sleep_for(Millis(2));
    return exit_;
}

void PeerProcess::Signal(int sig) {
    // A negative number addresses the process group, whose id equals the child's pid because of
    // the group set at the spawn.
    if (pid_ > 0) kill(-pid_, sig);
}

// Sends nothing during the grace period; only a child that outlasts it is killed, together with
// its group. The result is -1 when no exit status is known.
int PeerProcess::Stop(Millis grace) {
    if (!Wait(grace) && pid_ > 0) {
        Signal(SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) Ended(status);
        pid_ = -1;
    }
    return exit_.value_or(-1);
}

void PeerProcess::CloseIn() {
    if (in_ >= 0) close(std::exchange(in_, -1));
}

bool PeerProcess::ReadMore(Clock::time_point end) {
    while (out_ >= 0) {
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{out_, POLLIN, 0};
        // Waits in slices of at most 100 ms: with 250 ms left, 100, 100 and 50. A time-out and an
        // interrupted poll both lead back to the deadline check.
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }
    return false;
}

// Collects until the output ends or the time is up, starting with bytes that an earlier ReadLine
// left over.
std::string PeerProcess::ReadOutput(Millis bound) {
    const auto end = Clock::now() + bound;
    while (ReadMore(end)) {
    }
    return std::exchange(pending_, {});
}

std::string PeerProcess::ReadLine(Millis bound) {
    const auto end = Clock::now() + bound;
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        // An empty result means a blank line, a time-out or the end of output. A line without its
        // newline stays in pending_ for a later call.
        if (!ReadMore(end)) return "";
    }
}

bool OnPath(const std::string& program) {
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace test_support

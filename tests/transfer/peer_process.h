#pragma once
// A peer program for the interop tests, on the master of a pty pair whose
// slave our port opens: either on the master itself, or on a socket pair that
// a thread joins to the master, where the peer's terminal calls (mode
// changes, input purges) cannot reach our line.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/byte_relay.h"
#include "tests/peers/pty_pair.h"
#include "transfer_rig.h"

namespace peer_process {

inline bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Relay: the relayed line is the peer's stdin and stdout. LineOnStdin: the
// relayed line is stdin alone, stdout goes to the log (a peer told to talk
// on fd 0 whose console must not reach the line).
enum class PeerLink { Master, Relay, LineOnStdin };

// A peer program on the master of `pty`, run in `dir` with its log in
// dir/peer.log; killed by its pid if still running when destroyed.
class Peer {
public:
    Peer(PtyPair& pty, PeerLink link, std::vector<std::string> args, const std::string& dir,
         const char* timeZone = nullptr)
        : logPath_(dir + "/peer.log") {
        int stdio = pty.Master();
        if (link != PeerLink::Master) {
            int sock[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) return;
            socket_ = sock[0];
            stdio = sock[1];
            relay_ = std::make_unique<ByteRelay>(socket_, pty.Master());
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            if (link == PeerLink::Master) fcntl(stdio, F_SETFL, fcntl(stdio, F_GETFL) & ~O_NONBLOCK);
            if (timeZone != nullptr) setenv("TZ", timeZone, 1);
            dup2(stdio, 0);
            if (link != PeerLink::LineOnStdin) dup2(stdio, 1);
            int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) dup2(log, 2);
            if (log >= 0 && link == PeerLink::LineOnStdin) dup2(log, 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (link != PeerLink::Master) close(stdio);
    }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        relay_.reset();
        if (socket_ >= 0) close(socket_);
    }
    std::optional<int> Poll() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exit_;
    }
    std::string Log() const { return ReadFile(logPath_); }

private:
    std::string logPath_;
    pid_t pid_ = -1;
    std::optional<int> exit_;
    int socket_ = -1;
    std::unique_ptr<ByteRelay> relay_;
};

}  // namespace peer_process

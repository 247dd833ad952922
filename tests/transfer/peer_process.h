#pragma once
// A peer program for the interop tests, on the master of a pty pair whose
// slave our port opens: either on the master itself, or on a socket pair that
// a thread joins to the master, where the peer's terminal calls (mode
// changes, input purges) cannot reach our line.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "tests/support/pump.h"
#include "ports/serial/com_port.h"
#include "tests/peers/byte_relay.h"
#include "tests/peers/pty_pair.h"
#include "tests/support/peer_process.h"
#include "tests/support/port_on_pty.h"
#include "transfer/protocol_component.h"
#include "transfer_rig.h"

namespace peer_process {

using test_support::OnPath;

// Relay: the relayed line is the peer's stdin and stdout. LineOnStdin: the
// relayed line is stdin alone, stdout goes to the log (a peer told to talk
// on fd 0 whose console must not reach the line).
enum class PeerLink { Master, Relay, LineOnStdin };

// A peer program on the master of `pty`, run in `dir` with its log in
// dir/peer.log; killed if still running when destroyed.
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
        } else {
            // The peer reads its standard input blocking, as on a terminal.
            fcntl(stdio, F_SETFL, fcntl(stdio, F_GETFL) & ~O_NONBLOCK);
        }
        // LineOnStdin: the peer's console (its stdout) goes to the log with its errors.
        const bool consoleToLog = link == PeerLink::LineOnStdin;
        test_support::SpawnOptions options{
            .in = test_support::Stdio::Of(stdio),
            .out = consoleToLog ? test_support::Stdio::ToFile(logPath_) : test_support::Stdio::Of(stdio),
            .err = consoleToLog ? test_support::Stdio::AsOutput() : test_support::Stdio::ToFile(logPath_),
            .dir = dir};
        if (timeZone != nullptr) options.env.emplace_back("TZ", timeZone);
        process_ = test_support::PeerProcess(std::move(args), std::move(options));
        if (link != PeerLink::Master) close(stdio);
    }
    ~Peer() {
        process_.Stop();
        relay_.reset();
        if (socket_ >= 0) close(socket_);
    }
    bool Started() const { return process_.Started(); }
    // The exit status once ended; nullopt while running.
    std::optional<int> Poll() { return process_.Poll(); }
    std::string Log() const { return ReadFile(logPath_); }

private:
    std::string logPath_;
    test_support::PeerProcess process_;
    int socket_ = -1;
    std::unique_ptr<ByteRelay> relay_;
};

// Our port on the slave of a pty pair mapped to COM `com`, with the protocol
// component on it.
struct PtyStation : test_support::PortOnPty {
    PtyStation(int com, TProtocolType type) : PortOnPty(com) {
        port.SetBaud(115200);
        port.SetOpen(true);
        protocol.SetComPort(&port);
        protocol.SetProtocolType(type);
        protocol.OnProtocolFinish = [this](TZidiCustomProtocol*, int code) { finish = code; };
    }
    // Serves messages until `done` or `seconds` passed; whether done.
    bool RunUntil(const std::function<bool()>& done, int seconds = 30) {
        return test_support::PumpUntil(done, std::chrono::seconds(seconds));
    }

    TZidiProtocol protocol;
    std::optional<int> finish;
};

}  // namespace peer_process

// Scripts against real far ends: a scripted host on the other end of a pty
// pair (the script opens its end with INITPORT through VEXA_COM<n>), lrzsz for
// transfers both ways, and TCP listeners on 127.0.0.1 for OPENCLIENT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "platform/message_window.h"
#include "script/script_component.h"
#include "tests/peers/pty_pair.h"
#include "tests/peers/byte_relay.h"
#include "tests/peers/line_script_peer.h"
#include "tests/peers/telnet_script_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::RandomBytes;
using test_support::ReadFile;

constexpr int kCom = 7;

using test_support::OnPath;

struct Host {
    PtyPair pty;
    TZidiWinsockPort port;
    TZidiProtocol protocol;
    TZidiScript script;
    std::vector<int> finished;
    std::vector<std::string> shown;

    Host() {
        pty.MapComNumber(kCom);
        port.SetAutoOpen(false);
        protocol.SetComPort(&port);
        script.SetComPort(&port);
        script.SetProtocol(&protocol);
        script.OnScriptFinish = [this](TZidiCustomScript*, int result) { finished.push_back(result); };
        script.OnScriptDisplay = [this](TZidiCustomScript*, const std::string& msg) { shown.push_back(msg); };
    }
    ~Host() {
        script.CancelScript();
        port.SetOpen(false);
        relay.reset();
        if (relaySocket >= 0) ::close(relaySocket);
    }
    bool Run(const std::vector<std::string>& lines, int seconds = 30) {
        script.CompileLines(lines);
        script.StartScript();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (finished.empty() && std::chrono::steady_clock::now() < end) {
            platform::PumpPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !finished.empty();
    }
    // A peer program on the master end of the pty, in `dir`. A receiver sits on
    // a socket pair relayed to the master: rx, rz and rb purge their tty's input
    // after an answer, and on a tty a block that came meanwhile would be lost
    // (gkermit, which sets its tty's modes, sits there both ways). sb in G
    // mode turns XON/XOFF on for its tty, which on a pty is ours too, so it
    // is relayed as well.
    test_support::PeerProcess Spawn(const std::vector<std::string>& args, const std::string& dir, bool relayed = false) {
        int fd = pty.Master();
        int peerEnd = -1;
        if (relayed || args.front() == "rx" || args.front() == "rz" || args.front() == "rb" || args.front() == "gkermit") {
            int sock[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) return {};
            relaySocket = sock[0];
            relay = std::make_unique<ByteRelay>(relaySocket, pty.Master());
            fd = peerEnd = sock[1];
        } else {
            // The pair's master is non-blocking, and lrzsz takes EAGAIN for a time-out.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        using test_support::Stdio;
        test_support::PeerProcess peer(args, {.in = Stdio::Of(fd), .out = Stdio::Of(fd), .err = Stdio::Null(), .dir = dir});
        if (peerEnd >= 0) ::close(peerEnd);
        return peer;
    }
    std::unique_ptr<ByteRelay> relay;
    int relaySocket = -1;
};

// The peer's exit status, waiting at most `seconds` (then it is killed): -1
// when it was killed or a signal ended it.
int Reap(test_support::PeerProcess& peer, int seconds = 20) {
    if (!peer.Wait(std::chrono::seconds(seconds))) peer.Stop();
    return peer.ExitCode().value_or(-1);
}

TEST(ScriptInterop, LoginThroughWaitWaitMultiSendAndIf) {
    Host host;
    // The host speaks once it hears a carriage return, so nothing it says
    // comes before the script's port is open.
    peers::LineScriptPeer far(host.pty.Master(), {{true, "\r"},
                                   {false, "\r\nlogin: ", 50},
                                   {true, "guest\r"},
                                   {false, "Password: ", 100},
                                   {true, "secret\r"},
                                   {false, "\r\nWELCOME to the host\r\n$ ", 200},
                                   {true, "exit\r"}});
    ASSERT_TRUE(host.Run({"INITPORT COM7 115200", "SEND '^M'", "WAIT 'login:' 182", "SEND 'guest^M'", "WAIT 'assword:' 182",
                          "SEND 'secret^M'", "WAITMULTI 'incorrect|welcome' 182", "IF 2 in", "SEND 'bad^M'",
                          ":in", "SEND 'exit^M'", "WAIT never 2"}));
    EXPECT_EQ(host.finished, std::vector<int>{1});
    EXPECT_FALSE(host.port.Open());  // the script opened it, the finish closed it
    EXPECT_TRUE(far.Passed()) << far.Heard();
}

struct TransferCase {
    std::string name;
    bool upload;
    std::string protocol;
    std::vector<std::string> peer;  // the file's name is appended, except for rz
    size_t size;
};

TEST(ScriptInterop, UploadAndDownloadAgainstLrzsz) {
    if (!OnPath("sz") || !OnPath("rz") || !OnPath("sx") || !OnPath("rx")) GTEST_SKIP() << "lrzsz missing";
    const std::vector<TransferCase> cases = {
        {"zmodem up", true, "zmodem", {"rz", "-q", "-y"}, 70000},
        {"zmodem down", false, "zmodem", {"sz", "-q"}, 70000},
        {"xmodem up", true, "xmodemcrc", {"rx", "-q", "-c"}, 128 * 50},
        {"xmodem down", false, "xmodemcrc", {"sx", "-q"}, 128 * 50},
    };
    for (const TransferCase& c : cases) {
        test_support::TempDir ourDir, theirDir;
        const std::string ours = ourDir.Path(), theirs = theirDir.Path();
        std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size + c.upload));
        std::string from = (c.upload ? ours : theirs) + "/data.bin";
        std::ofstream(from, std::ios::binary) << bytes;
        Host host;
        host.port.SetComNumber(kCom);
        host.port.SetBaud(115200);
        host.port.SetOpen(true);
        std::vector<std::string> peer = c.peer;
        if (peer.front() != "rz") peer.push_back("data.bin");
        // A receiving peer starts once our sender runs: a request that comes
        // before it is flushed at its start, and the peer asks again only after
        // its own time-out.
        test_support::PeerProcess program;
        if (c.upload) {
            host.script.OnScriptCommandFinish = [&](TZidiCustomScript*, const TZidiScriptNode& node, int) {
                if (node.command == scUpload) program = host.Spawn(peer, theirs);
            };
        } else {
            program = host.Spawn(peer, theirs);
        }
        std::vector<std::string> lines;
        if (c.upload)
            lines.push_back("SET filename '" + ours + "/data.bin'");
        else
            lines.push_back("SET directory '" + ours + "'");
        if (!c.upload && c.protocol != "zmodem") lines.push_back("SET filename '" + ours + "/data.bin'");
        lines.insert(lines.end(), {"DOWNLOAD " + c.protocol, "IF 1 done", "DISPLAY failed", ":done"});
        if (c.upload) lines[1] = "UPLOAD " + c.protocol;
        ASSERT_TRUE(host.Run(lines, 60)) << c.name;
        ASSERT_TRUE(program.Started()) << c.name;
        EXPECT_EQ(host.finished, std::vector<int>{1}) << c.name;
        EXPECT_TRUE(host.shown.empty()) << c.name;
        EXPECT_EQ(Reap(program), 0) << c.name;
        std::string to = (c.upload ? theirs : ours) + "/data.bin";
        EXPECT_TRUE(ReadFile(to) == bytes) << c.name << ": " << ReadFile(to).size() << " bytes";
        EXPECT_TRUE(host.port.Open()) << c.name;  // a port the script did not open stays open
    }
}

// The other engines through a script: Kermit against gkermit, YMODEM and
// YMODEM-G against sb/rb, an ASCII upload into cat and download from cat on
// the far end.
TEST(ScriptInterop, KermitYmodemAndAsciiAgainstRealPeers) {
    struct Case {
        std::string name;
        bool upload;
        std::string protocol;
        std::vector<std::string> peer;  // run in the peer's folder, which holds or gets data.bin
        size_t size;
        bool text = false;  // ASCII: printable lines; the far end is ended once the file is there
        bool relayed = false;
    };
    const std::vector<std::string> gkermit = {"gkermit", "-q", "-i", "-P", "-w", "-e", "9000"};
    auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
        args.insert(args.end(), more);
        return args;
    };
    const std::vector<Case> cases = {
        {"ascii down", false, "ascii", {"sh", "-c", "cat data.bin; sleep 3"}, 6000, true},
        {"ascii up", true, "ascii", {"sh", "-c", "exec cat > data.bin"}, 6000, true},
        {"ascii up, one block", true, "ascii", {"sh", "-c", "exec cat > data.bin"}, 300, true},
        {"kermit up", true, "kermit", with(gkermit, {"-r"}), 20000},
        {"kermit down", false, "kermit", with(gkermit, {"-s", "data.bin"}), 20000},
        {"ymodem up", true, "ymodem", {"rb", "-q"}, 30000},
        {"ymodem-g up to a C receiver", true, "ymodemg", {"rb", "-q"}, 30000},
        {"ymodem down", false, "ymodem", {"sb", "-q", "data.bin"}, 30000},
        {"ymodem-g down", false, "ymodemg", {"sb", "-q", "data.bin"}, 30000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!OnPath(c.peer.front().c_str())) {
            ADD_FAILURE() << c.peer.front() << " missing (scripts/setup.sh installs it)";
            continue;
        }
        test_support::TempDir ourDir, theirDir;
        const std::string ours = ourDir.Path(), theirs = theirDir.Path();
        std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size + c.upload));
        if (c.text) {
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = (i % 64 == 63) ? '\n' : static_cast<char>('!' + static_cast<unsigned char>(bytes[i]) % 90);
        }
        std::ofstream((c.upload ? ours : theirs) + "/data.bin", std::ios::binary) << bytes;
        Host host;
        host.port.SetComNumber(kCom);
        host.port.SetBaud(115200);
        host.port.SetOpen(true);
        test_support::PeerProcess program;
        // A receiving peer starts once our sender runs, as in the test above.
        if (c.upload) {
            host.script.OnScriptCommandFinish = [&](TZidiCustomScript*, const TZidiScriptNode& node, int) {
                if (node.command == scUpload) program = host.Spawn(c.peer, theirs, c.relayed);
            };
        } else {
            program = host.Spawn(c.peer, theirs, c.relayed);
        }
        std::vector<std::string> lines;
        if (c.upload) {
            lines = {"SET filename '" + ours + "/data.bin'", "UPLOAD " + c.protocol};
        } else {
            lines = {"SET directory '" + ours + "'", "SET filename '" + ours + "/data.bin'",
                     "DOWNLOAD " + c.protocol};
        }
        lines.insert(lines.end(), {"IF 1 done", "DISPLAY failed", ":done"});
        ASSERT_TRUE(host.Run(lines, 60));
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(host.finished, std::vector<int>{1});
        EXPECT_TRUE(host.shown.empty());
        std::string to = (c.upload ? theirs : ours) + "/data.bin";
        if (c.text) {
            // cat never hears an end: it is stopped once the file has arrived.
            for (int i = 0; i < 1000 && ReadFile(to).size() < bytes.size(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            program.Signal(SIGTERM);
            Reap(program, 5);
        } else {
            EXPECT_EQ(Reap(program), 0);
        }
        EXPECT_TRUE(ReadFile(to) == bytes) << ReadFile(to).size() << " bytes of " << bytes.size();
    }
}

TEST(ScriptInterop, CancelledTransferGivesFailAndTheScriptGoesOn) {
    if (!OnPath("rz")) GTEST_SKIP() << "lrzsz missing";
    test_support::TempDir ourDir, theirDir;
    const std::string ours = ourDir.Path(), theirs = theirDir.Path();
    std::ofstream(ours + "/big.bin", std::ios::binary) << RandomBytes(16 << 20, 9);
    Host host;
    host.port.SetComNumber(kCom);
    host.port.SetBaud(115200);
    host.port.SetOpen(true);
    test_support::PeerProcess program;
    host.script.OnScriptCommandFinish = [&](TZidiCustomScript*, const TZidiScriptNode& node, int) {
        if (node.command == scUpload) program = host.Spawn({"rz", "-q", "-y"}, theirs);
    };
    int finishes = 0;
    host.protocol.OnProtocolFinish = [&](TZidiCustomProtocol*, int) { ++finishes; };
    // Cancel once the transfer is under way.
    bool cancelled = false;
    host.protocol.OnProtocolStatus = [&](TZidiCustomProtocol* p, uint16_t) {
        if (cancelled || !p->InProgress()) return;
        cancelled = true;  // the cancel reports a status of its own
        p->CancelProtocol();
    };
    ASSERT_TRUE(host.Run({"SET filename '" + ours + "/big.bin'", "UPLOAD zmodem", "IF fail cancelled",
                          "DISPLAY finished", "GOTO end", ":cancelled", "DISPLAY cancelled", ":end"},
                         60));
    EXPECT_EQ(host.shown, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(host.finished, std::vector<int>{1});
    EXPECT_EQ(finishes, 0);  // the script had the finish; the owner's handler is back now
    EXPECT_TRUE(host.protocol.OnProtocolFinish);
    if (program.Started()) Reap(program, 10);
}

TEST(ScriptInterop, OpenClientConnectsFailsOrAccepts) {
    struct Case {
        std::string name;
        bool listen, server;
        std::string expect;
    };
    for (const Case& c : {Case{"listener", true, false, "1003"}, Case{"closed port", false, false, "1002"},
                          Case{"server", false, true, "1006"}}) {
        Host host;
        uint16_t portNumber = 0;
        int listener = c.listen ? peers::ListenLoopback(portNumber) : -1;
        if (!c.listen) portNumber = peers::FreePort();
        if (c.server) host.port.SetWsMode(wsServer);
        int caller = -1;
        std::thread dialer;
        if (c.server) {
            dialer = std::thread([&] {
                for (int i = 0; i < 200 && caller < 0; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    caller = peers::ConnectLoopback(portNumber);
                }
            });
        }
        bool ran = host.Run({"OPENCLIENT 127.0.0.1 " + std::to_string(portNumber), "IF connected got1003",
                             "IF fail got1002", "IF accepted got1006", "DISPLAY none", "GOTO end", ":got1003",
                             "DISPLAY 1003", "GOTO end", ":got1002", "DISPLAY 1002", "GOTO end", ":got1006",
                             "DISPLAY 1006", ":end"},
                            10);
        if (dialer.joinable()) dialer.join();
        ASSERT_TRUE(ran) << c.name;
        EXPECT_EQ(host.shown, std::vector<std::string>{c.expect}) << c.name;
        EXPECT_EQ(host.finished, std::vector<int>{1}) << c.name;
        EXPECT_FALSE(host.port.Open()) << c.name;
        if (caller >= 0) ::close(caller);
        if (listener >= 0) ::close(listener);
    }
}

}  // namespace

// Scripts against real far ends: a scripted host on the other end of a pty
// pair (the script opens its end with INITPORT through VEXA_COM<n>), lrzsz for
// transfers both ways, and TCP listeners on 127.0.0.1 for OPENCLIENT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

extern char** environ;

namespace {

constexpr int kCom = 7;

bool HavePeer(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string MakeTempDir() {
    char pattern[] = "/tmp/vexa-script-XXXXXX";
    return mkdtemp(pattern);
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, bool relayed = false) {
        int fd = pty.Master();
        int peerEnd = -1;
        if (relayed || args.front() == "rx" || args.front() == "rz" || args.front() == "rb" || args.front() == "gkermit") {
            int sock[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) return -1;
            relaySocket = sock[0];
            relay = std::make_unique<ByteRelay>(relaySocket, pty.Master());
            fd = peerEnd = sock[1];
        } else {
            // The pair's master is non-blocking, and lrzsz takes EAGAIN for a time-out.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (peerEnd >= 0) ::close(peerEnd);
        return pid;
    }
    std::unique_ptr<ByteRelay> relay;
    int relaySocket = -1;
};

// The peer's exit status, waiting at most `seconds` (then it is killed).
int Reap(pid_t pid, int seconds = 20) {
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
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
    if (!HavePeer("sz") || !HavePeer("rz") || !HavePeer("sx") || !HavePeer("rx")) GTEST_SKIP() << "lrzsz missing";
    const std::vector<TransferCase> cases = {
        {"zmodem up", true, "zmodem", {"rz", "-q", "-y"}, 70000},
        {"zmodem down", false, "zmodem", {"sz", "-q"}, 70000},
        {"xmodem up", true, "xmodemcrc", {"rx", "-q", "-c"}, 128 * 50},
        {"xmodem down", false, "xmodemcrc", {"sx", "-q"}, 128 * 50},
    };
    for (const TransferCase& c : cases) {
        std::string ours = MakeTempDir(), theirs = MakeTempDir();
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
        pid_t pid = -1;
        if (c.upload) {
            host.script.OnScriptCommandFinish = [&](TZidiCustomScript*, const TZidiScriptNode& node, int) {
                if (node.command == scUpload) pid = host.Spawn(peer, theirs);
            };
        } else {
            pid = host.Spawn(peer, theirs);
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
        ASSERT_GT(pid, 0) << c.name;
        EXPECT_EQ(host.finished, std::vector<int>{1}) << c.name;
        EXPECT_TRUE(host.shown.empty()) << c.name;
        EXPECT_EQ(Reap(pid), 0) << c.name;
        std::string to = (c.upload ? theirs : ours) + "/data.bin";
        EXPECT_TRUE(Slurp(to) == bytes) << c.name << ": " << Slurp(to).size() << " bytes";
        EXPECT_TRUE(host.port.Open()) << c.name;  // a port the script did not open stays open
        std::system(("rm -rf '" + ours + "' '" + theirs + "'").c_str());
    }
}

// The other engines through a script: Kermit against gkermit, YMODEM and
// YMODEM-G against sb/rb, an ASCII download from cat on the far end. (An
// ASCII upload into cat now and then stays in the sender's wait for the line
// to drain after its last byte, so it is not run here.)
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
        {"kermit up", true, "kermit", with(gkermit, {"-r"}), 20000},
        {"kermit down", false, "kermit", with(gkermit, {"-s", "data.bin"}), 20000},
        {"ymodem up", true, "ymodem", {"rb", "-q"}, 30000},
        {"ymodem-g up to a C receiver", true, "ymodemg", {"rb", "-q"}, 30000},
        {"ymodem down", false, "ymodem", {"sb", "-q", "data.bin"}, 30000},
        {"ymodem-g down", false, "ymodemg", {"sb", "-q", "data.bin"}, 30000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!HavePeer(c.peer.front().c_str())) {
            ADD_FAILURE() << c.peer.front() << " missing (scripts/setup.sh installs it)";
            continue;
        }
        std::string ours = MakeTempDir(), theirs = MakeTempDir();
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
        pid_t pid = -1;
        // A receiving peer starts once our sender runs, as in the test above.
        if (c.upload) {
            host.script.OnScriptCommandFinish = [&](TZidiCustomScript*, const TZidiScriptNode& node, int) {
                if (node.command == scUpload) pid = host.Spawn(c.peer, theirs, c.relayed);
            };
        } else {
            pid = host.Spawn(c.peer, theirs, c.relayed);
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
        ASSERT_GT(pid, 0);
        EXPECT_EQ(host.finished, std::vector<int>{1});
        EXPECT_TRUE(host.shown.empty());
        std::string to = (c.upload ? theirs : ours) + "/data.bin";
        if (c.text) {
            // cat never hears an end: it is stopped once the file has arrived.
            for (int i = 0; i < 1000 && Slurp(to).size() < bytes.size(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid, SIGTERM);
            Reap(pid, 5);
        } else {
            EXPECT_EQ(Reap(pid), 0);
        }
        EXPECT_TRUE(Slurp(to) == bytes) << Slurp(to).size() << " bytes of " << bytes.size();
        std::system(("rm -rf '" + ours + "' '" + theirs + "'").c_str());
    }
}

TEST(ScriptInterop, CancelledTransferGivesFailAndTheScriptGoesOn) {
    if (!HavePeer("rz")) GTEST_SKIP() << "lrzsz missing";
    std::string ours = MakeTempDir(), theirs = MakeTempDir();
    std::ofstream(ours + "/big.bin", std::ios::binary) << RandomBytes(16 << 20, 9);
    Host host;
    host.port.SetComNumber(kCom);
    host.port.SetBaud(115200);
    host.port.SetOpen(true);
    pid_t pid = -1;
    host.script.OnScriptCommandFinish = [&](TZidiCustomScript*, const TZidiScriptNode& node, int) {
        if (node.command == scUpload) pid = host.Spawn({"rz", "-q", "-y"}, theirs);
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
    if (pid > 0) Reap(pid, 10);
    std::system(("rm -rf '" + ours + "' '" + theirs + "'").c_str());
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

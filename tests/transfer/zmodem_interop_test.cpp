// ZMODEM against the lrzsz programs, over a pty pair (our port on the slave
// as a serial device, the peer on the master) and over a socket pair (our
// port on one end, the peer's standard input and output on the other).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/serial/win32_dispatcher.h"
#include "tests/support/peer_process.h"
#include "tests/support/transfer_side.h"
#include "transfer/protocol_frame.h"
#include "transfer/zmodem.h"
#include "transfer_rig.h"
#include "zmodem_rig.h"

namespace {

using test_support::OnPath;
using test_support::Stdio;

// Our end and the peer's end of a link.
struct Link {
    int ours = -1;
    int peer = -1;
    ~Link() {
        if (peer >= 0) close(peer);
        // `ours` is adopted by the port.
    }
};

void MakeRaw(int fd) {
    struct termios t {};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

Link PtyLink() {
    Link link;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return link;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    MakeRaw(master);
    MakeRaw(slave);
    link.ours = slave;
    link.peer = master;
    return link;
}

// A connected pair of local stream sockets: a line with no modem control.
Link SocketLink() {
    Link link;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return link;
    link.ours = ends[0];
    link.peer = ends[1];
    return link;
}

// Runs a peer program in `dir` on the link's peer end.
test_support::PeerProcess SpawnPeer(const std::vector<std::string>& args, const std::string& dir, int fd) {
    return test_support::PeerProcess(args, {.in = Stdio::Of(fd), .out = Stdio::Of(fd), .dir = dir});
}

// The port on our end of the link, adopting its descriptor.
struct AdoptedPort {
    explicit AdoptedPort(int fd) {
        port.SetComNumber(9);  // not opened by number: the factory adopts the descriptor
        port.SetInSize(65536);
        port.SetOutSize(65536);
        port.DispatcherFactory = [fd](TZidiCustomComPort& p) {
            return std::make_unique<TZidiTAPI32Dispatcher>(&p, fd);
        };
        port.SetOpen(true);
    }
    TZidiCustomComPort port;
};

// A ZMODEM record on our port.
struct OurSide : AdoptedPort, test_support::ProtocolSide {
    explicit OurSide(int fd) : AdoptedPort(fd), ProtocolSide(&port, port.Dispatcher()) {
        ZmodemInit(*rec);
        // sz exits right after its "OO", which does not always reach us: the
        // receiver then ends after its ZFIN retries, so keep them short.
        ZmodemSetFinishRetry(*rec, 36, 3);
    }
    // Pumps until our side finished and the peer exited; the peer's exit
    // status, -1 when it had to be killed or a signal ended it.
    int Wait(test_support::PeerProcess& peer, int seconds = 60) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end && !(finish.has_value() && peer.Poll())) {
            platform::PumpPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!peer.Poll()) peer.Stop();
        return peer.ExitCode().value_or(-1);
    }
};

struct Files {
    std::vector<std::string> names;
    std::vector<std::string> contents;
};

// A batch of files under 1 KiB, block edges, and binary data full of what
// escaping is about.
Files TestFiles(const TempDir& dir) {
    std::string nasty;
    for (int i = 0; i < 40'000; ++i) nasty += "\x18\x11\x13\xFF\x91\x93\x10\x90@\r"[i % 10];
    Files f{{"small.txt", "empty.bin", "one.bin", "under.bin", "edge.bin", "nasty.bin", "random.bin"},
            {"hello\n", "", "\x18", RandomBytes(1023, 1), RandomBytes(1024, 2), nasty, RandomBytes(200'000, 3)}};
    for (size_t i = 0; i < f.names.size(); ++i) {
        WriteFile(dir.File(f.names[i]), f.contents[i]);
        SetMtime(dir.File(f.names[i]), 1'600'000'000 + static_cast<time_t>(i) * 100);
    }
    return f;
}

void ExpectArrived(const Files& f, const TempDir& dst) {
    for (size_t i = 0; i < f.names.size(); ++i) {
        EXPECT_TRUE(ReadFile(dst.File(f.names[i])) == f.contents[i]) << f.names[i];
        EXPECT_EQ(Mtime(dst.File(f.names[i])), 1'600'000'000 + static_cast<time_t>(i) * 100) << f.names[i];
    }
}

class ZmodemInterop : public ::testing::TestWithParam<bool> {  // param: pty link, else a socket pair
public:
    void SetUp() override {
        if (!OnPath("sz") || !OnPath("rz")) GTEST_SKIP() << "lrzsz not installed";
        setenv("TZ", "Asia/Kolkata", 1);
        tzset();
    }
    Link MakeLink() { return GetParam() ? PtyLink() : SocketLink(); }
};

namespace {
struct SenderCase {
    std::vector<std::string> args;
    bool escapeAll;
};
} // namespace

// Our sender to rz with each set of options; every file byte-identical with its date.
void SendToRz(ZmodemInterop& test, const std::vector<SenderCase>& cases) {
    for (const SenderCase& c : cases) {
        TempDir src, dst;
        Files f = TestFiles(src);
        Link link = test.MakeLink();
        ASSERT_GE(link.ours, 0);
        OurSide ours(link.ours);
        for (const auto& n : f.names) ours.nextFiles.push_back(src.File(n));
        auto peer = SpawnPeer(c.args, dst.Path(), link.peer);
        ASSERT_TRUE(peer.Started());
        ProtocolStart(*ours.rec, ptZmodem, ZmodemTransmit, ZmodemPrepareTransmit);
        EXPECT_EQ(ours.Wait(peer), 0) << c.args.back();
        EXPECT_EQ(ours.finish, 0);
        EXPECT_EQ(ZmodemPartOf(*ours.rec)->EscapeAll, c.escapeAll);
        ExpectArrived(f, dst);
    }
}

TEST_P(ZmodemInterop, OurSenderToRz) {
    SendToRz(*this, {{{"rz", "-q"}, false}, {{"rz", "-q", "-e"}, true}});
}

// --errors makes rz see a bad check every N bytes: we must resend from its
// ZRPOS, also when the purge cut our stream just after a ZDLE.
TEST_P(ZmodemInterop, OurSenderToRzResendsFromItsPosition) {
    SendToRz(*this, {{{"rz", "-q", "--errors", "30000"}, false}});
}

// r.bin whole in src (dated) and its first 40,000 bytes in dst; the bytes.
std::string PartialCopy(const TempDir& src, const TempDir& dst, uint32_t seed) {
    std::string bytes = RandomBytes(100'000, seed);
    WriteFile(src.File("r.bin"), bytes);
    SetMtime(src.File("r.bin"), 1'600'000'000);
    WriteFile(dst.File("r.bin"), bytes.substr(0, 40'000));
    return bytes;
}

// rz resumes a partial file: we are asked for the rest only (this rz has no
// option asking for a file CRC: that answer is covered against a scripted
// receiver).
TEST_P(ZmodemInterop, OurSenderToRzResume) {
    TempDir src, dst;
    const std::string bytes = PartialCopy(src, dst, 8);
    Link link = MakeLink();
    OurSide ours(link.ours);
    ours.nextFiles.push_back(src.File("r.bin"));
    auto peer = SpawnPeer({"rz", "-q", "-r"}, dst.Path(), link.peer);
    ProtocolStart(*ours.rec, ptZmodem, ZmodemTransmit, ZmodemPrepareTransmit);
    EXPECT_EQ(ours.Wait(peer), 0);
    EXPECT_EQ(ours.finish, 0);
    // rz asks from a block edge at or before its end.
    EXPECT_GT(ours.rec->InitFilePos, 30'000);
    EXPECT_LE(ours.rec->InitFilePos, 40'000);
    EXPECT_TRUE(ReadFile(dst.File("r.bin")) == bytes);
    EXPECT_EQ(Mtime(dst.File("r.bin")), 1'600'000'000);
}

// sz -r asks us to resume: the partial file is completed from its end.
TEST_P(ZmodemInterop, SzResumeToOurReceiver) {
    TempDir src, dst;
    const std::string bytes = PartialCopy(src, dst, 9);
    Link link = MakeLink();
    OurSide ours(link.ours);
    ours.rec->DestDir = dst.Path();
    ProtocolStart(*ours.rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
    auto peer = SpawnPeer({"sz", "-q", "-r", "r.bin"}, src.Path(), link.peer);
    EXPECT_EQ(ours.Wait(peer), 0);
    EXPECT_EQ(ours.finish, 0);
    EXPECT_EQ(ours.rec->InitFilePos, 40'000);
    EXPECT_TRUE(ReadFile(dst.File("r.bin")) == bytes);
    EXPECT_EQ(Mtime(dst.File("r.bin")), 1'600'000'000);
}

// sz -8 also against a receiver set for 1K subpackets: it comes down to them.
TEST_P(ZmodemInterop, SzToOurReceiver) {
    struct Case {
        std::vector<std::string> options;
        bool use8K;
    };
    const Case cases[] = {
        {{}, false}, {{"-8"}, true}, {{"-8"}, false}, {{"-e"}, false}, {{"-w", "2048"}, false}, {{"-o"}, false},
    };
    for (const Case& c : cases) {
        TempDir src, dst;
        Files f = TestFiles(src);
        Link link = MakeLink();
        OurSide ours(link.ours);
        if (c.use8K) ZmodemSet8K(*ours.rec, true);
        ours.rec->DestDir = dst.Path();
        std::vector<std::string> args = {"sz", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const auto& n : f.names) args.push_back(n);
        ProtocolStart(*ours.rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
        auto peer = SpawnPeer(args, src.Path(), link.peer);
        std::string label = (c.options.empty() ? "plain" : c.options[0]) + (c.use8K ? ", our 8K on" : "");
        EXPECT_EQ(ours.Wait(peer), 0) << label;
        EXPECT_EQ(ours.finish, 0) << label;
        ExpectArrived(f, dst);
    }
}

// sz -y overwrites; sz -n replaces only an older file.
TEST_P(ZmodemInterop, SzManagementOptions) {
    for (const char* option : {"-y", "-n"}) {
        TempDir src, dst;
        WriteFile(src.File("m.bin"), "incoming data");
        SetMtime(src.File("m.bin"), 1'600'000'000);
        WriteFile(dst.File("m.bin"), "old");
        SetMtime(dst.File("m.bin"), 1'500'000'000);
        Link link = MakeLink();
        OurSide ours(link.ours);
        ours.rec->DestDir = dst.Path();
        ProtocolStart(*ours.rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
        auto peer = SpawnPeer({"sz", "-q", option, "m.bin"}, src.Path(), link.peer);
        EXPECT_EQ(ours.Wait(peer), 0) << option;
        EXPECT_EQ(ReadFile(dst.File("m.bin")), "incoming data") << option;
        EXPECT_EQ(Mtime(dst.File("m.bin")), 1'600'000'000) << option;
    }
}

// sz killed mid-file: the line goes, and our receive ends at once with
// carrier loss; the partial file is kept with a date of its own.
TEST_P(ZmodemInterop, SzKilledMidFileEndsOurReceive) {
    TempDir src, dst;
    std::string bytes = RandomBytes(32 << 20, 12);
    WriteFile(src.File("k.bin"), bytes);
    SetMtime(src.File("k.bin"), 1'600'000'000);
    Link link = MakeLink();
    OurSide ours(link.ours);
    ours.rec->DestDir = dst.Path();
    ProtocolStart(*ours.rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
    auto peer = SpawnPeer({"sz", "-q", "k.bin"}, src.Path(), link.peer);
    ASSERT_TRUE(peer.Started());
    close(link.peer);  // the peer holds the only other end now
    link.peer = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Progress as the file on disk shows it: the record belongs to the
    // engine's thread, and its lock is held across the engine's questions to
    // this thread.
    auto received = [&] {
        struct stat info {};
        return stat(dst.File("k.bin").c_str(), &info) == 0 ? info.st_size : 0;
    };
    while (received() < (1 << 20) && !ours.finish && std::chrono::steady_clock::now() < deadline) {
        platform::PumpPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ours.finish.has_value()) << "the file went whole before the kill";
    peer.Signal(SIGKILL);
    EXPECT_EQ(ours.Wait(peer, 60), -1);  // killed: no exit status
    EXPECT_EQ(ours.finish, ecAbortNoCarrier);
    EXPECT_EQ(std::count(ours.logs.begin(), ours.logs.end(), lfReceiveFail), 1);
    std::string kept = ReadFile(dst.File("k.bin"));
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
    EXPECT_NE(Mtime(dst.File("k.bin")), 1'600'000'000);
}

// A file that cannot be created at the destination (a directory holds its
// name) is skipped, and the batch goes on to the next file.
TEST_P(ZmodemInterop, SzBatchGoesOnPastAFileWeCannotCreate) {
    TempDir src, dst;
    WriteFile(src.File("blocked.bin"), "not here");
    WriteFile(src.File("next.bin"), "next file");
    ASSERT_EQ(mkdir(dst.File("blocked.bin").c_str(), 0755), 0);
    Link link = MakeLink();
    OurSide ours(link.ours);
    ours.rec->DestDir = dst.Path();
    ProtocolStart(*ours.rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
    auto peer = SpawnPeer({"sz", "-q", "-y", "blocked.bin", "next.bin"}, src.Path(), link.peer);
    EXPECT_EQ(ours.Wait(peer), 0);
    EXPECT_EQ(ours.finish, 0);
    EXPECT_EQ(std::count(ours.logs.begin(), ours.logs.end(), lfReceiveSkip), 1);
    EXPECT_EQ(ReadFile(dst.File("next.bin")), "next file");
}

INSTANTIATE_TEST_SUITE_P(Links, ZmodemInterop, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Pty" : "SocketPair"); });

}  // namespace

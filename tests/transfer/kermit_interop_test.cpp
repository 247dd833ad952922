// Kermit through the protocol component against C-Kermit and gkermit, both
// directions, over a pty pair (our port opens the slave by its path) and a
// socket pair (our port adopts one end); and through a relay that damages the
// line, against C-Kermit and against ourselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ports/core/error_codes.h"
#include "ports/serial/com_port.h"
#include "ports/serial/win32_dispatcher.h"
#include "tests/peers/byte_relay.h"
#include "tests/peers/noisy_relay.h"
#include "tests/peers/pty_pair.h"
#include "transfer/kermit.h"
#include "transfer/protocol_component.h"
#include "transfer/protocol_log.h"
#include "tests/support/peer_process.h"
#include "transfer_rig.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

using test_support::OnPath;

enum class LinkKind { Pty, Socket };

// Our end of a link; the peer's end is PeerFd(). On a pty link the peer sits
// on a socket joined to the master, so that its terminal calls (C-Kermit sets
// the modes of its line) cannot reach the line our port has set up.
struct Link {
    explicit Link(LinkKind kind, int com = 51) : kind(kind), com(com) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        peer = ends[1];
        if (kind == LinkKind::Pty) {
            pty = std::make_unique<PtyPair>();
            pty->MapComNumber(com);
            relayEnd = ends[0];
            relay = std::make_unique<ByteRelay>(pty->Master(), relayEnd);
        } else {
            ours = ends[0];
        }
    }
    ~Link() {
        relay.reset();
        if (relayEnd >= 0) close(relayEnd);
        if (peer >= 0) close(peer);
        if (ours >= 0) close(ours);  // not adopted by a port
    }
    int PeerFd() const { return peer; }
    void Attach(TZidiCustomComPort& port) {
        if (kind == LinkKind::Pty) {
            port.SetComNumber(com);
            return;
        }
        int fd = ours;
        ours = -1;  // adopted by the port
        port.SetComNumber(9);
        port.DispatcherFactory = [fd](TZidiCustomComPort& p) { return std::make_unique<TZidiTAPI32Dispatcher>(&p, fd); };
    }
    LinkKind kind;
    int com;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<ByteRelay> relay;
    int relayEnd = -1;
    int ours = -1;
    int peer = -1;
};

struct KermitSettings {
    int longLen = 1024;
    int windows = 27;
    TBlockCheckMethod check = bcmChecksum2;
};

// Our side: a port on the link and the protocol component set up for Kermit.
struct Station {
    TZidiCustomComPort port;
    TZidiProtocol protocol;
    std::optional<int> finish;
    std::deque<std::string> files;

    Station(Link& link, const KermitSettings& k) {
        link.Attach(port);
        port.SetInSize(65536);
        port.SetOutSize(65536);
        port.SetOpen(true);
        protocol.SetComPort(&port);
        protocol.SetProtocolType(ptKermit);
        protocol.SetKermitMaxLen(k.longLen);
        protocol.SetKermitMaxWindows(k.windows);
        protocol.SetBlockCheckMethod(k.check);
        protocol.SetHandshakeWait(72);  // 4 s: a peer that is gone is noticed soon
        protocol.OnProtocolFinish = [this](TZidiCustomProtocol*, int code) { finish = code; };
        protocol.OnProtocolNextFile = [this](TZidiCustomProtocol*, std::string& name) {
            if (files.empty()) return;
            name = files.front();
            files.pop_front();
        };
    }
    ~Station() { port.SetOpen(false); }
    ProtocolRecord& Rec() { return protocol.Record(); }
};

// Runs a peer in `dir` with its line on fd 0. C-Kermit ("-l 0") uses fd 1 for
// its console, which must not reach the line; gkermit talks on both.
test_support::PeerProcess Spawn(const std::vector<std::string>& args, const std::string& dir, int fd) {
    using test_support::Stdio;
    return test_support::PeerProcess(
        args, {.in = Stdio::Of(fd), .out = args[0] == "kermit" ? Stdio::Null() : Stdio::Of(fd), .err = Stdio::Null(),
               .dir = dir});
}

const char* kCkBase =
    "set carrier-watch off, set flow-control none, set file type binary, set file names literal, "
    "set file collision overwrite, set transfer display none, set delay 0";

// C-Kermit with its line on fd 0; `settings` are its extra "set" commands.
// VEXA_CKERMIT_LOG names a file for C-Kermit's packet log, to see a failing run.
std::vector<std::string> CKermit(const std::string& settings, const std::string& action) {
    const char* log = std::getenv("VEXA_CKERMIT_LOG");
    std::string logging = log != nullptr ? std::string(", log packets ") + log + " append" : "";
    return {"kermit", "-Y", "-q", "-l", "0", "-C",
            std::string(kCkBase) + logging + settings + ", " + action + ", if fail exit 1, exit 0"};
}

// Pumps until our side finished and the peer exited; true when the peer exited 0.
bool Wait(Station& s, test_support::PeerProcess& peer, int seconds = 90, std::function<void()> during = {}) {
    auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    while (SteadyClock::now() < end && !(s.finish.has_value() && peer.Poll())) {
        if (platform::PumpPending() == 0) platform::WaitForMessage(2);
        if (during) during();
        // A peer that ends first has nothing more to say: our side is not kept waiting by the test.
    }
    if (!peer.Poll()) {
        peer.Stop();
        return false;
    }
    return peer.Poll() == 0;
}

struct Batch {
    std::vector<std::string> names, contents;
};

Batch TestBatch(const TempDir& dir) {
    std::string all;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    }
    for (char c : {'\x01', '\r', '#', '\xA3', '~', '\xFE', '&', '\x18', '\x7F', '\xFF'}) all.append(9, c);
    Batch b{{"all256.bin", "empty.bin", "one.bin", "edge.bin", "random.bin"},
            {all, "", "\x01", RandomBytes(1024, 2), RandomBytes(150'000, 3)}};
    for (size_t i = 0; i < b.names.size(); ++i) WriteFile(dir.File(b.names[i]), b.contents[i]);
    return b;
}

void ExpectArrived(const Batch& b, const TempDir& dst) {
    for (size_t i = 0; i < b.names.size(); ++i) {
        EXPECT_TRUE(ReadFile(dst.File(b.names[i])) == b.contents[i]) << b.names[i];
    }
}

struct CkCase {
    int check;           // C-Kermit's block check, and ours
    std::string length;  // its receive packet-length, "" for its default
    int window;          // its window size, 0 for none
    int blockLen;        // the length we then agree (500 for its default)
    int windowsInUse;
};

const CkCase kCkCases[] = {
    {1, "", 0, 500, 27},  // it offers 30 windows unasked
    {2, "500", 8, 500, 8},
    {3, "1024", 27, 1024, 27},
    {3, "", 31, 500, 27},
    {1, "1024", 32, 1024, 1},
    {2, "", 27, 500, 27},
};

TBlockCheckMethod Method(int check) { return check == 1 ? bcmChecksum : check == 2 ? bcmChecksum2 : bcmCrcK; }

std::string CkSettings(const CkCase& c) {
    std::string s = ", set block-check " + std::to_string(c.check);
    if (!c.length.empty()) s += ", set receive packet-length " + c.length + ", set send packet-length " + c.length;
    if (c.window != 0) s += ", set window " + std::to_string(c.window);
    return s;
}

// The test batch in a source directory, an empty destination and a link of `kind`.
struct BatchOnLink {
    explicit BatchOnLink(LinkKind kind) : b(TestBatch(src)), link(kind) {}
    TempDir src, dst;
    Batch b;
    Link link;
};

class KermitInterop : public ::testing::TestWithParam<LinkKind> {
public:
    void SetUp() override {
        if (!OnPath("kermit") || !OnPath("gkermit")) GTEST_SKIP() << "C-Kermit or gkermit not installed";
    }
};

TEST_P(KermitInterop, OurSenderToCKermit) {
    for (const CkCase& c : kCkCases) {
        SCOPED_TRACE(CkSettings(c));
        BatchOnLink run(GetParam());
        auto& [src, dst, b, link] = run;
        Station ours(link, {1024, 27, Method(c.check)});
        for (const auto& n : b.names) ours.files.push_back(src.File(n));
        auto peer = Spawn(CKermit(CkSettings(c), "receive"), dst.Path(), link.PeerFd());
        ours.protocol.StartTransmit();
        EXPECT_TRUE(Wait(ours, peer));
        EXPECT_EQ(ours.finish, 0);
        ExpectArrived(b, dst);
        // C-Kermit's long length may be one short of its setting.
        EXPECT_NEAR(ours.Rec().BlockLen, c.blockLen, 1);
        EXPECT_EQ(ours.protocol.KermitWindowsInUse(), c.windowsInUse);
        EXPECT_EQ(ours.Rec().BlockCheckMethod, Method(c.check));
    }
}

TEST_P(KermitInterop, CKermitToOurReceiver) {
    for (const CkCase& c : kCkCases) {
        SCOPED_TRACE(CkSettings(c));
        BatchOnLink run(GetParam());
        auto& [src, dst, b, link] = run;
        Station ours(link, {1024, 27, bcmChecksum});
        ours.protocol.SetDestinationDirectory(dst.Path());
        ours.protocol.StartReceive();
        auto peer = Spawn(CKermit(CkSettings(c), "send " + src.Path() + "/*"), src.Path(), link.PeerFd());
        EXPECT_TRUE(Wait(ours, peer));
        EXPECT_EQ(ours.finish, 0);
        ExpectArrived(b, dst);
        EXPECT_EQ(ours.protocol.KermitWindowsInUse(), c.windowsInUse);
        EXPECT_EQ(ours.Rec().BlockCheckMethod, Method(c.check));  // the receiver takes the sender's
    }
}

// gkermit answers check 1 to the 2 long packets propose: we follow it.
TEST_P(KermitInterop, GkermitBothWays) {
    for (bool weSend : {true, false}) {
        SCOPED_TRACE(weSend ? "we send" : "we receive");
        BatchOnLink run(GetParam());
        auto& [src, dst, b, link] = run;
        Station ours(link, {1024, 0, bcmChecksum2});
        std::vector<std::string> args = {"gkermit", "-q", "-i", "-P", "-w", "-e", "9000"};
        test_support::PeerProcess peer;
        if (weSend) {
            for (const auto& n : b.names) ours.files.push_back(src.File(n));
            args.push_back("-r");
            peer = Spawn(args, dst.Path(), link.PeerFd());
            ours.protocol.StartTransmit();
        } else {
            ours.protocol.SetDestinationDirectory(dst.Path());
            ours.protocol.StartReceive();
            args.push_back("-s");
            for (const auto& n : b.names) args.push_back(n);
            peer = Spawn(args, src.Path(), link.PeerFd());
        }
        EXPECT_TRUE(Wait(ours, peer));
        EXPECT_EQ(ours.finish, 0);
        ExpectArrived(b, dst);
        EXPECT_EQ(ours.Rec().BlockLen, 500);  // it announces 4000
        if (weSend) {
            EXPECT_EQ(ours.Rec().BlockCheckMethod, bcmChecksum);
        }
    }
}

// C-Kermit's default sends names in normal form ("DATA.BIN"): stored as a
// Kermit on this system stores them; a name sent literally stays as sent.
TEST_P(KermitInterop, NormalFormNamesAreStoredInLowerCase) {
    struct Case {
        const char* names;  // C-Kermit's setting
        const char* sent;
        const char* stored;
    };
    for (const Case& c : {Case{"converted", "data.bin", "data.bin"}, Case{"literal", "MixedCase.Bin", "MixedCase.Bin"},
                          Case{"literal", "UPPER.BIN", "upper.bin"}}) {
        SCOPED_TRACE(std::string(c.names) + " " + c.sent);
        TempDir src, dst;
        WriteFile(src.File(c.sent), "named");
        Link link(GetParam());
        Station ours(link, {1024, 0, bcmChecksum});
        ours.protocol.SetDestinationDirectory(dst.Path());
        ours.protocol.StartReceive();
        auto peer = Spawn(CKermit(std::string(", set file names ") + c.names, std::string("send ") + c.sent),
                           src.Path(), link.PeerFd());
        EXPECT_TRUE(Wait(ours, peer));
        EXPECT_EQ(ours.finish, 0);
        EXPECT_EQ(ReadFile(dst.File(c.stored)), "named");
    }
}

TEST_P(KermitInterop, ExistingFileUnderEachWriteFailAction) {
    struct Case {
        TWriteFailAction action;
        bool success;
        std::string kept;  // what the existing name holds afterwards ("" = the new file)
        std::string renamed;
    } cases[] = {
        {wfWriteFail, false, "old contents", ""},
        {wfWriteRename, true, "old contents", "$ata.bin"},
        {wfWriteAnyway, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        TempDir src, dst;
        std::string bytes = RandomBytes(20000, 5);
        WriteFile(src.File("data.bin"), bytes);
        WriteFile(dst.File("data.bin"), "old contents");
        Link link(GetParam());
        Station ours(link, {1024, 8, bcmCrcK});
        ours.protocol.SetWriteFailAction(c.action);
        ours.protocol.SetDestinationDirectory(dst.Path());
        ours.protocol.StartReceive();
        auto peer = Spawn(CKermit(", set window 8", "send data.bin"), src.Path(), link.PeerFd());
        bool peerOk = Wait(ours, peer);
        EXPECT_EQ(peerOk, c.success);
        if (c.success) {
            EXPECT_EQ(ours.finish, 0);
        } else {
            EXPECT_EQ(ours.finish, ecCantWriteFile);
        }
        EXPECT_EQ(ReadFile(dst.File("data.bin")), c.kept.empty() ? bytes : c.kept);
        if (!c.renamed.empty()) {
            EXPECT_TRUE(ReadFile(dst.File(c.renamed)) == bytes);
        }
    }
}

// A cancel on our side, sending or receiving, fails both ends; so does a
// file our receiver refuses.
TEST_P(KermitInterop, CancelAndRefusalFailBothEnds) {
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind == 0 ? "we cancel a send" : kind == 1 ? "we cancel a receive" : "we refuse");
        TempDir src, dst;
        WriteFile(src.File("big.bin"), RandomBytes(8'000'000, 6));
        Link link(GetParam());
        Station ours(link, {1024, 8, bcmCrcK});
        test_support::PeerProcess peer;
        if (kind == 0) {
            ours.files.push_back(src.File("big.bin"));
            peer = Spawn(CKermit(", set window 8", "receive"), dst.Path(), link.PeerFd());
            ours.protocol.StartTransmit();
        } else {
            if (kind == 2) ours.protocol.OnProtocolAccept = [](TZidiCustomProtocol*, bool& accept, std::string&) { accept = false; };
            ours.protocol.SetDestinationDirectory(dst.Path());
            ours.protocol.StartReceive();
            peer = Spawn(CKermit(", set window 8", "send big.bin"), src.Path(), link.PeerFd());
        }
        bool cancelled = kind == 2;
        bool peerOk = Wait(ours, peer, 90, [&] {
            // The receiving end's file tells the progress without taking the engine's lock.
            struct stat st {};
            if (!cancelled && ::stat(dst.File("big.bin").c_str(), &st) == 0 && st.st_size > 100'000) {
                cancelled = true;
                ours.protocol.CancelProtocol();
            }
        });
        EXPECT_FALSE(peerOk);
        ASSERT_TRUE(ours.finish.has_value());
        EXPECT_EQ(*ours.finish, kind == 2 ? ecFileRejected : ecCancelRequested);
    }
}

// C-Kermit's "E" packet (it cannot create the file) fails our sender, with its text kept.
TEST_P(KermitInterop, PeerErrorFailsOurSender) {
    TempDir src;
    WriteFile(src.File("data.bin"), RandomBytes(5000, 8));
    Link link(GetParam());
    Station ours(link, {1024, 8, bcmCrcK});
    ours.files.push_back(src.File("data.bin"));
    // A path under a plain file can never be made.
    auto peer = Spawn(CKermit("", "receive " + src.File("data.bin") + "/x.bin"), src.Path(), link.PeerFd());
    ours.protocol.StartTransmit();
    EXPECT_FALSE(Wait(ours, peer));
    EXPECT_EQ(ours.finish, ecProtocolError);
    EXPECT_FALSE(KermitPartOf(ours.Rec())->PeerError.empty());
}

// A relay between our line and a peer's that, once cut, no longer lets our
// answers through: the peer's packets still arrive, its ACKs never come.
class AnswerCutter {
public:
    AnswerCutter(int ourSide, int peerSide) : thread_([this, ourSide, peerSide] { Run(ourSide, peerSide); }) {}
    ~AnswerCutter() {
        stop_ = true;
        thread_.join();
    }
    void Cut() { cut_ = true; }

private:
    void Run(int ourSide, int peerSide) {
        char buf[16384];
        while (!stop_) {
            pollfd fds[2] = {{ourSide, POLLIN, 0}, {peerSide, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) return;
                if (i == 0 && cut_) continue;
                int to = i == 0 ? peerSide : ourSide;
                for (ssize_t done = 0; done < n && !stop_;) {
                    ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno != EAGAIN && errno != EINTR) return;
                    if (w > 0) done += w;
                }
            }
        }
    }
    std::atomic<bool> stop_{false}, cut_{false};
    std::thread thread_;
};

// C-Kermit sending to us gives up when our ACKs stop reaching it and says so
// in an "E" packet: our receiver fails with -6007 and the peer's text, and the
// history log removes the partial file this transfer created. With one window
// the receiver answers repeats; with eight it re-acknowledges the passed window.
TEST_P(KermitInterop, PeerErrorWhileWeReceiveFailsAndRemovesThePartialFile) {
    for (int windows : {0, 8}) {
        SCOPED_TRACE(testing::Message() << "windows " << windows);
        TempDir src, dst, logDir;
        WriteFile(src.File("big.bin"), RandomBytes(6'000'000, 9));
        Link ck(LinkKind::Socket);
        Link link(GetParam());
        Station ours(link, {1024, windows, bcmCrcK});
        ours.protocol.SetKermitTimeoutSecs(1);  // how long the peer waits for each answer
        TZidiProtocolLog log;
        log.SetHistoryName(logDir.File("history.txt"));
        ours.protocol.SetProtocolLog(&log);
        ours.protocol.SetDestinationDirectory(dst.Path());
        ours.protocol.StartReceive();
        test_support::PeerProcess peer;
        {
            AnswerCutter relay(link.peer, ck.ours);
            std::string settings = ", set retry-limit 2";
            if (windows != 0) settings += ", set window " + std::to_string(windows);
            peer = Spawn(CKermit(settings, "send big.bin"), src.Path(), ck.peer);
            bool cut = false;
            EXPECT_FALSE(Wait(ours, peer, 60, [&] {
                struct stat st {};
                if (!cut && ::stat(dst.File("big.bin").c_str(), &st) == 0 && st.st_size > 100'000) {
                    cut = true;
                    relay.Cut();
                }
            }));
            EXPECT_TRUE(cut);
        }
        ASSERT_TRUE(ours.finish.has_value());
        EXPECT_EQ(*ours.finish, ecProtocolError);
        EXPECT_NE(KermitPartOf(ours.Rec())->PeerError.find("retries"), std::string::npos)
            << KermitPartOf(ours.Rec())->PeerError;
        EXPECT_NE(ReadFile(logDir.File("history.txt")).find("receive failed"), std::string::npos);
        struct stat st {};
        EXPECT_NE(::stat(dst.File("big.bin").c_str(), &st), 0) << "the partial file is left";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, KermitInterop, ::testing::Values(LinkKind::Pty, LinkKind::Socket),
                         [](const auto& info) { return info.param == LinkKind::Pty ? "Pty" : "Socket"; });

// ---- a damaging line ----

// Whatever the damage, a success has delivered the file exactly.
void ExpectNeverWrongSuccess(int finish, const std::string& got, const std::string& data) {
    if (finish == 0) {
        EXPECT_TRUE(SameBytes(got, data)) << "reported success";
    }
}

const NoiseRates kNoisy{.flip = 3e-5, .drop = 3e-5, .duplicate = 2e-5};

TEST(KermitNoisyLine, OursAgainstCKermitRecovers) {
    if (!OnPath("kermit")) GTEST_SKIP() << "C-Kermit not installed";
    int successes = 0;
    for (int windows : {0, 8}) {
        for (bool weSend : {true, false}) {
            SCOPED_TRACE(testing::Message() << "windows " << windows << (weSend ? ", we send" : ", we receive"));
            TempDir src, dst;
            std::string data = RandomBytes(150'000, 21 + windows);
            WriteFile(src.File("n.bin"), data);
            // C-Kermit's socket pair; its relay end is closed only after the relay stops.
            Link ck(LinkKind::Socket);
            Link link(LinkKind::Socket);
            NoisyRelay relay(link.peer, ck.ours, kNoisy, static_cast<uint32_t>(windows + weSend));
            Station ours(link, {1024, windows, bcmCrcK});
            std::string settings = ", set block-check 3, set receive packet-length 1024";
            if (windows != 0) settings += ", set window " + std::to_string(windows);
            test_support::PeerProcess peer;
            if (weSend) {
                ours.files.push_back(src.File("n.bin"));
                peer = Spawn(CKermit(settings, "receive"), dst.Path(), ck.peer);
                ours.protocol.StartTransmit();
            } else {
                ours.protocol.SetDestinationDirectory(dst.Path());
                ours.protocol.StartReceive();
                peer = Spawn(CKermit(settings, "send n.bin"), src.Path(), ck.peer);
            }
            Wait(ours, peer, 120);
            ASSERT_TRUE(ours.finish.has_value());
            ExpectNeverWrongSuccess(*ours.finish, ReadFile(dst.File("n.bin")), data);
            successes += *ours.finish == 0;
            RecordProperty("damage", static_cast<int>(relay.Stats().flipped + relay.Stats().dropped));
        }
    }
    EXPECT_GE(successes, 3);
}

TEST(KermitNoisyLine, OursAgainstOursRecovers) {
    int successes = 0;
    for (int windows : {0, 8, 27}) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "windows " << windows << " seed " << seed);
            TempDir src, dst;
            std::string data = RandomBytes(150'000, seed);
            WriteFile(src.File("n.bin"), data);
            Link a(LinkKind::Pty, 52), b(LinkKind::Pty, 53);
            NoisyRelay relay(a.PeerFd(), b.PeerFd(), kNoisy, seed);
            Station sender(a, {1024, windows, bcmCrcK}), receiver(b, {1024, windows, bcmCrcK});
            sender.files.push_back(src.File("n.bin"));
            receiver.protocol.SetHandshakeWait(36);
            sender.protocol.SetHandshakeWait(54);
            receiver.protocol.SetDestinationDirectory(dst.Path());
            receiver.protocol.StartReceive();
            sender.protocol.StartTransmit();
            auto deadline = SteadyClock::now() + std::chrono::seconds(120);
            while (!(sender.finish && receiver.finish) && SteadyClock::now() < deadline) {
                if (platform::PumpPending() == 0) platform::WaitForMessage(2);
            }
            ASSERT_TRUE(sender.finish && receiver.finish);
            ExpectNeverWrongSuccess(*receiver.finish, ReadFile(dst.File("n.bin")), data);
            ExpectNeverWrongSuccess(*sender.finish, ReadFile(dst.File("n.bin")), data);
            successes += *receiver.finish == 0;
        }
    }
    EXPECT_GE(successes, 4);
}

}  // namespace

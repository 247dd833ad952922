// YMODEM and YMODEM-G against the lrzsz programs sb and rb over a pty pair:
// our port opens the slave as a serial device, the peer runs on the master,
// or on a socket pair that a thread joins to the master (rb purges its input
// after each ACK; on a tty a block that arrived in between would be lost).
// Peers run with TZ=Asia/Kolkata, so a date shifted by the local offset shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "ports/core/error_codes.h"
#include "ports/serial/com_port.h"
#include "tests/peers/pty_pair.h"
#include "transfer/protocol_component.h"
#include "peer_process.h"
#include "transfer_rig.h"

namespace {

using namespace peer_process;

constexpr int kCom = 48;
constexpr const char* kPeerZone = "Asia/Kolkata";

struct Station : peer_process::PtyStation {
    std::map<std::string, int64_t> sizes;  // of each file logged as received, by bare name

    explicit Station(TProtocolType type) : peer_process::PtyStation(kCom, type) {
        protocol.OnProtocolLog = [this](TZidiCustomProtocol*, uint16_t code) {
            std::string name = protocol.FileName();
            if (code == lfReceiveOk) sizes[name.substr(name.find_last_of('/') + 1)] = protocol.FileLength();
        };
    }
    // Runs until both ends finished; a receive still waiting 5 s after the
    // peer exited is cancelled (its last block was thrown away: see below).
    int RunWith(Peer& peer, int seconds = 90) {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::seconds(seconds);
        std::optional<Clock::time_point> peerEnded;
        while (!(finish && peer.Poll()) && Clock::now() < deadline) {
            if (platform::PumpPending() == 0) platform::WaitForMessage(2);
            if (!peerEnded && peer.Poll()) peerEnded = Clock::now();
            if (peerEnded && !finish && Clock::now() - *peerEnded > std::chrono::seconds(5)) {
                protocol.CancelProtocol();
                peerEnded = deadline;
            }
        }
        return peer.Poll().value_or(-1);
    }
};

int64_t DateOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

// A batch in `dir`: the sizes that sit around block edges, and one of 70000
// bytes; each file dated a known number of seconds after 2023-11-14.
std::vector<std::string> MakeBatch(const TempDir& dir) {
    std::vector<std::string> names;
    for (size_t size : {0, 1, 127, 128, 129, 1000, 1023, 1024, 1025, 70000}) {
        std::string name = "f" + std::to_string(size) + ".bin";
        WriteFile(dir.File(name), RandomBytes(size, static_cast<uint32_t>(size * 5 + 1)));
        struct timespec times[2] = {{1700000000 + static_cast<time_t>(size), 0},
                                    {1700000000 + static_cast<time_t>(size), 0}};
        utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0);
        names.push_back(name);
    }
    return names;
}

void ExpectSameBatch(const TempDir& from, const std::string& toDir, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReadFile(toDir + "/" + name) == ReadFile(from.File(name)))
            << ReadFile(toDir + "/" + name).size() << " bytes for " << ReadFile(from.File(name)).size();
        EXPECT_EQ(DateOf(toDir + "/" + name), DateOf(from.File(name)));
    }
}

class YmodemInterop : public ::testing::TestWithParam<PeerLink> {};

// sb sends 128-byte blocks, with -k 1024-byte ones; to our G receiver it
// streams after "G" and waits for the ACK of its second EOT. In G mode it
// turns on signals and XON/XOFF for its terminal, which on a pty is our
// line's too: our port puts its raw mode back, or a Ctrl-C in the data would
// flush the line's input and XON/XOFF bytes would vanish.
TEST_P(YmodemInterop, SbToOurReceiver) {
    if (!OnPath("sb")) GTEST_SKIP() << "sb not installed";
    struct Case {
        TProtocolType type;
        std::vector<std::string> peer;
    };
    const Case cases[] = {
        {ptYmodem, {"sb", "-vv"}},
        {ptYmodem, {"sb", "-vv", "-k"}},
        {ptYmodemG, {"sb", "-vv"}},
        {ptYmodemG, {"sb", "-vv", "-k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type == ptYmodemG ? "G receiver, " : "") + (c.peer.size() > 2 ? "sb -k" : "sb"));
        // With sb on the master itself, its change of the shared terminal
        // settings and our restoring them before each read race: a byte the
        // line discipline takes in between breaks a G stream, which has no
        // retry. On a loaded machine that can happen, so such a run gets one
        // more try; the relay link (sb on a terminal of its own) gets none.
        const int tries = c.type == ptYmodemG && GetParam() == PeerLink::Master ? 2 : 1;
        for (int attempt = 1; attempt <= tries; ++attempt) {
            TempDir from, to;
            std::vector<std::string> names = MakeBatch(from);
            for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
                WriteFile(from.File(name), RandomBytes(100'000, name[3]));
                names.push_back(name);
            }
            Station ours(c.type);
            ours.protocol.SetDestinationDirectory(to.Path());
            auto args = c.peer;
            args.insert(args.end(), names.begin(), names.end());
            Peer peer(ours.pty, GetParam(), args, from.Path(), kPeerZone);
            ours.protocol.StartReceive();
            const int run = ours.RunWith(peer);
            if (attempt < tries && (run != 0 || ours.finish == ecTooManyErrors)) continue;
            EXPECT_EQ(run, 0) << peer.Log();
            ASSERT_TRUE(ours.finish.has_value());
            // sb flushes its terminal as it exits, which on a pty can throw away
            // the batch's end block: every file is then whole, and the receive a
            // failure all the same (what the end would have said never came).
            if (GetParam() == PeerLink::Relay || *ours.finish != ecCancelRequested) {
                EXPECT_EQ(ours.finish, 0) << peer.Log();
            }
            ExpectSameBatch(from, to.Path(), names);
            for (const auto& name : names) EXPECT_EQ(ours.sizes[name], static_cast<int64_t>(ReadFile(from.File(name)).size())) << name;
            break;
        }
    }
}

// rb asks with "C": a sender set up for G sends acknowledged blocks. rb
// answers a lone EOT after a second of quiet and asks for the next header a
// second later, so each file takes about two seconds whatever the line.
TEST_P(YmodemInterop, OurSenderToRb) {
    if (GetParam() == PeerLink::Master) GTEST_SKIP() << "rb purges its tty input after each ACK (see top)";
    if (!OnPath("rb")) GTEST_SKIP() << "rb not installed";
    for (TProtocolType type : {ptYmodem, ptYmodemG}) {
        SCOPED_TRACE(type == ptYmodemG ? "G sender" : "sender");
        TempDir from, to;
        std::vector<std::string> names = MakeBatch(from);
        Station ours(type);
        ours.protocol.SetFileMask(from.File("*.bin"));
        Peer peer(ours.pty, GetParam(), {"rb", "-vv"}, to.Path(), kPeerZone);
        ours.protocol.StartTransmit();
        EXPECT_EQ(ours.RunWith(peer), 0) << peer.Log();
        EXPECT_EQ(ours.finish, 0) << peer.Log();
        ExpectSameBatch(from, to.Path(), names);
        EXPECT_FALSE(ours.protocol.Record().Xm.GMode);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, YmodemInterop, ::testing::Values(PeerLink::Master, PeerLink::Relay),
                         [](const auto& info) { return info.param == PeerLink::Master ? "Master" : "Relay"; });

}  // namespace

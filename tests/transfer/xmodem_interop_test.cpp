// The XMODEM engines against the lrzsz programs over a pty pair: our port opens
// the slave as a serial device (its COM number mapped to the slave's path), the
// peer runs on the master.
//
// Two ways to put the peer on the master:
//  - Master: the peer's stdin and stdout are the master itself. The pair keeps
//    the master non-blocking for its own reads, and that flag belongs to the
//    open file, which the peer shares: lrzsz then takes every EAGAIN for a
//    time-out and gives up at once. The peer's copy is made blocking.
//  - Relay: the peer sits on a socket pair that a thread joins to the master.
//    rx purges its tty input after each ACK; on a tty a block that arrived in
//    between is lost, so the run depends on timing. On a socket the purge does
//    nothing, and the run is the same every time. Receivers run only here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/peers/byte_relay.h"
#include "ports/serial/com_port.h"
#include "tests/peers/pty_pair.h"
#include "transfer/protocol_component.h"
#include "peer_process.h"
#include "transfer_rig.h"

namespace {

constexpr int kCom = 47;
using SteadyClock = std::chrono::steady_clock;

using peer_process::OnPath;
using peer_process::Peer;
using peer_process::PeerLink;

struct Station : peer_process::PtyStation {
    explicit Station(TProtocolType type) : peer_process::PtyStation(kCom, type) {}
    // Serves messages until both ends are done or `seconds` passed; the peer is
    // killed at the deadline. The peer's exit status, -1 when it was killed.
    int RunWith(Peer& peer, int seconds = 60) {
        RunUntil([&] { return finish && peer.Poll(); }, seconds);
        return peer.Poll().value_or(-1);
    }
};

// What a receiver keeps: the data, then Ctrl-Z padding shorter than one block.
::testing::AssertionResult PaddedCopy(const std::string& got, const std::string& data, size_t blockLen) {
    if (got.size() < data.size() || got.compare(0, data.size(), data) != 0)
        return ::testing::AssertionFailure() << "data differs (" << got.size() << " bytes for " << data.size() << ")";
    if (got.size() - data.size() >= blockLen || got.find_first_not_of('\x1A', data.size()) != std::string::npos)
        return ::testing::AssertionFailure() << "padding is not Ctrl-Z under one block: " << got.size() - data.size();
    return ::testing::AssertionSuccess();
}

const size_t kSizes[] = {1, 128, 1000, 1024, 70000};

class XmodemInterop : public ::testing::TestWithParam<PeerLink> {};

// sx answers our NAK or "C"; -k sends 1K blocks and short ones near the end.
TEST_P(XmodemInterop, SxToOurReceiver) {
    if (!OnPath("sx")) GTEST_SKIP() << "sx not installed";
    struct Case {
        TProtocolType type;
        std::vector<std::string> peer;
        size_t lastBlockMax;
    };
    const Case cases[] = {
        {ptXmodem, {"sx", "-vv"}, 128},
        {ptXmodemCRC, {"sx", "-vv"}, 128},
        {ptXmodem1K, {"sx", "-vv", "-k"}, 1024},
    };
    for (const Case& c : cases) {
        for (size_t size : kSizes) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(size) + " bytes");
            TempDir dir;
            const std::string data = RandomBytes(size, static_cast<uint32_t>(size + c.type));
            WriteFile(dir.File("in.bin"), data);
            Station ours(c.type);
            ours.protocol.SetFileName(dir.File("out.bin"));
            auto args = c.peer;
            args.push_back("in.bin");
            Peer peer(ours.pty, GetParam(), args, dir.Path());
            ASSERT_TRUE(peer.Started());
            ours.protocol.StartReceive();
            EXPECT_EQ(ours.RunWith(peer), 0) << peer.Log();
            EXPECT_EQ(ours.finish, 0) << peer.Log();
            EXPECT_TRUE(PaddedCopy(ReadFile(dir.File("out.bin")), data, c.lastBlockMax));
        }
    }
}

// rx asks with NAK (checksum) or, with -c, with "C". A 1KG sender asked that
// way must leave streaming and wait for each ACK.
TEST_P(XmodemInterop, OurSenderToRx) {
    if (GetParam() == PeerLink::Master) GTEST_SKIP() << "rx purges its tty input after each ACK (see top)";
    if (!OnPath("rx")) GTEST_SKIP() << "rx not installed";
    struct Case {
        TProtocolType type;
        std::vector<std::string> peer;  // the file name follows
        size_t blockLen;
    };
    const Case cases[] = {
        {ptXmodem, {"rx", "-vv"}, 128},
        {ptXmodemCRC, {"rx", "-vv", "-c"}, 128},
        {ptXmodem1K, {"rx", "-vv", "-c"}, 1024},
        {ptXmodem1KG, {"rx", "-vv", "-c"}, 1024},
        {ptXmodem1KG, {"rx", "-vv"}, 1024},
    };
    for (const Case& c : cases) {
        for (size_t size : kSizes) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " to rx" + (c.peer.size() > 2 ? " -c" : "") + ", " + std::to_string(size) +
                         " bytes");
            TempDir dir;
            const std::string data = RandomBytes(size, static_cast<uint32_t>(size * 3 + c.type));
            WriteFile(dir.File("in.bin"), data);
            Station ours(c.type);
            ours.protocol.SetFileMask(dir.File("in.bin"));
            auto args = c.peer;
            args.push_back("out.bin");  // rx takes no absolute paths
            Peer peer(ours.pty, GetParam(), args, dir.Path());
            ASSERT_TRUE(peer.Started());
            ours.protocol.StartTransmit();
            EXPECT_EQ(ours.RunWith(peer), 0) << peer.Log();
            EXPECT_EQ(ours.finish, 0) << peer.Log();
            EXPECT_TRUE(SameBytes(ReadFile(dir.File("out.bin")), Padded(data, c.blockLen)));
            // Asked with "C" or NAK, a G sender waits for every block's ACK.
            EXPECT_FALSE(ours.protocol.Record().Xm.GMode);
        }
    }
}

// rx -c started first, as at a terminal: its "C" waits before our sender
// starts, and the send begins on it instead of on rx's next retry (10 s on).
TEST_P(XmodemInterop, RxStartedFirstIsAnsweredAtOnce) {
    if (GetParam() == PeerLink::Master) GTEST_SKIP() << "rx purges its tty input after each ACK (see top)";
    if (!OnPath("rx")) GTEST_SKIP() << "rx not installed";
    TempDir dir;
    const std::string data = RandomBytes(3000, 21);
    WriteFile(dir.File("in.bin"), data);
    Station ours(ptXmodemCRC);
    ours.protocol.SetFileMask(dir.File("in.bin"));
    Peer peer(ours.pty, GetParam(), {"rx", "-c", "out.bin"}, dir.Path());
    ASSERT_TRUE(peer.Started());
    auto waitUntil = SteadyClock::now() + std::chrono::seconds(5);
    while (ours.port.InBuffUsed() == 0 && SteadyClock::now() < waitUntil) platform::WaitForMessage(2);
    ASSERT_GT(ours.port.InBuffUsed(), 0u) << "rx sent no request";
    auto start = SteadyClock::now();
    ours.protocol.StartTransmit();
    EXPECT_EQ(ours.RunWith(peer), 0) << peer.Log();
    double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::printf("rx -c started first: done %.2f s after our start\n", seconds);
    EXPECT_EQ(ours.finish, 0);
    EXPECT_LT(seconds, 8.0);  // rx asks again only after 10 s
    EXPECT_TRUE(SameBytes(ReadFile(dir.File("out.bin")), Padded(data, 128)));
}

INSTANTIATE_TEST_SUITE_P(Links, XmodemInterop, ::testing::Values(PeerLink::Master, PeerLink::Relay),
                         [](const auto& info) { return info.param == PeerLink::Master ? "Master" : "Relay"; });

}  // namespace

// The port against real programs on the far end of a line: an YMODEM-g batch
// sender on a pty pair, and the two links of a socat pty relay.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "tests/peers/byte_relay.h"
#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "tests/support/peer_process.h"
#include "tests/support/port_on_pty.h"
#include "tests/support/pump.h"
#include "tests/support/files.h"

namespace {

constexpr int kCom = 43;
using Clock = std::chrono::steady_clock;

using test_support::RandomBytes;

using test_support::OnPath;

// Serves the port's messages until done() holds or the time passes.
bool PumpFor(const std::function<bool()>& done, int timeoutMs) {
    return test_support::PumpUntil(done, std::chrono::milliseconds(timeoutMs));
}

// A program started by the test; asked to end (SIGTERM, so socat removes its
// links) if still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& argv, int stdioFd)
        : process_(argv, {.in = stdioFd >= 0 ? Stdio::Of(stdioFd) : Stdio(),
                          .out = stdioFd >= 0 ? Stdio::Of(stdioFd) : Stdio(),
                          .err = Stdio::Null()}) {}
    ~Child() {
        process_.Signal(SIGTERM);
        process_.Stop(std::chrono::seconds(10));
    }
    bool Started() const { return process_.Started(); }
    // The exit status (128 when a signal ended it), or -1 when it did not end within the time.
    int Wait(int timeoutMs) {
        if (!process_.Wait(std::chrono::milliseconds(timeoutMs))) return -1;
        return process_.ExitCode().value_or(128);
    }

private:
    using Stdio = test_support::Stdio;
    test_support::PeerProcess process_;
};

uint16_t Crc16(const char* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(p[i]) << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// One YMODEM block at `at`: header, number, its complement, data, CRC.
::testing::AssertionResult BlockAt(const std::string& s, size_t at, char head, size_t len, uint8_t number,
                                   std::string* data) {
    if (s.size() < at + len + 5) return ::testing::AssertionFailure() << "short at " << at;
    if (s[at] != head || static_cast<uint8_t>(s[at + 1]) != number ||
        static_cast<uint8_t>(s[at + 2]) != static_cast<uint8_t>(~number))
        return ::testing::AssertionFailure() << "bad header at " << at;
    *data = s.substr(at + 3, len);
    uint16_t crc = static_cast<uint16_t>((static_cast<uint8_t>(s[at + 3 + len]) << 8) |
                                         static_cast<uint8_t>(s[at + 4 + len]));
    if (crc != Crc16(data->data(), len)) return ::testing::AssertionFailure() << "bad CRC at " << at;
    return ::testing::AssertionSuccess();
}

// A batch sender streams a 2 MiB file into the port; the test only collects
// bytes through the port and answers the few handshake bytes. YMODEM-g is
// chosen because after the receiver's 'G' the sender streams every block
// without waiting, and its raw stream is fully determined by the file:
// header block (SOH, 128 bytes), 'G', then one STX block of 1024 bytes per KiB
// (a file of whole KiB needs no padding), EOT, our ACK and 'G', and the
// nameless header block that ends the batch. Every block is checked (number, CRC) and
// the data compared with the file byte for byte.
// The sender runs on a socket that a relay joins to the pty master: it sets
// its own line modes on a terminal, which on a master would reach our line.
TEST(SerialPeers, YmodemGStreamArrivesByteForByte) {
    if (!OnPath("sb")) GTEST_SKIP() << "no YMODEM sender installed";
    constexpr size_t kFileBytes = 2 << 20;
    const std::string file = RandomBytes(kFileBytes, 7);
    auto dir = std::filesystem::temp_directory_path() / ("vexa-ymg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "stream.bin";
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));

    test_support::PortOnPty line(kCom);
    TZidiCustomComPort& port = line.port;
    port.SetBaud(115200);
    std::string got;
    constexpr size_t kHeader = 133, kBlock = 1029;
    const size_t dataEnd = kHeader + (kFileBytes / 1024) * kBlock;
    const size_t total = dataEnd + 1 + kHeader;
    bool ackSent = false;
    port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t n) {
        size_t before = got.size();
        got.resize(before + n);
        cp->GetBlock(got.data() + before, n);
        if (before < kHeader && got.size() >= kHeader) cp->PutChar('G');  // start streaming
        if (!ackSent && got.size() >= dataEnd + 1) {
            ackSent = true;
            cp->PutString("\x06G");  // EOT taken; ask for the next file (none)
        }
    };
    port.SetOpen(true);

    int sock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock), 0);
    Child sender({"sb", "-q", path.string()}, sock[1]);
    close(sock[1]);
    ASSERT_TRUE(sender.Started());
    {
        ByteRelay relay(sock[0], line.pty.Master());
        // The sender may clear its input as it starts: ask again until it answers.
        for (int i = 0; i < 20 && got.empty(); ++i) {
            port.PutChar('G');
            PumpFor([&] { return !got.empty(); }, 1000);
        }
        EXPECT_TRUE(PumpFor([&] { return got.size() >= total; }, 60000)) << got.size() << " of " << total;
        EXPECT_EQ(sender.Wait(10000), 0);
    }
    close(sock[0]);
    std::filesystem::remove_all(dir);

    ASSERT_EQ(got.size(), total);
    std::string data;
    ASSERT_TRUE(BlockAt(got, 0, '\x01', 128, 0, &data));
    EXPECT_EQ(std::string(data.c_str()), "stream.bin");
    EXPECT_EQ(std::atoi(data.c_str() + data.find('\0') + 1), static_cast<int>(kFileBytes));
    std::string received;
    for (size_t at = kHeader, n = 1; at < dataEnd; at += kBlock, ++n) {
        ASSERT_TRUE(BlockAt(got, at, '\x02', 1024, static_cast<uint8_t>(n), &data));
        received += data;
    }
    EXPECT_TRUE(received == file);
    EXPECT_EQ(got[dataEnd], '\x04');
    ASSERT_TRUE(BlockAt(got, dataEnd + 1, '\x01', 128, 0, &data));
    EXPECT_EQ(data[0], '\0');  // no name: the batch is over
}

// socat joins two ptys; the port opens one link, the test the other.
TEST(SerialPeers, SocatPtyPairCarriesBytesBothWays) {
    if (!OnPath("socat")) GTEST_SKIP() << "socat not installed";
    auto dir = std::filesystem::temp_directory_path() / ("vexa-socat-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string linkA = (dir / "a").string(), linkB = (dir / "b").string();
    // A bounded life: socat ends by itself should the test be killed.
    Child socat({"timeout", "120", "socat", "PTY,raw,echo=0,link=" + linkA, "PTY,raw,echo=0,link=" + linkB}, -1);
    ASSERT_TRUE(socat.Started());
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(std::filesystem::exists(linkA) && std::filesystem::exists(linkB)) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(linkA) && std::filesystem::exists(linkB));

    int far = open(linkB.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    setenv(("VEXA_COM" + std::to_string(kCom)).c_str(), linkA.c_str(), 1);
    std::string got;
    {
        TZidiCustomComPort port;
        port.SetComNumber(kCom);
        port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t n) {
            size_t before = got.size();
            got.resize(before + n);
            cp->GetBlock(got.data() + before, n);
        };
        port.SetOpen(true);

        const std::string in = RandomBytes(100000, 3);
        const std::string out = RandomBytes(3 * 4096 + 77, 4);
        std::string farGot;
        std::thread farEnd([&] {
            size_t written = 0;
            char buf[65536];
            auto until = Clock::now() + std::chrono::seconds(30);
            while ((written < in.size() || farGot.size() < out.size()) && Clock::now() < until) {
                pollfd p{far, short(POLLIN | (written < in.size() ? POLLOUT : 0)), 0};
                poll(&p, 1, 20);
                if ((p.revents & POLLOUT) && written < in.size()) {
                    ssize_t n = write(far, in.data() + written, std::min<size_t>(4096, in.size() - written));
                    if (n > 0) written += static_cast<size_t>(n);
                }
                ssize_t n = read(far, buf, sizeof buf);
                if (n > 0) farGot.append(buf, static_cast<size_t>(n));
            }
        });
        for (size_t sent = 0; sent < out.size();) {
            size_t n = std::min<size_t>(1000, out.size() - sent);
            if (!PumpFor([&] { return port.OutBuffFree() >= n; }, 10000)) break;
            port.PutBlock(out.data() + sent, static_cast<uint32_t>(n));
            sent += n;
        }
        EXPECT_TRUE(PumpFor([&] { return got.size() >= in.size(); }, 30000)) << got.size();
        farEnd.join();
        EXPECT_TRUE(got == in) << got.size() << " of " << in.size();
        EXPECT_TRUE(farGot == out) << farGot.size() << " of " << out.size();
    }
    close(far);
    std::filesystem::remove_all(dir);
}

}  // namespace

// Descriptors adopted as a serial line that have no termios of their own. One
// end of a socket pair: bytes both ways through the port's threads, line
// settings and modem-line calls accepted without a terminal behind them, and a
// peer that leaves ends the line without a signal. A pty master: its termios
// are the slave's, which belong to the program at the far end and stay as it
// set them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "ports/core/exceptions.h"
#include "ports/serial/serial_device.h"
#include "tests/peers/pty_pair.h"
#include "tests/ports/com_port_fixture.h"
#include "tests/support/files.h"

namespace {

using test_support::RandomBytes;

// The test's end of the pair, read and written with deadlines.
struct FarEnd {
    int fd;
    bool WriteAll(const std::string& s) {
        size_t done = 0;
        for (int idle = 0; done < s.size() && idle < 1000;) {
            ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                idle = 0;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 10) == 0) ++idle;
        }
        return done == s.size();
    }
    std::string ReadCount(size_t count) {
        std::string got;
        char buf[8192];
        for (int idle = 0; got.size() < count && idle < 1000;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) {
                ++idle;
                continue;
            }
            ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - got.size()), MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            idle = 0;
        }
        return got;
    }
};

struct SocketLine {
    int ends[2] = {-1, -1};
    SocketLine() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); }
    ~SocketLine() {
        if (ends[1] >= 0) ::close(ends[1]);
    }
    int Ours() const { return ends[0]; }  // adopted: the device closes it
    FarEnd Far() const { return FarEnd{ends[1]}; }
    void CloseFar() {
        ::close(ends[1]);
        ends[1] = -1;
    }
};

struct SocketPort {
    SocketLine line;
    TZidiCustomComPort port;
    std::string received;
    SocketPort() {
        port.SetComNumber(9);  // not opened by number: the factory adopts the descriptor
        int fd = line.Ours();
        port.DispatcherFactory = [fd](TZidiCustomComPort& p) {
            return std::make_unique<TZidiTAPI32Dispatcher>(&p, fd);
        };
        CollectInput(port, received);
        port.SetOpen(true);
    }
};

TEST(SerialSocket, BytesBothWaysWrapTheBuffers) {
    SocketPort p;
    ASSERT_TRUE(p.port.Open());
    const std::string out = RandomBytes(5 * 4096 + 123, 1);
    const std::string in = RandomBytes(300000, 2);
    std::string farGot;
    bool farWrote = false;
    std::thread far([&] {
        FarEnd end = p.line.Far();
        std::thread reader([&] { farGot = end.ReadCount(out.size()); });
        farWrote = end.WriteAll(in);
        reader.join();
    });
    PutInOddPieces(p.port, out);
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= in.size(); }));
    far.join();
    EXPECT_TRUE(farWrote);
    EXPECT_TRUE(farGot == out) << farGot.size() << " of " << out.size();
    EXPECT_TRUE(p.received == in) << p.received.size() << " of " << in.size();
}

// What a program does to a serial line right after opening it: none of it may
// fail or reach the bytes on a socket.
// A transfer engine on the dispatch thread: a stop-and-wait exchange (each
// block answered at once, as an ACK), then a stream without answers, then
// stop-and-wait again. Every answer must reach the far end and every byte the
// engine; a wait that missed the peer's next block would stall the exchange.
TEST(SerialSocket, EngineAnswersEveryBlockAndLosesNoByte) {
    SocketLine line;
    TZidiCustomComPort port;
    port.SetComNumber(9);
    const int fd = line.Ours();
    port.DispatcherFactory = [fd](TZidiCustomComPort& p) { return std::make_unique<TZidiTAPI32Dispatcher>(&p, fd); };
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    TZidiBaseDispatcher* d = port.Dispatcher();
    constexpr size_t kBlock = 133;
    std::string got;
    std::mutex gotLock;
    std::atomic<bool> answering{true};
    uint32_t id = d->RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t w, intptr_t) {
        if (msg != kMsgTriggerAvail) return;
        std::string piece(w, '\0');
        d->GetBlock(reinterpret_cast<uint8_t*>(piece.data()), static_cast<uint32_t>(w));
        std::lock_guard guard(gotLock);
        const size_t before = got.size();
        got += piece;
        // One answer per whole block taken: its number.
        for (size_t b = before / kBlock; answering && b < got.size() / kBlock; ++b) {
            d->PutChar(static_cast<uint8_t>(b));
        }
    });
    const std::string blocks = RandomBytes(600 * kBlock, 4), stream = RandomBytes(200000, 5);
    FarEnd far = line.Far();
    auto stopAndWait = [&](size_t first, size_t count) {
        for (size_t b = first; b < first + count; ++b) {
            if (!far.WriteAll(blocks.substr(b * kBlock, kBlock))) return ::testing::AssertionFailure() << "write";
            std::string answer = far.ReadCount(1);
            if (answer != std::string(1, static_cast<char>(b)))
                return ::testing::AssertionFailure() << "block " << b << " answered '" << answer << "'";
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(stopAndWait(0, 300));
    answering = false;
    ASSERT_TRUE(far.WriteAll(stream));
    auto taken = [&] {
        std::lock_guard guard(gotLock);
        return got.size();
    };
    ASSERT_TRUE(PumpUntil([&] { return taken() >= 300 * kBlock + stream.size(); }));
    {
        std::lock_guard guard(gotLock);
        EXPECT_TRUE(got.compare(300 * kBlock, std::string::npos, stream) == 0) << "the stream arrived changed";
        got.resize(300 * kBlock);  // the blocks go on from here
    }
    answering = true;
    EXPECT_TRUE(stopAndWait(300, 300));
    d->DeregisterProcTriggerHandler(id);
    std::lock_guard guard(gotLock);
    EXPECT_TRUE(got == blocks) << got.size() << " of " << blocks.size();
}

TEST(SerialSocket, LineSettingsAndModemLinesAreAcceptedWithoutEffect) {
    SocketPort p;
    ASSERT_TRUE(p.port.Open());
    p.port.SetBaud(57600);
    p.port.SetParity(pEven);
    p.port.SetDataBits(7);
    p.port.SetDTR(false);
    p.port.SetRTS(false);
    p.port.SetDTR(true);
    p.port.SetRTS(true);
    p.port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
    p.port.SendBreak(1, false);
    EXPECT_TRUE(p.port.GetCTS());
    EXPECT_TRUE(p.port.GetDSR());
    EXPECT_TRUE(p.port.GetDCD());
    EXPECT_FALSE(p.port.GetRing());

    // Bytes still pass unchanged (no parity, no 7-bit stripping).
    const std::string probe("\x00\xFF\x11\x13\x80 eight bits", 16);
    FarEnd far = p.line.Far();
    ASSERT_TRUE(far.WriteAll(probe));
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= probe.size(); }));
    EXPECT_EQ(p.received, probe);
    p.port.PutBlock(probe.data(), static_cast<uint32_t>(probe.size()));
    EXPECT_EQ(far.ReadCount(probe.size()), probe);
}

TEST(SerialSocket, DeviceKeepsTheLineStateAndPurgesInput) {
    SocketLine line;
    SerialDevice device(line.Ours());
    ASSERT_GE(device.OpenCom("", 0, 0), 0);
    EXPECT_TRUE(device.IsSocket());
    EXPECT_TRUE(device.NoModemControl());

    LineState state;
    state.Baud = 1000000;  // no termios rate: kept as given
    state.ByteSize = 7;
    state.Parity = kParityMark;
    state.StopBits = kTwoStopBits;
    state.OutX = state.InX = true;
    EXPECT_EQ(device.SetComState(state), 0);
    LineState back;
    EXPECT_EQ(device.GetComState(back), 0);
    EXPECT_EQ(back, state);

    for (int func : {kEscSetDTR, kEscClrDTR, kEscSetRTS, kEscClrRTS, kEscSetBreak, kEscClrBreak, kEscSetXOff,
                     kEscSetXOn}) {
        EXPECT_EQ(device.EscapeComFunction(func), 0) << func;
    }
    EXPECT_EQ(device.GetModemLines(), kMsCTS | kMsDSR | kMsDCD);

    ASSERT_TRUE(line.Far().WriteAll(RandomBytes(20000, 3)));
    DeviceStatus status;
    device.GetComError(status);
    EXPECT_EQ(status.InQueue, 20000u);
    EXPECT_EQ(device.FlushCom(kFlushInput), 0);
    device.GetComError(status);
    EXPECT_EQ(status.InQueue, 0u);
    EXPECT_EQ(device.FlushCom(kFlushOutput), 0);

    // Bytes not yet read by the far end: never more than were written (the
    // kernel's count for a local socket is of buffer memory, several times more).
    const uint8_t ten[10] = {};
    ASSERT_EQ(device.WriteCom(ten, 10), 10);
    device.GetComError(status);
    EXPECT_LE(status.OutQueue, 10u);
}

// Writing to a socket whose peer left raises SIGPIPE unless asked not to; the
// port must see a failed line instead of the process dying.
TEST(SerialSocket, PeerThatLeavesFailsTheLine) {
    SocketPort p;
    ASSERT_TRUE(p.port.Open());
    p.line.CloseFar();
    EXPECT_TRUE(PumpUntil([&] {
        try {
            p.port.PutChar('x');
        } catch (const Exception&) {
            return true;
        }
        return false;
    }));
    p.port.SetOpen(false);
}

// A far end that shuts down only its sending side: what it sent arrives, the
// port still sends to it, and the dispatch thread does not spin on a descriptor
// that stays readable (at end of input) for ever.
TEST(SerialSocket, FarEndThatStopsSendingStillReadsAndNothingSpins) {
    SocketPort p;
    ASSERT_TRUE(p.port.Open());
    ASSERT_TRUE(p.line.Far().WriteAll("abc"));
    ::shutdown(p.line.ends[1], SHUT_WR);
    EXPECT_TRUE(PumpUntil([&] { return p.received == "abc"; })) << p.received;
    p.port.PutString("xyz");
    EXPECT_EQ(p.line.Far().ReadCount(3), "xyz");
    // Idle for 200 ms of real time: a spinning thread would use about all of it.
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 100.0);
    p.port.SetOpen(false);
}

TEST(SerialPtyMaster, FarEndKeepsItsTerminalSettings) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // What a program on the slave sets: raw, reads that wait for one byte.
    termios farMode{};
    ASSERT_EQ(tcgetattr(slave, &farMode), 0);
    cfmakeraw(&farMode);
    farMode.c_cc[VMIN] = 1;
    farMode.c_cc[VTIME] = 5;
    cfsetspeed(&farMode, B2400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &farMode), 0);
    ASSERT_EQ(tcgetattr(slave, &farMode), 0);

    {
        TZidiCustomComPort port;
        port.SetComNumber(9);
        port.DispatcherFactory = [master](TZidiCustomComPort& p) {
            return std::make_unique<TZidiTAPI32Dispatcher>(&p, master);
        };
        port.SetOpen(true);
        ASSERT_TRUE(port.Open());
        port.SetBaud(115200);
        port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
        termios now{};
        ASSERT_EQ(tcgetattr(slave, &now), 0);
        EXPECT_EQ(now.c_cc[VMIN], 1);
        EXPECT_EQ(now.c_cc[VTIME], 5);
        EXPECT_EQ(now.c_cflag, farMode.c_cflag);
        EXPECT_EQ(now.c_lflag, farMode.c_lflag);
        EXPECT_EQ(now.c_iflag, farMode.c_iflag);
        EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B2400));

        const std::string bytes = RandomBytes(3000, 4);
        port.PutBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
        std::string got;
        char buf[4096];
        while (got.size() < bytes.size()) {
            pollfd p{slave, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = ::read(slave, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size();
        port.SetOpen(false);
    }
    ::close(slave);
}

// A tty is read only for what waits: the bytes fill the first piece and then
// the second, and with nothing waiting the read returns at once with none.
TEST(SerialPtyMaster, ReadTakesWhatWaitsAcrossBothPieces) {
    PtyPair pty;
    int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int master = dup(pty.Master());  // the device closes what it adopts
    ASSERT_GE(master, 0);

    SerialDevice device(master);
    ASSERT_GE(device.OpenCom("", 0, 0), 0);
    ASSERT_TRUE(device.ReadsWhatWaits());
    uint8_t first[4] = {}, second[100] = {};
    EXPECT_EQ(device.ReadComPieces(first, sizeof first, second, sizeof second), 0);

    ASSERT_EQ(::write(slave, "0123456789", 10), 10);
    int waiting = 0;
    for (int i = 0; i < 500 && waiting < 10; ++i) {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 10);
        ioctl(master, FIONREAD, &waiting);
    }
    ASSERT_EQ(waiting, 10);
    ASSERT_EQ(device.ReadComPieces(first, sizeof first, second, sizeof second), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 4), "0123");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second), 6), "456789");
    EXPECT_EQ(device.ReadComPieces(first, sizeof first, second, sizeof second), 0);
    device.CloseCom();
    ::close(slave);
}

} // namespace

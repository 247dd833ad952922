// Throughput of the port over TCP on 127.0.0.1: a local peer thread writes
// the payload as fast as the socket takes it; the port, as a telnet client,
// receives it through its filter and hands it to an avail handler. Beside it,
// the same payload through a plain socket read loop, in the same run.
//
//   bench_winsock [-m MiB] [-r reps]
// Prints one RESULT line per case: name, bytes, seconds, MB/s.
//   bench_winsock -c PORT -b BYTES
// Receives BYTES (after telnet decoding) from a server on 127.0.0.1:PORT and
// exits; compare.py times it beside socat receiving the same stream.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "ports/telnet/telnet_connection.h"
#include "ports/telnet/winsock_port.h"
#include "tests/peers/telnet_script_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// One MiB of random bytes, and its telnet encoding as a server would send it
// (IAC doubled, a lone CR followed by NUL).
struct Payload {
    std::vector<uint8_t> plain;
    std::string wire;
};

Payload MakePayload() {
    Payload p;
    p.plain.resize(1 << 20);
    std::mt19937 rng(7);
    for (auto& b : p.plain) b = uint8_t(rng());
    std::vector<uint8_t> encoded;
    TelnetFilter::Encode(p.plain.data(), p.plain.size(), false, encoded);
    p.wire.assign(encoded.begin(), encoded.end());
    return p;
}

// Writes `mib` copies of `chunk` to the first caller of `listener`.
std::thread Sender(int listener, const std::string& chunk, int mib) {
    return std::thread([listener, &chunk, mib] {
        int fd = peers::AcceptWithin(listener, 10000);
        if (fd < 0) return;
        for (int i = 0; i < mib; ++i) peers::WriteAll(fd, chunk);
        ::shutdown(fd, SHUT_WR);
        peers::ReadAtLeast(fd, SIZE_MAX, 2000);
        ::close(fd);
    });
}

// The whole offer in one call where the dispatcher has a block read.
template <class Dispatcher>
bool TakeOffer(Dispatcher* d, std::vector<uint8_t>& block, uint32_t count) {
    block.resize(count);
    if constexpr (requires { d->GetBlock(block.data(), count); }) {
        return d->GetBlock(block.data(), count) == 0;
    } else {
        for (uint32_t i = 0; i < count; ++i) block[i] = uint8_t(d->GetChar());
        return true;
    }
}

void Report(const char* name, uint64_t bytes, double seconds) {
    std::printf("RESULT %-22s bytes=%llu seconds=%.3f MB/s=%.1f\n", name, (unsigned long long)bytes, seconds,
                bytes / seconds / 1e6);
}

double PlainCopy(const Payload& p, int mib) {
    uint16_t port = 0;
    int listener = peers::ListenLoopback(port);
    std::thread sender = Sender(listener, p.wire, mib);
    int fd = peers::ConnectLoopback(port);
    std::vector<char> buf(65536);
    uint64_t total = 0;
    auto start = Clock::now();
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += uint64_t(n);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    sender.join();
    ::close(listener);
    Report("plain-socket-copy", total, seconds);
    return total / seconds;
}

// Receives `expected` bytes through the port from 127.0.0.1:`port`. `perByte`
// true: a window handler takes each byte with the port's GetChar, as the
// terminal does; false: a routine registered with the dispatcher takes the
// whole offer with the dispatcher's GetBlock. Returns the bytes received.
uint64_t ReceiveThroughPort(uint16_t port, uint64_t expected, bool perByte) {
    TZidiWinsockPort wsPort;
    wsPort.SetDeviceLayer(dlWinsock);
    wsPort.SetWsAddress("127.0.0.1");
    wsPort.SetWsPort(std::to_string(port));
    wsPort.SetInSize(32768);
    wsPort.SetOutSize(32768);
    uint64_t total = 0;
    uint64_t check = 0;
    std::vector<uint8_t> block;
    if (perByte) {
        wsPort.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) check += uint8_t(cp->GetChar());
            total += count;
        };
    }
    bool failed = false;  // a socket error (a refused connection) ends the wait
    wsPort.OnWsError = [&failed](TZidiCustomComPort*, int code) {
        std::fprintf(stderr, "socket error %d\n", code);
        failed = true;
    };
    wsPort.OnWsDisconnect = [&](TZidiCustomComPort*) {
        if (total < expected) std::fprintf(stderr, "disconnected early\n");
    };
    const auto start = Clock::now();
    wsPort.SetOpen(true);
    if (!perByte) {
        TZidiBaseDispatcher* d = wsPort.Dispatcher();
        d->RegisterProcTriggerHandler([&, d](uint32_t msg, uintptr_t count, intptr_t) {
            if (msg != kMsgTriggerAvail) return;
            if (TakeOffer(d, block, uint32_t(count))) total += count;
        });
    }
    const auto deadline = start + std::chrono::seconds(120);
    while (total < expected && !failed && wsPort.Open() && Clock::now() < deadline) {
        platform::WaitForMessage(50);
        platform::PumpPending();
    }
    if (wsPort.Open()) wsPort.SetOpen(false);
    platform::PumpPending();
    if (total != expected)
        std::fprintf(stderr, "port received %llu of %llu bytes\n", (unsigned long long)total,
                     (unsigned long long)expected);
    return total;
}

double ThroughPort(const Payload& p, int mib, bool perByte) {
    uint16_t port = 0;
    int listener = peers::ListenLoopback(port);
    std::thread sender = Sender(listener, p.wire, mib);
    const uint64_t expected = uint64_t(mib) * p.plain.size();
    const auto start = Clock::now();
    const uint64_t total = ReceiveThroughPort(port, expected, perByte);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    ::close(listener);
    Report(perByte ? "port-window-getchar" : "port-engine-getblock", total, seconds);
    return total / seconds;
}

} // namespace

int main(int argc, char** argv) {
    int mib = 256, reps = 3, connectPort = 0;
    unsigned long long connectBytes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "-m")) mib = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "-r")) reps = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "-c")) connectPort = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "-b")) connectBytes = std::strtoull(argv[i + 1], nullptr, 10);
    }
    // -c PORT -b BYTES: one receive from a server on 127.0.0.1 (compare.py's),
    // as a telnet client through the engine path; exit status 0 when all came.
    if (connectPort > 0) {
        if (connectPort > 65535 || connectBytes == 0) {
            std::fprintf(stderr, "usage: bench_winsock -c PORT -b BYTES\n");
            return 2;
        }
        return ReceiveThroughPort(uint16_t(connectPort), connectBytes, false) == connectBytes ? 0 : 1;
    }
    Payload payload = MakePayload();
    double bestPort = 0, bestCopy = 0, bestPerByte = 0;
    for (int r = 0; r < reps; ++r) {
        bestCopy = std::max(bestCopy, PlainCopy(payload, mib));
        bestPort = std::max(bestPort, ThroughPort(payload, mib, false));
        bestPerByte = std::max(bestPerByte, ThroughPort(payload, mib / 4, true));
    }
    std::printf("BEST port-engine=%.1f port-window=%.1f plain-socket-copy=%.1f MB/s; port/copy=%.2f\n",
                bestPort / 1e6, bestPerByte / 1e6, bestCopy / 1e6, bestPort / bestCopy);
    return 0;
}

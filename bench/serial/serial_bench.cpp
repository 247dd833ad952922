// Bytes per second through the serial port over a pty pair, beside a plain
// read/write copy over the same kind of pair.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "ports/com_port.h"
#include "tests/peers/pty_pair.h"

namespace {

constexpr size_t kBytes = 4 << 20;
constexpr int kCom = 45;

void PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (platform::PumpPending() == 0) platform::WaitForMessage(1);
    }
}

void PortReceive(benchmark::State& state) {
    int64_t deliveries = 0;
    for (auto _ : state) {
        PtyPair pty;
        pty.MapComNumber(kCom);
        TZidiCustomComPort port;
        port.SetComNumber(kCom);
        size_t got = 0;
        std::vector<char> buf(kInputRingSize);
        port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t n) {
            cp->GetBlock(buf.data(), n);
            got += n;
            ++deliveries;
        };
        port.SetOpen(true);
        std::string data(kBytes, 'r');
        std::thread writer([&] { pty.WriteAll(data, 30000); });
        PumpUntil([&] { return got >= kBytes; });
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    // Bytes handed over per data-available event: small figures mean the port
    // wakes for every few bytes the line delivers.
    state.counters["bytes_per_event"] =
        static_cast<double>(state.iterations() * kBytes) / static_cast<double>(std::max<int64_t>(deliveries, 1));
}

void PortSend(benchmark::State& state) {
    for (auto _ : state) {
        PtyPair pty;
        pty.MapComNumber(kCom);
        TZidiCustomComPort port;
        port.SetComNumber(kCom);
        port.SetOpen(true);
        // The sender sleeps until the port reports room (a status trigger, whose
        // message wakes the pump), as the transfer engines do.
        uint32_t roomTrigger = port.AddStatusTrigger(kStatusOutFree);
        std::string got;
        std::thread reader([&] { got = pty.ReadCount(kBytes, 30000); });
        std::string block(1024, 's');
        for (size_t sent = 0; sent < kBytes; sent += block.size()) {
            if (port.OutBuffFree() < block.size()) {
                port.SetStatusTrigger(roomTrigger, static_cast<uint32_t>(block.size()), true);
                // Room that freed before the trigger was armed is seen here too.
                PumpUntil([&] { return port.OutBuffFree() >= block.size(); });
            }
            port.PutBlock(block.data(), static_cast<uint32_t>(block.size()));
        }
        reader.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// The plain copy: a writer on the master, a raw read loop on the slave.
void RawCopy(benchmark::State& state) {
    for (auto _ : state) {
        PtyPair pty;
        int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        std::string data(kBytes, 'c');
        std::thread writer([&] { pty.WriteAll(data, 30000); });
        char buf[8192];
        size_t got = 0;
        while (got < kBytes) {
            pollfd p{slave, POLLIN, 0};
            poll(&p, 1, 1000);
            ssize_t n = read(slave, buf, sizeof buf);
            if (n > 0) got += static_cast<size_t>(n);
        }
        writer.join();
        close(slave);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(RawCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PortReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PortSend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// Bytes per second through the serial port over a pty pair, beside a plain
// read/write copy over the same kind of pair.
//
// Two paths each way: the window path (the port's events on the thread that
// owns the port, reached by the dispatcher's blocking send) and the engine
// path (a procedure handler on the dispatch thread, as the transfer engines
// and the modem engine take the line).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "tests/peers/pty_pair.h"
#include "tests/support/port_on_pty.h"

namespace {

constexpr size_t kBytes = 4 << 20;
constexpr int kCom = 45;

void PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (platform::PumpPending() == 0) platform::WaitForMessage(1);
    }
}

using test_support::PortOnPty;

void PortReceive(benchmark::State& state) {
    int64_t deliveries = 0;
    for (auto _ : state) {
        PortOnPty rig(kCom);
        PtyPair& pty = rig.pty;
        TZidiCustomComPort& port = rig.port;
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
        PortOnPty rig(kCom);
        PtyPair& pty = rig.pty;
        TZidiCustomComPort& port = rig.port;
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

void PortReceiveEngine(benchmark::State& state) {
    for (auto _ : state) {
        PortOnPty rig(kCom);
        PtyPair& pty = rig.pty;
        TZidiCustomComPort& port = rig.port;
        port.SetOpen(true);
        std::atomic<size_t> got{0};
        std::vector<uint8_t> buf(kInputRingSize);
        TZidiBaseDispatcher* d = port.Dispatcher();
        uint32_t id = d->RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t w, intptr_t) {
            if (msg != kMsgTriggerAvail) return;
            d->GetBlock(buf.data(), static_cast<uint32_t>(w));
            got += w;
        });
        std::string data(kBytes, 'r');
        std::thread writer([&] { pty.WriteAll(data, 30000); });
        PumpUntil([&] { return got >= kBytes; });
        writer.join();
        d->DeregisterProcTriggerHandler(id);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// The engine refills the output buffer from its handler each time the room
// trigger fires, and arms it again.
void PortSendEngine(benchmark::State& state) {
    for (auto _ : state) {
        PortOnPty rig(kCom);
        PtyPair& pty = rig.pty;
        TZidiCustomComPort& port = rig.port;
        port.SetOpen(true);
        TZidiBaseDispatcher* d = port.Dispatcher();
        uint32_t roomTrigger = static_cast<uint32_t>(d->AddStatusTrigger(kStatusOutFree));
        std::string block(1024, 's');
        std::atomic<size_t> sent{0};
        auto refill = [&] {
            while (sent < kBytes && d->OutBuffFree() >= block.size()) {
                d->PutBlock(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()));
                sent += block.size();
            }
            if (sent < kBytes) d->SetStatusTrigger(roomTrigger, static_cast<uint32_t>(block.size()), true);
        };
        uint32_t id = d->RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t w, intptr_t) {
            if (msg == kMsgTriggerStatus && w == roomTrigger) refill();
        });
        std::string got;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            got = pty.ReadCount(kBytes, 30000);
            done = true;
        });
        d->SetStatusTrigger(roomTrigger, static_cast<uint32_t>(block.size()), true);
        PumpUntil([&] { return done.load(); });
        reader.join();
        d->DeregisterProcTriggerHandler(id);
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

// The plain copy the other way: a write loop on the slave, a reader on the
// master; each write offers `chunk` bytes.
void CopyToMaster(benchmark::State& state, size_t chunk) {
    for (auto _ : state) {
        PtyPair pty;
        int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        std::string got;
        std::thread reader([&] { got = pty.ReadCount(kBytes, 30000); });
        std::string data(kBytes, 'c');
        size_t put = 0;
        while (put < kBytes) {
            pollfd p{slave, POLLOUT, 0};
            poll(&p, 1, 1000);
            ssize_t n = write(slave, data.data() + put, std::min<size_t>(kBytes - put, chunk));
            if (n > 0) put += static_cast<size_t>(n);
        }
        reader.join();
        close(slave);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void RawCopySend(benchmark::State& state) { CopyToMaster(state, 8192); }
// The same with the port senders' 1 KiB blocks: what the line costs at that
// write size, apart from the port.
void RawCopySend1K(benchmark::State& state) { CopyToMaster(state, 1024); }

// Every case, each iteration a fresh pty pair and 4 MiB.
void Register(int iterations) {
    const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
        {"RawCopy", RawCopy},       {"PortReceive", PortReceive},     {"PortReceiveEngine", PortReceiveEngine},
        {"RawCopySend", RawCopySend}, {"RawCopySend1K", RawCopySend1K}, {"PortSend", PortSend},
        {"PortSendEngine", PortSendEngine}};
    for (const auto& [name, fn] : cases)
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
}

}  // namespace

// Single runs on a shared machine swing widely; by default every case runs 8
// times, the cases interleaved at random, and only the aggregates (median
// among them) are shown. Flags given on the command line come later and win.
// --iterations=N (default 3) sets the iterations of each case, so that a
// paired comparison (compare.py) can make one run of a case last long enough.
int main(int argc, char** argv) {
    std::vector<char*> args;
    int iterations = 3;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
            iterations = std::max(1, std::atoi(argv[i] + 13));
        } else {
            args.push_back(argv[i]);
        }
    }
    static char repetitions[] = "--benchmark_repetitions=8";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
    Register(iterations);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

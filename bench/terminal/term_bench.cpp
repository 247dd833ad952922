// Throughput of parser plus screen buffer on one input file, fed in 4096-byte
// chunks as reads from a line would arrive. Prints one line per repetition and a
// RESULT line in the form the peer harness's vtbench prints, so that both can be
// compared from one run (compare.py).
//
// usage: bench_terminal [-R rows] [-C cols] [-e emulation] [-r reps] [-b chunk] [-n bytes] FILE
//   -n uses the first bytes of FILE only (vtbench's -n)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_input.h"
#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"

int main(int argc, char** argv) {
    int rows = 25, cols = 80, reps = 5, emulation = etANSI;
    size_t chunk = 4096;
    size_t limit = SIZE_MAX;
    int opt;
    while ((opt = getopt(argc, argv, "R:C:e:r:b:n:")) != -1) {
        switch (opt) {
        case 'R': rows = std::atoi(optarg); break;
        case 'C': cols = std::atoi(optarg); break;
        case 'e': emulation = std::atoi(optarg); break;
        case 'r': reps = std::max(1, std::atoi(optarg)); break;
        case 'b': chunk = std::max<size_t>(1, std::strtoul(optarg, nullptr, 10)); break;
        case 'n': limit = std::strtoull(optarg, nullptr, 10); break;
        default: std::fprintf(stderr, "usage: bench_terminal [-R rows] [-C cols] [-e 0-5] [-r reps] [-b chunk] [-n bytes] FILE\n"); return 2;
        }
    }
    if (optind >= argc || rows < 1 || cols < 1 || cols > TBuffer::kMaxColumns ||
        rows > std::min(500, TBuffer::kMaxCells / cols)) {
        std::fprintf(stderr, "bench_terminal: a FILE and a page of at most %d columns are needed\n",
                     TBuffer::kMaxColumns);
        return 2;
    }
    std::string data = ReadInput("bench_terminal", argv[optind], limit);
    if (data.empty()) return 2;

    // The page is the screen; the scroll-back fills what the cell limit allows, up to 500 rows.
    const int bufferRows = std::min(500, TBuffer::kMaxCells / cols);
    std::vector<double> seconds;
    for (int rep = 0; rep < reps; ++rep) {
        TBuffer buf(bufferRows, cols, rows);
        auto emu = CreateEmulator();
        emu->EmuType = static_cast<TEmulatorType>(emulation);
        buf.SetEmulator(emu.get());
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        const auto start = std::chrono::steady_clock::now();
        for (size_t off = 0; off < data.size(); off += chunk) {
            buf.ProcessBlock(p + off, std::min(chunk, data.size() - off));
            buf.FlushDisplay();
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds.push_back(s);
        std::printf("rep %d: %.3f s %.1f MB/s\n", rep, s, data.size() / s / 1e6);
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("RESULT tool=vexa file=%s rows=%d cols=%d bytes=%zu reps=%d median_s=%.6f min_s=%.6f "
                "median_MBps=%.2f max_MBps=%.2f\n",
                argv[optind], rows, cols, data.size(), reps, median, sorted.front(), data.size() / median / 1e6,
                data.size() / sorted.front() / 1e6);
    return 0;
}

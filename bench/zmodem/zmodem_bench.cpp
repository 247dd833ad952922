// ZMODEM line-format throughput: the CPU work per byte on each side of a
// transfer (escaping and CRC-32 when sending 8K subpackets, reading them
// back in 4 KiB blocks as the engine takes them from the line), over random
// data and over data full of bytes that need escaping.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "transfer/zmodem_wire.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Run(const char* label, const std::vector<uint8_t>& data, bool escapeAll) {
    constexpr size_t kBlock = 8192;
    zmodem::Escaper esc(escapeAll);
    std::vector<uint8_t> line(zmodem::SubpacketRoom(kBlock) * (data.size() / kBlock + 1));
    auto start = Clock::now();
    uint8_t* out = line.data();
    for (size_t at = 0; at < data.size(); at += kBlock) {
        size_t n = std::min(kBlock, data.size() - at);
        out = zmodem::WriteSubpacket(out, data.data() + at, n, zmodem::ZCRCG, true, esc);
    }
    double encode = Seconds(start);
    size_t lineLen = static_cast<size_t>(out - line.data());

    // The reader needs the header that says CRC-32 before the subpackets.
    std::vector<uint8_t> header;
    zmodem::AppendBinaryHeader(header, zmodem::PositionHeader(zmodem::ZDATA, 0), true, esc);
    zmodem::Reader reader(kBlock);
    size_t used = 0;
    reader.Feed(header.data(), header.size(), used);
    reader.ExpectData(kBlock);
    size_t got = 0;
    start = Clock::now();
    constexpr size_t kReadBlock = 4096;
    for (size_t at = 0; at < lineLen;) {
        size_t n = std::min(kReadBlock, lineLen - at);
        if (reader.Feed(line.data() + at, n, used) == zmodem::ReadEvent::Data) got += reader.DataLen();
        at += used;
    }
    double decode = Seconds(start);
    double mb = data.size() / 1e6;
    std::printf("%-22s encode %8.1f MB/s   decode %8.1f MB/s   line/data %.3f%s\n", label, mb / encode, mb / decode,
                static_cast<double>(lineLen) / data.size(), got == data.size() ? "" : "   DECODE MISMATCH");
}

}  // namespace

int main() {
    constexpr size_t kSize = 64u << 20;
    std::vector<uint8_t> random(kSize);
    std::mt19937 rng(1);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> nasty(kSize);
    const uint8_t pattern[] = {0x18, 0x11, 0x13, 0xFF, 0x10, 0x90, '@', '\r', 0x91, 0x93};
    for (size_t i = 0; i < kSize; ++i) nasty[i] = pattern[i % sizeof pattern];
    Run("random", random, false);
    Run("random, escape-all", random, true);
    Run("all escaped", nasty, false);
    return 0;
}

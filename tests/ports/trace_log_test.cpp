/*
 * Tests the byte trace and the dispatch log: what their rings keep when full, how entries become
 * text, and how that text reaches a file. Recording begins with Start, and Add fills the ring,
 * dropping the oldest entries to make room. Write formats what is held and leaves the recorder
 * stopped, so recording again takes another Start. Paths are removed before a test checks for
 * them, because files from an earlier run may still be in the temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ports/core/error_codes.h"
#include "ports/core/trace_log.h"
#include "tests/support/files.h"

namespace {

using test_support::ReadFile;

// Found through the source directory set by the build, so the tests can run from any working
// directory.
std::string Golden(const std::string& name) {
    return ReadFile(std::string(VEXA_SOURCE_DIR) + "/tests/ports/golden/" + name);
}

std::string TempPath(const std::string& name) { return std::string(::testing::TempDir()) + "/" + name; }

std::vector<TraceEntry> Entries(char kind, const std::string& bytes) {
    std::vector<TraceEntry> out;
    // Without the cast a byte such as 0xFF could be a negative char and would not fit the entry's
    // byte.
    for (char c : bytes) out.push_back({kind, static_cast<uint8_t>(c)});
    return out;
}

TEST(Trace, KeepsTheNewestEntriesOldestFirst) {
    TraceRecord t;
    // Room for three: adding five letters pushes out a and b.
    ASSERT_EQ(t.Start(3), 0);
    for (char c : std::string("abcde")) t.Add('R', static_cast<uint8_t>(c));
    std::string got;
    for (auto e : t.Entries()) got += static_cast<char>(e.Byte);
    EXPECT_EQ(got, "cde");
    EXPECT_EQ(TraceRecord().Start(kMaxTraceSize + 1), ecBadArgument);
}

TEST(Trace, PrintableAndBracketedBytes) {
    struct Case {
        std::string bytes;
        bool hex;
        std::string text;
    };
    // Decimal numbers are not padded, hex ones always have two digits. A blank is printed as it is
    // in decimal form but bracketed in hex; 0x7F is bracketed in both. Strings that contain NUL
    // carry an explicit length, as they would otherwise end there.
    const Case cases[] = {
        {"a b\r\n", false, "Receive: a b[13][10]\r\n"},
        {"a b\r\n", true, "Receive: a[20]b[0D][0A]\r\n"},
        {std::string("\x00\x7F\xFF~!", 5), false, "Receive: [0][127][255]~!\r\n"},
        {std::string("\x00\x7F\xFF", 3), true, "Receive: [00][7F][FF]\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTrace(Entries('R', c.bytes), c.hex), c.text) << c.text;
}

TEST(Trace, BlocksAndWrappingMatchGolden) {
    std::vector<TraceEntry> e = Entries('T', "ATDT5551234\r");
    auto rx = Entries('R', std::string(60, 'x') + "\r\n\x01" + std::string(30, 'y') + "\xC8");
    e.insert(e.end(), rx.begin(), rx.end());
    // A kind that is neither 'T' nor 'R', to cover the heading of a third block.
    e.push_back({'X', 7});
    EXPECT_EQ(FormatTrace(e, false), Golden("trace_decimal.trc"));
    EXPECT_EQ(FormatTrace(e, true), Golden("trace_hex.trc"));
}

TEST(Trace, EmptyDumpWritesNoFileAndStops) {
    std::string path = TempPath("empty.trc");
    std::remove(path.c_str());
    TraceRecord t;
    t.Start(10);
    // Nothing to write counts as success: no file is created, but the trace is still ended and
    // released.
    EXPECT_EQ(t.Write(path, false, true), 0);
    EXPECT_FALSE(t.On());
    EXPECT_FALSE(t.Exists());
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(Trace, AppendCreatesAndExtends) {
    std::string path = TempPath("append.trc");
    std::remove(path.c_str());
    // Each pass uses its own record, so the second block gets a heading of its own instead of
    // continuing the first one's line.
    for (int i = 0; i < 2; ++i) {
        TraceRecord t;
        t.Start(10);
        t.Add('T', 'A');
        EXPECT_EQ(t.Write(path, true, true), 0);
    }
    EXPECT_EQ(ReadFile(path), "Transmit: A\r\nTransmit: A\r\n");
    TraceRecord t;
    t.Start(10);
    t.Add('T', 'A');
    // The directory does not exist; the failure comes back as a negative result, not as an
    // exception.
    EXPECT_EQ(t.Write(TempPath("no/such/dir.trc"), false, true), -3);
}

DispatchLogEntry Entry(uint8_t type, uint8_t sub, uint32_t time, uint32_t other, std::string data = "") {
    return {type, sub, time, other, std::vector<uint8_t>(data.begin(), data.end())};
}

TEST(DispatchLogFormat, EntriesMatchGolden) {
    std::string text = FormatLogHeader();
    text += FormatLogEntry(Entry(1, 1, 12, 5, "OK\r\n\x07"), true);
    text += FormatLogEntry(Entry(1, 2, 1234, 40, std::string(40, 'z')), false);
    text += FormatLogEntry(Entry(2, 5, 99999999, 0xABCDEF), true);
    text += FormatLogEntry(Entry(5, 15, 7, 0x19, "\x01"), true);
    text += FormatLogEntry(Entry(6, 15, 7, 0x1D, "\x05"), true);
    text += FormatLogEntry(Entry(10, 22, 8, 3), true);
    text += FormatLogEntry(Entry(10, 28, 8, 250), true);
    text += FormatLogEntry(Entry(1, 4, 9, 0x98), true);
    EXPECT_EQ(text, Golden("dispatch.log"));
}

TEST(DispatchLogRing, EntriesAreStoredWhole) {
    DispatchLog log;
    ASSERT_EQ(log.Start(100), 0);
    std::vector<uint8_t> big(90, 'b');
    log.Add(1, 2, 0, 90, big.data(), 90);  // 16 + 90 > 100: dropped
    EXPECT_TRUE(log.Empty());
    std::vector<uint8_t> data(30, 'd');
    // Two entries take 92 of the 100 bytes and a third would need 138, so each further one drops
    // the oldest whole entry. Entries 3 and 4 are left.
    for (uint32_t i = 0; i < 5; ++i) log.Add(1, 1, i, i, data.data(), 30);  // 46 bytes each
    std::vector<uint32_t> kept;
    DispatchLogEntry e;
    // TakeOldest removes what it returns and gives false once the ring is empty, which ends the
    // loop.
    while (log.TakeOldest(e)) {
        EXPECT_EQ(e.Data.size(), 30u);
        kept.push_back(e.OtherData);
    }
    EXPECT_EQ(kept, (std::vector<uint32_t>{3, 4}));
}

TEST(DispatchLogRing, WriteEmptiesAndStops) {
    std::string path = TempPath("ring.log");
    std::remove(path.c_str());
    DispatchLog log;
    log.Start(1000);
    EXPECT_EQ(log.Write(path, false, true), 0);  // empty: nothing written
    EXPECT_FALSE(std::ifstream(path).good());
    log.Start(1000);
    // An 8 KiB read logged by a port of small buffers: sized from the entry.
    std::vector<uint8_t> read(8192, 'r');
    log.Add(1, 1, 0, 8192, read.data(), 8192);  // larger than the ring: dropped
    EXPECT_TRUE(log.Empty());
    log.Stop();
    // The entry needs 16 + 8192 = 8208 bytes, which this larger ring can hold.
    log.Start(20000);
    log.Add(1, 1, 0, 8192, read.data(), 8192);
    EXPECT_EQ(log.Write(path, false, true), 0);
    EXPECT_FALSE(log.On());
    // Asks for a run of 34 only, since the formatted text need not hold the data in one piece.
    EXPECT_NE(ReadFile(path).find(std::string(34, 'r')), std::string::npos);
}

TEST(TraceLogNames, BareNamesLiveInTheDataDirectory) {
    setenv("VEXA_HOME", ::testing::TempDir().c_str(), 1);
    // A bare name is joined to VEXA_HOME. A name with a directory is not moved there, and a
    // backslash counts as a separator: logs\ZIDI.LOG stays relative and only has its slash turned.
    EXPECT_EQ(TraceLogPath("ZIDI.TRC"), std::string(::testing::TempDir()) + "/ZIDI.TRC");
    EXPECT_EQ(TraceLogPath("/tmp/x/ZIDI.LOG"), "/tmp/x/ZIDI.LOG");
    EXPECT_EQ(TraceLogPath("logs\\ZIDI.LOG"), "logs/ZIDI.LOG");
}

}  // namespace

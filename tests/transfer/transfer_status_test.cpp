// The status window's figures and the block meter's arithmetic, without any window.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "transfer/meter_blocks.h"
#include "transfer/transfer_status.h"

namespace {

// Six is a minimum width, not a limit: 6000 seconds fills it as "100:00", while 60000 seconds
// grows to the seven characters of "1000:00" instead of being cut. Minutes never roll over into
// hours.
TEST(TransferStatus, MinutesAndSecondsRightAlignedInSix) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "  0:00"}, {59, "  0:59"}, {60, "  1:00"}, {75, "  1:15"},
        {3599, " 59:59"}, {6000, "100:00"}, {60000, "1000:00"},
    };
    for (auto [secs, text] : cases) EXPECT_EQ(MinutesAndSeconds(secs), text) << secs;
}

TEST(TransferStatus, ThroughputAndEfficiency) {
    ProtocolStatusSnapshot s;
    s.BytesTransferred = 18200;
    s.FileStartPosition = 0;
    EXPECT_EQ(ThroughputCps(s), 0) << "no tick elapsed yet";
    s.ElapsedTicks = 182;  // ten seconds
    // Ticks run at 18.2 a second, so 182 ticks are 10 seconds and 18200 bytes give 1820 a second.
    EXPECT_NEAR(ThroughputCps(s), 1820, 0.01);
    s.FileStartPosition = 8200;  // a resumed file counts only what moved now
    EXPECT_NEAR(ThroughputCps(s), 1000, 0.01);
    // A character costs ten bits on the line: 20000 bps carries 2000 characters a second, and 1000
    // of those is 50 percent.
    EXPECT_NEAR(EfficiencyPercent(1000, 20000), 50, 1e-9);
    EXPECT_EQ(EfficiencyPercent(1000, 0), 0);
    EXPECT_EQ(EfficiencyPercent(1000, 9), 0) << "below 10 bps there is no character rate";
    // The result is not capped at 100: 10 bps is one character a second, so 1000 a second reads as
    // 100000 percent.
    EXPECT_NEAR(EfficiencyPercent(1000, 10), 100000, 1e-6);
}

TEST(TransferStatus, ProgressAndBlockCounts) {
    EXPECT_EQ(ProgressPercent(0, 0), 0);
    EXPECT_EQ(ProgressPercent(1, 3), 33);
    // Percentages round to the nearest whole number: 33.3 goes down here, 66.7 goes up to 67
    // below.
    EXPECT_EQ(ProgressPercent(2, 3), 67);
    EXPECT_EQ(ProgressPercent(3, 3), 100);
    EXPECT_EQ(TotalBlocks(1000, 0), 0);
    EXPECT_EQ(BlocksTransferred(1000, 0), 0);
    EXPECT_EQ(BlocksRemaining(1000, 0), 0);
    // Total and transferred counts drop a partial block (1000 / 128 is 7.8, giving 7), but the
    // remaining count rounds up, so 300 bytes left are 3 blocks and an exact 256 stay 2.
    EXPECT_EQ(TotalBlocks(1000, 128), 7);
    EXPECT_EQ(BlocksTransferred(300, 128), 2);
    EXPECT_EQ(BlocksRemaining(300, 128), 3);
    EXPECT_EQ(BlocksRemaining(256, 128), 2);
}

TEST(TransferStatus, NamesOfProtocolsChecksAndFiles) {
    const char* protocols[] = {"None",   "Xmodem",  "XmodemCRC", "Xmodem1K", "Xmodem1KG", "Ymodem",
                               "YmodemG", "Zmodem", "Kermit",    "Ascii",    "B+",        "None"};
    // The last index, 11, lies past the named protocols and falls back to the same text as 0;
    // index 6 does so for the block checks.
    for (int t = 0; t < 12; ++t) EXPECT_EQ(ProtocolName(t), protocols[t]) << t;
    const char* checks[] = {"No check", "Checksum", "Checksum2", "Crc16", "Crc32", "CrcKermit", "No check"};
    for (int m = 0; m < 7; ++m) EXPECT_EQ(BlockCheckName(m), checks[m]) << m;
    // The directory is dropped first, then a name over 18 characters keeps its first 18 plus dots;
    // exactly 18 stays whole.
    EXPECT_EQ(ShortFileName("/srv/in/abcdefghijklmnopqrst"), "abcdefghijklmnopqr...");
    EXPECT_EQ(ShortFileName("/srv/in/abcdefghijklmnopqr"), "abcdefghijklmnopqr");
    EXPECT_EQ(ShortFileName("plain.txt"), "plain.txt");
}

TEST(TransferStatus, ValuesOfTheWindow) {
    ProtocolStatusSnapshot s;
    s.ProtocolType = 7;
    s.BlockCheckMethod = 4;
    s.FileName = "/tmp/a.bin";
    s.FileLength = 1048576;
    s.BlockLength = 1024;
    s.BytesTransferred = 524288;
    s.BytesRemaining = 524288;
    // 1365 / 18.2 is 75 seconds, so 524288 bytes make about 6990.5 CPS, shown as 6991, and 36
    // percent of the 19200 characters a second that 192000 bps allows.
    s.ElapsedTicks = 1365;
    s.ActualBPS = 192000;
    s.EstimatedSecs = 75;
    s.RemainingSecs = 38;
    auto values = StatusValues(s, "OK");
    ASSERT_EQ(values.size(), 19u);
    std::map<std::string, std::string> byLabel;
    for (const auto& v : values) byLabel[v.Label] = v.Text;
    const std::pair<const char*, const char*> expected[] = {
        {"Protocol:", "Zmodem"},
        {"Block check:", "Crc32"},
        {"Total Blocks:", "1024"},
        {"Blocks remaining:", "512"},
        {"Estimated time:", "  1:15"},
        {"Elapsed time:", "  1:15"},
        {"Remaining time:", "  0:38"},
        {"Throughput:", " 6991 CPS"},
        {"Efficiency:", " 36%"},
        {"Status:", "OK"},
    };
    // A label missing from the map yields an empty string here, which fails against the expected
    // text.
    for (const auto& [label, text] : expected) EXPECT_EQ(byLabel[label], text) << label;
}

struct MeterCase {
    int position, min, max, width, step;
    MeterBlocks expected;
};

TEST(Meter, BlocksAndPartialBlock) {
    const MeterCase cases[] = {
        {100, 0, 100, 150, 8, {18, true, 2}},  // 19 blocks would need 152 pixels
        {0, 0, 100, 150, 8, {0, false, 0}},    // at Min
        {50, 0, 100, 150, 8, {10, false, 0}},  // 50 * 18 / 100 + 1
        {1, 0, 100, 150, 8, {1, false, 0}},
        {50, 40, 40, 150, 8, {0, false, 0}},   // Max = Min
        {50, 0, 100, 150, 0, {0, false, 0}},   // Step 0
        {50, 0, 100, 2, 8, {0, false, 0}},     // narrower than the bevel
        {100, 0, 100, 377, 10, {37, true, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeMeterBlocks(c.position, c.min, c.max, c.width, c.step), c.expected)
            << c.position << " " << c.min << "-" << c.max << " w" << c.width << " s" << c.step;
    }
}

TEST(Meter, BlockRectanglesLeaveGapsAndEndWithThePartial) {
    // Block i starts at 2 + 8 * i and is 6 wide, leaving a 2-pixel gap. The partial starts at 2 +
    // 18 * 8 = 146 and ends at 148, inside the 2-pixel bevel of a 150-pixel meter.
    auto rects = MeterBlockRects({18, true, 2}, 8, 16);
    ASSERT_EQ(rects.size(), 19u);
    EXPECT_EQ(rects[0], (MeterRect{2, 2, 8, 14}));
    EXPECT_EQ(rects[1], (MeterRect{10, 2, 16, 14}));
    EXPECT_EQ(rects[17], (MeterRect{138, 2, 144, 14}));
    EXPECT_EQ(rects[18], (MeterRect{146, 2, 148, 14}));
}

}  // namespace

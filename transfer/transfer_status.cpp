/*
 * Turns a status snapshot into the texts a status window shows. StatusValues is the entry that
 * gathers them: it passes the snapshot's fields through the small name, time, rate and block-count
 * functions and pairs each result with its label. The functions keep no state between calls, so
 * they may be called singly and in any order. Where a divisor can be zero, the result is 0 instead
 * of a division.
 */
#include "transfer/transfer_status.h"

#include <cmath>
#include <cstdio>

#include "ports/core/tick_timer.h"

namespace {

constexpr double kSecsPerTick = 0.0549450549;  // 1 / 18.2
// Counts the characters kept, without the three dots, so a shortened name is 21 characters long.
constexpr size_t kShortNameLen = 18;

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string ProtocolName(int type) {
    static const char* const kNames[] = {"None",  "Xmodem", "XmodemCRC", "Xmodem1K", "Xmodem1KG", "Ymodem",
                                         "YmodemG", "Zmodem", "Kermit", "Ascii", "B+"};
    // The range test protects the table lookup: the 11 names cover types 0 to 10, and their order
    // must follow the protocol type numbers. Type 7 gives "Zmodem", while -1 and 11 give "None".
    if (type < 0 || type >= static_cast<int>(std::size(kNames))) return kNames[0];
    return kNames[type];
}

std::string BlockCheckName(int method) {
    switch (method) {
    case 1: return "Checksum";
    case 2: return "Checksum2";
    case 3: return "Crc16";
    case 4: return "Crc32";
    case 5: return "CrcKermit";
    default: return "No check";
    }
}

std::string MinutesAndSeconds(int64_t secs) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
    std::string s = text;
    // The size test must come first, since 6 - size() is unsigned and would wrap for a longer
    // text. 75 seconds give "1:15", padded with two spaces; 6000 seconds give "100:00", left as it
    // is.
    if (s.size() < 6) s.insert(0, 6 - s.size(), ' ');
    return s;
}

double ThroughputCps(const ProtocolStatusSnapshot& s) {
    if (s.ElapsedTicks <= 0) return 0;
    // Bytes before FileStartPosition were not moved in this run and are left out. 18200 bytes past
    // it in 182 ticks, about 10 seconds, give about 1820.
    return static_cast<double>(s.BytesTransferred - s.FileStartPosition) / (s.ElapsedTicks * kSecsPerTick);
}

double EfficiencyPercent(double cps, int32_t actualBps) {
    // A line slower than 10 bits per second has no character rate to divide by.
    int32_t lineCps = actualBps / 10;
    if (lineCps == 0) return 0;
    // At 9600 bps the line carries 960 characters per second, so a throughput of 480 gives 50.
    return cps / lineCps * 100;
}

int ProgressPercent(int64_t bytesTransferred, int64_t fileLength) {
    if (fileLength == 0) return 0;
    // The product is formed in double, so a large byte count times 100 cannot overflow an integer.
    // The result is rounded to nearest: 2 of 3 bytes give 67.
    return static_cast<int>(std::lround(static_cast<double>(bytesTransferred) * 100 / fileLength));
}

std::string ShortFileName(const std::string& path) {
    // Both separators count on every platform. A path that ends in one gives an empty name.
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > kShortNameLen) name = name.substr(0, kShortNameLen) + "...";
    return name;
}

int64_t TotalBlocks(int64_t fileLength, int32_t blockLength) {
    // Counts whole blocks, dropping a partial last one: 1000 bytes in blocks of 128 give 7.
    return blockLength == 0 ? 0 : fileLength / blockLength;
}

int64_t BlocksTransferred(int64_t bytesTransferred, int32_t blockLength) {
    return blockLength == 0 ? 0 : bytesTransferred / blockLength;
}

int64_t BlocksRemaining(int64_t bytesRemaining, int32_t blockLength) {
    // Rounds up, because a partial block still has to be sent: 1000 bytes left in blocks of 128
    // give 8.
    return blockLength == 0 ? 0 : (bytesRemaining + blockLength - 1) / blockLength;
}

std::vector<StatusValue> StatusValues(const ProtocolStatusSnapshot& s, const std::string& statusMessage) {
    double cps = ThroughputCps(s);
    auto n = [](int64_t v) { return std::to_string(v); };
    // The labels are also lookup keys: the status window finds its value fields by this text, and
    // skips a label it does not know. Change a label here and in the window's panel table
    // together.
    return {
        {"Protocol:", ProtocolName(s.ProtocolType)},
        {"Block check:", BlockCheckName(s.BlockCheckMethod)},
        {kFileNameLabel, ShortFileName(s.FileName)},
        {"File size:", n(s.FileLength)},
        {"Block size:", n(s.BlockLength)},
        {"Total Blocks:", n(TotalBlocks(s.FileLength, s.BlockLength))},
        {"Bytes transferred:", n(s.BytesTransferred)},
        {"Bytes remaining:", n(s.BytesRemaining)},
        {"Blocks transferred:", n(BlocksTransferred(s.BytesTransferred, s.BlockLength))},
        {"Blocks remaining:", n(BlocksRemaining(s.BytesRemaining, s.BlockLength))},
        {"Block errors:", n(s.BlockErrors)},
        {"Total errors:", n(s.TotalErrors)},
        {"Estimated time:", MinutesAndSeconds(s.EstimatedSecs)},
        {"Elapsed time:", MinutesAndSeconds(TicksToSecs(s.ElapsedTicks))},
        {"Remaining time:", MinutesAndSeconds(s.RemainingSecs)},
        {"Throughput:", Format("%5.0f CPS", cps)},
        {"Efficiency:", Format("%3.0f", EfficiencyPercent(cps, s.ActualBPS)) + "%"},
        {"Kermit windows:", n(s.KermitWindowsInUse)},
        {"Status:", statusMessage},
    };
}

#pragma once
// The figures the status window and the history log show, worked out from a
// status snapshot: names, times, throughput, block counts. No user interface here.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transfer/status_snapshot.h"

// "None" ... "B+" by protocol type; an unknown type gives "None".
std::string ProtocolName(int type);
// "Checksum" ... "CrcKermit" by block check method; any other gives "No check".
std::string BlockCheckName(int method);
// Seconds as minutes, ":" and two digits of seconds, right-aligned in 6 characters.
std::string MinutesAndSeconds(int64_t secs);
// Characters per second since the transfer started (ticks of 1/18.2 s); 0 before any tick.
double ThroughputCps(const ProtocolStatusSnapshot& s);
// Throughput as a percentage of the line's character rate (ActualBPS div 10); 0 when unknown.
double EfficiencyPercent(double cps, int32_t actualBps);
// The progress meter's position 0..100; 0 for an empty file.
int ProgressPercent(int64_t bytesTransferred, int64_t fileLength);
// The file name part, cut to its first 18 characters and "..." when longer.
std::string ShortFileName(const std::string& path);

// Block counts; each 0 when the block length is 0.
int64_t TotalBlocks(int64_t fileLength, int32_t blockLength);
int64_t BlocksTransferred(int64_t bytesTransferred, int32_t blockLength);
int64_t BlocksRemaining(int64_t bytesRemaining, int32_t blockLength);

// Every labelled value of the status window, in the window's order.
// The label of the one figure that is a file name (the file system's text).
inline constexpr char kFileNameLabel[] = "File name:";

struct StatusValue {
    const char* Label;
    std::string Text;
};
std::vector<StatusValue> StatusValues(const ProtocolStatusSnapshot& s, const std::string& statusMessage);

#pragma once
// The B+ wire format without a line: the two block checks, quoting, packet
// building, the block size for a line speed, the terminal identification,
// and a packet reader that keeps its place between bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bplus {

constexpr uint8_t cETX = 0x03;
constexpr uint8_t cENQ = 0x05;
constexpr uint8_t cDLE = 0x10;
constexpr uint8_t cNAK = 0x15;
constexpr int kMaxData = 2048;
constexpr int kMaxErrors = 10;

using QuoteSet = std::array<uint8_t, 8>;
using QuoteTable = std::array<uint8_t, 256>;

constexpr QuoteSet kDefaultQuoteSet = {0x14, 0x00, 0xD4, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr QuoteSet kAllQuoteSet = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

uint16_t ChecksumStep(uint16_t value, uint8_t byte);
uint16_t CrcStep(uint16_t value, uint8_t byte);
// Adds the characters a quote set marks to a table (entries stay for the others).
void AddQuoteSet(QuoteTable& table, const QuoteSet& set);
uint8_t UnquoteByte(uint8_t c);
// A whole packet as it goes on the line.
std::vector<uint8_t> EncodePacket(uint8_t sequence, uint8_t type, const uint8_t* data, int count,
                                  const QuoteTable& quotes, bool crc, uint16_t initial);
// The block size offered for a line speed in characters per second, in 128-byte units.
int BlockUnitsForCps(int32_t cps);
// The terminal identification for a screen size.
std::string IdentificationText(int first, int second);

// What the line reader makes of the bytes it is given.
enum class EventKind { None, Packet, Ack, Nak, Enq, Busy, LoneEtx, ReAck };

struct Reader {
    enum State : uint8_t { rsIdle, rsDle, rsSeq, rsType, rsData, rsDataDle, rsCheck, rsCheckDle };
    State state = rsIdle;
    bool crc = false;
    uint16_t initial = 0;
    uint16_t running = 0;
    uint8_t sequence = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data;
    bool overflow = false;  // more data than the buffer holds: a bad packet
    uint8_t checkBytes[2] = {};
    int checkCount = 0;
    uint16_t received = 0;
    bool checkOk = false;
    uint8_t digit = 0;  // of an acknowledgement

    void Restart() { state = rsIdle; }
    // Takes one byte; the event it completes, if any.
    EventKind Feed(uint8_t byte);
};

}  // namespace bplus

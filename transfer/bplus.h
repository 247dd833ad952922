#pragma once
// The B+ engine: a host-driven protocol started from terminal mode. The host
// and the program exchange transport parameters ("+" packets), then the host
// asks for an upload ("TU") or a download ("TD"); data moves in "N" packets
// of up to 2048 bytes with a window of one or two packets.
//
// On the wire a packet is DLE "B", a sequence digit, a type letter, the data
// (quoted), ETX and the check (checksum, or CRC-16 once agreed; quoted too).
// An acknowledgement is DLE and the sequence digit. One sequence counter
// serves both directions: a packet sent takes the last sequence + 1, and a
// packet received is accepted when it carries the last sequence + 1.
//
// The start-up runs on the user-interface thread from the terminal (the
// auto-start entries below); the download and upload machines run on the
// dispatcher's thread under the record's lock, like every engine.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/protocol_record.h"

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

struct BPlusSlot {
    uint8_t Sequence = 0;
    int32_t Length = 0;
    uint8_t Type = 0;
    std::vector<uint8_t> Buffer;
};

enum BPlusState : uint8_t {
    bpIdle,
    // download
    bdWaitPacket, bdFailWait, bdFinish, bdDone,
    // upload
    buNextBlock, buWaitRoom, buAcks, buSendEnd, buWaitEndAck, buFailWait, buFinish, buDone,
};

enum BPlusStartState : uint8_t { suWaitDle, suPacket, suWaitParamAck, suFailAck, suEnded };

struct BPlusPart : ProtocolPart {
    uint8_t LastSequence = 0;
    std::array<BPlusSlot, 2> Slots;
    int NextSlot = 0;
    int OldestSlot = 0;
    int Waiting = 0;
    int WindowLimit = 1;
    bplus::Reader In;
    bplus::QuoteTable Quotes{};
    bplus::QuoteSet OurQuoteSet = bplus::kDefaultQuoteSet;
    bplus::QuoteSet HostQuoteSet{};
    std::vector<uint8_t> HostParams;
    int Window = 0;
    int BlockUnits = 4;
    bool CrcInUse = false;
    bool ParamsInForce = false;
    uint8_t HostByte1 = 0, HostByte14 = 0, HostByte16 = 0;
    bool Failing = false;
    bool Resuming = false;
    bool NakSent = false;
    bool Recovering = false;
    int Penalty = 0;
    BPlusStartState StartState = suWaitDle;
    uint32_t StartTimer = 0;
    int StartError = 0;
    bool Upload = false;
    bool StartTransfer = false;
    uint8_t State = bpIdle;
    bool SawError = false;
    bool CreatedFile = false;  // the start-up created or emptied the download file
    int64_t FailDeadlineTicks = 0;
};

BPlusPart* BPlusPartOf(ProtocolRecord& rec);

int BPlusInit(ProtocolRecord& rec);
void BPlusDone(ProtocolRecord& rec);
// Back to the state an ENQ at start-up leaves.
void BPlusReset(ProtocolRecord& rec);

// ---- auto-start entries (user-interface thread) ----
int BPlusProcessENQ(ProtocolRecord& rec);
int BPlusProcessESCI(ProtocolRecord& rec, int first, int second);
int BPlusProcessDLE(ProtocolRecord& rec, uint32_t& timerHandle);
// Runs the start-up over the waiting characters; Start false ends it (its time-out).
// Returns the error of the host's transfer request, or 0.
int BPlusProcessChar(ProtocolRecord& rec, bool start, bool& collecting, bool& upload, bool& startTransfer);

// ---- the machines ----
void BPlusPrepareReceive(ProtocolRecord& rec);
void BPlusPrepareTransmit(ProtocolRecord& rec);
int BPlusReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam);
int BPlusTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam);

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

#include "transfer/bplus_wire.h"
#include "transfer/protocol_record.h"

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

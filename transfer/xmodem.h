#pragma once
// The XMODEM block engine: XMODEM (128-byte blocks, checksum), XMODEM-CRC,
// XMODEM-1K and XMODEM-1KG (streaming, no acknowledgements). A transmitter
// (states 0-12) and a receiver (states 13-20) on the protocol frame; the
// batch engine drives the same machines for each file with message 0x7E05.
//
// Known peer quirks:
//  - a receiver asking "C" or NAK of a sender set up for G gets acknowledged
//    blocks: the sender leaves streaming rather than lose blocks;
//  - the EOT of a streaming sender is acknowledged even in G mode, or the
//    sender repeats it and fails;
//  - a receiver may mix 128- and 1024-byte blocks in one file.

#include <cstdint>

#include "transfer/protocol_frame.h"
#include "transfer/protocol_record.h"

// Control characters of the block protocols.
constexpr uint8_t cSOH = 0x01;
constexpr uint8_t cSTX = 0x02;
constexpr uint8_t cEOT = 0x04;
constexpr uint8_t cACK = 0x06;
constexpr uint8_t cBS = 0x08;
constexpr uint8_t cNAK = 0x15;
constexpr uint8_t cCAN = 0x18;
constexpr uint8_t cCrcRequest = 'C';
constexpr uint8_t cStreamRequest = 'G';

enum XmodemState : uint8_t {
    txInitial, txHandshake, txGetBlock, txWtFreeSpc, txSendBlock, txDraining, txRplyPnding,
    txEndDrain, txFirstEOT, txRestEOT, txEotReply, txFinished, txDone,
    rxInitial, rxWtFrHSRply, rxWtFrBlStrt, rxCollBlock, rxProcBlck, rxFinSkip, rxFinished, rxDone,
};

void XmodemInit(ProtocolRecord& rec, bool crc, bool oneK, bool g);
int XmodemSetCrc(ProtocolRecord& rec, bool on);
int XmodemSet1K(ProtocolRecord& rec, bool on);
int XmodemSetG(ProtocolRecord& rec, bool on);

void XmodemPrepareTransmit(ProtocolRecord& rec);
void XmodemPrepareReceive(ProtocolRecord& rec);
int XmodemTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam);
int XmodemReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam);

// Shared with the batch engine.
// A sender's wait for the receiver's request, given back (NAK, "C" or "G";
// the clock starts) for the engine to set its modes and move on; else -1 and
// the step's result: a cancel finishes, anything else or the time-out is a
// retry while XmodemCheckRetry allows. `pending` is a request taken before
// the wait (-1: none).
int XmodemAwaitRequest(ProtocolRecord& rec, uintptr_t trigger, int pending, StepResult& step);
// The wait while a block drains (a batch engine's header block too): once the
// output is empty, the wait runs out or an answer comes early, the wait for
// the answer (XYmodemBlockWait) starts in replyState.
StepResult XmodemDrained(ProtocolRecord& rec, uintptr_t trigger, uint8_t replyState);
// The output has drained, or waiting for it timed out.
inline bool DrainedOrTimedOut(const ProtocolRecord& rec, uintptr_t trigger) {
    return Fired(trigger, rec.OutUsedTrigger) || Fired(trigger, rec.TimeoutTrigger);
}
// Sends one block: start character, number and its complement, `len` bytes
// of data and their check (CRC-16 or checksum); false (reported) on failure.
bool XmodemSendFrame(ProtocolRecord& rec, uint8_t start, uint8_t number, const uint8_t* data, int32_t len, bool crc);
uint8_t XmodemHandshakeChar(const ProtocolRecord& rec);
void XmodemCancel(ProtocolRecord& rec);
bool XmodemCheckRetry(ProtocolRecord& rec);
// Counts a time-out or a bad block; false (reported, protocol error) once
// there were more than MaxBlockErrors.
bool XmodemCountError(ProtocolRecord& rec);
// Checks a collected block (number, complement, data, check) in BlockBuffer:
// sets the status and ReplyChar; a sequence fault reports -6009.
void XmodemCheckBlock(ProtocolRecord& rec);

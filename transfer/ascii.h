#pragma once
// The ASCII engine (type 9): sends a text file as plain characters, with
// optional end-of-line translation and pacing delays, and receives plain
// text into a file until a Ctrl-Z or a quiet period ends it. No handshake,
// no block check, no acknowledgement. A transmitter (states 0-7) and a
// receiver (states 8-12) on the protocol frame.
//
// Choices:
//  - the sender never sends a Ctrl-Z, and drops only that character: the
//    rest of its block follows, with or without AsciiSuppressCtrlZ;
//  - the receiver looks for a Ctrl-Z in every byte it takes, the last one of
//    a read too, and ends at once behind it (the Ctrl-Z stays in the file);
//  - the quiet period that ends a reception counts from the last byte taken.

#include <cstdint>
#include <functional>

#include "transfer/protocol_record.h"

enum AsciiState : uint8_t {
    taInitial, taGetBlock, taWaitFrSpc, taSendBlock, taSendDelay, taFinDrain, taFinished, taDone,
    raInitial, raCollBlock, raProcBlock, raFinished, raDone,
};

struct AsciiPart : ProtocolPart {
    bool CtrlZSeen = false;
    int32_t CharDelayMs = 0;
    int32_t LineDelayMs = 0;
    int32_t CharDelayTicks = 0;
    int32_t LineDelayTicks = 0;
    int32_t MaxBurstDelay = 250;
    int32_t BlockIndex = 0;
    uint8_t CRTranslation = 0;  // TAsciiEOLTranslation
    uint8_t LFTranslation = 0;
    uint8_t EOLChar = 0x0D;
    uint8_t AState = taDone;
    bool FirstChar = false;
    // Waits a delay on the spot; on the millisecond clock unless replaced.
    std::function<void(int32_t ms)> SpotWait;
};

AsciiPart* AsciiPartOf(ProtocolRecord& rec);

int AsciiInit(ProtocolRecord& rec);
void AsciiDone(ProtocolRecord& rec);
// Each gives -6015 when the record does not hold the ASCII engine.
int AsciiSetDelays(ProtocolRecord& rec, int32_t charMs, int32_t lineMs);
int AsciiSetEOLChar(ProtocolRecord& rec, uint8_t c);
int AsciiSetTranslation(ProtocolRecord& rec, uint8_t cr, uint8_t lf);
int AsciiSetEOFTimeout(ProtocolRecord& rec, int32_t ticks);

void AsciiPrepareTransmit(ProtocolRecord& rec);
void AsciiPrepareReceive(ProtocolRecord& rec);
int AsciiTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam);
int AsciiReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam);

// Sends BlockBuffer[BlockIndex, BlockBytes) with the translations and delays;
// false when a delay too long to wait on the spot is pending (the timer is
// armed and the state is taSendDelay).
bool AsciiSendBlock(ProtocolRecord& rec);
// Takes waiting characters into BlockBuffer from BlockPos, translated, until
// a block is full or a Ctrl-Z came (CtrlZSeen).
void AsciiCollect(ProtocolRecord& rec);

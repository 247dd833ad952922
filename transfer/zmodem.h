#pragma once
// The ZMODEM engine: a transmitter (states 0-16) and a receiver (states
// 17-36) on the protocol frame, sending batches of files with streaming,
// position-based recovery, file-management options and crash recovery.
//
// Interop choices:
//  - file dates on the wire are seconds since 1970 UTC; a date of 0 means
//    unknown and the file gets the current time;
//  - a position is taken from every header that carries one (ZRPOS, ZACK,
//    ZDATA, ZEOF, ZCRC), whatever came before it;
//  - a skipped file is answered with one ZSKIP, then ZRINIT again;
//  - ZCRC is answered with the complemented CRC-32 over the count asked for;
//  - received names stay under the destination directory; one that would
//    leave it is skipped;
//  - ZDATA goes out behind two ZPADs: after a purge the line may end in a
//    ZDLE, which a receiver hunting for a header pairs with the next byte;
//  - a receiver waiting for the answer to its ZRPOS lets a misplaced ZEOF
//    pass (it was sent before the ZRPOS arrived) instead of asking again;
//  - a ZRPOS from no further than the one before halves the block that
//    one left, so a receiver that takes only smaller subpackets gets them.

#include <array>
#include <cstdint>
#include <vector>

#include "transfer/protocol_record.h"
#include "transfer/zmodem_options.h"
#include "transfer/zmodem_wire.h"

enum ZmodemState : uint8_t {
    tzInitial, tzHandshake, tzGetFile, tzSendFile, tzCheckFile, tzStartData, tzEscapeData, tzSendData,
    tzWaitAck, tzSendEof, tzDrainEof, tzCheckEof, tzSendFinish, tzChkFinish, tzError, tzCleanup, tzDone,
    rzRqstFile, rzDelay, rzWaitFile, rzCollFile, rzSendInit, rzSndBlkPrp, rzSendBlock, rzSync, rzStartFile,
    rzStartData, rzCollData, rzGotData, rzWaitEof, rzEndOfFile, rzSendFinish, rzCollFin, rzError,
    rzWaitCancel, rzCleanup, rzDone,
};

constexpr uint32_t kZmodemSkipNoFile = 0x80;
// Option bit of the record: 8192-byte blocks.
constexpr uint32_t kZmodemOption8K = 0x40;

struct ZmodemPart : ProtocolPart {
    uint8_t LastHeaderType = 0;
    uint8_t FrameEnd = 0;
    uint8_t InitHeaderType = zmodem::ZRINIT;
    uint8_t ZState = 0;
    bool OptionOverride = false;
    bool Recover = false;
    bool UseCrc32 = true;
    bool CanCrc32 = true;
    bool EscapeAll = false;
    uint32_t ConversionOption = 0;
    uint32_t FileMgmtOption = zfoWriteNewer;
    uint32_t TransportOption = 0;
    int32_t FinishRetry = 3;
    int32_t OCount = 0;
    int64_t HeaderPos = 0;
    // Where an appended file's old end lies: the line counts from there.
    int64_t AppendBase = 0;
    std::array<uint8_t, 33> Attention{};
    bool Use8K = false;
    bool Reduced = false;
    int32_t GoodCount = 0;
    // Time-outs in a row with nothing read: the data states count errors
    // afresh at each resync, so only this ends a wait for a silent peer.
    int32_t SilentWaits = 0;
    // The file being received reached its ZEOF: only then does it take the
    // sender's date (a partial file keeps its own, so it never looks whole).
    bool FileComplete = false;
    // A local failure (a file that cannot be read or written) ends the
    // transfer: the error state sends the cancel sequence so the peer stops.
    bool TellPeer = false;
    // The last ZRPOS obeyed and the block length it left.
    int64_t RepositionPos = -1;
    int32_t ReducedLen = 0;
    int32_t DataLen = 0;
    int64_t SinceAck = 0;
    std::vector<uint8_t> DataBuffer;
    std::vector<uint8_t> WorkBuffer;
    int32_t WorkLen = 0;
    zmodem::Header RxHeader;
    zmodem::Header TxHeader;
    uint32_t PeerBufSize = 0;
    zmodem::Escaper Escaper;
    zmodem::Reader Reader{8192};
};

ZmodemPart* ZmodemPartOf(ProtocolRecord& rec);

int ZmodemInit(ProtocolRecord& rec);
void ZmodemDone(ProtocolRecord& rec);
int ZmodemSet8K(ProtocolRecord& rec, bool on);
int ZmodemSetFinishRetry(ProtocolRecord& rec, int32_t wait, int32_t retries);

void ZmodemPrepareTransmit(ProtocolRecord& rec);
void ZmodemPrepareReceive(ProtocolRecord& rec);
int ZmodemTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam);
int ZmodemReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam);

// The ZMODEM file hooks for receiving (management options, recovery, dates).
void ZmodemWritePrepare(ProtocolRecord& rec);
void ZmodemWriteFinish(ProtocolRecord& rec);

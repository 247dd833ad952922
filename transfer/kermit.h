#pragma once
// The Kermit engine: a transmitter (states 0-20) and a receiver (states
// 21-31) on the protocol frame, sending batches of files in printable packets
// with control, eighth-bit and repeat prefixing, check types 1 to 3, long
// packets up to 1024 bytes and sliding windows of up to 27 packets.
//
// Interop choices:
//  - "S" packets and their ACK always carry check type 1, also a Send-Init
//    repeated after the exchange;
//  - the sender uses the check type of the receiver's ACK when it equals its
//    own, else type 1 (a receiver may answer 1 to the 2 long packets propose);
//  - only long packets and windows are offered (no attributes), so peers
//    never send "A" packets;
//  - a peer's window size is taken AND 31, 0 meaning one window, so a peer
//    asking for 32 gets one window; a long length above 1024 gives 500;
//  - text before a packet (a peer's herald) is skipped: SOH starts a packet;
//  - of the control characters with bit 7 only the twins of SOH, CR and DEL
//    are prefixed (a reader that strips parity would take them for those),
//    and prefix characters are recognised with or without bit 7;
//  - a receiver re-acknowledges packets of the window it has passed (their
//    ACK was lost) and NAKs the sequence it expects when its wait runs out;
//  - the file names on the line are the bare local names, letter case kept;
//  - a received name in normal form (no lower-case letter) is stored in
//    lower case, as Kermits on this system store it; others as sent;
//  - received names stay under the destination directory; one that would
//    leave it is refused;
//  - a cancel sends the protocol's cancel packet and then an "E" packet, so
//    a peer stops at once instead of waiting out its retries.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/kermit_wire.h"
#include "transfer/protocol_record.h"

enum KermitState : uint8_t {
    tkInit, tkInitReply, tkCollInit, tkOpenFile, tkSendFile, tkFileReply, tkCollFile, tkCheckTable,
    tkSendData, tkBlockReply, tkCollBlock, tkSendEof, tkEofReply, tkCollectEof, tkSendBreak, tkBreakReply,
    tkCollBreak, tkComplete, tkWaitCancel, tkError, tkDone,
    rkInit, rkGetInit, rkCollInit, rkGetFile, rkCollFile, rkGetData, rkCollData, rkComplete, rkWaitCancel,
    rkError, rkDone,
};

// Option bits of the record: long packets and windows offered.
constexpr uint32_t kKermitOptionLong = 0x10;
constexpr uint32_t kKermitOptionWindows = 0x20;

struct KermitSlot {
    bool InUse = false;
    bool Acked = false;
    int32_t Retries = 0;
    std::vector<uint8_t> Data;  // the encoded data field
};

struct KermitPart : ProtocolPart {
    kermit::Params Own;
    kermit::Params Peer;
    uint8_t KState = tkInit;
    kermit::PacketReader Reader;
    bool HighBitQuoting = false;
    bool RepeatQuoting = false;
    bool LongPackets = false;
    bool CheckNegotiated = false;
    int32_t RepeatThreshold = 4;
    int32_t SWCTurnDelay = 0;
    int32_t CheckType = 1;  // agreed: 1, 2 or 3
    int32_t WindowCount = 1;
    std::atomic<int32_t> WindowsInUse{0};
    // Sequences: the next one to send (sender) or expected (receiver); the
    // oldest slot still waiting, and the furthest sequence a receiver saw.
    int32_t Seq = 0;
    int32_t Base = 0;
    int32_t Highest = 0;
    std::array<KermitSlot, 64> Slots;
    // File data read ahead (sender) or written behind (receiver).
    std::vector<uint8_t> FileData = std::vector<uint8_t>(1024);
    size_t FilePos = 0;
    size_t FileLen = 0;
    bool SourceEnd = false;
    // Data packets encoded but not yet written (see FlushPending).
    std::vector<uint8_t> Pending;
    // The receiver's last answer, sent again for a repeated packet.
    std::vector<uint8_t> LastAnswer;
    int32_t Repeats = 0;
    bool Discard = false;  // the sender asked to discard the file
    bool Refused = false;
    bool ErrorSent = false;   // an "E" packet went to the peer
    bool PeerFailed = false;  // the peer sent one
    std::string PeerError;  // the text of the peer's "E" packet
};

KermitPart* KermitPartOf(ProtocolRecord& rec);

int KermitInit(ProtocolRecord& rec);
void KermitDone(ProtocolRecord& rec);
// Each returns -6015 when the record is not set up for Kermit, -1002 for a value out of range.
int KermitSetMaxLen(ProtocolRecord& rec, int32_t len);
int KermitSetLongLen(ProtocolRecord& rec, int32_t len);
int KermitSetWindows(ProtocolRecord& rec, int32_t count);
int KermitSetTimeoutSecs(ProtocolRecord& rec, int32_t seconds);
int KermitSetPadding(ProtocolRecord& rec, int32_t count, char pad);
int KermitSetTerminator(ProtocolRecord& rec, char eol);
int KermitSetCtlPrefix(ProtocolRecord& rec, char prefix);
int KermitSetHighbitPrefix(ProtocolRecord& rec, char prefix);
int KermitSetRepeatPrefix(ProtocolRecord& rec, char prefix);
int KermitSetSWCTurnDelay(ProtocolRecord& rec, int32_t delay);
// The check type offered: 1, 2 or 3.
int KermitSetCheckType(ProtocolRecord& rec, int32_t type);
// The windows agreed for the transfer under way (0 before the exchange).
int32_t KermitWindowsInUse(ProtocolRecord& rec);

// The agreed block from our own and the peer's Send-Init fields. `receiving`:
// the side that answers takes the peer's check type.
kermit::Params KermitNegotiate(const kermit::Params& own, const kermit::Params& peer, bool receiving,
                               bool offerLong, bool offerWindows);

// The local spelling of a received file name: lower case when the name has
// upper-case letters and no lower-case one (Kermit's normal form), else as sent.
std::string KermitLocalName(std::string_view name);

void KermitPrepareTransmit(ProtocolRecord& rec);
void KermitPrepareReceive(ProtocolRecord& rec);
int KermitTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam);
int KermitReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam);

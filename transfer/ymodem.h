#pragma once
// The YMODEM batch engine (types 5 and 6, YMODEM-G streaming): a header block
// 0 (name, size, date) per file, each file's data run by the XMODEM machines
// as sub-machines (message 0x7E05), a block 0 of zeros to end the batch. A
// transmitter (states 0-10) and a receiver (states 11-21) on the protocol frame.
//
// Interop choices:
//  - the sender streams only for a receiver that asks with "G"; "C" or NAK
//    gets acknowledged blocks, whatever type it was set up for;
//  - a streaming receiver acknowledges no block (block 0 included) but does
//    acknowledge the second EOT, or a lone EOT after its wait: the sender
//    waits for that ACK and fails without it;
//  - dates on the wire are seconds since 1970 UTC; a date field of 11 or 12
//    octal digits reads right, one reading 0 is reported and ignored;
//  - a header of a batch's end may carry bytes at its end: only its first
//    117 data bytes must be 0;
//  - a size field of "0" is a size (an empty file), not a missing one;
//  - a received file is cut to its header's size before it is logged, so
//    its logged size is its own; one that ends shorter than that size lost
//    blocks on the way (its EOT still came) and is a failure;
//  - a stop between files fails the batch, not the file before it: a
//    sender that throws its terminal's input away as it exits may lose the
//    batch's end block on a pty, and the files that came stay;
//  - a received name stays under the destination directory: an absolute
//    name, one with "..", or an empty one refuses the file (-6011).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/protocol_record.h"

enum YmodemState : uint8_t {
    tyInitial, tyHandshake, tyGetFlName, tySndFlName, tyDraining, tyRplyPndng, tyPrpXmdm, tySndXmdm,
    tyFinishd, tyFinDrain, tyDone,
    ryInitial, ryDelay, ryWtFrHSRply, ryWtFBlkStrt, ryCollBlck, ryProcBlck, ryOpenFile, ryPrepXmdm,
    ryRcvXmodem, ryFinished, ryDone,
};

struct YmodemPart : ProtocolPart {
    int64_t SavedSize = 0;
    bool SizeKnown = false;
    int64_t HeaderDate = 0;
    std::string SavedName;
    std::vector<uint8_t> HeaderBuffer;
    int32_t HeaderPos = 0;
    int32_t HeaderLen = 128;
    bool BatchEnded = false;
    uint8_t YState = tyDone;
};

YmodemPart* YmodemPartOf(ProtocolRecord& rec);

int YmodemInit(ProtocolRecord& rec, bool oneK, bool g);
void YmodemDone(ProtocolRecord& rec);
void YmodemPrepareTransmit(ProtocolRecord& rec);
void YmodemPrepareReceive(ProtocolRecord& rec);
int YmodemTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam);
int YmodemReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam);

// ---- block 0 ----

// The data of block 0 for a file: its name as the peer sees it ("/" for
// "\", lower case, the bare name unless includeDirectory), 0x00, the size in
// decimal and, when the file has a date, a blank and 12 octal digits; 0x00
// up to 128 bytes when that fits, else up to 1024.
std::vector<uint8_t> YmodemHeaderData(std::string_view path, int64_t size, int64_t date, bool includeDirectory);

struct YmodemHeader {
    bool EndOfBatch = false;
    std::string Name;       // as it came, at most 254 characters
    bool SizeKnown = false;
    int64_t Size = 0;
    bool DateGiven = false;  // a date field was present
    int64_t Date = 0;        // 0 when absent or unreadable
};

// Reads the data of a received block 0; false when it has no 0x00 after
// the name (a garbled header).
bool YmodemReadHeader(const uint8_t* data, size_t len, YmodemHeader& header);

// Whether a received file of `fileSize` bytes is cut back to the header's
// size: only padding shorter than a block is taken off.
bool YmodemCutsTo(int64_t fileSize, bool sizeKnown, int64_t headerSize);

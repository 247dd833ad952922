#pragma once
// The ZMODEM engine for the protocol component. The component's engine table
// holds only the block engine; a program that transfers by ZMODEM through the
// component adds it first. (Kept in its own file: the component's header and
// the engine's both declare the file-management options.)

#include <cstdint>

#include "transfer/protocol_record.h"

// Puts ZMODEM into the engine table; safe to call more than once.
void RegisterZmodemEngine();
// 8192-byte subpackets on or off for the record's ZMODEM engine; 0 or a code.
int SetZmodemSubpackets8K(ProtocolRecord& rec, bool on);
// How long (ticks) and how often the receiver waits for the sender's "OO".
int SetZmodemFinish(ProtocolRecord& rec, int32_t waitTicks, int32_t retries);
// True while the receiver has answered the sender's ZFIN and waits for its
// "OO": the files are complete, only the courtesy of the last word is missing.
bool ZmodemAwaitsLastWord(ProtocolRecord& rec);

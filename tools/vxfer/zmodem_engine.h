#pragma once
// What vxfer sets on the record's ZMODEM engine beyond the component's options.

#include <cstdint>

#include "transfer/protocol_record.h"

// 8192-byte subpackets on or off for the record's ZMODEM engine; 0 or a code.
int SetZmodemSubpackets8K(ProtocolRecord& rec, bool on);
// How long (ticks) and how often the receiver waits for the sender's "OO".
int SetZmodemFinish(ProtocolRecord& rec, int32_t waitTicks, int32_t retries);

#pragma once
// The engine table: for each protocol type its set-up and tear-down of the
// record's engine part and its two pairs of preparation routine and state
// machine. Every engine is built in; the table does not change at run time.

#include <cstdint>

#include "transfer/protocol_record.h"

class TZidiCustomProtocol;

struct ProtocolEngine {
    // Sets up the record's engine part for the type; 0 or a negative code.
    int (*Setup)(ProtocolRecord& rec, TProtocolType type) = nullptr;
    void (*TearDown)(ProtocolRecord& rec) = nullptr;
    ProtocolPrepare PrepareReceive = nullptr;
    ProtocolMachine Receive = nullptr;
    ProtocolPrepare PrepareTransmit = nullptr;
    ProtocolMachine Transmit = nullptr;
    // Writes the component's kept options for this engine into the record.
    void (*ApplyOptions)(TZidiCustomProtocol& component, ProtocolRecord& rec) = nullptr;
};

// The engine of a type, or null when none is built for it.
const ProtocolEngine* FindProtocolEngine(uint8_t type);

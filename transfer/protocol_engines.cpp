#include "transfer/protocol_engines.h"

#include <array>
#include <mutex>

#include "transfer/xmodem.h"

namespace {

int SetupXmodem(ProtocolRecord& rec, TProtocolType type) {
    XmodemInit(rec, type != ptXmodem, type == ptXmodem1K, type == ptXmodem1KG);
    return 0;
}

constexpr ProtocolEngine kXmodemEngine{SetupXmodem,    nullptr,        XmodemPrepareReceive, XmodemReceive,
                                       XmodemPrepareTransmit, XmodemTransmit, nullptr};

struct EngineTable {
    std::mutex lock;
    std::array<ProtocolEngine, ptBPlus + 1> engines{};
    EngineTable() {
        for (uint8_t type : {ptXmodem, ptXmodemCRC, ptXmodem1K, ptXmodem1KG}) engines[type] = kXmodemEngine;
    }
};

EngineTable& Table() {
    static EngineTable table;
    return table;
}

}  // namespace

const ProtocolEngine* FindProtocolEngine(uint8_t type) {
    if (type == ptNoProtocol || type > ptBPlus) return nullptr;
    EngineTable& table = Table();
    std::lock_guard guard(table.lock);
    const ProtocolEngine& engine = table.engines[type];
    return engine.Setup != nullptr ? &engine : nullptr;
}

void RegisterProtocolEngine(uint8_t type, const ProtocolEngine& engine) {
    if (type == ptNoProtocol || type > ptBPlus) return;
    EngineTable& table = Table();
    std::lock_guard guard(table.lock);
    table.engines[type] = engine;
}

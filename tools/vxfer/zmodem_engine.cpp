#include "tools/vxfer/zmodem_engine.h"

#include <mutex>

#include "transfer/protocol_engines.h"
#include "transfer/zmodem.h"

namespace {

int SetupZmodem(ProtocolRecord& rec, TProtocolType) { return ZmodemInit(rec); }

}  // namespace

void RegisterZmodemEngine() {
    ProtocolEngine engine;
    engine.Setup = SetupZmodem;
    engine.TearDown = ZmodemDone;
    engine.PrepareReceive = ZmodemPrepareReceive;
    engine.Receive = ZmodemReceive;
    engine.PrepareTransmit = ZmodemPrepareTransmit;
    engine.Transmit = ZmodemTransmit;
    RegisterProtocolEngine(ptZmodem, engine);
}

int SetZmodemSubpackets8K(ProtocolRecord& rec, bool on) { return ZmodemSet8K(rec, on); }

int SetZmodemFinish(ProtocolRecord& rec, int32_t waitTicks, int32_t retries) {
    return ZmodemSetFinishRetry(rec, waitTicks, retries);
}

bool ZmodemAwaitsLastWord(ProtocolRecord& rec) {
    std::lock_guard guard(rec.Lock);  // the engine runs on the dispatch thread under it
    const ZmodemPart* z = ZmodemPartOf(rec);
    return z != nullptr && (z->ZState == rzCollFin || z->ZState == rzSendFinish);
}

#include "tools/vxfer/zmodem_engine.h"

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

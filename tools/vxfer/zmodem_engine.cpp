#include "tools/vxfer/zmodem_engine.h"

#include <mutex>

#include "transfer/zmodem.h"

int SetZmodemSubpackets8K(ProtocolRecord& rec, bool on) { return ZmodemSet8K(rec, on); }

int SetZmodemFinish(ProtocolRecord& rec, int32_t waitTicks, int32_t retries) {
    return ZmodemSetFinishRetry(rec, waitTicks, retries);
}

bool ZmodemAwaitsLastWord(ProtocolRecord& rec) {
    std::lock_guard guard(rec.Lock);  // the engine runs on the dispatch thread under it
    const ZmodemPart* z = ZmodemPartOf(rec);
    return z != nullptr && (z->ZState == rzCollFin || z->ZState == rzSendFinish);
}

/*
 * Hands two ZMODEM settings to the transfer component and returns its result codes unchanged.
 */
#include "tools/vxfer/zmodem_engine.h"

#include "transfer/zmodem.h"

int SetZmodemSubpackets8K(ProtocolRecord& rec, bool on) { return ZmodemSet8K(rec, on); }

int SetZmodemFinish(ProtocolRecord& rec, int32_t waitTicks, int32_t retries) {
    return ZmodemSetFinishRetry(rec, waitTicks, retries);
}

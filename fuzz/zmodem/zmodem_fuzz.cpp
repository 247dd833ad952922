// Feeds arbitrary line bytes to the ZMODEM reader, switching to subpacket
// reading after each header as a receiver does, and checks that what it
// reports stays inside its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transfer/zmodem_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the subpacket limit: small limits reach the too-long path.
    const size_t limit = (data[0] & 1) ? 1024 : 32;
    zmodem::Reader reader(limit);
    for (size_t i = 1; i < size; ++i) {
        switch (reader.Feed(data[i])) {
        case zmodem::ReadEvent::Header:
            if (reader.LastHeader().Type == zmodem::ZDATA || reader.LastHeader().Type == zmodem::ZFILE ||
                reader.LastHeader().Type == zmodem::ZSINIT) {
                reader.ExpectData(limit);
            }
            break;
        case zmodem::ReadEvent::Data:
            if (reader.DataLen() > limit) std::abort();
            if (reader.FrameEnd() == zmodem::ZCRCE || reader.FrameEnd() == zmodem::ZCRCW) reader.ExpectHeader();
            break;
        default: break;
        }
    }
    return 0;
}

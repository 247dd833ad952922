// Feeds arbitrary line bytes to the ZMODEM reader, switching to subpacket
// reading after each header as a receiver does, and checks that what it
// reports stays inside its bounds. The same bytes go to a second reader in
// blocks (as the engine takes them from the line): both must report the same
// events with the same headers and subpackets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/zmodem_wire.h"

namespace {

// One reported event with what it carried, for comparing the two readers.
std::string Record(zmodem::ReadEvent e, const zmodem::Reader& reader) {
    std::string r(1, static_cast<char>(e));
    if (e == zmodem::ReadEvent::Header) {
        r += static_cast<char>(reader.LastHeader().Type);
        r.append(reinterpret_cast<const char*>(reader.LastHeader().Data.data()), reader.LastHeader().Data.size());
    } else if (e == zmodem::ReadEvent::Data) {
        r += static_cast<char>(reader.FrameEnd());
        r.append(reinterpret_cast<const char*>(reader.Data()), reader.DataLen());
    }
    return r;
}

// What a receiver does after an event.
void Follow(zmodem::ReadEvent e, zmodem::Reader& reader, size_t limit) {
    switch (e) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the subpacket limit (small limits reach the too-long
    // path) and the block size of the second reader.
    const size_t limit = (data[0] & 1) ? 1024 : 32;
    const size_t block = 1 + (data[0] >> 1);
    const uint8_t* line = data + 1;
    const size_t length = size - 1;

    zmodem::Reader byByte(limit);
    std::vector<std::string> expected;
    for (size_t i = 0; i < length; ++i) {
        zmodem::ReadEvent e = byByte.Feed(line[i]);
        if (e == zmodem::ReadEvent::None) continue;
        expected.push_back(Record(e, byByte));
        Follow(e, byByte, limit);
    }

    zmodem::Reader inBlocks(limit);
    size_t seen = 0;
    for (size_t start = 0; start < length;) {
        const size_t count = std::min(block, length - start);
        size_t used = 0;
        zmodem::ReadEvent e = inBlocks.Feed(line + start, count, used);
        if (used == 0 && e == zmodem::ReadEvent::None) std::abort();  // no progress
        start += used;
        if (e == zmodem::ReadEvent::None) continue;
        if (seen >= expected.size() || Record(e, inBlocks) != expected[seen]) std::abort();
        ++seen;
        Follow(e, inBlocks, limit);
    }
    if (seen != expected.size()) std::abort();
    return 0;
}

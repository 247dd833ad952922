#pragma once
// Kermit packets as the tests read them back off a line.

#include <cstdint>
#include <string>

#include "transfer/kermit_wire.h"

// Feeds all of `bytes` to `reader`, handing each packet or bad packet it finds
// to `on` with the event.
template <typename On>
void ReadPackets(kermit::PacketReader& reader, const std::string& bytes, On&& on) {
    size_t at = 0;
    while (at < bytes.size()) {
        size_t used = 0;
        const auto event = reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, used);
        at += used;
        if (event != kermit::PacketReader::Event::None) on(event);
    }
}

// The data field of the packet `reader` holds.
inline std::string PacketData(const kermit::PacketReader& reader) {
    return std::string(reinterpret_cast<const char*>(reader.Data()), reader.DataLen());
}

// Feeds arbitrary bytes to the string-table reader as a table: opening must
// either succeed or raise its own error, and no lookup may read past the end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ports/core/exceptions.h"
#include "ports/core/string_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisterStringResource("FUZZ_STRINGS", std::vector<uint8_t>(data, data + size));
    TAdStringResource reader;
    try {
        reader.OpenResource("FUZZ_STRINGS");
    } catch (const EZidiStringResourceError&) {
        return 0;
    }
    // Ids of the table's own entries, their neighbours and both extremes.
    std::vector<uint32_t> ids = {0, 1, 0xFFFFFFFFu};
    for (size_t at = 8; at + 4 <= size && ids.size() < 64; at += 12) {
        uint32_t id = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                      uint32_t(data[at + 3]) << 24;
        ids.insert(ids.end(), {id, id - 1, id + 1});
    }
    char buffer[16];
    for (uint32_t id : ids) {
        (void)reader.GetString(id);
        for (size_t bufSize : {size_t(0), size_t(1), size_t(2), sizeof buffer})
            (void)reader.GetAsPChar(id, buffer, bufSize);
    }
    return 0;
}

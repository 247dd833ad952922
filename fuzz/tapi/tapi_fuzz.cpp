// Call information as a provider fills it (sizes, offsets and the caller-id
// texts it read off the line), read the way the telephony device reads it.
// Checks that no text is taken from outside the bytes the provider used.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ports/tapi/tapi_binding.h"
#include "ports/tapi/tapi_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<uint8_t> info(data, data + size);
    if (info.size() < sizeof(TapiCallInfo)) info.resize(sizeof(TapiCallInfo), 0);
    std::string id, name;
    TapiCallerIDTexts(info, id, name);
    uint32_t used = 0;
    std::memcpy(&used, info.data() + 8, sizeof used);
    if (id.size() > info.size() || name.size() > info.size()) std::abort();
    for (uint32_t offset : {0u, 12u, 60u, used, 0xFFFFFFFFu}) {
        std::string text = TapiStructString(info, offset, used);
        if (text.size() > std::min<size_t>(info.size(), used)) std::abort();
    }
    return 0;
}

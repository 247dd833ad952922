// Clip decoder: any bytes are decoded or refused; a decoded clip's frames
// always hold exactly width x height pixels.

#include "platform/avi_clip.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::AviClip clip;
    std::string error;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!platform::DecodeAviClip(bytes, clip, error)) return 0;
    for (const auto& frame : clip.Frames) {
        if (frame.size() != static_cast<size_t>(clip.Width) * clip.Height) std::abort();
    }
    return 0;
}

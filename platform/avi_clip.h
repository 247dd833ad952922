#pragma once
// Silent video clips in the RIFF AVI format, as the animation control plays
// them: one video stream, 8-bit palette frames stored uncompressed or
// run-length encoded (RLE8), or 24-bit uncompressed; no sound.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct AviClip {
    int Width = 0;
    int Height = 0;
    uint32_t MicroSecPerFrame = 0;
    // Each frame as 0xAARRGGBB pixels, top row first, Width * Height of them.
    std::vector<std::vector<uint32_t>> Frames;
};

// Decodes a whole clip. False with `error` set for anything else than the
// above, and for damaged or oversized files.
bool DecodeAviClip(std::string_view bytes, AviClip& clip, std::string& error);
// Reads and decodes a file.
bool LoadAviClip(const std::string& path, AviClip& clip, std::string& error);

}  // namespace platform

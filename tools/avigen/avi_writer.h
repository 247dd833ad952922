#pragma once
// Writes 8-bit palette clips in the RIFF AVI format: the program's own
// progress animation is drawn and written with it, and tests build clips with it.

#include <cstdint>
#include <string>
#include <vector>

struct AviWriteOptions {
    int Width = 0;
    int Height = 0;
    uint32_t MicroSecPerFrame = 100000;
    std::vector<uint32_t> Palette;               // 0x00RRGGBB, up to 256
    std::vector<std::vector<uint8_t>> Frames;    // palette indices, top row first
    bool Rle8 = false;                           // run-length encode the frames
    uint32_t Compression = 0;                    // written as given when not RLE8 (tests)
    bool WithSoundStream = false;                // add an audio stream (tests)
};

std::string AviBytes(const AviWriteOptions& options);
bool WriteAviFile(const std::string& path, const AviWriteOptions& options);

#pragma once
// Bitmaps as plain pixels, and their bitmap file images ("BM", a 40-byte
// information header, a colour table for 1, 4 and 8 bits, rows bottom-up, each
// padded to 4 bytes) written and read by our own code.

#include <cstddef>
#include <cstdint>
#include <vector>

// 0xAARRGGBB pixels, row by row from the top.
struct TKitPixmap {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;

    TKitPixmap() = default;
    TKitPixmap(int width, int height, uint32_t fill = 0xFFFFFFFF)
        : Width(width), Height(height), Pixels(size_t(width) * height, fill) {}
    bool IsEmpty() const { return Width <= 0 || Height <= 0; }
    uint32_t& At(int x, int y) { return Pixels[size_t(y) * Width + x]; }
    uint32_t At(int x, int y) const { return Pixels[size_t(y) * Width + x]; }
    bool operator==(const TKitPixmap&) const = default;
};

// Colour modes: 0 the bitmap's own depth (32 bits become 24), 2 one bit,
// 16 four bits, 256 eight bits; -1 the default stored form (24 bits).
int DIBBitsPerPixel(int colourMode);

struct TKitBitmapInfoHeader {
    uint32_t Size = 40;
    int32_t Width = 0, Height = 0;
    uint16_t Planes = 1, BitCount = 24;
    uint32_t Compression = 0, SizeImage = 0;
    int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
    uint32_t ClrUsed = 0, ClrImportant = 0;
};

TKitBitmapInfoHeader InitBitmapInfoHeader(const TKitPixmap& bitmap, int colourMode);
// Header size (40 for 24 bits, else 40 + 4 * 2^bits) and image size.
void GetDIBSizes(const TKitPixmap& bitmap, int colourMode, uint32_t& headerSize, uint32_t& imageSize);
// The complete file image; an empty bitmap raises "Bitmap image is not valid".
std::vector<uint8_t> BitmapToDIBFile(const TKitPixmap& bitmap, int colourMode);
// Reads an uncompressed file image of 1, 4, 8, 24 or 32 bits; raises EReadError
// for one that is cut short or malformed.
TKitPixmap DIBFileToBitmap(const std::vector<uint8_t>& file);
// The colour the palette of that depth gives a pixel (for tests and masks).
uint32_t NearestPaletteColour(uint32_t argb, int bitsPerPixel);

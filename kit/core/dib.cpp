/*
 * Converts pixels to and from uncompressed bitmap file images. When writing, the colour mode picks
 * a depth, the depth fixes the header, row size and palette, and each pixel is stored as three
 * bytes or as the index of its closest palette entry. Reading goes the other way, but first checks
 * the header fields, the colour table and the pixel area against the file's length and raises on a
 * mismatch. No state is kept between calls.
 */
#include "kit/core/dib.h"

#include <cstring>

#include "kit/core/kit_errors.h"

namespace {

// Limit on width times height for a file being read: 67,108,864 pixels, or 256 MB at four bytes
// each in a TKitPixmap.
constexpr uint32_t kMaxPixels = 64u << 20;

// The 16 colours of the four-bit palette, as 0xRRGGBB.
constexpr uint32_t kSixteen[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                   0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Any depth other than 1, 4 or 8 gives an empty palette, so at 24 bits the writer's colour table
// loop does nothing.
std::vector<uint32_t> Palette(int bits) {
    std::vector<uint32_t> palette;
    if (bits == 1) {
        palette = {0x000000, 0xFFFFFF};
    } else if (bits == 4) {
        palette.assign(std::begin(kSixteen), std::end(kSixteen));
    } else if (bits == 8) {
        // The 16 colours, a 6x6x6 cube, then greys.
        palette.assign(std::begin(kSixteen), std::end(kSixteen));
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) palette.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | b * 51);
        // 16 fixed colours and 216 cube entries make 232, so 24 greys follow, from 8 up to 8 + 23
        // * 10 = 238.
        for (int i = 0; palette.size() < 256; ++i) palette.push_back(uint32_t(8 + i * 10) * 0x010101);
    }
    return palette;
}

// Compares squared RGB distances; -1 means nothing measured yet. The strict comparison lets the
// lowest index win a tie: black is both entry 0 and entry 16 of the 8-bit palette, and 0 is
// returned.
int Nearest(const std::vector<uint32_t>& palette, uint32_t rgb) {
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        long dr = long((palette[i] >> 16) & 0xFF) - long((rgb >> 16) & 0xFF);
        long dg = long((palette[i] >> 8) & 0xFF) - long((rgb >> 8) & 0xFF);
        long db = long(palette[i] & 0xFF) - long(rgb & 0xFF);
        long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    return best;
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// Rounds a row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which take 4 words or
// 16 bytes.
uint32_t RowBytes(int width, int bits) { return (uint32_t(width) * bits + 31) / 32 * 4; }

[[noreturn]] void Malformed() { throw EReadError(kBitmapInvalidText); }

} // namespace

int DIBBitsPerPixel(int colourMode) {
    switch (colourMode) {
    case 2: return 1;
    case 16: return 4;
    case 256: return 8;
    default: return 24;  // the bitmap's own 32 bits become 24
    }
}

TKitBitmapInfoHeader InitBitmapInfoHeader(const TKitPixmap& bitmap, int colourMode) {
    TKitBitmapInfoHeader header;
    header.Width = bitmap.Width;
    header.Height = bitmap.Height;
    header.BitCount = uint16_t(DIBBitsPerPixel(colourMode));
    header.SizeImage = uint32_t(bitmap.Height) * RowBytes(bitmap.Width, header.BitCount);
    return header;
}

void GetDIBSizes(const TKitPixmap& bitmap, int colourMode, uint32_t& headerSize, uint32_t& imageSize) {
    TKitBitmapInfoHeader header = InitBitmapInfoHeader(bitmap, colourMode);
    // The colour table counts as header here. A 10 by 3 bitmap at one bit gives 40 + 8 = 48 header
    // bytes and 3 rows of 4 bytes.
    headerSize = header.BitCount == 24 ? 40 : 40 + 4 * (1u << header.BitCount);
    imageSize = header.SizeImage;
}

std::vector<uint8_t> BitmapToDIBFile(const TKitPixmap& bitmap, int colourMode) {
    if (bitmap.IsEmpty()) throw Exception(kBitmapInvalidText);
    TKitBitmapInfoHeader header = InitBitmapInfoHeader(bitmap, colourMode);
    uint32_t headerSize = 0, imageSize = 0;
    GetDIBSizes(bitmap, colourMode, headerSize, imageSize);
    // The zero fill matters: header fields not set below, such as compression, must read 0, row
    // padding stays 0, and packed pixels are merged in with OR.
    std::vector<uint8_t> file(14 + headerSize + imageSize, 0);
    uint8_t* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, uint32_t(file.size()));
    Put32(p + 10, 14 + headerSize);
    uint8_t* h = p + 14;
    Put32(h, 40);
    Put32(h + 4, uint32_t(header.Width));
    Put32(h + 8, uint32_t(header.Height));
    Put16(h + 12, 1);
    Put16(h + 14, header.BitCount);
    Put32(h + 20, header.SizeImage);
    int bits = header.BitCount;
    std::vector<uint32_t> palette = Palette(bits);
    for (size_t i = 0; i < palette.size(); ++i) Put32(h + 40 + 4 * i, palette[i]);
    uint8_t* bitsAt = p + 14 + headerSize;
    uint32_t rowBytes = RowBytes(bitmap.Width, bits);
    for (int y = 0; y < bitmap.Height; ++y) {
        uint8_t* row = bitsAt + size_t(bitmap.Height - 1 - y) * rowBytes;
        for (int x = 0; x < bitmap.Width; ++x) {
            uint32_t rgb = bitmap.At(x, y) & 0xFFFFFF;
            if (bits == 24) {
                row[3 * x] = uint8_t(rgb);
                row[3 * x + 1] = uint8_t(rgb >> 8);
                row[3 * x + 2] = uint8_t(rgb >> 16);
                continue;
            }
            int index = Nearest(palette, rgb);
            // The leftmost pixel takes the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
            // 0; at 1 bit, x = 0 shifts by 7.
            int perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
            row[x / perByte] |= uint8_t(index << shift);
        }
    }
    return file;
}

TKitPixmap DIBFileToBitmap(const std::vector<uint8_t>& file) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') Malformed();
    const uint8_t* h = file.data() + 14;
    uint32_t headerSize = Get32(h), offset = Get32(file.data() + 10);
    int32_t width = int32_t(Get32(h + 4)), height = int32_t(Get32(h + 8));
    uint32_t bits = Get16(h + 14), compression = Get32(h + 16), used = Get32(h + 32);
    bool topDown = height < 0;
    // INT32_MIN has no positive counterpart, so it becomes 0 and the size check below rejects it.
    if (topDown) height = height == INT32_MIN ? 0 : -height;
    if (headerSize < 40 || headerSize > file.size() - 14 || Get16(h + 12) != 1 || compression != 0) Malformed();
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) Malformed();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) Malformed();
    // A used count of 0 stands for the full table, for example 16 entries at 4 bits. Direct colour
    // depths have no table.
    uint32_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
    if (colours > 256 || 14 + uint64_t(headerSize) + 4 * colours > file.size()) Malformed();
    uint64_t rowBytes = RowBytes(width, int(bits));
    // Summed in 64 bits, so a large offset or height cannot wrap round and pass. The row loop
    // relies on this check and does none of its own.
    if (uint64_t(offset) + rowBytes * uint64_t(height) > file.size()) Malformed();
    std::vector<uint32_t> palette(colours);
    for (uint32_t i = 0; i < colours; ++i) palette[i] = Get32(h + headerSize + 4 * i) & 0xFFFFFF;

    TKitPixmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = file.data() + offset + uint64_t(topDown ? y : height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            uint32_t rgb;
            if (bits >= 24) {
                const uint8_t* px = row + x * (bits / 8);
                rgb = uint32_t(px[2]) << 16 | px[1] << 8 | px[0];
            } else {
                int perByte = 8 / int(bits), shift = 8 - int(bits) * (x % perByte + 1);
                uint32_t index = (row[x / perByte] >> shift) & ((1u << bits) - 1);
                // The table may be shorter than the depth allows: with 3 colours at 4 bits, index
                // 3 or above is an error.
                if (index >= colours) Malformed();
                rgb = palette[index];
            }
            // Pixels come out opaque; the fourth byte of a 32-bit pixel is dropped.
            bitmap.At(x, y) = 0xFF000000 | rgb;
        }
    }
    return bitmap;
}

// Below 24 bits the depth must be 1, 4 or 8, since the lookup needs a palette with entries. The
// result is opaque whatever the alpha passed in.
uint32_t NearestPaletteColour(uint32_t argb, int bitsPerPixel) {
    if (bitsPerPixel >= 24) return 0xFF000000 | (argb & 0xFFFFFF);
    std::vector<uint32_t> palette = Palette(bitsPerPixel);
    return 0xFF000000 | palette[size_t(Nearest(palette, argb & 0xFFFFFF))];
}

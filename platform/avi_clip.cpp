/*
 * Turns the bytes of a RIFF AVI file into a list of 32-bit top-down frames. DecodeAviClip walks
 * the nested chunks for the headers and the frame list, ReadFormat checks the bitmap header and
 * loads the palette, and DecodeFrame then converts each frame chunk. The chunk records are views
 * into the input, which must outlive the decode. One index buffer is carried through all frames,
 * because an RLE8 frame may update only part of the picture before it. Each failure returns false
 * with a message in error.
 */
#include "platform/avi_clip.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

constexpr int kMaxSide = 4096;
constexpr size_t kMaxPixels = 64u * 1024 * 1024;  // over all frames
constexpr uint32_t kRgb = 0, kRle8 = 1;

// Little-endian read; a field past the end reads as 0 instead of failing, so callers check sizes
// where that matters.
uint32_t U32(std::string_view b, size_t at) {
    if (at + 4 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(std::string_view b, size_t at) {
    if (at + 2 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// All three are views into the caller's bytes, so splitting a chunk copies no data.
struct Chunk {
    std::string_view Id;
    std::string_view ListType;  // for RIFF and LIST
    std::string_view Body;      // after the list type for lists
};

// Splits a run of chunks; false when one overruns.
bool Chunks(std::string_view b, std::vector<Chunk>& out) {
    size_t at = 0;
    while (at + 8 <= b.size()) {
        uint32_t size = U32(b, at + 4);
        // The loop condition guarantees at + 8 <= b.size(), so this subtraction cannot wrap, and
        // comparing this way avoids overflow from a huge size.
        if (size > b.size() - at - 8) return false;
        Chunk c{b.substr(at, 4), {}, b.substr(at + 8, size)};
        if ((c.Id == "LIST" || c.Id == "RIFF") ) {
            if (size < 4) return false;
            // The list type is counted in the chunk's size but cut from Body, so Body can be
            // passed straight back to Chunks.
            c.ListType = c.Body.substr(0, 4);
            c.Body = c.Body.substr(4);
        }
        out.push_back(c);
        // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes. A missing
        // final pad byte just ends the loop.
        at += 8 + size + (size & 1);
    }
    return true;
}

struct Format {
    int Width = 0, Height = 0;
    bool BottomUp = true;
    int Bits = 0;
    uint32_t Compression = 0;
    uint32_t Palette[256] = {};
};

bool ReadFormat(std::string_view strf, Format& f, std::string& error) {
    // 40 bytes is the basic bitmap header. An empty strf, left when no format chunk was found,
    // also fails here.
    if (strf.size() < 40) return (error = "bad video format"), false;
    uint32_t headerSize = U32(strf, 0);
    int32_t width = static_cast<int32_t>(U32(strf, 4));
    int32_t height = static_cast<int32_t>(U32(strf, 8));
    f.Bits = U16(strf, 14);
    f.Compression = U32(strf, 16);
    uint32_t colours = U32(strf, 32);
    // The bounds are tested before the height is negated, so the most negative 32-bit value never
    // reaches the negation.
    if (width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide || height < -kMaxSide)
        return (error = "bad frame size"), false;
    f.Width = width;
    // A positive height means the rows are stored bottom first, a negative one top first.
    f.BottomUp = height > 0;
    f.Height = height > 0 ? height : -height;
    bool paletted = f.Bits == 8 && (f.Compression == kRgb || f.Compression == kRle8);
    bool trueColour = f.Bits == 24 && f.Compression == kRgb;
    if (!paletted && !trueColour) return (error = "unsupported video compression"), false;
    if (paletted) {
        // A count of 0 stands for the full 256-entry table.
        if (colours == 0 || colours > 256) colours = 256;
        if (headerSize < 40 || headerSize > strf.size()) return (error = "bad video format"), false;
        // A table cut short by the chunk's end is accepted; entries beyond it stay 0, which is
        // fully transparent.
        for (uint32_t i = 0; i < colours && headerSize + i * 4 + 4 <= strf.size(); ++i)
            f.Palette[i] = 0xFF000000u | (U32(strf, headerSize + i * 4) & 0xFFFFFF);
    }
    return true;
}

// Applies an RLE8 frame to the index buffer (bottom row first); false when damaged.
bool DecodeRle8(std::string_view d, const Format& f, std::vector<uint8_t>& idx) {
    int x = 0, y = 0;
    size_t at = 0;
    // Pixels outside the picture are dropped, but x still advances, so an overlong run cannot
    // write out of bounds.
    auto put = [&](uint8_t v) {
        if (x < f.Width && y < f.Height) idx[size_t(y) * f.Width + x] = v;
        ++x;
    };
    while (at + 2 <= d.size()) {
        uint8_t count = d[at], value = d[at + 1];
        at += 2;
        // Encoded run: the bytes 3, 7 write index 7 three times.
        if (count > 0) {
            for (int i = 0; i < count; ++i) put(value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            // End of picture. Indexes not written so far keep their values from the previous
            // frame.
            return true;
        } else if (value == 2) {
            if (at + 2 > d.size()) return false;
            // A delta skips right and up in storage order, leaving the skipped pixels as they
            // were.
            x += uint8_t(d[at]);
            y += uint8_t(d[at + 1]);
            at += 2;
        } else {
            if (at + value > d.size()) return false;
            for (int i = 0; i < value; ++i) put(d[at + i]);
            // Literal runs are padded to 16 bits: 3 literal bytes take up 4.
            at += value + (value & 1);
        }
    }
    return true;
}

bool DecodeFrame(std::string_view d, bool rle, const Format& f, std::vector<uint8_t>& idx,
                 std::vector<uint32_t>& out) {
    // Stored rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes, rounded up to 16.
    size_t rowBytes = (size_t(f.Width) * f.Bits / 8 + 3) & ~size_t(3);
    if (rle) {
        if (!DecodeRle8(d, f, idx)) return false;
    } else if (d.size() < rowBytes * f.Height) {
        return false;
    }
    out.assign(size_t(f.Width) * f.Height, 0);
    for (int row = 0; row < f.Height; ++row) {
        // With 3 bottom-up rows, output row 0 comes from stored row 2.
        int stored = f.BottomUp ? f.Height - 1 - row : row;
        for (int x = 0; x < f.Width; ++x) {
            uint32_t& px = out[size_t(row) * f.Width + x];
            if (rle) {
                px = f.Palette[idx[size_t(stored) * f.Width + x]];
            } else if (f.Bits == 8) {
                px = f.Palette[uint8_t(d[stored * rowBytes + x])];
            } else {
                size_t at = stored * rowBytes + size_t(x) * 3;
                // The file stores blue, green, red; the alpha byte is set to opaque.
                px = 0xFF000000u | uint8_t(d[at]) | uint8_t(d[at + 1]) << 8 | uint32_t(uint8_t(d[at + 2])) << 16;
            }
        }
    }
    return true;
}

}  // namespace

bool DecodeAviClip(std::string_view bytes, AviClip& clip, std::string& error) {
    // The clip is emptied first, but a failure further on can leave it with a size and some
    // frames, so callers should rely on the result.
    clip = {};
    std::vector<Chunk> top;
    if (!Chunks(bytes, top) || top.empty() || top[0].Id != "RIFF" || top[0].ListType != "AVI ")
        return (error = "not an AVI file"), false;
    std::vector<Chunk> parts;
    if (!Chunks(top[0].Body, parts)) return (error = "damaged AVI file"), false;
    std::string_view movi, strf;
    int streams = 0;
    for (const Chunk& c : parts) {
        if (c.Id == "LIST" && c.ListType == "movi") movi = c.Body;
        if (c.Id != "LIST" || c.ListType != "hdrl") continue;
        std::vector<Chunk> header;
        if (!Chunks(c.Body, header)) return (error = "damaged AVI header"), false;
        for (const Chunk& h : header) {
            if (h.Id == "avih") clip.MicroSecPerFrame = U32(h.Body, 0);
            if (h.Id != "LIST" || h.ListType != "strl") continue;
            ++streams;
            std::vector<Chunk> stream;
            if (!Chunks(h.Body, stream)) return (error = "damaged stream header"), false;
            for (const Chunk& s : stream) {
                if (s.Id == "strh" && s.Body.substr(0, 4) != "vids") return (error = "the clip has sound"), false;
                if (s.Id == "strf") strf = s.Body;
            }
        }
    }
    if (streams != 1) return (error = "the clip must hold exactly one video stream"), false;
    Format f;
    if (!ReadFormat(strf, f, error)) return false;
    std::vector<Chunk> frames;
    if (!Chunks(movi, frames)) return (error = "damaged frame list"), false;
    clip.Width = f.Width;
    clip.Height = f.Height;
    // Zeroed once and shared by all frames, so the first RLE8 frame starts from palette entry 0.
    std::vector<uint8_t> idx(size_t(f.Width) * f.Height, 0);
    size_t pixels = 0;
    for (const Chunk& c : frames) {
        // Only chunks of stream 00 tagged "db" or "dc" are frames; both are decoded by the format,
        // not by the tag.
        if (c.Id.size() != 4 || c.Id.substr(0, 2) != "00" || (c.Id.substr(2) != "db" && c.Id.substr(2) != "dc"))
            continue;  // other chunks ("rec " lists, junk) carry no frame
        // Counted before the frame is decoded, so the limit applies before its pixels are
        // allocated. At 4096 x 4096, four frames reach it exactly and a fifth is refused.
        pixels += idx.size();
        if (pixels > kMaxPixels) return (error = "the clip is too large"), false;
        clip.Frames.emplace_back();
        // An empty RLE8 chunk repeats the previous picture, while an empty uncompressed one is too
        // short and fails.
        if (!DecodeFrame(c.Body, f.Compression == kRle8, f, idx, clip.Frames.back()))
            return (error = "damaged frame"), false;
    }
    if (clip.Frames.empty()) return (error = "the clip has no frames"), false;
    return true;
}

bool LoadAviClip(const std::string& path, AviClip& clip, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return (error = "cannot open the file"), false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeAviClip(bytes, clip, error);
}

}  // namespace platform

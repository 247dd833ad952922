/*
 * Builds a complete AVI file in memory from 8-bit palette frames and writes it to disk. Nested
 * RIFF chunks are assembled as strings from the inside out, because a chunk's size goes before its
 * body and so the body must be finished first. One pass over the frames encodes the pixels, wraps
 * them as chunks and fills the index that ends the file.
 */
#include "tools/avigen/avi_writer.h"

#include <fstream>

namespace {

// Low byte first, as RIFF needs on any host: 0x10 becomes 10 00 00 00.
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

// The size field leaves out the pad byte that keeps the next chunk on an even offset: a 3-byte
// body stores size 3 but takes 12 bytes in all.
std::string Chunk(const std::string& id, const std::string& body) {
    std::string s = id;
    Put32(s, static_cast<uint32_t>(body.size()));
    s += body;
    if (body.size() & 1) s.push_back('\0');
    return s;
}
std::string List(const std::string& type, const std::string& body) { return Chunk("LIST", type + body); }

// Encodes runs only: the row 5 5 5 7 becomes 03 05 01 07 00 00. A run stops at 255 because its
// count is one byte, so 300 equal pixels give runs of 255 and 45. `frame` must hold at least w * h
// bytes.
std::string Rle8(const std::vector<uint8_t>& frame, int w, int h) {
    std::string out;
    for (int row = h - 1; row >= 0; --row) {  // bottom row first
        const uint8_t* p = frame.data() + size_t(row) * w;
        for (int x = 0; x < w;) {
            int run = 1;
            while (x + run < w && run < 255 && p[x + run] == p[x]) ++run;
            out.push_back(static_cast<char>(run));
            out.push_back(static_cast<char>(p[x]));
            x += run;
        }
        // The explicit length keeps the zero bytes, which a plain C string would lose.
        out += std::string("\0\0", 2);
    }
    out += std::string("\0\1", 2);
    return out;
}

std::string Raw(const std::vector<uint8_t>& frame, int w, int h) {
    // Rows are padded to a multiple of 4 bytes: width 5 gives 8.
    size_t rowBytes = (size_t(w) + 3) & ~size_t(3);
    std::string out;
    for (int row = h - 1; row >= 0; --row) {
        std::string line(rowBytes, '\0');
        for (int x = 0; x < w; ++x) line[x] = static_cast<char>(frame[size_t(row) * w + x]);
        out += line;
    }
    return out;
}

std::string StreamHeader(const char* type, const char* handler, uint32_t frames, int w, int h) {
    std::string s = type;
    s += handler;
    for (int i = 0; i < 4; ++i) Put32(s, 0);  // flags, priority+language, initial frames
    // Type, a four-character handler and the zeros make 24 bytes, cut here to 20. The sound
    // stream's handler appends nothing, since it starts with a zero byte, and the zeros then fill
    // its place.
    s.resize(20);
    Put32(s, 1);        // scale
    Put32(s, 10);       // rate
    Put32(s, 0);        // start
    Put32(s, frames);   // length
    Put32(s, 0);        // suggested buffer size
    Put32(s, 0xFFFFFFFF);  // quality
    Put32(s, 0);        // sample size
    Put16(s, 0); Put16(s, 0); Put16(s, static_cast<uint16_t>(w)); Put16(s, static_cast<uint16_t>(h));
    return s;
}

}  // namespace

std::string AviBytes(const AviWriteOptions& o) {
    // With Rle8 off, Compression changes this header field only; the frames are still stored raw.
    const uint32_t compression = o.Rle8 ? 1 : o.Compression;
    std::string avih;
    Put32(avih, o.MicroSecPerFrame);
    Put32(avih, 0);
    Put32(avih, 0);
    Put32(avih, 0x10);  // has an index
    Put32(avih, static_cast<uint32_t>(o.Frames.size()));
    Put32(avih, 0);
    Put32(avih, o.WithSoundStream ? 2 : 1);
    Put32(avih, 0);
    Put32(avih, static_cast<uint32_t>(o.Width));
    Put32(avih, static_cast<uint32_t>(o.Height));
    for (int i = 0; i < 4; ++i) Put32(avih, 0);

    std::string strf;
    Put32(strf, 40);
    Put32(strf, static_cast<uint32_t>(o.Width));
    Put32(strf, static_cast<uint32_t>(o.Height));
    Put16(strf, 1);
    Put16(strf, 8);
    Put32(strf, compression);
    Put32(strf, 0);
    Put32(strf, 0);
    Put32(strf, 0);
    Put32(strf, static_cast<uint32_t>(o.Palette.size()));
    Put32(strf, 0);
    for (uint32_t c : o.Palette) Put32(strf, c & 0xFFFFFF);

    std::string hdrl = Chunk("avih", avih) +
                       List("strl", Chunk("strh", StreamHeader("vids", o.Rle8 ? "mrle" : "DIB ",
                                                               uint32_t(o.Frames.size()), o.Width, o.Height)) +
                                        Chunk("strf", strf));
    if (o.WithSoundStream) {
        std::string wave;
        Put16(wave, 1); Put16(wave, 1); Put32(wave, 8000); Put32(wave, 8000); Put16(wave, 1); Put16(wave, 8);
        hdrl += List("strl", Chunk("strh", StreamHeader("auds", "\0\0\0\0", 0, 0, 0)) + Chunk("strf", wave));
    }
    std::string movi, idx;
    // Index offsets count from the "movi" type, so the first chunk is at 4. After an 8-byte frame
    // the next is at 4 + 8 + 8 = 20.
    uint32_t offset = 4;
    for (const auto& frame : o.Frames) {
        std::string data = o.Rle8 ? Rle8(frame, o.Width, o.Height) : Raw(frame, o.Width, o.Height);
        const char* id = o.Rle8 ? "00dc" : "00db";
        movi += Chunk(id, data);
        idx += id;
        Put32(idx, 0x10);
        Put32(idx, offset);
        Put32(idx, static_cast<uint32_t>(data.size()));
        offset += 8 + uint32_t(data.size() + (data.size() & 1));
    }
    std::string body = "AVI " + List("hdrl", hdrl) + List("movi", movi) + Chunk("idx1", idx);
    return Chunk("RIFF", body);
}

bool WriteAviFile(const std::string& path, const AviWriteOptions& options) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes = AviBytes(options);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out buffered write errors; a failed open also ends as false.
    return static_cast<bool>(out.flush());
}

#include "transfer/zmodem_wire.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <wmmintrin.h>
#define ZMODEM_CRC_FOLDING 1
#endif

#include "transfer/block_check.h"

namespace zmodem {

namespace {

constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;
constexpr char kHexDigits[] = "0123456789abcdef";

bool IsFlowChar(uint8_t c) { return (c & 0x7F) == kXon || (c & 0x7F) == kXoff; }

uint16_t Crc16Of(const uint8_t* data, size_t count, uint16_t crc = 0) {
    for (size_t i = 0; i < count; ++i) crc = UpdateCrc16(data[i], crc);
    return crc;
}

// The CRC-16 as sent: the bytes, then two zeros.
uint16_t Crc16Sent(const uint8_t* data, size_t count, uint8_t extra, bool withExtra) {
    uint16_t crc = Crc16Of(data, count);
    if (withExtra) crc = UpdateCrc16(extra, crc);
    return UpdateCrc16(0, UpdateCrc16(0, crc));
}

void AppendHexByte(std::vector<uint8_t>& out, uint8_t b) {
    out.push_back(static_cast<uint8_t>(kHexDigits[b >> 4]));
    out.push_back(static_cast<uint8_t>(kHexDigits[b & 0x0F]));
}

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint8_t Unescaped(uint8_t c) {
    if (c == ZRUB0) return 0x7F;
    if (c == ZRUB1) return 0xFF;
    return c ^ 0x40;
}

bool IsFrameEnd(uint8_t c) { return c >= ZCRCE && c <= ZCRCW; }

// A byte behind a ZDLE that stands for one data byte: not a frame end, not
// another ZDLE (also a CAN, which counts towards a cancel) and not flow control.
bool IsEscapedData(uint8_t c) { return c != kZdle && !IsFlowChar(c) && !IsFrameEnd(c); }

// Data bytes the reader stores unchanged: all but ZDLE (also CAN) and XON/XOFF.
constexpr std::array<bool, 256> MakePlainData() {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 256; ++c) plain[c] = c != kZdle && (c & 0x7F) != kXon && (c & 0x7F) != kXoff;
    return plain;
}
constexpr std::array<bool, 256> kPlainData = MakePlainData();

// The plain data bytes at `p` (at most `n`) stored at `out` (room for
// `room`), each ZDLE with the data byte it escapes stored as that byte; ends
// at any other byte. Sixteen bytes are compared and stored at a time where the
// processor can (a store may go past what is kept, never past `out + room`).
// Returns the bytes taken; `stored` gets the bytes stored.
size_t DecodePlain(const uint8_t* p, size_t n, uint8_t* out, size_t room, size_t& stored) {
    size_t i = 0, o = 0;
#if defined(__SSE2__)
    const __m128i zdle = _mm_set1_epi8(static_cast<char>(kZdle));
    const __m128i xon = _mm_set1_epi8(static_cast<char>(kXon));
    const __m128i xoff = _mm_set1_epi8(static_cast<char>(kXoff));
    const __m128i low7 = _mm_set1_epi8(0x7F);
#endif
    for (;;) {
        bool hit = false;
#if defined(__SSE2__)
        while (i + 16 <= n && o + 16 <= room) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
            __m128i v7 = _mm_and_si128(v, low7);
            __m128i found = _mm_or_si128(_mm_cmpeq_epi8(v, zdle),
                                         _mm_or_si128(_mm_cmpeq_epi8(v7, xon), _mm_cmpeq_epi8(v7, xoff)));
            if (int mask = _mm_movemask_epi8(found); mask != 0) {
                const auto plain = static_cast<size_t>(__builtin_ctz(mask));
                i += plain;
                o += plain;
                hit = true;
                break;
            }
            i += 16;
            o += 16;
        }
#endif
        if (!hit) {
            for (; i < n && o < room && kPlainData[p[i]]; ++i) out[o++] = p[i];
        }
        if (i + 1 < n && o < room && p[i] == kZdle && IsEscapedData(p[i + 1])) {
            out[o++] = Unescaped(p[i + 1]);
            i += 2;
            continue;
        }
        stored = o;
        return i;
    }
}

}  // namespace

uint32_t HeaderPosition(const Header& h) {
    return h.Data[0] | (h.Data[1] << 8) | (h.Data[2] << 16) | (static_cast<uint32_t>(h.Data[3]) << 24);
}

Header PositionHeader(uint8_t type, uint32_t position) {
    Header h;
    h.Type = type;
    for (int i = 0; i < 4; ++i) h.Data[i] = static_cast<uint8_t>(position >> (8 * i));
    return h;
}

Header FlagsHeader(uint8_t type, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3) {
    Header h;
    h.Type = type;
    h.Data[ZF0] = f0;
    h.Data[ZF1] = f1;
    h.Data[ZF2] = f2;
    h.Data[ZF3] = f3;
    return h;
}

namespace {

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes,
// so eight bytes are folded in with eight look-ups and no dependency chain
// through the bytes (the table-per-byte loop was a third of a transfer's time).
using Crc32Slices = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Slices MakeCrc32Slices() {
    Crc32Slices t{};
    t[0] = kCrc32Table;
    for (size_t k = 1; k < 8; ++k) {
        for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ kCrc32Table[t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr Crc32Slices kCrc32Slices = MakeCrc32Slices();

uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Eight bytes at a time from the slice tables.
uint32_t Crc32Sliced(const uint8_t* data, size_t count, uint32_t crc) {
    const auto& t = kCrc32Slices;
    for (; count >= 8; data += 8, count -= 8) {
        uint32_t lo = crc ^ LoadLe32(data);
        uint32_t hi = LoadLe32(data + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (size_t i = 0; i < count; ++i) crc = UpdateCrc32(data[i], crc);
    return crc;
}

#if defined(ZMODEM_CRC_FOLDING)

// Folding with carry-less multiplication: a 128-bit piece of the message
// followed by n bits is congruent, modulo the CRC polynomial, to its two
// halves times x^n (mod P), which fit back into 128 bits. Sixty-four bytes are
// folded four pieces abreast, for about an eighth of the slice tables'
// instructions; what is left, at most fifteen bytes and the last piece, goes
// through the tables.

// x^k mod P (normal bit order, P = 0x104C11DB7) mirrored into the 33-bit
// field the reflected multiplication expects.
constexpr uint64_t FoldConstant(int k) {
    uint64_t r = 1;
    for (int i = 0; i < k; ++i) {
        r <<= 1;
        if (r >> 32) r ^= 0x104C11DB7u;
    }
    uint64_t mirrored = 0;
    for (int i = 0; i < 32; ++i) {
        if ((r >> i) & 1) mirrored |= uint64_t{1} << (32 - i);
    }
    return mirrored;
}

// The low half of a piece holds its higher-order 64 bits: it is carried
// across n + 32 bits, the high half across n - 32.
constexpr uint64_t kFold512Low = FoldConstant(512 + 32), kFold512High = FoldConstant(512 - 32);
constexpr uint64_t kFold128Low = FoldConstant(128 + 32), kFold128High = FoldConstant(128 - 32);
static_assert(kFold512Low == 0x154442bd4u && kFold128High == 0xccaa009eu);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i piece, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(piece, k, 0x00), _mm_clmulepi64_si128(piece, k, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse2"))) uint32_t Crc32Folded(const uint8_t* data, size_t count, uint32_t crc) {
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    // The register enters as the first four message bytes XORed with it.
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
    data += 64;
    count -= 64;
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
    for (; count >= 64; data += 64, count -= 64) {
        x0 = Fold(x0, k4, load(data));
        x1 = Fold(x1, k4, load(data + 16));
        x2 = Fold(x2, k4, load(data + 32));
        x3 = Fold(x3, k4, load(data + 48));
    }
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
    __m128i x = Fold(Fold(Fold(x0, k1, x1), k1, x2), k1, x3);
    for (; count >= 16; data += 16, count -= 16) x = Fold(x, k1, load(data));
    // The folded piece stands for everything read so far: its CRC from a
    // clear register is the register after those bytes.
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return Crc32Sliced(data, count, Crc32Sliced(rest, sizeof rest, 0));
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul");
    return can;
}

#endif

}  // namespace

uint32_t Crc32Of(const uint8_t* data, size_t count, uint32_t crc) {
#if defined(ZMODEM_CRC_FOLDING)
    // Below a few pieces the tables are as quick.
    if (count >= 128 && CanFold()) return Crc32Folded(data, count, crc);
#endif
    return Crc32Sliced(data, count, crc);
}

// ---- escaping ----

void Escaper::SetEscapeAll(bool on) {
    escapeAll_ = on;
    for (int c = 0; c < 256; ++c) {
        uint8_t kind = on && (c & 0x60) == 0 ? 1 : 0;
        switch (c) {
        case 0x10: case 0x11: case 0x13: case 0x18:
        case 0x90: case 0x91: case 0x93: kind = 1; break;
        case 0x0D: case 0x8D:
            if (kind == 0) kind = 2;
            break;
        default: break;
        }
        kind_[c] = kind;
    }
}

uint8_t* Escaper::Escape(const uint8_t* data, size_t count, uint8_t* out) {
    uint8_t last = lastSent_;
    const uint8_t* end = data + count;
    while (data < end) {
        uint8_t c = *data++;
        uint8_t kind = kind_[c];
        if (kind == 0 || (kind == 2 && (last & 0x7F) != 0x40)) {
            *out++ = c;
            last = c;
            continue;
        }
        *out++ = kZdle;
        last = c ^ 0x40;
        *out++ = last;
    }
    lastSent_ = last;
    return out;
}

void Escaper::Append(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
    size_t at = out.size();
    out.resize(at + 2 * count);
    uint8_t* end = Escape(data, count, out.data() + at);
    out.resize(static_cast<size_t>(end - out.data()));
}

// ---- headers and subpackets ----

void AppendHexHeader(std::vector<uint8_t>& out, const Header& h) {
    uint8_t bytes[5] = {h.Type, h.Data[0], h.Data[1], h.Data[2], h.Data[3]};
    uint16_t crc = Crc16Sent(bytes, 5, 0, false);
    out.insert(out.end(), {kZpad, kZpad, kZdle, kFormatHex});
    for (uint8_t b : bytes) AppendHexByte(out, b);
    AppendHexByte(out, static_cast<uint8_t>(crc >> 8));
    AppendHexByte(out, static_cast<uint8_t>(crc));
    out.push_back(0x0D);
    out.push_back(0x8A);
    if (h.Type != ZACK && h.Type != ZFIN) out.push_back(kXon);
}

void AppendBinaryHeader(std::vector<uint8_t>& out, const Header& h, bool crc32, Escaper& esc) {
    uint8_t bytes[9] = {h.Type, h.Data[0], h.Data[1], h.Data[2], h.Data[3]};
    size_t len = 5;
    if (crc32) {
        uint32_t crc = ~Crc32Of(bytes, 5);
        for (int i = 0; i < 4; ++i) bytes[len++] = static_cast<uint8_t>(crc >> (8 * i));
    } else {
        uint16_t crc = Crc16Sent(bytes, 5, 0, false);
        bytes[len++] = static_cast<uint8_t>(crc >> 8);
        bytes[len++] = static_cast<uint8_t>(crc);
    }
    out.insert(out.end(), {kZpad, kZdle, crc32 ? kFormatBin32 : kFormatBin16});
    esc.Sent(out.back());
    esc.Append(bytes, len, out);
}

uint8_t* WriteSubpacket(uint8_t* out, const uint8_t* data, size_t count, uint8_t frameEnd, bool crc32,
                        Escaper& esc) {
    out = esc.Escape(data, count, out);
    *out++ = kZdle;
    *out++ = frameEnd;
    esc.Sent(frameEnd);
    uint8_t check[4];
    size_t checkLen = 0;
    if (crc32) {
        uint32_t crc = ~UpdateCrc32(frameEnd, Crc32Of(data, count));
        for (int i = 0; i < 4; ++i) check[checkLen++] = static_cast<uint8_t>(crc >> (8 * i));
    } else {
        uint16_t crc = Crc16Sent(data, count, frameEnd, true);
        check[checkLen++] = static_cast<uint8_t>(crc >> 8);
        check[checkLen++] = static_cast<uint8_t>(crc);
    }
    out = esc.Escape(check, checkLen, out);
    if (frameEnd == ZCRCW) {
        *out++ = kXon;
        esc.Sent(kXon);
    }
    return out;
}

void AppendSubpacket(std::vector<uint8_t>& out, const uint8_t* data, size_t count, uint8_t frameEnd,
                     bool crc32, Escaper& esc) {
    size_t at = out.size();
    out.resize(at + SubpacketRoom(count));
    uint8_t* end = WriteSubpacket(out.data() + at, data, count, frameEnd, crc32, esc);
    out.resize(static_cast<size_t>(end - out.data()));
}

// ---- reading ----

Reader::Reader(size_t maxData) : data_(maxData) {}

void Reader::ExpectHeader() {
    mode_ = Mode::Header;
    step_ = HeaderStep::Pad;
    zdlePending_ = false;
}

void Reader::ExpectData(size_t maxData) {
    mode_ = Mode::Data;
    if (data_.size() < maxData) data_.resize(maxData);
    maxData_ = maxData;
    dataLen_ = 0;
    tooLong_ = false;
    delivered_ = false;
    inCheck_ = false;
    checkLen_ = 0;
    zdlePending_ = false;
}

ReadEvent Reader::Feed(uint8_t c) {
    canCount_ = c == kCan ? canCount_ + 1 : 0;
    if (canCount_ >= 5) {
        canCount_ = 0;
        ExpectHeader();
        return ReadEvent::Cancel;
    }
    if (IsFlowChar(c)) return ReadEvent::None;
    return mode_ == Mode::Header ? FeedHeader(c) : FeedData(c);
}

// Inside a subpacket's data, a run of bytes that are neither ZDLE nor flow
// control is stored as it is, and a ZDLE with the plain byte it escapes is
// stored as that byte; every other byte goes through the states one at a time.
ReadEvent Reader::Feed(const uint8_t* data, size_t count, size_t& used) {
    for (used = 0; used < count;) {
        // A ZDLE taken here never completes a cancel: with four CANs counted
        // it goes through the states.
        if (mode_ == Mode::Data && !delivered_ && !inCheck_ && !zdlePending_ && trailerSkip_ == 0 && canCount_ < 4) {
            size_t stored = 0;
            const size_t taken = DecodePlain(data + used, count - used, data_.data() + dataLen_,
                                             maxData_ - dataLen_, stored);
            if (taken > 0) {
                dataLen_ += stored;
                canCount_ = 0;
                used += taken;
                if (used == count) break;
            }
        }
        ReadEvent e = Feed(data[used++]);
        if (e != ReadEvent::None) return e;
    }
    return ReadEvent::None;
}

// A ZDLE while one is pending is swallowed, and the escape stays open.
inline Reader::Escaped Reader::Unescape(uint8_t& c) {
    if (!zdlePending_) {
        if (c != kZdle) return Escaped::Plain;
        zdlePending_ = true;
        return Escaped::Swallowed;
    }
    if (c == kZdle) return Escaped::Swallowed;
    zdlePending_ = false;
    if (IsFrameEnd(c)) return Escaped::FrameEnd;
    c = Unescaped(c);
    return Escaped::Plain;
}

ReadEvent Reader::FeedHeader(uint8_t c) {
    switch (step_) {
    case HeaderStep::Pad:
        if (c == kZpad) step_ = HeaderStep::Zdle;
        return ReadEvent::None;
    case HeaderStep::Zdle:
        if (c == kZdle) step_ = HeaderStep::Format;
        else if (c != kZpad) step_ = HeaderStep::Pad;
        return ReadEvent::None;
    case HeaderStep::Format:
        format_ = c;
        rawLen_ = 0;
        hexHigh_ = -1;
        zdlePending_ = false;
        if (c == kFormatHex) {
            step_ = HeaderStep::Hex;
            rawWanted_ = 7;
        } else if (c == kFormatBin16 || c == kFormatBin32) {
            step_ = HeaderStep::Binary;
            rawWanted_ = c == kFormatBin16 ? 7 : 9;
        } else {
            step_ = c == kZpad ? HeaderStep::Zdle : HeaderStep::Pad;
        }
        return ReadEvent::None;
    case HeaderStep::Hex: {
        int digit = HexValue(c & 0x7F);
        if (digit < 0) {
            step_ = HeaderStep::Pad;
            return ReadEvent::BadHeader;
        }
        if (hexHigh_ < 0) {
            hexHigh_ = digit;
            return ReadEvent::None;
        }
        raw_[rawLen_++] = static_cast<uint8_t>(hexHigh_ << 4 | digit);
        hexHigh_ = -1;
        return rawLen_ == rawWanted_ ? FinishHeader() : ReadEvent::None;
    }
    case HeaderStep::Binary: {
        Escaped kind = Unescape(c);
        if (kind == Escaped::Swallowed) return ReadEvent::None;
        if (kind == Escaped::FrameEnd) {
            step_ = HeaderStep::Pad;
            return ReadEvent::BadHeader;
        }
        raw_[rawLen_++] = c;
        return rawLen_ == rawWanted_ ? FinishHeader() : ReadEvent::None;
    }
    }
    return ReadEvent::None;
}

ReadEvent Reader::FinishHeader() {
    step_ = HeaderStep::Pad;
    bool good;
    if (format_ == kFormatBin32) {
        good = Crc32Of(raw_.data(), 9) == kCrc32Residue;
    } else {
        good = Crc16Of(raw_.data(), 7) == 0;
    }
    if (!good) return ReadEvent::BadHeader;
    header_.Type = raw_[0];
    std::copy(raw_.begin() + 1, raw_.begin() + 5, header_.Data.begin());
    trailerSkip_ = format_ == kFormatHex ? 2 : 0;
    return ReadEvent::Header;
}

void Reader::StoreData(uint8_t c) {
    if (dataLen_ >= maxData_) {
        tooLong_ = true;
        return;
    }
    data_[dataLen_++] = c;
}

ReadEvent Reader::FeedData(uint8_t c) {
    if (delivered_) {
        // The subpacket handed out last stays readable until the next byte.
        delivered_ = false;
        dataLen_ = 0;
    }
    if (trailerSkip_ > 0) {
        --trailerSkip_;
        if ((c & 0x7F) == 0x0D || (c & 0x7F) == 0x0A) return ReadEvent::None;
        trailerSkip_ = 0;
    }
    Escaped kind = Unescape(c);
    if (kind == Escaped::Swallowed) return ReadEvent::None;
    if (kind == Escaped::FrameEnd) {
        if (inCheck_) {
            ExpectHeader();
            return ReadEvent::BadData;
        }
        frameEnd_ = c;
        inCheck_ = true;
        checkLen_ = 0;
        return ReadEvent::None;
    }
    if (!inCheck_) {
        StoreData(c);
        if (tooLong_) {
            ExpectHeader();
            return ReadEvent::TooLong;
        }
        return ReadEvent::None;
    }
    check_[checkLen_++] = c;
    return checkLen_ == (Crc32() ? 4u : 2u) ? FinishData() : ReadEvent::None;
}

ReadEvent Reader::FinishData() {
    inCheck_ = false;
    bool good;
    if (Crc32()) {
        uint32_t crc = UpdateCrc32(frameEnd_, Crc32Of(data_.data(), dataLen_));
        good = Crc32Of(check_.data(), 4, crc) == kCrc32Residue;
    } else {
        uint16_t crc = UpdateCrc16(frameEnd_, Crc16Of(data_.data(), dataLen_));
        good = Crc16Of(check_.data(), 2, crc) == 0;
    }
    if (!good) {
        ExpectHeader();
        return ReadEvent::BadData;
    }
    delivered_ = true;
    return ReadEvent::Data;
}

}  // namespace zmodem

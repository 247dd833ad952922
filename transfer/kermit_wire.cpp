#include "transfer/kermit_wire.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "transfer/block_check.h"

namespace kermit {

Params PeerDefaults() {
    Params p;
    p.Qbin = ' ';
    p.Rept = ' ';
    return p;
}

std::string EncodeParams(const Params& p) {
    std::string s;
    s += static_cast<char>(tochar(p.MaxL));
    s += static_cast<char>(tochar(p.Time));
    s += static_cast<char>(tochar(p.NPad));
    s += static_cast<char>(ctl(p.PadC));
    s += static_cast<char>(tochar(p.Eol));
    s += static_cast<char>(p.Qctl);
    s += static_cast<char>(p.Qbin);
    s += static_cast<char>(p.Chkt);
    s += static_cast<char>(p.Rept);
    s += static_cast<char>(tochar(p.Capas));
    s += static_cast<char>(tochar(p.Windo));
    s += static_cast<char>(tochar(p.MaxLx / 95));
    s += static_cast<char>(tochar(p.MaxLx % 95));
    return s;
}

void DecodeParams(const uint8_t* data, size_t len, Params& p) {
    auto value = [](uint8_t c) { return std::clamp(unchar(c), 0, 94); };
    if (len > 0) p.MaxL = value(data[0]);
    if (len > 1) p.Time = value(data[1]);
    if (len > 2) p.NPad = value(data[2]);
    if (len > 3) p.PadC = ctl(data[3]);
    if (len > 4) p.Eol = static_cast<uint8_t>(value(data[4]));
    if (len > 5) p.Qctl = data[5];
    if (len > 6) p.Qbin = data[6];
    if (len > 7) p.Chkt = data[7];
    if (len > 8) p.Rept = data[8];
    size_t at = 9;
    if (len > at) p.Capas = static_cast<uint8_t>(value(data[at]));
    // Bit 0 of a CAPAS byte says another CAPAS byte follows.
    while (at < len && (value(data[at]) & 1) != 0) ++at;
    ++at;
    if (len > at) p.Windo = value(data[at]);
    if (len > at + 2) p.MaxLx = value(data[at + 1]) * 95 + value(data[at + 2]);
}

// ---- encoding ----

namespace {

// Control characters go prefixed. Of those with bit 7 set, only the twins of
// the packet mark, the usual end of line and DEL are: a reader that strips
// parity would take them for SOH, CR and DEL; the rest cross 8-bit lines as
// they are.
constexpr bool NeedsCtlPrefix(uint8_t b) { return b < 32 || b == 127 || b == 0x81 || b == 0x8D || b == 0xFF; }

// One source byte as it goes on the line, after any repeat prefix.
size_t EncodeByte(uint8_t b, const Prefixing& p, uint8_t* out) {
    size_t n = 0;
    if (p.Qbin != 0 && (b & 0x80) != 0) {
        out[n++] = p.Qbin;
        b &= 0x7F;
    }
    uint8_t low = b & 0x7F;
    if (NeedsCtlPrefix(b)) {
        out[n++] = p.Qctl;
        out[n++] = ctl(b);
    } else if (low == p.Qctl || (p.Qbin != 0 && low == p.Qbin) || (p.Rept != 0 && low == p.Rept)) {
        out[n++] = p.Qctl;
        out[n++] = b;
    } else {
        out[n++] = b;
    }
    return n;
}

}  // namespace

// Each byte's encoding under one set of prefixes, built when the prefixes change.
struct ByteCodes {
    Prefixing key{0, 0, 0};
    uint8_t len[256] = {};
    uint8_t code[256][4] = {};
};

const ByteCodes& CodesFor(const Prefixing& p) {
    thread_local ByteCodes codes;
    if (codes.key.Qctl != p.Qctl || codes.key.Qbin != p.Qbin || codes.key.Rept != p.Rept) {
        for (int b = 0; b < 256; ++b) codes.len[b] = static_cast<uint8_t>(EncodeByte(static_cast<uint8_t>(b), p, codes.code[b]));
        codes.key = p;
    }
    return codes;
}

size_t EncodeField(const uint8_t* src, size_t n, size_t room, const Prefixing& p, std::vector<uint8_t>& out) {
    const ByteCodes& codes = CodesFor(p);
    size_t start = out.size();
    // Four bytes of slack let each item go as one four-byte copy.
    out.resize(start + room + 4);
    uint8_t* w = out.data() + start;
    uint8_t* const end = w + room;
    size_t used = 0;
    while (used < n) {
        uint8_t b = src[used];
        size_t run = 1;
        if (p.Rept != 0 && used + 1 < n && src[used + 1] == b) {
            size_t limit = std::min<size_t>(n - used, kRepeatMax);
            while (run < limit && src[used + run] == b) ++run;
        }
        size_t len = codes.len[b];
        bool repeat = run >= kRepeatMin;
        if (static_cast<size_t>(end - w) < len + (repeat ? 2 : 0)) break;
        if (repeat) {
            *w++ = p.Rept;
            *w++ = tochar(static_cast<int>(run));
        } else {
            run = 1;
        }
        std::memcpy(w, codes.code[b], 4);
        w += len;
        used += run;
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return used;
}

// ---- checks and packets ----

namespace {

// The Kermit CRC eight bytes at a time: table 0 is the bitwise update of
// block_check.h from a zero register (what the reflected form needs), and
// table k carries a byte k places further from the end of the group.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcKermitTables() {
    CrcTables t{};
    for (int i = 0; i < 256; ++i) t[0][i] = UpdateCrcKermit(static_cast<uint8_t>(i), 0);
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
    return t;
}

constexpr CrcTables kCrcKermit = MakeCrcKermitTables();

}  // namespace

uint16_t CrcKermit(const uint8_t* from, size_t n) {
    uint16_t crc = 0;
    const auto& t = kCrcKermit;
    for (; n >= 8; n -= 8, from += 8) {
        uint8_t b0 = static_cast<uint8_t>(from[0] ^ crc);
        uint8_t b1 = static_cast<uint8_t>(from[1] ^ (crc >> 8));
        crc = static_cast<uint16_t>(t[7][b0] ^ t[6][b1] ^ t[5][from[2]] ^ t[4][from[3]] ^ t[3][from[4]] ^
                                    t[2][from[5]] ^ t[1][from[6]] ^ t[0][from[7]]);
    }
    for (; n > 0; --n) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *from++) & 0xFF]);
    return crc;
}

int CheckLength(int type) { return type == 2 ? 2 : type == 3 ? 3 : 1; }

size_t CheckChars(int type, const uint8_t* from, size_t n, uint8_t* out) {
    if (type == 3) {
        uint16_t crc = CrcKermit(from, n);
        out[0] = tochar((crc >> 12) & 0x0F);
        out[1] = tochar((crc >> 6) & 0x3F);
        out[2] = tochar(crc & 0x3F);
        return 3;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = UpdateChecksum(from[i], sum);
    if (type == 2) {
        out[0] = tochar((sum >> 6) & 0x3F);
        out[1] = tochar(sum & 0x3F);
        return 2;
    }
    out[0] = tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
    return 1;
}

void AppendCheck(int type, const uint8_t* from, size_t n, std::vector<uint8_t>& out) {
    uint8_t chars[3];
    size_t len = CheckChars(type, from, n, chars);
    out.insert(out.end(), chars, chars + len);
}

void AppendPacket(std::vector<uint8_t>& out, uint8_t type, int seq, const uint8_t* data, size_t len,
                  const Framing& f) {
    out.insert(out.end(), static_cast<size_t>(std::max(f.NPad, 0)), f.PadC);
    out.push_back(kMark);
    size_t start = out.size();
    int chk = CheckLength(f.CheckType);
    int length = 2 + static_cast<int>(len) + chk;
    if (length <= kMaxShortLen) {
        out.push_back(tochar(length));
        out.push_back(tochar(seq & 63));
        out.push_back(type);
    } else {
        int extended = length - 2;
        out.push_back(tochar(0));
        out.push_back(tochar(seq & 63));
        out.push_back(type);
        out.push_back(tochar(extended / 95));
        out.push_back(tochar(extended % 95));
        uint32_t s = 0;
        for (size_t i = start; i < out.size(); ++i) s += out[i];
        out.push_back(tochar((s + ((s & 0xC0) >> 6)) & 0x3F));
    }
    out.insert(out.end(), data, data + len);
    AppendCheck(f.CheckType, out.data() + start, out.size() - start, out);
    out.push_back(f.Eol);
}

// ---- reading ----

PacketReader::Event PacketReader::Bad(Fault f) {
    fault_ = f;
    state_ = State::Hunt;
    return Event::Bad;
}

PacketReader::Event PacketReader::Finish() {
    state_ = State::Hunt;
    int type = CheckTypeFor(type_);
    size_t covered = bodyLen_ - static_cast<size_t>(CheckLength(type));
    uint8_t expect[3];
    size_t len = CheckChars(type, body_.data(), covered, expect);
    if (std::memcmp(expect, body_.data() + covered, len) != 0) {
        // An error packet from a peer still on the first check type is still its error.
        CheckChars(1, body_.data(), bodyLen_ - 1, expect);
        if (type_ != 'E' || expect[0] != body_[bodyLen_ - 1]) return Bad(Fault::Check);
        dataLen_ = bodyLen_ - 1 - headLen_;
    }
    fault_ = Fault::None;
    return Event::Packet;
}

// The rest of a packet's body as one copy, up to a packet mark, which ends
// the copy so the byte loop restarts the reader there.
size_t PacketReader::TakeBody(const uint8_t* p, size_t n) {
    size_t take = std::min(static_cast<size_t>(len_), n);
    if (const void* mark = std::memchr(p, kMark, take)) take = static_cast<size_t>(static_cast<const uint8_t*>(mark) - p);
    std::memcpy(body_.data() + bodyLen_, p, take);
    bodyLen_ += take;
    len_ -= static_cast<int>(take);
    return take;
}

PacketReader::Event PacketReader::Feed(const uint8_t* p, size_t n, size_t& used) {
    used = 0;
    while (used < n) {
        if (state_ == State::Body) {
            used += TakeBody(p + used, n - used);
            if (len_ == 0) {
                dataLen_ = bodyLen_ - headLen_ - static_cast<size_t>(CheckLength(CheckTypeFor(type_)));
                return Finish();
            }
            if (used == n) break;
        }
        uint8_t c = p[used++];
        if (c == kMark) {
            // SOH restarts the reader, also inside a packet: what came before it is dropped.
            bool inside = state_ != State::Hunt && bodyLen_ > 0;
            state_ = State::Len;
            bodyLen_ = 0;
            if (inside) {
                fault_ = Fault::Header;
                return Event::Bad;
            }
            continue;
        }
        switch (state_) {
        case State::Hunt: break;
        case State::Len:
            if (c < 32 || c > 126) return Bad(Fault::Length);
            body_[bodyLen_++] = c;
            len_ = unchar(c);
            if (len_ != 0 && len_ < 3) return Bad(Fault::Length);
            state_ = State::Seq;
            break;
        case State::Seq:
            if (c < 32 || c > 95) return Bad(Fault::Header);
            body_[bodyLen_++] = c;
            seq_ = unchar(c);
            state_ = State::Type;
            break;
        case State::Type:
            if (c < 32 || c > 126) return Bad(Fault::Header);
            body_[bodyLen_++] = c;
            type_ = c;
            if (len_ == 0) {
                state_ = State::LenX1;
            } else {
                len_ -= 2;  // SEQ and TYPE
                headLen_ = bodyLen_;
                state_ = State::Body;
                if (len_ < CheckLength(CheckTypeFor(type_))) return Bad(Fault::Length);
            }
            break;
        case State::LenX1:
        case State::LenX2: {
            if (c < 32 || c > 126) return Bad(Fault::Length);
            body_[bodyLen_++] = c;
            if (state_ == State::LenX1) {
                len_ = unchar(c) * 95;
                state_ = State::LenX2;
            } else {
                len_ += unchar(c);
                state_ = State::HCheck;
            }
            break;
        }
        case State::HCheck: {
            // The header check is covered by the packet check; its value is not trusted alone.
            body_[bodyLen_++] = c;
            headLen_ = bodyLen_;
            int chk = CheckLength(CheckTypeFor(type_));
            if (len_ < chk || len_ - chk > std::min(longLimit_, kMaxData)) return Bad(Fault::Length);
            state_ = State::Body;
            break;
        }
        case State::Body:
            body_[bodyLen_++] = c;
            if (--len_ == 0) {
                dataLen_ = bodyLen_ - headLen_ - static_cast<size_t>(CheckLength(CheckTypeFor(type_)));
                return Finish();
            }
            break;
        }
    }
    return Event::None;
}

}  // namespace kermit

#pragma once
// The Kermit wire format without a line: the Send-Init parameter block, data
// field encoding and decoding with control, eighth-bit and repeat prefixing,
// packet building with the three block checks, and a packet reader that keeps
// its place between calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kermit {

constexpr uint8_t kMark = 0x01;  // SOH starts every packet
constexpr int kMaxShortLen = 94;
constexpr int kMaxLongLen = 1024;
constexpr int kMaxData = 1024;  // the largest data field a packet may carry
constexpr int kMaxWindows = 27;
constexpr int kMinPacketLen = 10;  // room for the largest encoded item
constexpr int kRepeatMin = 5;      // shorter runs go byte by byte
constexpr int kRepeatMax = 94;

constexpr uint8_t CapaLong = 0x02;
constexpr uint8_t CapaWindows = 0x04;

constexpr uint8_t tochar(int x) { return static_cast<uint8_t>(x + 32); }
constexpr int unchar(uint8_t c) { return static_cast<int>(c) - 32; }
constexpr uint8_t ctl(uint8_t c) { return static_cast<uint8_t>(c ^ 64); }

// A prefix character usable on the line: printable and not a letter or digit range
// the protocol reserves.
constexpr bool IsPrefixChar(uint8_t c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

// The Send-Init fields as values (characters where the protocol sends characters).
struct Params {
    int MaxL = 80;
    int Time = 5;
    int NPad = 0;
    uint8_t PadC = 0;
    uint8_t Eol = '\r';
    uint8_t Qctl = '#';
    uint8_t Qbin = 'Y';
    uint8_t Chkt = '1';
    uint8_t Rept = '~';
    uint8_t Capas = 0;
    int Windo = 0;
    int MaxLx = 0;  // long packet length, 0 for none
};

// What a side assumes of its peer until the peer's Send-Init says otherwise.
Params PeerDefaults();

// The thirteen Send-Init characters of a block.
std::string EncodeParams(const Params& p);
// Lays a Send-Init data field over `p`: fields it carries replace the values
// there; CAPAS continuation bytes are skipped, so WINDO and MAXLX are found
// after the last one.
void DecodeParams(const uint8_t* data, size_t len, Params& p);

// The prefixes in use for one direction; 0 turns eighth-bit or repeat prefixing off.
struct Prefixing {
    uint8_t Qctl = '#';
    uint8_t Qbin = 0;
    uint8_t Rept = 0;
};

// Encodes from [src, src + n) while whole items fit in `room` bytes; appends to
// `out` and returns the source bytes taken.
size_t EncodeField(const uint8_t* src, size_t n, size_t room, const Prefixing& p, std::vector<uint8_t>& out);

// Decodes a data field; each decoded run goes to `sink(byte, count)`. False for
// a field that ends inside a prefixed item or carries a bad repeat count.
template <typename Sink>
bool DecodeField(const uint8_t* in, size_t n, const Prefixing& p, Sink&& sink);

// The Kermit CRC (check type 3) of a run of bytes.
uint16_t CrcKermit(const uint8_t* from, size_t n);
// Block checks over a packet's LEN through DATA; each gives 1, 2 or 3 characters.
int CheckLength(int type);
void AppendCheck(int type, const uint8_t* from, size_t n, std::vector<uint8_t>& out);
// The same check characters into `out` (room for 3); returns how many.
size_t CheckChars(int type, const uint8_t* from, size_t n, uint8_t* out);

struct Framing {
    int CheckType = 1;
    int NPad = 0;
    uint8_t PadC = 0;
    uint8_t Eol = '\r';
};

// Appends one packet (long when the short LEN would pass 94).
void AppendPacket(std::vector<uint8_t>& out, uint8_t type, int seq, const uint8_t* data, size_t len,
                  const Framing& f);

// Reads packets from the line in pieces of any size. SOH restarts it anywhere.
class PacketReader {
public:
    enum class Event { None, Packet, Bad };
    enum class Fault { None, Length, Check, Header };

    // The check type of packets after the Send-Init exchange ("S" packets
    // always carry type 1), and the longest data field a long packet may carry.
    void SetCheckType(int type) { checkType_ = type; }
    void SetLongLimit(int limit) { longLimit_ = limit; }
    void Reset() { state_ = State::Hunt; }

    // Feeds bytes until a packet (good or bad) completes; `used` says how many were taken.
    Event Feed(const uint8_t* p, size_t n, size_t& used);

    uint8_t Type() const { return type_; }
    int Seq() const { return seq_; }
    const uint8_t* Data() const { return body_.data() + headLen_; }
    size_t DataLen() const { return dataLen_; }
    Fault LastFault() const { return fault_; }

private:
    enum class State { Hunt, Len, Seq, Type, LenX1, LenX2, HCheck, Body };
    Event Bad(Fault f);
    Event Finish();
    size_t TakeBody(const uint8_t* p, size_t n);
    int CheckTypeFor(uint8_t type) const { return type == 'S' ? 1 : checkType_; }

    State state_ = State::Hunt;
    int checkType_ = 1;
    int longLimit_ = kMaxLongLen;
    uint8_t type_ = 0;
    int seq_ = 0;
    int len_ = 0;      // bytes of data and check still to come, in all
    size_t dataLen_ = 0;
    size_t headLen_ = 0;
    Fault fault_ = Fault::None;
    // LEN through the check characters, for the check.
    std::vector<uint8_t> body_ = std::vector<uint8_t>(16 + kMaxData);
    size_t bodyLen_ = 0;
};

// ---- template ----

template <typename Sink>
bool DecodeField(const uint8_t* in, size_t n, const Prefixing& p, Sink&& sink) {
    auto is = [](uint8_t c, uint8_t prefix) { return prefix != 0 && (c & 0x7F) == prefix; };
    // The prefixes in use, with or without bit 7, as a bit set: any other byte stands for itself.
    uint32_t prefixes[4] = {};
    for (uint8_t prefix : {p.Qctl, p.Qbin, p.Rept}) {
        if (prefix != 0) prefixes[(prefix & 0x7F) >> 5] |= 1u << (prefix & 31);
    }
    size_t i = 0;
    while (i < n) {
        uint8_t c = in[i++];
        if (((prefixes[(c & 0x7F) >> 5] >> (c & 31)) & 1) == 0) {
            sink(c, 1);
            continue;
        }
        int count = 1;
        if (is(c, p.Rept)) {
            if (i + 1 >= n) return false;
            count = unchar(in[i++] & 0x7F);
            if (count < 0) return false;
            c = in[i++];
        }
        uint8_t high = 0;
        if (is(c, p.Qbin)) {
            if (i >= n) return false;
            high = 0x80;
            c = in[i++];
        }
        if (is(c, p.Qctl)) {
            if (i >= n) return false;
            c = in[i++];
            // A prefixed prefix stands for itself; anything else was a control character.
            if (!is(c, p.Qctl) && !is(c, p.Qbin) && !is(c, p.Rept)) c = ctl(c);
        }
        if (count > 0) sink(static_cast<uint8_t>(c | high), count);
    }
    return true;
}

}  // namespace kermit

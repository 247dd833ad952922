#pragma once
// The ZMODEM line format: headers (hex, binary with CRC-16, binary with
// CRC-32), escaping of data with ZDLE, data subpackets, and a reader that
// takes the line a byte at a time across any read boundaries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zmodem {

constexpr uint8_t kZpad = '*';
constexpr uint8_t kZdle = 0x18;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kFormatBin16 = 'A';
constexpr uint8_t kFormatHex = 'B';
constexpr uint8_t kFormatBin32 = 'C';

// Frame types.
enum FrameType : uint8_t {
    ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS,
    ZDATA, ZEOF, ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND, ZSTDERR,
};

// Subpacket frame ends.
constexpr uint8_t ZCRCE = 'h';  // end of frame
constexpr uint8_t ZCRCG = 'i';  // go on
constexpr uint8_t ZCRCQ = 'j';  // go on, answer
constexpr uint8_t ZCRCW = 'k';  // answer and wait
constexpr uint8_t ZRUB0 = 'l';  // 0x7F
constexpr uint8_t ZRUB1 = 'm';  // 0xFF

// ZRINIT flags (ZF0).
constexpr uint8_t CANFDX = 0x01;
constexpr uint8_t CANOVIO = 0x02;
constexpr uint8_t CANBRK = 0x04;
constexpr uint8_t CANFC32 = 0x20;
constexpr uint8_t ESCCTL = 0x40;
// ZSINIT flag (ZF0).
constexpr uint8_t TESCCTL = 0x40;
// ZFILE conversion option (ZF0): resume an interrupted file.
constexpr uint8_t ZCRESUM = 3;

// Header byte positions: ZP0-ZP3 carry a position low byte first; ZF0 is ZP3.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF0 = 3, ZF1 = 2, ZF2 = 1, ZF3 = 0;

struct Header {
    uint8_t Type = 0;
    std::array<uint8_t, 4> Data{};
};

uint32_t HeaderPosition(const Header& h);
Header PositionHeader(uint8_t type, uint32_t position);
Header FlagsHeader(uint8_t type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0, uint8_t f3 = 0);

// Escapes data for the line. Keeps the last byte sent, for the rule that a CR
// after "@" is escaped; with EscapeAll every control character is escaped.
class Escaper {
public:
    explicit Escaper(bool escapeAll = false) { SetEscapeAll(escapeAll); }
    void SetEscapeAll(bool on);
    bool EscapeAll() const { return escapeAll_; }
    // Appends the escaped bytes at `out`, which needs room for 2 * count;
    // returns the end of what was written.
    uint8_t* Escape(const uint8_t* data, size_t count, uint8_t* out);
    void Append(const uint8_t* data, size_t count, std::vector<uint8_t>& out);
    // Notes a byte sent without escaping (frame bytes).
    void Sent(uint8_t byte) { lastSent_ = byte; }

private:
    // 0 plain, 1 always escaped, 2 escaped only after "@" (CR).
    std::array<uint8_t, 256> kind_{};
    bool escapeAll_ = false;
    uint8_t lastSent_ = 0;
};

// "**", ZDLE, "B", the header in lower-case hex with its CRC-16, CR, 0x8A,
// and XON unless the type is ZACK or ZFIN.
void AppendHexHeader(std::vector<uint8_t>& out, const Header& h);
// "*", ZDLE, "A" or "C", the escaped header and its escaped check.
void AppendBinaryHeader(std::vector<uint8_t>& out, const Header& h, bool crc32, Escaper& esc);
// The escaped data, ZDLE, the frame end and the escaped check over both;
// XON after ZCRCW. `out` needs room for 2 * count + 16; returns the end.
uint8_t* WriteSubpacket(uint8_t* out, const uint8_t* data, size_t count, uint8_t frameEnd, bool crc32,
                        Escaper& esc);
void AppendSubpacket(std::vector<uint8_t>& out, const uint8_t* data, size_t count, uint8_t frameEnd,
                     bool crc32, Escaper& esc);
constexpr size_t SubpacketRoom(size_t count) { return 2 * count + 16; }

uint32_t Crc32Of(const uint8_t* data, size_t count, uint32_t crc = 0xFFFFFFFFu);

// What one byte fed to the reader completed.
enum class ReadEvent {
    None,        // nothing complete yet
    Header,      // a header with a good check (see LastHeader)
    BadHeader,   // a header with a bad check or a malformed hex digit
    Data,        // a subpacket with a good check (see FrameEnd, Data)
    BadData,     // a subpacket with a bad check
    TooLong,     // a subpacket longer than the limit
    Cancel,      // five CANs in a row
};

// Reads headers or subpackets, as the caller expects, one byte at a time.
// Everything it needs between bytes is held here, in bounded buffers.
class Reader {
public:
    explicit Reader(size_t maxData = 8192);
    void ExpectHeader();
    // The check is CRC-32 when the header before was a "C" header.
    void ExpectData(size_t maxData);
    bool ExpectingData() const { return mode_ == Mode::Data; }
    ReadEvent Feed(uint8_t c);
    // Feeds bytes until an event; `used` tells how many were taken.
    ReadEvent Feed(const uint8_t* data, size_t count, size_t& used);

    const Header& LastHeader() const { return header_; }
    uint8_t LastHeaderFormat() const { return format_; }
    bool Crc32() const { return format_ == kFormatBin32; }
    uint8_t FrameEnd() const { return frameEnd_; }
    const uint8_t* Data() const { return data_.data(); }
    size_t DataLen() const { return dataLen_; }
    void ResetCancelCount() { canCount_ = 0; }

private:
    enum class Mode { Header, Data };
    enum class HeaderStep { Pad, Zdle, Format, Binary, Hex };
    // What a byte of a binary header or a subpacket is once ZDLE escapes are
    // taken off: part of an escape, the frame end behind a ZDLE, or a plain byte.
    enum class Escaped { Swallowed, FrameEnd, Plain };
    Escaped Unescape(uint8_t& c);
    ReadEvent FeedHeader(uint8_t c);
    ReadEvent FeedData(uint8_t c);
    ReadEvent FinishHeader();
    ReadEvent FinishData();
    void StoreData(uint8_t c);

    Mode mode_ = Mode::Header;
    HeaderStep step_ = HeaderStep::Pad;
    uint8_t format_ = 0;
    std::array<uint8_t, 9> raw_{};  // type, ZP0-ZP3, up to four check bytes
    size_t rawLen_ = 0;
    size_t rawWanted_ = 0;
    int hexHigh_ = -1;
    bool zdlePending_ = false;
    int canCount_ = 0;
    int trailerSkip_ = 0;  // CR and LF after a hex header, before its subpacket
    Header header_;

    std::vector<uint8_t> data_;
    size_t dataLen_ = 0;
    size_t maxData_ = 0;
    bool tooLong_ = false;
    bool delivered_ = false;
    bool inCheck_ = false;
    uint8_t frameEnd_ = 0;
    std::array<uint8_t, 4> check_{};
    size_t checkLen_ = 0;
};

}  // namespace zmodem

// The ZMODEM line format: frames as other implementations put them on the
// line, escaping rules, and the reader fed across every read boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/block_check.h"
#include "transfer/zmodem_wire.h"

using namespace zmodem;
using namespace std::literals;

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Feeds `line` cut into pieces of `piece` bytes and collects the events.
struct Fed {
    std::vector<ReadEvent> events;
    std::vector<std::vector<uint8_t>> data;
    std::vector<Header> headers;
};

Fed FeedAll(Reader& r, const std::vector<uint8_t>& line, size_t piece = 1) {
    Fed fed;
    size_t at = 0;
    while (at < line.size()) {
        size_t n = std::min(piece, line.size() - at);
        size_t taken = 0;
        while (taken < n) {
            size_t used = 0;
            ReadEvent e = r.Feed(line.data() + at + taken, n - taken, used);
            taken += used;
            if (e == ReadEvent::None) continue;
            fed.events.push_back(e);
            if (e == ReadEvent::Header) {
                fed.headers.push_back(r.LastHeader());
                uint8_t t = r.LastHeader().Type;
                if (t == ZDATA || t == ZFILE || t == ZSINIT) r.ExpectData(1024);
            }
            if (e == ReadEvent::Data) {
                fed.data.emplace_back(r.Data(), r.Data() + r.DataLen());
                if (r.FrameEnd() == ZCRCE || r.FrameEnd() == ZCRCW) r.ExpectHeader();
            }
        }
        at += n;
    }
    return fed;
}

std::vector<uint8_t> AllBytes() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

}  // namespace

TEST(ZmodemWire, HexHeadersMatchTheLine) {
    std::vector<uint8_t> out;
    AppendHexHeader(out, FlagsHeader(ZRINIT, 0x23));
    EXPECT_EQ(out, Bytes("**\x18" "B0100000023be50\r\x8a\x11"));
    out.clear();
    AppendHexHeader(out, PositionHeader(ZRQINIT, 0));
    EXPECT_EQ(out, Bytes("**\x18" "B00000000000000\r\x8a\x11"));
    out.clear();
    AppendHexHeader(out, PositionHeader(ZFIN, 0));
    EXPECT_EQ(out.back(), 0x8A) << "no XON after ZFIN";
}

// Frames built with an independent CRC: ZDATA (CRC-32) with a ZCRCE subpacket
// holding an escaped CAN, and ZFILE (CRC-16) with a ZCRCW subpacket.
TEST(ZmodemWire, ReadsReferenceFramesAndBuildsTheSameBytes) {
    const std::string_view zdata =
        "\x2a\x18\x43\x0a\x00\x00\x00\x00\xbc\xef\x92\x8c\x68\x65\x6c\x6c\x6f\x18\x58\x77\x6f\x72\x6c\x64"
        "\x18\x68\x6c\xd0\x38\x97"sv;
    const std::string_view zfile =
        "\x2a\x18\x41\x04\x00\x00\x00\x00\x89\x06\x6e\x61\x6d\x65\x2e\x74\x78\x74\x00\x31\x32\x33\x20\x31"
        "\x34\x30\x30\x30\x30\x30\x30\x30\x30\x30\x00\x18\x6b\xcb\x6a\x11"sv;
    for (const auto& [frame, crc32, payload] :
         {std::tuple{zdata, true, "hello\x18world"sv}, std::tuple{zfile, false, "name.txt\0" "123 14000000000\0"sv}}) {
        Reader r;
        Fed fed = FeedAll(r, Bytes(frame));
        ASSERT_EQ(fed.events, (std::vector{ReadEvent::Header, ReadEvent::Data}));
        EXPECT_EQ(r.Crc32(), crc32);
        EXPECT_EQ(fed.data[0], Bytes(payload));

        Escaper esc;
        std::vector<uint8_t> built;
        AppendBinaryHeader(built, fed.headers[0], crc32, esc);
        AppendSubpacket(built, fed.data[0].data(), fed.data[0].size(), r.FrameEnd(), crc32, esc);
        EXPECT_EQ(built, Bytes(frame));
    }
}

TEST(ZmodemWire, EscapesTheControlCharactersAndCrAfterAt) {
    struct Case {
        std::vector<uint8_t> in;
        bool all;
        std::vector<uint8_t> out;
    };
    const Case cases[] = {
        {{0x10, 0x11, 0x13, 0x18}, false, {0x18, 0x50, 0x18, 0x51, 0x18, 0x53, 0x18, 0x58}},
        {{0x90, 0x91, 0x93, 0x98}, false, {0x18, 0xD0, 0x18, 0xD1, 0x18, 0xD3, 0x98}},
        {{0x40, 0x0D, 0x41, 0x0D}, false, {0x40, 0x18, 0x4D, 0x41, 0x0D}},
        {{0xC0, 0x8D}, false, {0xC0, 0x18, 0xCD}},
        {{0x00, 0x01, 0x7F, 0xFF}, false, {0x00, 0x01, 0x7F, 0xFF}},
        {{0x00, 0x1F, 0x20, 0x80, 0x9F, 0xA0}, true, {0x18, 0x40, 0x18, 0x5F, 0x20, 0x18, 0xC0, 0x18, 0xDF, 0xA0}},
    };
    for (const auto& c : cases) {
        Escaper esc(c.all);
        std::vector<uint8_t> out;
        esc.Append(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
    // The rule spans calls: "@" at the end of one piece, CR at the start of the next.
    Escaper esc;
    std::vector<uint8_t> out;
    uint8_t at = 0x40, cr = 0x0D;
    esc.Append(&at, 1, out);
    esc.Append(&cr, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x40, 0x18, 0x4D}));
}

// Every byte value, both checks, every frame end, with and without escape-all,
// read back from pieces of every size from 1 to 17 bytes.
TEST(ZmodemWire, SubpacketsRoundTripAcrossAnyReadBoundary) {
    const std::vector<uint8_t> payload = AllBytes();
    for (bool crc32 : {false, true}) {
        for (bool all : {false, true}) {
            Escaper esc(all);
            std::vector<uint8_t> line;
            AppendBinaryHeader(line, PositionHeader(ZDATA, 0x12345678), crc32, esc);
            for (uint8_t end : {ZCRCG, ZCRCQ, ZCRCW}) {
                AppendSubpacket(line, payload.data(), payload.size(), end, crc32, esc);
                if (end == ZCRCW) AppendBinaryHeader(line, PositionHeader(ZDATA, 0x12345778), crc32, esc);
            }
            AppendSubpacket(line, payload.data(), 0, ZCRCE, crc32, esc);
            if (all) {
                for (uint8_t b : line) {
                    bool frameByte = b == kZdle || b == kXon;
                    EXPECT_TRUE(frameByte || (b & 0x60) != 0) << "control byte " << int(b) << " left raw";
                }
            }
            for (size_t piece = 1; piece <= 17; ++piece) {
                Reader r;
                Fed fed = FeedAll(r, line, piece);
                ASSERT_EQ(fed.events.size(), 6u) << piece << " crc32 " << crc32 << " all " << all << " first " << int(fed.events[0]) << " last " << int(fed.events.back());
                EXPECT_EQ(fed.headers.size(), 2u);
                EXPECT_EQ(HeaderPosition(fed.headers[0]), 0x12345678u);
                EXPECT_EQ(HeaderPosition(fed.headers[1]), 0x12345778u);
                ASSERT_EQ(fed.data.size(), 4u);
                EXPECT_EQ(fed.data[0], payload);
                EXPECT_EQ(fed.data[2], payload);
                EXPECT_TRUE(fed.data[3].empty());
                EXPECT_EQ(r.FrameEnd(), ZCRCE);
            }
        }
    }
}

TEST(ZmodemWire, RejectsDamagedFrames) {
    Escaper esc;
    std::vector<uint8_t> good;
    AppendBinaryHeader(good, PositionHeader(ZDATA, 7), true, esc);
    const size_t headerLen = good.size();
    std::vector<uint8_t> payload(100, 'x');
    AppendSubpacket(good, payload.data(), payload.size(), ZCRCG, true, esc);

    auto events = [](std::vector<uint8_t> line) {
        Reader r(64);
        return FeedAll(r, line).events;
    };
    // A flipped bit in the header, or in the data.
    auto badHeader = good;
    badHeader[5] ^= 0x04;
    EXPECT_EQ(events(badHeader).front(), ReadEvent::BadHeader);
    auto badData = good;
    badData[headerLen + 50] ^= 0x01;
    EXPECT_EQ(events(badData), (std::vector{ReadEvent::Header, ReadEvent::BadData}));
    // 100 bytes against a limit of 64 (set by FeedAll to 1024, so read by hand).
    Reader r;
    size_t used = 0;
    ASSERT_EQ(r.Feed(good.data(), headerLen, used), ReadEvent::Header);
    r.ExpectData(64);
    EXPECT_EQ(r.Feed(good.data() + headerLen, good.size() - headerLen, used), ReadEvent::TooLong);
    EXPECT_EQ(used, headerLen + 65 - headerLen);
    // A hex header with an upper-case digit, or a wrong check.
    EXPECT_EQ(events(Bytes("**\x18" "B0100000023BE50\r\x8a")), std::vector{ReadEvent::BadHeader});
    EXPECT_EQ(events(Bytes("**\x18" "B0100000023be51\r\x8a")), std::vector{ReadEvent::BadHeader});
}

TEST(ZmodemWire, FiveCansCancelAndFlowCharactersAreDropped) {
    Reader r;
    Fed fed = FeedAll(r, Bytes("\x18\x18\x18\x18" "A\x18\x18\x18\x18"));
    EXPECT_TRUE(fed.events.empty()) << "anything but CAN resets the count";
    fed = FeedAll(r, Bytes("\x18\x18\x18\x18\x18\x08\x08"));
    EXPECT_EQ(fed.events, std::vector{ReadEvent::Cancel});

    // XON and XOFF, with or without bit 7, dropped in a hex header and a subpacket.
    std::vector<uint8_t> line = Bytes("*\x11*\x18" "B01\x93" "00000023b\x91" "e50\r\x8a\x11");
    Escaper esc;
    AppendBinaryHeader(line, PositionHeader(ZDATA, 0), false, esc);
    std::vector<uint8_t> payload = {1, 2, 3};
    std::vector<uint8_t> sub;
    AppendSubpacket(sub, payload.data(), payload.size(), ZCRCE, false, esc);
    sub.insert(sub.begin() + 1, 0x13);
    line.insert(line.end(), sub.begin(), sub.end());
    fed = FeedAll(r, line);
    ASSERT_EQ(fed.events, (std::vector{ReadEvent::Header, ReadEvent::Header, ReadEvent::Data}));
    EXPECT_EQ(fed.headers[0].Type, ZRINIT);
    EXPECT_EQ(fed.data[0], payload);
}

// A subpacket straight after a hex header (ZSINIT or ZFILE sent in hex) comes
// behind the header's CR, LF and XON.
TEST(ZmodemWire, SubpacketAfterHexHeaderSkipsItsTrailer) {
    std::vector<uint8_t> line;
    AppendHexHeader(line, FlagsHeader(ZSINIT, TESCCTL));
    Escaper esc;
    std::vector<uint8_t> attention = {'\r', 0x00};
    AppendSubpacket(line, attention.data(), attention.size(), ZCRCW, true, esc);
    Reader r;
    size_t used = 0;
    ASSERT_EQ(r.Feed(line.data(), line.size(), used), ReadEvent::Header);
    EXPECT_EQ(r.LastHeader().Data[ZF0], TESCCTL);
    // The hex header's check says CRC-16; this subpacket has CRC-32, as a
    // sender that switched after ZRINIT would send it: the format of the
    // header in hand decides, so it fails here; with CRC-16 it passes.
    r.ExpectData(64);
    size_t more = 0;
    EXPECT_EQ(r.Feed(line.data() + used, line.size() - used, more), ReadEvent::BadData);

    line.clear();
    AppendHexHeader(line, FlagsHeader(ZSINIT, TESCCTL));
    AppendSubpacket(line, attention.data(), attention.size(), ZCRCW, false, esc);
    Reader r16;
    ASSERT_EQ(r16.Feed(line.data(), line.size(), used), ReadEvent::Header);
    r16.ExpectData(64);
    EXPECT_EQ(r16.Feed(line.data() + used, line.size() - used, more), ReadEvent::Data);
    EXPECT_EQ(std::vector<uint8_t>(r16.Data(), r16.Data() + r16.DataLen()), attention);
}

// The CRC-32 over any length and alignment, from any register, equals the
// byte-at-a-time CRC (lengths from 128 up take the folding path where the
// processor has it), and its check value is the standard one.
TEST(ZmodemWire, Crc32OfAnyLengthAndAlignment) {
    std::vector<uint8_t> bytes(700);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11 + (i >> 8));
    for (uint32_t start : {0xFFFFFFFFu, 0u, 0x1234ABCDu}) {
        for (size_t offset = 0; offset < 8; ++offset) {
            uint32_t expected = start;
            for (size_t len = 0; offset + len <= bytes.size(); ++len) {
                ASSERT_EQ(Crc32Of(bytes.data() + offset, len, start), expected) << offset << "+" << len;
                if (offset + len < bytes.size()) expected = UpdateCrc32(bytes[offset + len], expected);
            }
        }
    }
    const auto check = Bytes("123456789");
    EXPECT_EQ(~Crc32Of(check.data(), check.size()), 0xCBF43926u);
}

// 8 KiB subpackets of random bytes with flow characters, ZDLE and CAN among
// them, read from one block: what long runs of plain bytes and the bytes
// between them become.
TEST(ZmodemWire, LargeSubpacketsReadFromOneBlock) {
    std::vector<uint8_t> payload(8192);
    uint32_t x = 12345;
    for (auto& b : payload) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    for (size_t i = 0; i < payload.size(); i += 611) payload[i] = "\x11\x13\x18\x91\x93\x10"[i % 6];
    Escaper esc;
    std::vector<uint8_t> line;
    AppendBinaryHeader(line, PositionHeader(ZDATA, 0), true, esc);
    AppendSubpacket(line, payload.data(), payload.size(), ZCRCG, true, esc);
    AppendSubpacket(line, payload.data(), 4000, ZCRCE, true, esc);
    // An XON the line inserted in the middle of the data is dropped.
    line.insert(line.begin() + static_cast<long>(line.size() / 3), kXon);
    Reader r(8192);
    size_t used = 0;
    ASSERT_EQ(r.Feed(line.data(), line.size(), used), ReadEvent::Header);
    r.ExpectData(8192);
    size_t at = used;
    ASSERT_EQ(r.Feed(line.data() + at, line.size() - at, used), ReadEvent::Data);
    EXPECT_EQ(std::vector<uint8_t>(r.Data(), r.Data() + r.DataLen()), payload);
    at += used;
    ASSERT_EQ(r.Feed(line.data() + at, line.size() - at, used), ReadEvent::Data);
    EXPECT_EQ(std::vector<uint8_t>(r.Data(), r.Data() + r.DataLen()),
              std::vector<uint8_t>(payload.begin(), payload.begin() + 4000));
    EXPECT_EQ(at + used, line.size());
}

// Subpackets of every length near the limit, with bytes to escape at the
// start, the end and around the limit, some damaged, read in blocks of many
// sizes: the same events, headers and data as the same line read a byte at a
// time.
TEST(ZmodemWire, BlockReadsMatchByteReads) {
    constexpr size_t kLimit = 96;
    std::vector<uint8_t> payload(kLimit + 3);
    uint32_t x = 777;
    for (auto& b : payload) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    for (size_t i : {0, 1, 15, 16, 17, 31, 63, 94, 95, 96, 97}) payload[i] = "\x18\x10\x91\x7f\xff\x13"[i % 6];
    for (bool all : {false, true}) {
        Escaper esc(all);
        std::vector<uint8_t> line;
        AppendBinaryHeader(line, PositionHeader(ZDATA, 0), true, esc);
        for (size_t len = kLimit - 20; len <= payload.size(); ++len) {
            const size_t at = line.size();
            AppendSubpacket(line, payload.data(), len, ZCRCW, true, esc);
            if (len % 5 == 0) line[at + len / 2] ^= 0x20;
            AppendBinaryHeader(line, PositionHeader(ZDATA, static_cast<uint32_t>(len)), true, esc);
        }
        line.insert(line.end(), {kZdle, 'A', kZdle, kXon, 'B', kCan, kCan, kCan, kCan, kCan});
        auto read = [&](size_t piece) {
            Reader r(kLimit);
            std::vector<std::vector<uint8_t>> seen;
            for (size_t at = 0; at < line.size();) {
                size_t used = 1;
                // Piece 0: the byte-at-a-time states alone, the reference.
                ReadEvent e = piece == 0 ? r.Feed(line[at])
                                         : r.Feed(line.data() + at, std::min(piece, line.size() - at), used);
                at += used;
                if (e == ReadEvent::None) continue;
                std::vector<uint8_t> event = {static_cast<uint8_t>(e)};
                if (e == ReadEvent::Header) {
                    event.push_back(r.LastHeader().Type);
                    event.insert(event.end(), r.LastHeader().Data.begin(), r.LastHeader().Data.end());
                    r.ExpectData(kLimit);
                }
                if (e == ReadEvent::Data) {
                    event.insert(event.end(), r.Data(), r.Data() + r.DataLen());
                    r.ExpectHeader();
                }
                seen.push_back(event);
            }
            return seen;
        };
        const auto byByte = read(0);
        ASSERT_GT(byByte.size(), 40u);
        for (size_t piece : {1, 2, 15, 16, 17, 33, 100, 4096}) EXPECT_EQ(read(piece), byByte) << piece << " all " << all;
    }
}

// The Kermit wire format: data field encoding and decoding, packets with each
// check type, Send-Init fields and negotiation, and the packet reader on
// streams split anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/kermit.h"
#include "transfer/block_check.h"
#include "transfer/kermit_wire.h"
#include "kermit_packets.h"

using namespace kermit;

namespace {

// Goes byte for byte through iterators, so a NUL or a byte above 0x7F survives, and the result can
// be compared with a literal.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Requires the whole source to fit in `room`. The check is an EXPECT, so a short count is reported
// and the partial field still goes back to the caller's own comparison.
std::string Encode(const std::string& src, const Prefixing& p, size_t room = 4096) {
    std::vector<uint8_t> out;
    size_t used = EncodeField(reinterpret_cast<const uint8_t*>(src.data()), src.size(), room, p, out);
    EXPECT_EQ(used, src.size()) << "room " << room;
    return Bytes(out);
}

// `out` is cleared first, so one string can serve a series of calls. The decoder reports each item
// as a byte and a count, and the run is expanded here: "~%A" arrives as 'A' with 5 and appends
// "AAAAA".
bool Decode(const std::string& field, const Prefixing& p, std::string& out) {
    out.clear();
    return DecodeField(reinterpret_cast<const uint8_t*>(field.data()), field.size(), p,
                       [&](uint8_t b, int count) { out.append(static_cast<size_t>(count), static_cast<char>(b)); });
}

// A zero switches that prefix off, and its usual character is then ordinary data. The four
// constants cover both optional prefixes off, each alone, and both together.
constexpr Prefixing kPlain{'#', 0, 0};
constexpr Prefixing kRepeat{'#', 0, '~'};
constexpr Prefixing kEighth{'#', '&', 0};
constexpr Prefixing kAll{'#', '&', '~'};

}  // namespace

TEST(KermitWire, EncodesEachKindOfByteExactly) {
    // Prefixes nest in a fixed order: repeat, eighth bit, control. Five 0xA3 bytes under kAll give
    // "~%&##": '~' with '%' (5 + 32 = 37) for the count, '&' for bit 7, then "##" for the
    // remaining 0x23. The largest count is 94, written '~' (126), so a run of 95 leaves one byte
    // over. Sources with NULs are built by count, since a literal would end at the first one.
    struct Case {
        std::string src;
        Prefixing p;
        std::string field;
    } cases[] = {
        {"A", kPlain, "A"},
        {std::string(1, '\0'), kPlain, "#@"},
        {"\x01", kPlain, "#A"},
        {"\x1F", kPlain, "#_"},
        {"\x7F", kPlain, "#?"},
        {"#", kPlain, "##"},
        {"\xA3", kPlain, "#\xA3"},        // QCTL with bit 7
        {"\xA3", kEighth, "&##"},
        {"\x81", kPlain, "#\xC1"},        // the packet mark with bit 7
        {"\x8D", kPlain, "#\xCD"},
        {"\x82", kPlain, "\x82"},          // other control characters with bit 7 go bare
        {"\x82", kEighth, "&#B"},
        {"\x81", kEighth, "&#A"},
        {"\xFF", kPlain, "#\xBF"},
        {"\xFF", kEighth, "&#?"},
        {"\xC1", kEighth, "&A"},
        {"&", kPlain, "&"},               // QBIN not in use: an ordinary character
        {"&", kEighth, "#&"},
        {"\xA6", kEighth, "&#&"},
        {"~", kPlain, "~"},
        {"~", kRepeat, "#~"},
        {"\xFE", kRepeat, "#\xFE"},       // REPT with bit 7
        {"\xFE", kAll, "&#~"},
        {"AAAA", kRepeat, "AAAA"},        // a run of 4 goes byte by byte
        {"AAAAA", kRepeat, "~%A"},
        {std::string(10, 'A'), kRepeat, "~*A"},
        {std::string(94, 'A'), kRepeat, "~~A"},
        {std::string(95, 'A'), kRepeat, "~~AA"},
        {std::string(5, '\0'), kRepeat, "~%#@"},
        {std::string(5, '\xA3'), kAll, "~%&##"},
        {"AAAAA", kPlain, "AAAAA"},
        {std::string(4, '#'), kRepeat, "########"},
    };
    // Each row is checked both ways, so encoder and decoder cannot drift apart together and still
    // agree with each other.
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.src, c.p), c.field) << "source " << testing::PrintToString(c.src);
        std::string back;
        EXPECT_TRUE(Decode(c.field, c.p, back));
        EXPECT_EQ(back, c.src);
    }
}

TEST(KermitWire, EveryByteAloneAndInRunsRoundTripsUnderEachPrefixing) {
    for (const Prefixing& p : {kPlain, kRepeat, kEighth, kAll}) {
        for (int b = 0; b < 256; ++b) {
            // The lengths sit on both sides of the two limits: 4 and 5 around the shortest run
            // that gets a repeat prefix, 94 and 95 around the largest count.
            for (size_t run : {1, 4, 5, 94, 95}) {
                std::string src(run, static_cast<char>(b));
                std::string field = Encode(src, p);
                // The loop variable is unsigned because a plain char may be signed, and bytes from
                // 0x80 up would then be negative and all pass for `c < 32`.
                for (unsigned char c : field) {
                    EXPECT_FALSE(c < 32 || c == 127 || c == 0x81 || c == 0x8D || c == 0xFF)
                        << "byte " << b << " leaves a control the line may act on";
                    // With an eighth-bit prefix agreed the field must fit a 7-bit line, so no byte
                    // may keep bit 7.
                    if (p.Qbin != 0) {
                        EXPECT_LT(c, 0x80) << "byte " << b;
                    }
                }
                std::string back;
                ASSERT_TRUE(Decode(field, p, back));
                ASSERT_EQ(back, src) << "byte " << b << " run " << run;
            }
        }
    }
}

TEST(KermitWire, DecoderTakesPrefixesWithBit7AndRejectsCutItems) {
    std::string out;
    // The literal is in two parts because a hex escape takes every hex digit after it, and 'A' is
    // one. The decoder ignores bit 7 when it looks for a prefix: 0xA3 without it is '#', and "#A"
    // is 0x01.
    EXPECT_TRUE(Decode("\xA3" "A", kPlain, out));  // QCTL sent with bit 7
    EXPECT_EQ(out, "\x01");
    EXPECT_TRUE(Decode("\xFE%A", kRepeat, out));
    EXPECT_EQ(out, "AAAAA");
    // Each field ends inside an item: no character after '#', no count after '~', no byte after
    // the count, nothing after '&'. kAll is needed, since under kPlain '~' and '&' would be
    // complete items by themselves.
    for (const char* cut : {"#", "A#", "~", "~%", "&"}) {
        EXPECT_FALSE(Decode(cut, kAll, out)) << cut;
    }
}

TEST(KermitWire, FieldStopsBeforeAnItemThatDoesNotFit) {
    std::vector<uint8_t> out;
    // 'C' stands in its own literal, otherwise the escape would read as the single byte 0x1C.
    std::string src = "AB\x01" "C";
    // "AB" fills 2 of 3; "#A" would make 4.
    EXPECT_EQ(EncodeField(reinterpret_cast<const uint8_t*>(src.data()), src.size(), 3, kPlain, out), 2u);
    // Nothing of the item that did not fit may be left behind, not even its '#'. The count of 2
    // tells the caller where in the source the next packet starts.
    EXPECT_EQ(Bytes(out), "AB");
}

TEST(KermitWire, PacketsCarryEachCheckTypeAsComputedByHand) {
    const std::string data = "ABC";
    struct Case {
        int check;
        std::string packet;
    } cases[] = {
        {1, "\x01&%DABC6\r"},
        {2, "\x01'%DABC%6\r"},
        {3, "\x01(%DABC-]%\r"},
    };
    // LEN counts what follows it up to the end of the check, so it grows with the check type: 6, 7
    // and 8 give '&', ''' and '('. For type 1 the characters from LEN to 'C' sum to 341; adding
    // bits 6 and 7 (1) and keeping six bits gives 22, sent as '6'. Type 2 sums to 342 and sends 5
    // and 22 as "%6".
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        Framing f;
        f.CheckType = c.check;
        AppendPacket(out, 'D', 5, reinterpret_cast<const uint8_t*>(data.data()), data.size(), f);
        EXPECT_EQ(Bytes(out), c.packet) << "check " << c.check;
    }
    std::vector<uint8_t> ack;
    // A null pointer goes with length 0 for an empty data field. LEN is then 3, '#', and the sum
    // 35 + 32 + 89 = 156 folds to 30, which is '>'.
    AppendPacket(ack, 'Y', 0, nullptr, 0, Framing{1, 2, 'X', '\n'});
    EXPECT_EQ(Bytes(ack), "XX\x01# Y>\n");  // padding, then EOL as asked
}

TEST(KermitWire, TableCrcMatchesTheBitwiseOne) {
    EXPECT_EQ(CrcKermit(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x2189);
    std::string data = "\x01\xFF\x80 packet data" + std::string(300, '\x7E');
    // 37 is odd, so the 256 steps produce every byte value once.
    for (int i = 0; i < 256; ++i) data += static_cast<char>(i * 37 + 11);
    // Every length, so groups of eight and each tail length meet the bitwise update.
    for (size_t len = 0; len <= data.size(); ++len) {
        // The reference restarts from 0 for each length, and length 0 requires the CRC of no data
        // to be 0.
        uint16_t bitwise = 0;
        for (size_t i = 0; i < len; ++i) bitwise = UpdateCrcKermit(static_cast<uint8_t>(data[i]), bitwise);
        ASSERT_EQ(CrcKermit(reinterpret_cast<const uint8_t*>(data.data()), len), bitwise) << "length " << len;
    }
}

TEST(KermitWire, LongPacketHasExtendedLengthAndHeaderCheck) {
    std::string data(100, 'x');
    std::vector<uint8_t> out;
    Framing f;
    f.CheckType = 2;
    AppendPacket(out, 'D', 1, reinterpret_cast<const uint8_t*>(data.data()), data.size(), f);
    // LEN is a space (0), which marks a long packet. The extended length "!'" is 1 * 95 + 7 = 102:
    // 100 data bytes and 2 check characters. '0' is the type 1 check of the five header
    // characters, whose sum 205 folds to 16. The final check also covers that '0': 12253 modulo
    // 4096 is 4061, sent as 63 and 29, "_=".
    EXPECT_EQ(Bytes(out), "\x01 !D!'0" + data + "_=\r");
}

TEST(KermitWire, SendInitFieldsAndCapasContinuation) {
    Params p;
    p.Capas = CapaLong;
    p.MaxLx = 500;
    p.Chkt = '2';
    // Numbers travel as value + 32: 'p' is 80, '%' is 5 and '-' is 13, a CR. MAXLX takes two
    // base-95 digits, "%9" being 5 * 95 + 25 = 500.
    EXPECT_EQ(EncodeParams(p), "p% @-#Y2~\" %9");
    Params back = PeerDefaults();
    std::string fields = EncodeParams(p);
    DecodeParams(reinterpret_cast<const uint8_t*>(fields.data()), fields.size(), back);
    EXPECT_EQ(back.MaxLx, 500);
    EXPECT_EQ(back.Capas, CapaLong);
    // Two CAPAS bytes (bit 0 of the first set): WINDO and MAXLX follow the second.
    std::string two = "p% @-#Y3~" + std::string(1, static_cast<char>(tochar(CapaWindows | 1))) + " " +
                      std::string(1, static_cast<char>(tochar(8))) + "+5";
    Params peer = PeerDefaults();
    DecodeParams(reinterpret_cast<const uint8_t*>(two.data()), two.size(), peer);
    EXPECT_EQ(peer.Capas, CapaWindows | 1);
    EXPECT_EQ(peer.Windo, 8);
    EXPECT_EQ(peer.MaxLx, 11 * 95 + 21);
    // A short Send-Init keeps the defaults of the fields it leaves out.
    Params shortInit = PeerDefaults();
    DecodeParams(reinterpret_cast<const uint8_t*>("^"), 1, shortInit);
    // '^' is 94, so MAXL is 62; the other two values come from PeerDefaults.
    EXPECT_EQ(shortInit.MaxL, 62);
    EXPECT_EQ(shortInit.Rept, ' ');
    EXPECT_EQ(shortInit.Chkt, '1');
}

TEST(KermitWire, NegotiationTable) {
    // Our side stays the same for the whole table, so the results depend only on the peer's
    // columns and the direction. MAXL is left at its default of 80, which is why a peer offering
    // 94 still gets 80.
    Params own;
    own.MaxLx = 1024;
    own.Windo = 27;
    own.Chkt = '2';
    struct Case {
        // Rows are filled by position, so the order of these members must match the columns below.
        int peerMaxL, peerMaxLx, peerWindo;
        uint8_t peerCapas, peerChkt, peerQbin, peerRept;
        // True when we receive. The receiver can take up the sender's check type, so '3' stays
        // '3', while the sender falls back to '1' on a mismatch.
        bool receiving;
        int maxL, maxLx, windo;
        uint8_t chkt, qbin, rept;
    } cases[] = {
        // long lengths: 0 takes our short length, above 1024 gives 500
        {94, 0, 0, CapaLong, '2', ' ', ' ', false, 80, 80, 0, '2', 'N', ' '},
        {94, 1024, 0, CapaLong, '2', ' ', ' ', false, 80, 1024, 0, '2', 'N', ' '},
        {94, 1025, 0, CapaLong, '2', ' ', ' ', false, 80, 500, 0, '2', 'N', ' '},
        {94, 9024, 0, CapaLong, '2', ' ', ' ', false, 80, 500, 0, '2', 'N', ' '},
        {94, 500, 0, 0, '2', ' ', ' ', false, 80, 0, 0, '2', 'N', ' '},  // not offered back
        // windows: AND 31, the smaller wins, 0 is one window
        {94, 0, 31, CapaWindows, '2', ' ', ' ', false, 80, 0, 27, '2', 'N', ' '},
        {94, 0, 32, CapaWindows, '2', ' ', ' ', false, 80, 0, 1, '2', 'N', ' '},
        {94, 0, 8, CapaWindows, '2', ' ', ' ', false, 80, 0, 8, '2', 'N', ' '},
        {94, 0, 8, 0, '2', ' ', ' ', false, 80, 0, 0, '2', 'N', ' '},
        // check type: the sender keeps its own only when the receiver agrees
        {94, 0, 0, 0, '1', ' ', ' ', false, 80, 0, 0, '1', 'N', ' '},
        {94, 0, 0, 0, '3', ' ', ' ', false, 80, 0, 0, '1', 'N', ' '},
        {94, 0, 0, 0, '3', ' ', ' ', true, 80, 0, 0, '3', 'N', ' '},
        {94, 0, 0, 0, 'B', ' ', ' ', true, 80, 0, 0, '1', 'N', ' '},
        // short length, eighth-bit and repeat prefixes
        {40, 0, 0, 0, '2', '&', '~', false, 40, 0, 0, '2', '&', '~'},
        {5, 0, 0, 0, '2', 'Y', '*', false, 10, 0, 0, '2', 'N', ' '},
        {94, 0, 0, 0, '2', 'N', '~', false, 80, 0, 0, '2', 'N', '~'},
    };
    for (const auto& c : cases) {
        Params peer = PeerDefaults();
        peer.MaxL = c.peerMaxL;
        peer.MaxLx = c.peerMaxLx;
        peer.Windo = c.peerWindo;
        peer.Capas = c.peerCapas;
        peer.Chkt = c.peerChkt;
        peer.Qbin = c.peerQbin;
        peer.Rept = c.peerRept;
        Params a = KermitNegotiate(own, peer, c.receiving, true, true);
        SCOPED_TRACE(testing::Message() << "peer maxl " << c.peerMaxL << " maxlx " << c.peerMaxLx << " windo "
                                        << c.peerWindo << " chkt " << c.peerChkt);
        EXPECT_EQ(a.MaxL, c.maxL);
        EXPECT_EQ(a.MaxLx, c.maxLx);
        EXPECT_EQ(a.Windo, c.windo);
        EXPECT_EQ(a.Chkt, c.chkt);
        EXPECT_EQ(a.Qbin, c.qbin);
        EXPECT_EQ(a.Rept, c.rept);
    }
    Params ownY;  // ours "Y" and the peer's "Y": nobody asked
    Params peerY = PeerDefaults();
    peerY.Qbin = 'Y';
    EXPECT_EQ(KermitNegotiate(ownY, peerY, true, false, false).Qbin, 'N');
    // A definite prefix on our side meets the peer's 'Y', which agrees to it.
    ownY.Qbin = '&';
    EXPECT_EQ(KermitNegotiate(ownY, peerY, true, false, false).Qbin, '&');
}

namespace {

// One event from the reader in a form that can be compared. A bad packet fills only `kind` and
// `fault`; the rest stays at zero or empty, so expected lists need not say what was in it.
struct Seen {
    char kind;  // 'P' packet, 'B' bad
    char type;
    int seq;
    std::string data;
    PacketReader::Fault fault;
    bool operator==(const Seen&) const = default;
};

// Feeds the stream to one reader in two pieces, so the second continues from whatever state the
// first left. `split` may run from 0 to the stream's size, which makes one piece empty; beyond
// that substr throws.
std::vector<Seen> ReadAll(PacketReader& r, const std::string& stream, size_t split) {
    std::vector<Seen> seen;
    auto feed = [&](const std::string& piece) {
        ReadPackets(r, piece, [&](PacketReader::Event e) {
            if (e == PacketReader::Event::Packet) {
                // The packet is copied out inside the callback, before the reader is fed again.
                seen.push_back({'P', static_cast<char>(r.Type()), r.Seq(), PacketData(r), PacketReader::Fault::None});
            } else if (e == PacketReader::Event::Bad) {
                seen.push_back({'B', 0, 0, "", r.LastFault()});
            }
        });
    };
    feed(stream.substr(0, split));
    feed(stream.substr(split));
    return seen;
}

// The data goes into the packet as given, without prefix encoding, and the reader hands it back
// undecoded. The Send-Init text with its bare '#' relies on this.
std::string Pkt(char type, int seq, const std::string& data, int check) {
    std::vector<uint8_t> out;
    Framing f;
    f.CheckType = check;
    AppendPacket(out, static_cast<uint8_t>(type), seq, reinterpret_cast<const uint8_t*>(data.data()), data.size(), f);
    return Bytes(out);
}

}  // namespace

TEST(KermitReader, SameEventsWhereverTheStreamIsSplit) {
    using F = PacketReader::Fault;
    std::string longData(600, 'L');
    std::string bad = Pkt('D', 3, "XYZ", 3);
    // The last byte is the CR, so the one before it is the final check character. Flipping bit 0
    // keeps it printable, and the packet fails on its check alone.
    bad[bad.size() - 2] ^= 1;  // a check character changed
    // The extended length is 20 * 95 + 0 = 1900, above the limit of 1024 set below.
    std::string oversize = std::string("\x01 $D") + static_cast<char>(tochar(20)) + static_cast<char>(tochar(0)) + "0";
    // Text before the first SOH and the CRs between packets must raise no event. The cut packet's
    // LEN '+' promises 11 characters but only 4 come before the next SOH, and that SOH must still
    // start a good packet.
    std::string stream = "C-Kermit herald text\r\n" + Pkt('D', 1, "abc", 3) +
                         "\x01" "+%D12" +  // cut off by the next SOH
                         Pkt('D', 2, "def", 3) + bad + oversize + Pkt('D', 4, longData, 3) +
                         "\x01" "\x7F" +       // a length character out of range
                         Pkt('S', 0, "~* @-#Y3~^", 1) + Pkt('E', 5, "stop", 1);  // "S" and a late "E" on type 1
    std::vector<Seen> expected = {
        {'P', 'D', 1, "abc", F::None}, {'B', 0, 0, "", F::Header},      {'P', 'D', 2, "def", F::None},
        {'B', 0, 0, "", F::Check},     {'B', 0, 0, "", F::Length},      {'P', 'D', 4, longData, F::None},
        {'B', 0, 0, "", F::Length},    {'P', 'S', 0, "~* @-#Y3~^", F::None}, {'P', 'E', 5, "stop", F::None},
    };
    for (size_t split = 0; split <= stream.size(); ++split) {
        // A new reader for each split keeps state left by one run from hiding a failure in the
        // next.
        PacketReader r;
        r.SetCheckType(3);
        r.SetLongLimit(1024);
        ASSERT_EQ(ReadAll(r, stream, split), expected) << "split at " << split;
    }
}

TEST(KermitReader, LengthsOutsideTheAgreedOrTheBufferAreBad) {
    std::string data(900, 'x');
    std::string packet = Pkt('D', 1, data, 1);
    PacketReader r;
    r.SetLongLimit(500);
    std::vector<Seen> seen = ReadAll(r, packet, 0);
    // Exactly one event: the data after the refused header holds no SOH, so the reader must pass
    // over it silently.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fault, PacketReader::Fault::Length);
    // The same reader is used again, so it must also have recovered from the refused packet.
    r.SetLongLimit(4000);  // past the 1024-byte buffer all the same
    std::string huge = Pkt('D', 1, std::string(1100, 'x'), 1);
    seen = ReadAll(r, huge, 7);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fault, PacketReader::Fault::Length);
    // A short LEN too small for SEQ, TYPE and the check.
    seen = ReadAll(r, std::string("\x01") + static_cast<char>(tochar(2)) + " Y", 1);
    // LEN 2 covers SEQ and TYPE only; with a one-character check the least is 3.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fault, PacketReader::Fault::Length);
}

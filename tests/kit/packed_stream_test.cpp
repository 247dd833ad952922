// Packed streams and the field routines, plain and packed.

#include <gtest/gtest.h>

#include <random>

#include "kit/core/kit_errors.h"
#include "kit/core/lzrw.h"
#include "kit/core/packed_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data) {
    TKitMemoryStream source(data), dest;
    WritePacked(source, dest, data.size());
    // The total is known after the blocks are written, yet the position must end up behind the
    // data so that more can follow.
    EXPECT_EQ(dest.Position(), dest.Size());
    return dest.Bytes();
}

Bytes Unpack(const Bytes& packed) {
    TKitMemoryStream source(packed), dest;
    ReadPacked(source, dest);
    // Reading must stop exactly at the end of the packed data, or a field stored after it would be
    // misread.
    EXPECT_EQ(source.Position(), source.Size());
    return dest.Bytes();
}

uint32_t Le32(const Bytes& b, size_t at) {
    // The top byte is cast before its shift, because as an int a value of 0x80 or more would run
    // into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(PackedStream, EmptySourceIsATotalOfZero) { EXPECT_EQ(Pack({}), (Bytes{0, 0, 0, 0})); }

TEST(PackedStream, BlocksOfAtMost32782SourceBytes) {
    std::mt19937 random(3);
    for (size_t size : {1, 2, 3, 15, 16, 4095, 4096, 32782, 32783, 100000}) {
        Bytes data(size);
        // In each 251 bytes the first 120 change slowly and the rest are random, so both coded and
        // stored blocks can occur.
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i % 251 < 120 ? i / 64 : random());
        Bytes packed = Pack(data);
        // Walk the blocks: the total covers them and each decodes to at most a block's worth.
        uint32_t total = Le32(packed, 0);
        // The total does not count its own four bytes.
        EXPECT_EQ(total, packed.size() - 4);
        size_t at = 4, blocks = 0;
        while (at < packed.size()) {
            uint32_t length = Le32(packed, at);
            Bytes block(packed.begin() + at + 4, packed.begin() + at + 4 + length);
            EXPECT_LE(LzrwDecompress(block).size(), kLzrwMaxSource);
            at += 4 + length;
            ++blocks;
        }
        // Division rounded up: 32782 bytes take one block, 32783 two and 100000 four.
        EXPECT_EQ(blocks, (size + kLzrwMaxSource - 1) / kLzrwMaxSource) << size;
        EXPECT_EQ(Unpack(packed), data) << size;
    }
}

TEST(PackedStream, WritesAtTheDestinationPosition) {
    TKitMemoryStream source(Bytes(50, 'z')), dest(Bytes{9, 9, 9});
    // Without the seek the packed data would not follow the three bytes already there.
    dest.Seek(3);
    WritePacked(source, dest, 40);
    // The total 11 is the 4-byte block length plus the 7-byte block, in which 40 equal bytes are a
    // run stored as 40 - 16 = 0x18.
    EXPECT_EQ(dest.Bytes(), (Bytes{9, 9, 9, 11, 0, 0, 0, 7, 0, 0, 0, 0x40, 0x80, 0, 0, 0, 0x18, 'z'}));
    EXPECT_EQ(source.Position(), 40u);
}

TEST(PackedStream, DamagedStreamsAreReadErrors) {
    Bytes good = Pack(Bytes(100, 'a'));
    // In "block longer than any block" the length is 0x9000 = 36864, above the 32783 bytes of the
    // largest stored block. In "block beyond the total" a length field and 2 bytes need 6 where
    // the total allows 5.
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"total cut short", {1, 0}},
        {"block length 0", {4, 0, 0, 0, 0, 0, 0, 0}},
        // A length that would make the remaining total wrap round and loop for ever.
        {"block length 0xFFFFFFFC", {8, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0x80, 1, 2, 3}},
        {"block longer than any block", {0xFF, 0xFF, 0, 0, 0x00, 0x90, 0, 0}},
        {"block beyond the total", {5, 0, 0, 0, 2, 0, 0, 0, 0x80, 'a'}},
        {"block cut short", Bytes(good.begin(), good.end() - 1)},
    };
    for (const Case& c : cases) EXPECT_THROW(Unpack(c.stream), EReadError) << c.name;
}

TEST(PackedStream, FieldRoutinesRoundTrip) {
    std::vector<std::string> lines{"first", "", "third line"};
    // Numbers and short strings take no packed flag. Lists and sized bytes do, and must be read
    // with the value they were written with.
    for (bool packed : {false, true}) {
        TKitMemoryStream stream;
        WriteInt32(stream, -123456);
        WriteByte(stream, 0xAB);
        WriteShortStr(stream, "name");
        WriteStrings(stream, lines, packed);
        WriteSizedBytes(stream, Bytes(5000, 7), packed);
        // An empty list comes last, to show that it too writes something the reader can consume.
        WriteStrings(stream, {}, packed);
        stream.Seek(0);
        EXPECT_EQ(ReadInt32(stream), -123456);
        EXPECT_EQ(ReadByte(stream), 0xAB);
        EXPECT_EQ(ReadShortStr(stream), "name");
        EXPECT_EQ(ReadStrings(stream, packed), lines);
        EXPECT_EQ(ReadSizedBytes(stream, packed), Bytes(5000, 7));
        EXPECT_TRUE(ReadStrings(stream, packed).empty());
        // Fields carry no markers, so a reader that took a byte too many or too few would shift
        // all that follow it.
        EXPECT_EQ(stream.Position(), stream.Size()) << packed;
    }
}

TEST(PackedStream, PlainLengthIsBackPatched) {
    TKitMemoryStream stream;
    WriteStrings(stream, {"ab", "c"}, false);
    // The length is 7: "ab" and "c" each with a carriage return and line feed, 4 + 3 bytes.
    EXPECT_EQ(stream.Bytes(), (Bytes{7, 0, 0, 0, 'a', 'b', '\r', '\n', 'c', '\r', '\n'}));
}

TEST(PackedStream, ShortStringsAreCappedAt255) {
    TKitMemoryStream stream;
    WriteShortStr(stream, std::string(300, 'x'));
    // One length byte and 255 characters: the 45 beyond are dropped without an error.
    EXPECT_EQ(stream.Size(), 256u);
    stream.Seek(0);
    EXPECT_EQ(ReadShortStr(stream), std::string(255, 'x'));
}

TEST(PackedStream, StringListTextSplitsEveryLineEnd) {
    // All three kinds of line end split the text, and the last line counts although none follows
    // it.
    EXPECT_EQ(TextToStrings("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A line end closes its line and does not begin another, so two of them give two strings, not
    // three.
    EXPECT_EQ(TextToStrings("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
}

TEST(PackedStream, PlainLengthBeyondTheStreamIsAReadError) {
    // The length reads as 0x7FFFFFFF while one byte follows.
    TKitMemoryStream stream(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 'a'});
    EXPECT_THROW(ReadSizedBytes(stream, false), EReadError);
}

} // namespace

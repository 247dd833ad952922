// The block codec: exact output for the reference inputs, round trips at the
// size boundaries, the output bound, and rejection of malformed blocks.

#include <gtest/gtest.h>

#include <random>

#include "kit/core/kit_errors.h"
#include "kit/core/lzrw.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return FromText(text);
}

TEST(Lzrw, ReferenceVectors) {
    Bytes distinct(100);
    // 7 has no factor in common with 256, so the 100 values are all different and offer the codec
    // nothing to match.
    for (int i = 0; i < 100; ++i) distinct[i] = uint8_t(i * 7 + 3);
    // A block that coding would not shrink is the flag 0x80 followed by the source bytes
    // unchanged.
    Bytes stored{0x80};
    stored.insert(stored.end(), distinct.begin(), distinct.end());

    // Flag 0x40 starts a coded block, and the control word's bits, highest first, mark literals
    // with 0 and copies or runs with 1. For "abc" x10, 0x18 0x00 means three literals and two
    // copies. 0x00 0x3F is distance 3, length 15 + 3 = 18, and 0x01 0x26 is distance 18, length 6
    // + 3 = 9, together 30 bytes. A run stores its length less 16, so 40 is written as 0x18.
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    } cases[] = {
        {"100 distinct bytes are stored", distinct, stored},
        {"40 equal bytes are one run", Bytes(40, 'x'), {0x40, 0x80, 0x00, 0x00, 0x00, 0x18, 'x'}},
        {"abc x10: literals then two matches", Repeat("abc", 10),
         {0x40, 0x18, 0x00, 'a', 'b', 'c', 0x00, 0x3F, 0x01, 0x26}},
        // 15 equal bytes are below a run: a literal, then a copy of distance 1, length 14.
        {"15 equal bytes", Bytes(15, 'q'), {0x40, 0x40, 0x00, 'q', 0x00, 0x1B}},
    };
    for (const Case& c : cases) EXPECT_EQ(LzrwCompress(c.input), c.expected) << c.name;
}

// Mixes runs, copies of earlier pieces and single bytes, so that the codec meets all its item
// kinds in one input. The seed is passed in to make a failure repeatable.
Bytes Structured(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) {
        switch (random() % 3) {
        case 0: data.insert(data.end(), random() % 40 + 1, uint8_t(random())); break;
        case 1: {
            // With nothing written yet there is no earlier piece, and the remainder by size below
            // would divide by zero.
            if (data.empty()) break;
            size_t from = random() % data.size(), length = std::min<size_t>(random() % 30 + 1, data.size() - from);
            // Copied out first, because a vector must not be given a range of itself to insert.
            Bytes copy(data.begin() + from, data.begin() + from + length);
            data.insert(data.end(), copy.begin(), copy.end());
            break;
        }
        default: data.push_back(uint8_t(random()));
        }
    }
    // The last piece may overshoot, so the data is trimmed to the exact size.
    data.resize(size);
    return data;
}

TEST(Lzrw, RoundTripsStayWithinTheBound) {
    // Sizes on both sides of the limits: 3 is the shortest copy, 16 the shortest run, 4095 the
    // largest 12-bit distance and 32782 the largest block.
    for (size_t size : {0, 1, 2, 3, 15, 16, 4095, 4096, 32782}) {
        for (int kind = 0; kind < 3; ++kind) {
            // Kind 0 is structured data, kind 1 a single repeated byte, and kind 2 starts as zeros
            // and is filled with random bytes below.
            Bytes input = kind == 0 ? Structured(size, uint32_t(size)) : kind == 1 ? Bytes(size, 0x55) : Bytes(size);
            if (kind == 2) {
                std::mt19937 random(7);
                for (auto& b : input) b = uint8_t(random());
            }
            // Guard bytes after count + 6 show any write past the promised room.
            Bytes dest(size + kLzrwSlack + 16, 0xEE);
            size_t length = LzrwCompress(input.data(), input.size(), dest.data());
            // The worst case is a stored block, which is one flag byte longer than its source.
            EXPECT_LE(length, size + 1) << size;
            for (size_t i = size + kLzrwSlack; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xEE) << size;
            dest.resize(length);
            EXPECT_EQ(LzrwDecompress(dest), input) << "size " << size << " kind " << kind;
        }
    }
}

TEST(Lzrw, FindMatchNeedsThreeBytes) {
    std::vector<uint16_t> table(4096, 0xFFFF);
    Bytes data = FromText("abab");
    size_t at = 0, length = 0;
    // At position 2 of "abab" two bytes are left, one short of a match. The search must refuse
    // before it enters anything in the table.
    EXPECT_FALSE(LzrwFindMatch(data.data(), 2, data.size(), at, length, table.data()));
    for (uint16_t entry : table) EXPECT_EQ(entry, 0xFFFF);
}

TEST(Lzrw, MalformedBlocksAreReadErrors) {
    // The less obvious ones: 0x00 0x20 asks for distance 2 when one byte has been put out, the run
    // length 0xFFFF stands for 65551 bytes, and sixteen literals use up the first control word and
    // leave one byte for the second.
    struct Case {
        const char* name;
        Bytes block;
    } cases[] = {
        {"empty", {}},
        {"unknown flag", {0x41, 0x00, 0x00, 'a'}},
        {"no control word", {0x40, 0x00}},
        {"copy before the output", {0x40, 0x40, 0x00, 'a', 0x00, 0x20}},
        {"copy cut short", {0x40, 0x40, 0x00, 'a', 0x00}},
        {"run cut short", {0x40, 0x80, 0x00, 0x00, 0x00}},
        {"run past the output limit", {0x40, 0x80, 0x00, 0x00, 0xFF, 0xFF, 'x'}},
        {"second control word cut short", {0x40, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}},
    };
    for (const Case& c : cases) EXPECT_THROW(LzrwDecompress(c.block), EReadError) << c.name;

    // The flag and one byte more than a block may hold.
    Bytes tooLong(kLzrwMaxSource + 2, 0);
    tooLong[0] = 0x80;
    EXPECT_THROW(LzrwDecompress(tooLong), EReadError);
    // The block itself is valid. It fails because its four bytes exceed the limit of 3 passed in.
    Bytes literalsPastLimit = LzrwCompress(FromText("abcd"));
    EXPECT_THROW(LzrwDecompress(literalsPastLimit, 3), EReadError);
}

} // namespace

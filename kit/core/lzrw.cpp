/*
 * Packs a block by trying, at each source position, a run of equal bytes, then a copy of earlier
 * bytes found through a hash table, then a plain literal. One control bit per item goes into a
 * word whose place is reserved before its 16 items. The decoder reads the same layout and checks
 * input and output room before each item, so a damaged block ends in EReadError. Item layout and
 * limits are shared by both directions and must change together.
 */
#include "kit/core/lzrw.h"

#include <cstring>
#include <new>

#include "kit/core/kit_errors.h"

namespace {

constexpr uint8_t kCompressedFlag = 0x40;
constexpr uint8_t kStoredFlag = 0x80;
constexpr size_t kHashSize = 4096;
// The distance has 12 bits, so 4095 is its largest value; 0 is left free to mark a run.
constexpr size_t kWindow = 4095;
constexpr size_t kMinMatch = 3;
// Four bits hold the length less kMinMatch: 15 + 3 = 18.
constexpr size_t kMaxMatch = 18;
constexpr size_t kMinRun = 16;
// Less kMinRun this is 4079 = 0x0FEF, so the first 12 bits of a run item stay 0 and the decoder
// cannot take it for a copy.
constexpr size_t kMaxRun = 4095;

uint32_t HashOf(const uint8_t* p) {
    // The final mask gives an index below kHashSize; a change of table size must change both.
    uint32_t value = ((uint32_t(p[0]) * 16 ^ p[1]) * 16) ^ p[2];
    return (value * 40543u / 16) & 0xFFF;
}

void PutWord(uint8_t* at, uint32_t word) {
    at[0] = uint8_t(word >> 8);
    at[1] = uint8_t(word);
}

[[noreturn]] void Corrupt() { throw EReadError(kReadErrorText); }

} // namespace

bool LzrwFindMatch(const uint8_t* data, size_t position, size_t count, size_t& matchPosition, size_t& length,
                   uint16_t* table) {
    // Testing count first keeps the subtraction from wrapping.
    if (count < kMinMatch || position > count - kMinMatch) return false;
    uint16_t& entry = table[HashOf(data + position)];
    size_t candidate = entry;
    // The newest position replaces the old one even when no match follows, which keeps later
    // distances short.
    entry = uint16_t(position);
    if (candidate == 0xFFFF || position - candidate > kWindow) return false;
    // Different bytes can share a hash, so the match is proved byte by byte. It may run past
    // `position` into the bytes being coded, giving an overlapping copy.
    size_t agree = 0;
    while (agree < kMaxMatch && position + agree < count && data[candidate + agree] == data[position + agree]) ++agree;
    if (agree < kMinMatch) return false;
    matchPosition = candidate;
    length = agree;
    return true;
}

size_t LzrwCompress(const uint8_t* source, size_t count, uint8_t* dest) {
    uint16_t* table = new (std::nothrow) uint16_t[kHashSize];
    if (!table) throw EInvalidPointer("LZRW Error!");
    std::memset(table, 0xFF, kHashSize * sizeof(uint16_t));

    dest[0] = kCompressedFlag;
    size_t controlAt = 1, out = 3, p = 0;
    uint32_t control = 0;
    int items = 0;
    // Stops once the output outgrows the source, as the block will be stored anyway. With out
    // equal to count, one more turn adds at most a 2-byte control word and a 4-byte run, which
    // kLzrwSlack covers.
    while (p < count && out <= count) {
        if (items == 16) {
            PutWord(dest + controlAt, control);
            controlAt = out;
            out += 2;
            control = 0;
            items = 0;
        }
        size_t run = 1;
        while (run < kMaxRun && p + run < count && source[p + run] == source[p]) ++run;
        size_t matchAt = 0, matchLength = 0;
        uint32_t bit = 1;
        // Twenty equal bytes become 00 00 04 and the byte. Runs bypass the hash table.
        if (run >= kMinRun) {
            dest[out++] = 0;
            PutWord(dest + out, uint32_t(run - kMinRun));
            out += 2;
            dest[out++] = source[p];
            p += run;
        } else if (LzrwFindMatch(source, p, count, matchAt, matchLength, table)) {
            // Distance 100 and length 5 give 100 * 16 + 2 = 0x0642.
            PutWord(dest + out, uint32_t((p - matchAt) * 16 + matchLength - kMinMatch));
            out += 2;
            p += matchLength;
        } else {
            dest[out++] = source[p++];
            bit = 0;
        }
        control = control * 2 + bit;
        ++items;
    }
    // Left-aligns a part-filled word: three items 101 are shifted by 13 to 0xA000.
    PutWord(dest + controlAt, control << (16 - items));
    delete[] table;

    if (out > count) {
        dest[0] = kStoredFlag;
        if (count) std::memmove(dest + 1, source, count);
        return count + 1;
    }
    return out;
}

size_t LzrwDecompress(const uint8_t* block, size_t length, uint8_t* dest, size_t capacity) {
    if (length == 0) Corrupt();
    if (block[0] == kStoredFlag) {
        if (length - 1 > capacity) Corrupt();
        if (length > 1) std::memcpy(dest, block + 1, length - 1);
        return length - 1;
    }
    if (block[0] != kCompressedFlag || length < 3) Corrupt();

    uint32_t control = uint32_t(block[1]) << 8 | block[2];
    int bitsLeft = 16;
    size_t i = 3, out = 0;
    while (i < length) {
        if (bitsLeft == 0) {
            if (length - i < 2) Corrupt();
            control = uint32_t(block[i]) << 8 | block[i + 1];
            i += 2;
            bitsLeft = 16;
            if (i >= length) break; // a control word with no items after it
        }
        if (control & 0x8000) {
            if (length - i < 2) Corrupt();
            size_t distance = size_t(block[i]) * 16 + block[i + 1] / 16;
            if (distance != 0) {
                size_t copy = block[i + 1] % 16 + kMinMatch;
                // out never exceeds capacity, so the subtraction cannot wrap.
                if (distance > out || copy > capacity - out) Corrupt();
                // Copies forward one byte at a time because source and target may overlap:
                // distance 1 repeats the last byte. memcpy would not do here.
                for (size_t k = 0; k < copy; ++k, ++out) dest[out] = dest[out - distance];
                i += 2;
            } else {
                if (length - i < 4) Corrupt();
                size_t repeat = size_t(block[i + 1]) * 256 + block[i + 2] + kMinRun;
                if (repeat > capacity - out) Corrupt();
                std::memset(dest + out, block[i + 3], repeat);
                out += repeat;
                i += 4;
            }
        } else {
            if (out >= capacity) Corrupt();
            dest[out++] = block[i++];
        }
        control = (control << 1) & 0xFFFF;
        --bitsLeft;
    }
    return out;
}

std::vector<uint8_t> LzrwCompress(const std::vector<uint8_t>& source) {
    std::vector<uint8_t> block(source.size() + kLzrwSlack);
    block.resize(LzrwCompress(source.data(), source.size(), block.data()));
    return block;
}

std::vector<uint8_t> LzrwDecompress(const std::vector<uint8_t>& block, size_t capacity) {
    std::vector<uint8_t> out(capacity);
    out.resize(LzrwDecompress(block.data(), block.size(), out.data(), capacity));
    return out;
}

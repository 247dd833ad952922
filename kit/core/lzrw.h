#pragma once
// The kit's block codec: byte-oriented Lempel-Ziv with a 4096-entry hash table,
// a 4095-byte window, matches of 3..18 bytes and runs of 16..4095 equal bytes,
// falling back to storing a block that does not shrink.
//
// Block: flag 0x40 (compressed) or 0x80 (stored). Compressed items follow 16-bit
// big-endian control words, one bit per item, most significant first (0 literal,
// 1 copy); the last word is left-aligned. A copy is distance*16 + (length-3) in
// two bytes, or a run: 0x00, (count-16) as 16 bits big-endian, the byte.

#include <cstddef>
#include <cstdint>
#include <vector>

// Source bytes per block of a packed stream, and the largest block they make.
inline constexpr size_t kLzrwMaxSource = 32782;
inline constexpr size_t kLzrwMaxBlock = kLzrwMaxSource + 1;
// Room the compressor needs beyond the source count.
inline constexpr size_t kLzrwSlack = 6;

// Compresses `count` bytes into `dest`, which must hold count + kLzrwSlack bytes.
// Returns the block length (at most count + 1).
size_t LzrwCompress(const uint8_t* source, size_t count, uint8_t* dest);

// Decodes one block of `length` bytes into `dest` (room for `capacity` bytes).
// Raises EReadError for a block that is not well formed: an unknown flag, a copy
// reaching before the output, output past `capacity`, or an item cut short.
size_t LzrwDecompress(const uint8_t* block, size_t length, uint8_t* dest, size_t capacity = kLzrwMaxSource);

// Looks up the three bytes at `position` in `table` (4096 entries, 0xFFFF empty)
// and records `position` there. True with the earlier position and the length
// (3..18) when they start a match within the window. Fewer than three bytes left:
// no look-up, false.
bool LzrwFindMatch(const uint8_t* data, size_t position, size_t count, size_t& matchPosition, size_t& length,
                   uint16_t* table);

// Convenience forms over vectors.
std::vector<uint8_t> LzrwCompress(const std::vector<uint8_t>& source);
std::vector<uint8_t> LzrwDecompress(const std::vector<uint8_t>& block, size_t capacity = kLzrwMaxSource);

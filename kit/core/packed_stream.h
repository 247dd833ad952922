#pragma once
// Packed streams and the field routines of the kit's stream formats.
//
// Packed stream: a 4-byte little-endian total (the sum of 4 + block length over
// the blocks), then per block its 4-byte length and the block (see lzrw.h);
// each block packs up to 32,782 source bytes.
//
// Plain length-prefixed fields are a 4-byte little-endian length and the bytes;
// their packed form is the bytes as a packed stream.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/core/byte_stream.h"

// Packs the next `count` bytes of `source` at the position of `dest`, leaving
// `dest` after them.
void WritePacked(TKitByteStream& source, TKitByteStream& dest, uint64_t count);
// Reads one packed stream from `source` and appends the bytes to `dest`.
// Raises EReadError for a stream that is cut short or does not decode.
void ReadPacked(TKitByteStream& source, TKitByteStream& dest);

void WriteInt32(TKitByteStream& stream, int32_t value);
int32_t ReadInt32(TKitByteStream& stream);
void WriteByte(TKitByteStream& stream, uint8_t value);
uint8_t ReadByte(TKitByteStream& stream);
// A length byte and the text; longer texts are cut to 255 bytes.
void WriteShortStr(TKitByteStream& stream, const std::string& text);
std::string ReadShortStr(TKitByteStream& stream);

// A block of bytes: plain with its length in front, or packed.
void WriteSizedBytes(TKitByteStream& stream, const std::vector<uint8_t>& bytes, bool packed);
std::vector<uint8_t> ReadSizedBytes(TKitByteStream& stream, bool packed);

// A string list, saved as its text: every line followed by CR LF.
void WriteStrings(TKitByteStream& stream, const std::vector<std::string>& lines, bool packed);
// Lines end at CR LF, LF or CR.
std::vector<std::string> ReadStrings(TKitByteStream& stream, bool packed);
std::string StringsToText(const std::vector<std::string>& lines);
std::vector<std::string> TextToStrings(const std::string& text);

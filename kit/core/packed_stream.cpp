/*
 * Moves the kit's fields between memory and a byte stream, with numbers least significant byte
 * first whatever the machine. Lengths known only after writing are handled by a placeholder, a
 * seek back and a seek to the end, so the target stream must be seekable. String lists become one
 * text and then sized bytes, which are either plain or handed to the packed routines. Readers must
 * be called in the order and with the `packed` choice used for writing, since the stream records
 * neither.
 */
#include "kit/core/packed_stream.h"

#include <algorithm>

#include "kit/core/kit_errors.h"
#include "kit/core/lzrw.h"

namespace {

uint32_t ReadUInt32(TKitByteStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void WriteUInt32(TKitByteStream& stream, uint32_t value) {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    stream.WriteBuffer(b, 4);
}

// A plain length field may not announce more than the stream still holds.
uint32_t ReadLength(TKitByteStream& stream) {
    uint32_t length = ReadUInt32(stream);
    // Checked before the caller sizes a buffer by it, so a damaged length cannot cause a huge
    // allocation.
    if (length > stream.Remaining()) throw EReadError(kReadErrorText);
    return length;
}

} // namespace

// Cuts the source into steps of kLzrwMaxSource: 40,000 bytes make blocks of 32,782 and 7,218. If
// both end up stored, the total is (4 + 32,783) + (4 + 7,219) = 40,010. A count of 0 writes just a
// zero total.
void WritePacked(TKitByteStream& source, TKitByteStream& dest, uint64_t count) {
    uint64_t totalAt = dest.Position();
    WriteUInt32(dest, 0);
    std::vector<uint8_t> chunk(kLzrwMaxSource), block(kLzrwMaxSource + kLzrwSlack);
    uint32_t total = 0;
    while (count > 0) {
        size_t step = size_t(std::min<uint64_t>(count, kLzrwMaxSource));
        source.ReadBuffer(chunk.data(), step);
        size_t length = LzrwCompress(chunk.data(), step, block.data());
        WriteUInt32(dest, uint32_t(length));
        dest.WriteBuffer(block.data(), length);
        total += uint32_t(4 + length);
        count -= step;
    }
    uint64_t end = dest.Position();
    // Fills in the total, then returns to the end so that the next field follows the blocks.
    dest.Seek(totalAt);
    WriteUInt32(dest, total);
    dest.Seek(end);
}

void ReadPacked(TKitByteStream& source, TKitByteStream& dest) {
    uint32_t total = ReadUInt32(source);
    std::vector<uint8_t> block(kLzrwMaxBlock), out(kLzrwMaxSource);
    while (total > 0) {
        uint32_t length = ReadUInt32(source);
        // Keeps the block within its buffer and within what is left of the total, so the
        // subtraction below cannot wrap and the loop ends exactly at 0. The sum is taken in 64
        // bits because length + 4 could overflow 32.
        if (length == 0 || length > kLzrwMaxBlock || uint64_t(length) + 4 > total)
            throw EReadError(kReadErrorText);
        source.ReadBuffer(block.data(), length);
        size_t produced = LzrwDecompress(block.data(), length, out.data(), out.size());
        dest.WriteBuffer(out.data(), produced);
        total -= 4 + length;
    }
}

void WriteInt32(TKitByteStream& stream, int32_t value) { WriteUInt32(stream, uint32_t(value)); }

int32_t ReadInt32(TKitByteStream& stream) { return int32_t(ReadUInt32(stream)); }

void WriteByte(TKitByteStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

uint8_t ReadByte(TKitByteStream& stream) {
    uint8_t value;
    stream.ReadBuffer(&value, 1);
    return value;
}

void WriteShortStr(TKitByteStream& stream, const std::string& text) {
    size_t length = std::min<size_t>(text.size(), 255);
    WriteByte(stream, uint8_t(length));
    stream.WriteBuffer(text.data(), length);
}

std::string ReadShortStr(TKitByteStream& stream) {
    std::string text(ReadByte(stream), '\0');
    stream.ReadBuffer(text.data(), text.size());
    return text;
}

void WriteSizedBytes(TKitByteStream& stream, const std::vector<uint8_t>& bytes, bool packed) {
    TKitMemoryStream content(bytes);
    // No separate length is written here: the packed stream's own total marks its end.
    if (packed) {
        WritePacked(content, stream, bytes.size());
        return;
    }
    // The length goes in front once the content is written.
    uint64_t lengthAt = stream.Position();
    WriteUInt32(stream, 0);
    stream.WriteBuffer(bytes.data(), bytes.size());
    uint64_t end = stream.Position();
    stream.Seek(lengthAt);
    // The 4 bytes taken off are the placeholder itself.
    WriteUInt32(stream, uint32_t(end - lengthAt - 4));
    stream.Seek(end);
}

std::vector<uint8_t> ReadSizedBytes(TKitByteStream& stream, bool packed) {
    TKitMemoryStream content;
    if (packed) {
        ReadPacked(stream, content);
    } else {
        uint32_t length = ReadLength(stream);
        // The buffer must have its full size before the read fills it.
        content.SetSize(length);
        stream.ReadBuffer(content.Bytes().data(), length);
    }
    return std::move(content.Bytes());
}

std::string StringsToText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Undoes StringsToText for lines that hold no break of their own; a line with one comes back as
// several. A break at the very end starts no further line, while "a\r\n\r\nb" gives "a", "" and
// "b".
std::vector<std::string> TextToStrings(const std::string& text) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(i, end - i));
        i = end;
        // CR is tested before LF so that the pair counts as one break.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
    }
    return lines;
}

void WriteStrings(TKitByteStream& stream, const std::vector<std::string>& lines, bool packed) {
    std::string text = StringsToText(lines);
    WriteSizedBytes(stream, std::vector<uint8_t>(text.begin(), text.end()), packed);
}

std::vector<std::string> ReadStrings(TKitByteStream& stream, bool packed) {
    std::vector<uint8_t> bytes = ReadSizedBytes(stream, packed);
    return TextToStrings(std::string(bytes.begin(), bytes.end()));
}

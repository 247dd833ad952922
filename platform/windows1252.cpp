/*
 * Converts text both ways through one function, CharacterOf: bytes outside 0x80-0x9F keep their
 * number, the rest go through kHigh, and the reverse search checks the same table.
 */
#include "platform/windows1252.h"

#include <array>
#include <cstdint>

namespace platform {
namespace {

// The characters of bytes 0x80-0x9F; 0 where the byte stands for the control
// character of its own number.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t CharacterOf(uint8_t byte) {
    if (byte < 0x80 || byte >= 0xA0) return byte;
    const char16_t high = kHigh[byte - 0x80];
    return high ? high : char16_t(byte);
}

}  // namespace

// Tries the byte of the unit's own number first. 0x81 passes, its table entry being 0; 0x80 fails,
// because that byte means 0x20AC, and so has no byte at all.
bool Windows1252ByteOf(char16_t unit, char& byte) {
    if (unit < 0x100 && CharacterOf(uint8_t(unit)) == unit) {
        byte = static_cast<char>(unit);
        return true;
    }
    for (size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] != 0 && kHigh[i] == unit) {
            byte = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

std::u16string Windows1252ToUtf16(std::string_view bytes) {
    std::u16string text(bytes.size(), u' ');
    for (size_t i = 0; i < bytes.size(); ++i) text[i] = CharacterOf(static_cast<uint8_t>(bytes[i]));
    return text;
}

std::string Utf16ToWindows1252(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Steps over the low half of a pair, so the pair gives one '?' instead of two.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        char byte = '?';
        // The result can be ignored: on failure byte keeps its '?'.
        Windows1252ByteOf(unit, byte);
        bytes += byte;
    }
    return bytes;
}

}  // namespace platform

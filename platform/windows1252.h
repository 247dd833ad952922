#pragma once
// The program's 8-bit text is Windows-1252. These convert it to and from UTF-16
// for the user interface. Every byte has a character: the five bytes the code
// page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control
// characters of the same number, so any byte string comes back unchanged.

#include <string>
#include <string_view>

namespace platform {

// One character's byte; false when the code page has none.
bool Windows1252ByteOf(char16_t unit, char& byte);
std::u16string Windows1252ToUtf16(std::string_view bytes);
// A character with no byte becomes '?' (a surrogate pair is one character).
std::string Utf16ToWindows1252(std::u16string_view text);

}  // namespace platform

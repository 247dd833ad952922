#pragma once
// The terminal font's code page: every byte on the screen is shown as the
// character CP437 gives it, control bytes included (the terminal font has
// glyphs for them), text copied from the screen converts the same way, and
// typed or pasted text converts back through the same table.

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character shown for a screen byte.
char16_t Cp437ToUnicode(uint8_t c);
// A run of screen bytes as UTF-16 text.
std::u16string Cp437ToUtf16(std::string_view bytes);
// Unicode text as the screen's bytes (what typed and pasted text sends), so a
// character goes out as the byte that shows it: ASCII as it is, others by the
// table above; a character with no byte in the code page is left out.
std::string Utf16ToCp437(std::u16string_view text);

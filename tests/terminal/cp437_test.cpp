#include "terminal/cp437.h"

#include <gtest/gtest.h>

namespace {

// Every byte the screen shows above ASCII types back as that byte; ASCII and
// control characters pass as they are; what the code page lacks is left out.
TEST(Cp437, TypedTextConvertsThroughTheScreensTable) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::u16string shown(1, Cp437ToUnicode(static_cast<uint8_t>(byte)));
        EXPECT_EQ(Utf16ToCp437(shown), std::string(1, static_cast<char>(byte))) << byte;
    }
    EXPECT_EQ(Utf16ToCp437(u"a\x1b[1~\r\x7f"), "a\x1b[1~\r\x7f");
    EXPECT_EQ(Utf16ToCp437(u"\u00e9t\u00e9"), "\x82t\x82");
    // The euro sign, a CJK character and an emoji (a surrogate pair) have no byte.
    EXPECT_EQ(Utf16ToCp437(u"x\u20ac\u4e2d\U0001F600y"), "xy");
    // The font's symbols for control bytes never become control bytes.
    EXPECT_EQ(Utf16ToCp437(u"\u263a\u2302"), "");
}

}  // namespace

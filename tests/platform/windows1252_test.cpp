#include "platform/windows1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Windows1252, EveryByteComesBackUnchanged) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(platform::Utf16ToWindows1252(platform::Windows1252ToUtf16(all)), all);
}

TEST(Windows1252, CharactersAndTheirBytes) {
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        {u"abc", "abc"},
        {u"\u20AC\u2122\u0178", "\x80\x99\x9F"},  // the code page's own 0x80-0x9F
        {u"\u00E9\u00FF\u00A0", "\xE9\xFF\xA0"},
        {u"\u0081\u009D", "\x81\x9D"},  // unassigned bytes stand for themselves
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::Windows1252ToUtf16(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(platform::Utf16ToWindows1252(c.text), c.bytes) << c.bytes;
    }
}

TEST(Windows1252, CharactersWithoutAByteBecomeOneQuestionMarkEach) {
    EXPECT_EQ(platform::Utf16ToWindows1252(u"\u4E2D\U0001F600x"), "??x");  // a surrogate pair is one character
    EXPECT_EQ(platform::Utf16ToWindows1252(u"\u0080\u0098"), "??");  // C1 controls the code page gave letters to
    EXPECT_EQ(platform::Utf16ToWindows1252(std::u16string(1, char16_t(0xD800))), "?");
    char byte = 0;
    EXPECT_FALSE(platform::Windows1252ByteOf(u'\u4E2D', byte));
}

}  // namespace

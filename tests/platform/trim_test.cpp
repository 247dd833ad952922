/*
 * Runs one table of strings through both trimming functions, so each row shows what the two leave
 * of the same text.
 */
#include "platform/trim.h"

#include <gtest/gtest.h>

namespace {

TEST(Trim, BlanksAndControlsAgainstSpacesOnly) {
    struct Case {
        const char* text;
        const char* withoutBlanksAndControls;
        const char* withoutSpaces;
    };
    // In the second row the tab and line end shield the inner space, so TrimSpaces changes
    // nothing.
    const Case cases[] = {
        {"  host  ", "host", "host"},
        {"\t host\r\n", "host", "\t host\r\n"},
        {" a b ", "a b", "a b"},
        {"\x01\x1F", "", "\x01\x1F"},
        {"   ", "", ""},
        {"", "", ""},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // bytes above the space stay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::TrimBlanksAndControls(c.text), c.withoutBlanksAndControls) << c.text;
        EXPECT_EQ(platform::TrimSpaces(c.text), c.withoutSpaces) << c.text;
    }
}

}  // namespace

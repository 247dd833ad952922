#include "platform/file_mask.h"

#include <gtest/gtest.h>

namespace {

// Scripts, the kit's file operations and scanner, and the transfers' mask search all
// match through this one function, so one table holds for each of them.
TEST(FileMask, MatchesLikeTheProgramsPatterns) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"a.ico", "*.ico", true},     {"A.ICO", "*.ico", true},    {"a.icon", "*.ico", false},
        {"README", "*.*", true},      {"a.b.c", "*.c", true},      {"abc", "a?c", true},
        {"ac", "a?c", false},         {"x", "*", true},            {"", "*", true},
        {"file.txt", "", false},      {"Ünïcode.ico", "*.ICO", true}, {"aXbXc", "a*b*c", true},
        {"aXbXd", "a*b*c", false},
        // Brackets and backslashes are plain characters, never a set or an escape.
        {"a.txt", "[ab].txt", false}, {"[ab].txt", "[AB].TXT", true}, {"[ab].txt", "[ab]*", true},
        {"xy.txt", "x\\y.txt", false}, {"x\\y.txt", "x\\y.txt", true}, {"y.txt", "x\\y.txt", false},
        // Windows-1252 letters fold too.
        {"\xC4RGER.TXT", "\xE4rger.txt", true},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::MatchesFileMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

}  // namespace

#include "kit/core/dropped_file.h"
#include "kit/core/wildcard.h"

#include <gtest/gtest.h>

namespace {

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
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(DroppedFileName, NameAndExtensionAfterTheFirstDot) {
    struct Case {
        const char* path;
        const char* name;
        const char* extension;
    };
    const Case cases[] = {
        {"/home/u/archive.tar.gz", "archive.tar.gz", "tar.gz"},
        {"/home/u/Makefile", "Makefile", ""},
        {"/home/u.dir/plain", "plain", ""},
        {"bare.txt", "bare.txt", "txt"},
    };
    for (const Case& c : cases) {
        DroppedFileName parts = SplitDroppedFileName(c.path);
        EXPECT_EQ(parts.NameWithPath, c.path);
        EXPECT_EQ(parts.NameOnly, c.name);
        EXPECT_EQ(parts.Extension, c.extension);
    }
}

}  // namespace

/*
 * Checks that SplitDroppedFileName keeps the full path, takes the name after the last slash and
 * the extension after that name's first dot, so dots in directory names do not count and a name
 * without one has no extension.
 */
#include "kit/core/dropped_file.h"

#include <gtest/gtest.h>

namespace {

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

/*
 * Checks that QString conversions use Windows-1252 for the program's text but the file system's
 * own bytes for file names.
 */
#include "platform/qt/ui_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UiText, TheProgramsTextIsWindows1252BothWays) {
    EXPECT_EQ(UiText("caf\xE9 \x80"), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(UiBytes(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")), "caf\xE9 \x80");
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(UiBytes(UiText(all)), all);
}

TEST(UiText, FileNamesKeepTheFileSystemsBytes) {
    const std::string name = "/tmp/r\xC3\xA9sum\xC3\xA9.txt";  // as a UTF-8 system stores it
    // Read as Windows-1252, each \xC3\xA9 pair would give two characters instead of one.
    EXPECT_EQ(FileNameText(name), QString::fromUtf8(name.c_str()));
    EXPECT_EQ(FileNameBytes(FileNameText(name)), name);
}

}  // namespace

#include "ports/core/zidi_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace {

TEST(PathHelpers, ExtractPathAndName) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    for (Case c : {Case{"C:\\DIR\\FILE.TXT", "C:\\DIR", "FILE.TXT"}, Case{"C:\\FILE.TXT", "C:\\", "FILE.TXT"},
                   Case{"C:FILE.TXT", "C:", "FILE.TXT"}, Case{"\\FILE.TXT", "\\", "FILE.TXT"},
                   Case{"FILE.TXT", "", "FILE.TXT"}, Case{"DIR\\SUB\\", "DIR\\SUB", ""},
                   Case{"/home/user/file.txt", "/home/user", "file.txt"}, Case{"/file", "/", "file"},
                   Case{"", "", ""}}) {
        EXPECT_EQ(ExtractPathZ(c.path), c.dir) << c.path;
        EXPECT_EQ(ExtractNameZ(c.path), c.name) << c.path;
    }
    EXPECT_EQ(ExtractNameZ("D:\\" + std::string(300, 'n')).size(), 255u);
}

TEST(PathHelpers, AddBackSlashKeepsThePathsStyle) {
    struct Case {
        const char* path;
        const char* expected;
    };
    for (Case c : {Case{"", ""}, Case{"C:", "C:"}, Case{"C:\\DIR", "C:\\DIR\\"}, Case{"C:\\DIR\\", "C:\\DIR\\"},
                   Case{"DIR", "DIR\\"}, Case{"/tmp/dir", "/tmp/dir/"}, Case{"/tmp/dir/", "/tmp/dir/"}})
        EXPECT_EQ(AddBackSlashZ(c.path), c.expected) << c.path;
}

TEST(StringHelpers, CopySubstrAndNumbers) {
    EXPECT_EQ(CopySubstrZ("abcdef", 2, 3), "cde");
    EXPECT_EQ(CopySubstrZ("abcdef", 4, 10), "ef");
    EXPECT_EQ(CopySubstrZ("abcdef", 6, 1), "");
    EXPECT_EQ(CopySubstrZ("abcdef", 100, 1), "");
    EXPECT_EQ(IntToPChar(-42), "-42");
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    for (Case c : {Case{"123", true, 123}, Case{"-7", true, -7}, Case{"+7", true, 7}, Case{"", false, 0},
                   Case{"12a", false, 0}, Case{" 1", false, 0}, Case{"+-1", false, 0},
                   Case{"99999999999", false, 0}}) {
        int value = 0;
        EXPECT_EQ(PCharToInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(StringHelpers, FileExistsTakesFilesOnly) {
    auto dir = std::filesystem::temp_directory_path() / ("vexa_exists_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "f.txt").string();
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    EXPECT_TRUE(FileExistsZ(file));
    EXPECT_FALSE(FileExistsZ(dir.string()));
    EXPECT_FALSE(FileExistsZ(file + ".no"));
    EXPECT_FALSE(FileExistsZ(""));
    std::filesystem::remove_all(dir);
}

TEST(Flags, TestSetAndClearByMask) {
    uint32_t word = 0x10;
    EXPECT_TRUE(FlagIsSet(word, 0x11));
    EXPECT_FALSE(FlagIsSet(word, 0x01));
    SetFlag(word, 0x81);
    ClearFlag(word, 0x10);
    EXPECT_EQ(word, 0x81u);
    uint8_t byte = 0;
    SetByteFlag(byte, 0x0C);
    ClearByteFlag(byte, 0x04);
    EXPECT_EQ(byte, 0x08);
    EXPECT_TRUE(ByteFlagIsSet(byte, 0x08));
}

TEST(ZidiBaseComponent, VersionIsReadOnly) {
    TZidiBaseComponent owner;
    TZidiBaseComponent component(&owner);
    component.SetZidiVersion("v9");
    EXPECT_EQ(component.ZidiVersion(), "v2.54");
    EXPECT_EQ(component.Owner(), &owner);
}

} // namespace

/*
 * Checks an INI store that parses text, looks names up without regard to case, edits entries and
 * writes the result back. The read and write tables work on strings alone: each row parses its
 * text into a fresh object and compares either one value or the full serialized bytes. Lines come
 * out ending in CR LF whatever ending they had. The on-disk tests add loading, saving and
 * refreshing inside a temporary folder, and count its entries to show that a save leaves no extra
 * file behind.
 */
#include "platform/ini_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace {

using platform::IniFile;

// One lookup in one file text. An expected nullopt means the key is not found, which differs from
// an empty string, the value of a key with nothing after its equals sign.
struct ReadCase {
    const char* what;
    std::string file;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

TEST(IniFileRead, FindsValuesAsProfileReadersDo) {
    // 100,000 characters would show up any fixed line buffer, since the whole value has to come
    // back.
    const std::string longValue(100'000, 'x');
    const ReadCase cases[] = {
        {"names ignore case", "[Index]\r\nWork=#\r\n", "INDEX", "wORK", "#"},
        {"Windows-1252 letters fold", "[\xC4rger]\nK\xC9Y=1\n", "\xE4rger", "k\xE9y", "1"},
        {"first duplicate key wins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        {"first duplicate section wins", "[S]\nk=1\n[s]\nk=2\nj=3\n", "S", "j", std::nullopt},
        {"blank value", "[S]\nk=\n", "S", "k", ""},
        {"blanks trimmed", "[ S ]\n  k \t=  v w \t\n", "S", "k", "v w"},
        {"quotes keep blanks", "[S]\nk=\"  v \"\n", "S", "k", "  v "},
        {"single quotes", "[S]\nk='x'\n", "S", "k", "x"},
        {"unmatched quotes stay", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        {"raw bytes", "[S]\nk=\x1b[A\xff\x01\n", "S", "k", "\x1b[A\xff\x01"},
        {"equals in value", "[S]\nk=a=b\n", "S", "k", "a=b"},
        {"LF and no final newline", "[S]\nk=v", "S", "k", "v"},
        {"CR LF", "[S]\r\nk=v\r\n", "S", "k", "v"},
        {"very long line", "[S]\nk=" + longValue + "\r\n", "S", "k", longValue},
        {"key before any section", "k=v\n[S]\n", "S", "k", std::nullopt},
        {"comment", "[S]\n;k=v\n", "S", "k", std::nullopt},
        {"line without equals", "[S]\nk\n", "S", "k", std::nullopt},
        {"text after header", "[S] ; note\nk=v\n", "S", "k", "v"},
        {"key of another section", "[S]\n[T]\nk=v\n", "S", "k", std::nullopt},
        {"missing section", "[S]\nk=v\n", "T", "k", std::nullopt},
        {"empty file", "", "S", "k", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        // A fresh object for each row keeps entries of an earlier text from answering a later
        // lookup.
        IniFile ini;
        ini.Parse(c.file);
        EXPECT_EQ(ini.Read(c.section, c.key), c.expected) << c.what;
    }
}

TEST(IniFileRead, IntegersSectionsAndListings) {
    IniFile ini;
    // The text repeats a key (B and b) and a section (Defaults and defaults) in different case, so
    // the checks below can show that the first of each is the one that counts.
    ini.Parse(
        "; header\n[Defaults]\n_Entries=12\nneg=-7x\nword=abc\nhuge=99999999999\n"
        "[Work]\nB=2\nA=1\nb=3\n[defaults]\nz=1\n");
    EXPECT_EQ(ini.ReadInt("defaults", "_entries", 0), 12);
    // Reading stops at the first character that is not part of the number, so "-7x" gives -7.
    EXPECT_EQ(ini.ReadInt("Defaults", "neg", 5), -7);
    // The default stands in for a missing key only. A value that is present but has no digits
    // reads as 0, not 5.
    EXPECT_EQ(ini.ReadInt("Defaults", "word", 5), 0);
    // Too large a number is held at the top of the 32-bit range rather than wrapping round.
    EXPECT_EQ(ini.ReadInt("Defaults", "huge", 5), INT32_MAX);
    EXPECT_EQ(ini.ReadInt("Defaults", "missing", 5), 5);
    // Each name is listed once, in the spelling of its first header, so the later [defaults] adds
    // nothing.
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Defaults", "Work"}));
    // Entries keep the order of the file, B before A, and b=3 is left out because it repeats B.
    EXPECT_EQ(ini.ReadSection("WORK"),
              (std::vector<platform::IniEntry>{{"B", "2"}, {"A", "1"}}));
    EXPECT_TRUE(ini.HasSection("work"));
    EXPECT_EQ(ini.ReadString("Work", "C", "dflt"), "dflt");
}

// One edit on a parsed text. The change gets the object itself, so a row can make several calls
// and check their results, while after holds the whole serialized file.
struct WriteCase {
    const char* what;
    std::string before;
    std::function<void(IniFile&)> change;
    std::string after;
};

TEST(IniFileWrite, RewritesExactBytes) {
    const WriteCase cases[] = {
        {"new file", "", [](IniFile& f) { f.Write("S", "k", "v"); }, "[S]\r\nk=v\r\n"},
        {"replace keeps other lines and spelling",
         "; top\n[INDEX]\nWORK=1\n; note\n\nB = 2 \n",
         [](IniFile& f) { f.Write("index", "work", "9"); },
         "; top\r\n[INDEX]\r\nWORK=9\r\n; note\r\n\r\nB = 2 \r\n"},
        {"new key before the section's blank lines", "[S]\nA=1\n\n[T]\nX=1\n",
         [](IniFile& f) { f.Write("S", "B", "2"); }, "[S]\r\nA=1\r\nB=2\r\n\r\n[T]\r\nX=1\r\n"},
        {"new section after a blank line", "[S]\nA=1",
         [](IniFile& f) { f.Write("T", "x", "1"); }, "[S]\r\nA=1\r\n\r\n[T]\r\nx=1\r\n"},
        {"new key in an empty section", "[S]\n[T]\n",
         [](IniFile& f) { f.Write("s", "k", "v"); }, "[S]\r\nk=v\r\n[T]\r\n"},
        {"delete every duplicate of a key", "[S]\nA=1\na=2\nB=3\n",
         [](IniFile& f) { EXPECT_TRUE(f.DeleteKey("s", "A")); }, "[S]\r\nB=3\r\n"},
        {"delete a missing key", "[S]\nA=1\n",
         [](IniFile& f) { EXPECT_FALSE(f.DeleteKey("S", "B")); }, "[S]\r\nA=1\r\n"},
        {"delete every section of a name", "; c\n[S]\nA=1\n;in S\n[T]\nB=1\n[s]\nC=1\n",
         [](IniFile& f) { EXPECT_TRUE(f.DeleteSection("S")); }, "; c\r\n[T]\r\nB=1\r\n"},
        {"values that need quotes", "",
         [](IniFile& f) {
             // Reading trims blanks and strips one pair of matching quotes, so such values get an
             // extra pair on writing: "q" with its quotes is stored as ""q"" and reads back with
             // one pair left. Empty values and control bytes are stored plain.
             f.Write("S", "a", " x ");
             f.Write("S", "b", "\"q\"");
             f.Write("S", "c", "");
             f.Write("S", "d", "\x1b[A");
         },
         "[S]\r\na=\" x \"\r\nb=\"\"q\"\"\r\nc=\r\nd=\x1b[A\r\n"},
        {"unstorable names and values change nothing", "[S]\nA=1\n",
         [](IniFile& f) {
             // Each refused name would read back as something else: an equals sign would end the
             // key early, a leading bracket would make a header, a semicolon a comment, and a
             // leading blank would be trimmed.
             EXPECT_FALSE(f.Write("S", "a=b", "1"));
             EXPECT_FALSE(f.Write("S", "[k", "1"));
             EXPECT_FALSE(f.Write("S", ";k", "1"));
             EXPECT_FALSE(f.Write("S", " k", "1"));
             EXPECT_FALSE(f.Write("S", "", "1"));
             // A closing bracket would end the header early, so the section would read back as S.
             EXPECT_FALSE(f.Write("S]", "k", "1"));
             // A line break in a value would start a new line in the file. The row's expected
             // bytes show that a refused write leaves the text as it was.
             EXPECT_FALSE(f.Write("S", "k", "a\nb"));
             EXPECT_FALSE(f.Write("S", "k", "a\rb"));
             EXPECT_FALSE(f.Write("S", "k", std::string("a\0b", 3)));
         },
         "[S]\r\nA=1\r\n"},
    };
    for (const WriteCase& c : cases) {
        IniFile ini;
        // Parsing and serializing alone already turn LF into CR LF, which is why lines that no
        // edit touches differ between before and after.
        ini.Parse(c.before);
        c.change(ini);
        EXPECT_EQ(ini.Serialize(), c.after) << c.what;
    }
}

TEST(IniFileWrite, WrittenValuesReadBack) {
    const std::string values[] = {"", " ", " lead", "trail\t", "\"q\"", "'s'", "\"", "a=b",
                                  ";x", "[x]", "\x1b\x7f\xff"};
    IniFile ini;
    int n = 0;
    for (const std::string& value : values) {
        std::string key = "k" + std::to_string(n++);
        ASSERT_TRUE(ini.Write("S", key, value));
        // The values gather in one section under k0, k1 and so on. Every round parses the whole
        // text again, so a badly stored value could also be caught by upsetting a later lookup.
        IniFile reread;
        reread.Parse(ini.Serialize());
        EXPECT_EQ(reread.Read("S", key), value) << key;
    }
}

class IniFileOnDisk : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Contents(const std::string& path) { return test_support::ReadFile(path); }
    // Binary mode keeps the bytes as given, which matters because the tests compare line endings
    // exactly.
    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Counts what lies in the folder, so that a temporary file left by a save is noticed without
    // knowing its name.
    size_t EntriesInDir() const {
        size_t count = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++count;
        return count;
    }

    // temp_ has to be declared before dir_, which is initialised from it.
    test_support::TempDir temp_{"ini_test"};
    std::filesystem::path dir_ = temp_.Path();
};

TEST_F(IniFileOnDisk, MissingFileLoadsEmptyAndSaveCreatesIt) {
    IniFile ini(PathOf("new.ini"));
    // A missing file is no error: loading succeeds with no sections, and Exists tells the two
    // cases apart.
    ASSERT_TRUE(ini.Load());
    EXPECT_FALSE(ini.Exists());
    EXPECT_TRUE(ini.SectionNames().empty());
    ini.Write("Index", "Work", "#");
    ASSERT_TRUE(ini.Save()) << ini.LastError();
    EXPECT_TRUE(ini.Exists());
    EXPECT_EQ(Contents(PathOf("new.ini")), "[Index]\r\nWork=#\r\n");
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(IniFileOnDisk, UnreadableAndUnwritableFilesGiveClearErrors) {
    // A folder in the place of the file exists but cannot be read as one, so loading fails, unlike
    // for a missing file. The message must name the path.
    std::filesystem::create_directory(PathOf("adir"));
    IniFile directory(PathOf("adir"));
    EXPECT_FALSE(directory.Load());
    EXPECT_NE(directory.LastError().find("adir"), std::string::npos) << directory.LastError();

    Put(PathOf("plain"), "x");
    // This path runs through a plain file, so nothing can be created there and the save has to
    // fail without harming that file.
    IniFile underAFile(PathOf("plain") + "/sub.ini");
    underAFile.Write("S", "k", "v");
    EXPECT_FALSE(underAFile.Save());
    EXPECT_NE(underAFile.LastError().find("cannot write"), std::string::npos);
    EXPECT_EQ(Contents(PathOf("plain")), "x");
}

TEST_F(IniFileOnDisk, InterruptedWriteLeavesTheOldFileWhole) {
    const std::string path = PathOf("phone.ini");
    const std::string old = "[Index]\r\nWork=#\r\n";
    Put(path, old);
    IniFile ini(path);
    ASSERT_TRUE(ini.Load());
    // 200,000 bytes are far beyond the 4096 allowed below, so the write is sure to fail part-way.
    ini.Write("Big", "k", std::string(200'000, 'z'));

    // The file-size limit stops the write part-way, as a full disk would.
    bool saved_ok = test_support::UnderFileSizeLimit(4096, [&] { return ini.Save(); });

    EXPECT_FALSE(saved_ok);
    // The old bytes survive only if the new text is written elsewhere first and takes the file's
    // place once it is complete.
    EXPECT_EQ(Contents(path), old);
    EXPECT_EQ(EntriesInDir(), 1u) << "the temporary file is removed";
}

TEST_F(IniFileOnDisk, RefreshSeesChangesMadeByOthers) {
    const std::string path = PathOf("shared.ini");
    Put(path, "[S]\nk=1\n");
    IniFile mine(path);
    // Both objects load while k is still 1, so mine holds an outdated value until Refresh reads
    // the file again.
    ASSERT_TRUE(mine.Load());
    IniFile theirs(path);
    ASSERT_TRUE(theirs.Load());
    theirs.Write("S", "k", "two");
    ASSERT_TRUE(theirs.Save());
    ASSERT_TRUE(mine.Refresh());
    EXPECT_EQ(mine.Read("S", "k"), "two");
}

TEST_F(IniFileOnDisk, SaveKeepsThePermissionsAndFollowsLinks) {
    const std::string path = PathOf("real.ini");
    Put(path, "[S]\n");
    // The mode is narrower than usual defaults, so a replacement file created with ordinary
    // permissions would fail the check at the end.
    chmod(path.c_str(), 0600);
    std::filesystem::create_symlink(path, PathOf("link.ini"));
    IniFile ini(PathOf("link.ini"));
    ASSERT_TRUE(ini.Load());
    ini.Write("S", "k", "v");
    ASSERT_TRUE(ini.Save()) << ini.LastError();
    // Saving must write to the file the link points to. Putting a new file at the link's own path
    // would cut the link and leave real.ini unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("link.ini")));
    EXPECT_EQ(Contents(path), "[S]\r\nk=v\r\n");
    struct stat info {};
    stat(path.c_str(), &info);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace

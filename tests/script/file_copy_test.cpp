#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "script/file_copy.h"
#include "tests/script/script_rig.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using test_support::ReadFile;

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void SetAge(const fs::path& path, int64_t secondsAgo) {
    auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    fs::last_write_time(path, when);
}

// A folder with sources made at test time; compressed ones by mscompress.
struct CopyFixture : ::testing::Test {
    test_support::TempDir temp{"vexa-script"};
    fs::path root = temp.Path();
    fs::path src = root / "Src";
    fs::path dst = root / "dst";
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(src);
        fs::create_directories(dst);
    }
    void TearDown() override { fs::remove_all(root); }
    // Compresses `name` into "<name>_" and, when `lastChar` is given, stores it
    // in the header as the character the name lost (offset 9).
    bool Compress(const std::string& name, char lastChar = 0) {
        std::string command = "cd '" + src.string() + "' && mscompress '" + name + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return false;
        fs::path packed = src / (name + "_");
        if (lastChar) {
            std::fstream f(packed, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(9);
            f.put(lastChar);
        }
        return true;
    }
};

TEST_F(CopyFixture, CompressedFileWithAnotherExpandedNameKeepsItsStoredName) {
    const std::string text(3000, 'z');
    Write(src / "readme.tx", text + "tail");
    // The header names the lost last letter "x": readme.t_ expands to readme.tx.
    if (!Compress("readme.tx", 'x')) GTEST_SKIP() << "mscompress is not installed";
    fs::remove(src / "readme.tx");
    fs::rename(src / "readme.tx_", src / "readme.t_");
    EXPECT_EQ(ExpandedName((src / "readme.t_").string(), "readme.t_"), "readme.tx");
    EXPECT_EQ(CopyFiles((src / "readme.t_").string(), (dst / "other.txt").string(), fcmAlways), 1);
    EXPECT_EQ(ReadFile(dst / "README.T_"), text + "tail");
    EXPECT_FALSE(fs::exists(dst / "other.txt"));
}

TEST_F(CopyFixture, PlainAndCompressedFilesTakeTheDestinationName) {
    Write(src / "plain.txt", "as it is");
    Write(src / "packed.dat", std::string(5000, 'q'));
    if (!Compress("packed.dat")) GTEST_SKIP() << "mscompress is not installed";
    EXPECT_EQ(CopyFiles((src / "plain.txt").string(), (dst / "Renamed.Txt").string(), fcmAlways), 1);
    EXPECT_EQ(ReadFile(dst / "Renamed.Txt"), "as it is");
    // No stored letter: the expanded name is the name, so the content is expanded under the destination's name.
    EXPECT_EQ(CopyFiles((src / "packed.dat_").string(), (dst / "unpacked.dat").string(), fcmAlways), 1);
    EXPECT_EQ(ReadFile(dst / "unpacked.dat"), std::string(5000, 'q'));
    // A destination that is a directory, written with "\" and in another case.
    EXPECT_EQ(CopyFiles((src / "plain.txt").string(), root.string() + "\\DST", fcmAlways), 1);
    EXPECT_EQ(ReadFile(dst / "PLAIN.TXT"), "as it is");
}

TEST_F(CopyFixture, ModesDecidePerTargetAgainstItsOwnSource) {
    struct Case {
        TFileCopyMode mode;
        bool olderCopied, newerCopied, sameDateOtherSizeCopied;
    };
    for (const Case& c : {Case{fcmAbsent, false, false, false}, Case{fcmNewer, true, false, false},
                          Case{fcmDifferent, true, true, true}, Case{fcmAlways, true, true, true}}) {
        SetUp();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(src / name, std::string("new ") + name);
        Write(dst / "A.TXT", "old");  // older than its source
        Write(dst / "B.TXT", "old");  // newer than its source
        Write(dst / "C.TXT", "old");  // same date, other size
        SetAge(src / "a.txt", 100);
        SetAge(dst / "A.TXT", 1000);
        SetAge(src / "b.txt", 1000);
        SetAge(dst / "B.TXT", 100);
        SetAge(src / "c.txt", 500);
        fs::last_write_time(dst / "C.TXT", fs::last_write_time(src / "c.txt"));
        Write(src / "new.txt", "fresh");  // no target yet: every mode copies it
        CopyFiles((src / "*.txt").string(), dst.string() + "/", c.mode);
        EXPECT_EQ(ReadFile(dst / "A.TXT") != "old", c.olderCopied) << c.mode;
        EXPECT_EQ(ReadFile(dst / "B.TXT") != "old", c.newerCopied) << c.mode;
        EXPECT_EQ(ReadFile(dst / "C.TXT") != "old", c.sameDateOtherSizeCopied) << c.mode;
        EXPECT_EQ(ReadFile(dst / "NEW.TXT"), "fresh") << c.mode;
    }
}

TEST_F(CopyFixture, AnEmptySourceGivesAnEmptyTargetAndTheCopyGoesOn) {
    Write(src / "1.dat", "one");
    Write(src / "2.dat", "");
    Write(src / "3.dat", "three");
    EXPECT_EQ(CopyFiles((src / "*.*").string(), dst.string() + "/", fcmAlways), 3);
    EXPECT_TRUE(fs::exists(dst / "2.DAT"));
    EXPECT_EQ(fs::file_size(dst / "2.DAT"), 0u);
    EXPECT_EQ(ReadFile(dst / "3.DAT"), "three");
    EXPECT_EQ(CopyFiles((src / "*.*").string(), dst.string() + "/", fcmNone), 0);
}

TEST_F(CopyFixture, ScriptCommandCopiesWithWindowsSeparatorsAndUpperCasedNames) {
    Write(src / "Note.txt", "note");
    Write(dst / "note.txt", "kept in place");  // found in another case: written in place
    ScriptRig rig;
    rig.Run({"FILECOPY '" + root.string() + "\\src\\*.*' '" + root.string() + "\\Dst\\' always"});
    EXPECT_EQ(rig.finished, std::vector<int>{1});
    EXPECT_EQ(ReadFile(dst / "note.txt"), "note");
    EXPECT_FALSE(fs::exists(dst / "NOTE.TXT"));
}

}  // namespace

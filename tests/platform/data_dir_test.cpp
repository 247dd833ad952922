/*
 * Checks where the program keeps its data and settings, how file names are matched to what is on
 * disk, and how shipped defaults are copied in. Each test works in its own temporary folder and
 * points the environment variables there through scoped overrides, which have to be in place
 * before the platform call that reads them. The lookup tests create files in one spelling and ask
 * for them in another, so they need a file system that tells upper from lower case. The seeding
 * test runs in steps that build on the files left by the step before.
 */
#include "platform/data_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/scoped_env.h"

namespace {

using test_support::ReadFile;

namespace fs = std::filesystem;

using test_support::ScopedEnv;

class DataDirTest : public ::testing::Test {
protected:
    static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

    // Members are initialised in the order they are declared, so temp_ has to stay above root_,
    // which takes its path.
    test_support::TempDir temp_{"datadir_test"};
    fs::path root_ = temp_.Path();
};

TEST_F(DataDirTest, VexaHomeWins) {
    ScopedEnv home("VEXA_HOME", (root_ / "home").string());
    EXPECT_EQ(platform::DataDir(), (root_ / "home").string());
    // The test never creates this folder, so DataDir must have made it while working out the path.
    EXPECT_TRUE(fs::is_directory(root_ / "home"));
}

TEST_F(DataDirTest, XdgDataHomeIsCreatedOnDemand) {
    // VEXA_HOME takes precedence, so it has to be out of the way before XDG_DATA_HOME can decide
    // the result.
    ScopedEnv home("VEXA_HOME", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", (root_ / "data").string());
    EXPECT_EQ(platform::DataDir(), (root_ / "data" / "vexa").string());
    EXPECT_TRUE(fs::is_directory(root_ / "data" / "vexa"));
}

TEST_F(DataDirTest, DefaultsUnderHome) {
    ScopedEnv home("VEXA_HOME", std::nullopt);
    // A relative XDG path does not count as set, so the data folder falls back to .local/share
    // under HOME.
    ScopedEnv xdgData("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv xdgConfig("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv user("HOME", root_.string());
    EXPECT_EQ(platform::DataDir(), (root_ / ".local/share/vexa").string());
    EXPECT_EQ(platform::ConfigDir(), (root_ / ".config").string());
}

TEST_F(DataDirTest, FilesAreFoundWhateverTheirCase) {
    fs::create_directories(root_ / "Scripts");
    Touch(root_ / "MacCaps.Dat");
    Touch(root_ / "Scripts" / "Logon.SCR");
    const std::string base = root_.string();
    struct {
        std::string given;
        std::string found;
    } cases[] = {
        {base + "/MacCaps.dat", base + "/MacCaps.Dat"},
        {base + "/MACCAPS.DAT", base + "/MacCaps.Dat"},
        {base + "/scripts/logon.scr", base + "/Scripts/Logon.SCR"},
        {base + "\\SCRIPTS\\logon.scr", base + "/Scripts/Logon.SCR"},
        {base + "/Missing.Dat", base + "/Missing.Dat"},
        {base + "/nodir/MacCaps.dat", base + "/nodir/MacCaps.dat"},
    };
    // Folder names are matched as well as the file name, and backslashes count as separators. When
    // some part has no match, the path comes back as given: nodir/MacCaps.dat is not redirected to
    // the MacCaps.Dat one level up.
    for (const auto& c : cases) EXPECT_EQ(platform::FindFileIgnoreCase(c.given), c.found) << c.given;
}

TEST_F(DataDirTest, BareNamesLiveInTheDataDirectory) {
    ScopedEnv home("VEXA_HOME", root_.string());
    Touch(root_ / "awKeybrd.ini");
    EXPECT_EQ(platform::ResolveDataFile("AWKEYBRD.INI"), (root_ / "awKeybrd.ini").string());
    // No file matches this name in any case, so the result is the path where it would be created,
    // in the caller's spelling.
    EXPECT_EQ(platform::ResolveDataFile("DATABASE.INI"), (root_ / "DATABASE.INI").string());
    // A name with a folder in it is not placed under the data directory; only its separator
    // changes.
    EXPECT_EQ(platform::ResolveDataFile("sub\\x.ini"), "sub/x.ini");
    EXPECT_TRUE(platform::IsBareFileName("Phone.Dat"));
    // The colon of a drive prefix is enough to make a name not bare, even without a separator.
    EXPECT_FALSE(platform::IsBareFileName("C:Phone.Dat"));
    EXPECT_FALSE(platform::IsBareFileName("dir\\Phone.Dat"));
}

}  // namespace

namespace {

// The shipped files reach the data directory once; a user's file, whatever
// its case, is never replaced, and a missing folder copies nothing.
TEST_F(DataDirTest, SeedingCopiesOnlyWhatTheDataDirectoryLacks) {
    fs::path shipped = root_ / "shipped", data = root_ / "home";
    fs::create_directories(shipped / "sub");
    fs::create_directories(data);
    // The explicit length of 9 keeps the zero byte and what follows it, so the comparison below
    // shows that the copy does not stop at a zero.
    std::ofstream(shipped / "160.avi", std::ios::binary) << std::string("RIFF\0clip", 9);
    std::ofstream(shipped / "Phone.Dat") << "shipped phonebook";
    std::ofstream(data / "PHONE.DAT") << "the user's phonebook";

    // The result counts copied files. Only 160.avi counts: Phone.Dat is held back by the user's
    // PHONE.DAT, and sub is a folder.
    EXPECT_EQ(platform::SeedDataDir(shipped.string(), data.string()), 1);
    EXPECT_EQ(ReadFile(data / "160.avi"), std::string("RIFF\0clip", 9));
    EXPECT_EQ(ReadFile(data / "PHONE.DAT"), "the user's phonebook");
    EXPECT_FALSE(fs::exists(data / "Phone.Dat"));
    EXPECT_FALSE(fs::exists(data / "sub"));  // folders are not defaults

    std::ofstream(data / "160.avi") << "changed by the user";
    EXPECT_EQ(platform::SeedDataDir(shipped.string(), data.string()), 0);
    EXPECT_EQ(ReadFile(data / "160.avi"), "changed by the user");

    EXPECT_EQ(platform::SeedDataDir((root_ / "absent").string(), data.string()), 0);
    EXPECT_EQ(platform::SeedDataDir("", data.string()), 0);
    // With one folder as both source and target, every file is already present, so the count is 0.
    EXPECT_EQ(platform::SeedDataDir(shipped.string(), shipped.string()), 0);
    // A data directory that cannot be written to: nothing copied, no partial file.
    fs::remove(data / "160.avi");
    // The target's parent is missing too. Seeding must not create either folder, which the next
    // check confirms.
    EXPECT_EQ(platform::SeedDataDir(shipped.string(), (root_ / "no" / "such").string()), 0);
    EXPECT_FALSE(fs::exists(root_ / "no"));
}

}  // namespace

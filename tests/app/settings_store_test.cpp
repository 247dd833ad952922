/*
 * Exercises the settings store on INI files in a test directory, and two routines on top of it:
 * GetTermFOnt fills a ProgramSettings from the store with defaults and range checks, and
 * SaveTermFont writes one back. The fixture points store_ at its file and gathers warnings, so
 * tests count messages as well as values. Stored reads the file apart from the store, which tells
 * what is on disk from what is still held. Without a Batch or an OnSavePending handler a write
 * reaches the file at once; with one of them it waits for the batch's end or for Flush.
 */
#include "app/core/program_settings.h"
#include "app/core/settings_store.h"
#include "app/core/settings_table.h"

#include "app_fixture.h"
#include "kit/core/log_file.h"
#include "platform/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

class SettingsStore : public AppDirTest {
protected:
    void SetUp() override {
        // The base fixture goes first: the key's file and programDir_ both lie under its Path().
        AppDirTest::SetUp();
        store_.SetKey(TSettingsStore::kProgramKey);
        store_.OnWarning = [this](const std::string& message) { warnings_.push_back(message); };
        // Ends in a slash because directories are formed by plain concatenation, as in programDir_
        // + "Upload".
        programDir_ = Path("home") + "/";
    }
    std::string Stored(std::string_view name) {
        // A fresh IniFile sees what is on disk, not the values the store still holds. "<missing>"
        // tells an absent key from one stored empty.
        platform::IniFile file(store_.FileName());
        file.Load();
        return file.ReadString("Settings", name, "<missing>");
    }
    // The new text replaces the whole file, so lines from an earlier call are gone; the next
    // GetTermFOnt on store_ picks the change up.
    void Store(const std::string& lines) { Put(store_.FileName(), "[Settings]\r\n" + lines); }

    TSettingsStore store_;
    std::vector<std::string> warnings_;
    std::string programDir_;
};

TEST_F(SettingsStore, TheProgramKeyIsAFileUnderTheConfigurationDirectory) {
    EXPECT_EQ(store_.FileName(), Path("config") + "/Orv Micro/Vexa/6.9.ini");
}

TEST_F(SettingsStore, TypedValuesRoundTripAndNamesIgnoreCase) {
    store_.WriteString("", "TFontName", "Courier New");
    store_.WriteInteger("", "TFontHeight", -12);
    // 0x80000000 is the lowest 32-bit value, -2147483648: it must survive the trip through decimal
    // text.
    store_.WriteInteger("", "Big", int32_t(0x80000000u));
    store_.WriteBoolean("", "Echo", true);
    EXPECT_EQ(store_.ReadString("", "tfontname", "x"), "Courier New");
    EXPECT_EQ(store_.ReadInteger("", "TFONTHEIGHT", 0), -12);
    EXPECT_EQ(store_.ReadInteger("", "Big", 0), INT32_MIN);
    EXPECT_TRUE(store_.ReadBoolean("", "ECHO", false));
    // On disk a true boolean is the digit 1, the form IsFlagOn accepts.
    EXPECT_EQ(Stored("Echo"), "1");
    EXPECT_EQ(Stored("TFontHeight"), "-12");
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsStore, MissingValuesGiveTheDefaultSilentlyAndCreateNothing) {
    // An absent value is no error: unlike the mistyped values of the next test it brings no
    // warning.
    EXPECT_EQ(store_.ReadString("", "KeyEmu", "ANSI"), "ANSI");
    EXPECT_EQ(store_.ReadInteger("", "Rows", 25), 25);
    EXPECT_TRUE(store_.ReadBoolean("", "ConfirmH", true));
    EXPECT_FALSE(std::filesystem::exists(store_.FileName()));
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsStore, MistypedValuesGiveTheDefaultAndAWarningNamingThem) {
    // Four ways to fail: no number, a word for a flag, digits followed by a letter, and
    // 99999999999, beyond the 32-bit maximum of 2147483647. Name=123 is the opposite case, digits
    // asked for as a string.
    Store("TFontSize=abc\r\nEcho=yes\r\nCols=12x\r\nRows=99999999999\r\nName=123\r\n");
    TLog log;
    log.SetFilename(Path("log.txt"));
    log.SetEnabled(true);
    store_.Log = &log;
    EXPECT_EQ(store_.ReadInteger("", "TFontSize", 9), 9);
    EXPECT_FALSE(store_.ReadBoolean("", "Echo", false));
    // Cols stands under [Settings] and is found there; "Pre" turns up in the message before the
    // backslash, where an empty first argument leaves nothing.
    EXPECT_EQ(store_.ReadInteger("Pre", "Cols", 80), 80);
    EXPECT_EQ(store_.ReadInteger("", "Rows", 25), 25);
    EXPECT_EQ(store_.ReadString("", "Name", ""), "123") << "any stored text is a string";
    std::vector<std::string> expected = {"Failed on read integer:\\TFontSize", "Failed on write boolean:\\Echo",
                                         "Failed on read integer:Pre\\Cols", "Failed on read integer:\\Rows"};
    EXPECT_EQ(warnings_, expected);
    // The log gets the same texts in the same order, each ended by CRLF.
    EXPECT_EQ(Contents(Path("log.txt")),
              "Failed on read integer:\\TFontSize\r\nFailed on write boolean:\\Echo\r\n"
              "Failed on read integer:Pre\\Cols\r\nFailed on read integer:\\Rows\r\n");
}

TEST_F(SettingsStore, FailedWritesAreReportedAndLeaveTheFileAsItWas) {
    store_.WriteString("", "Keep", "me");
    // A line break would end the value's line in the INI file and leave the rest as a line of its
    // own, so the write is refused whole.
    store_.WriteString("", "Bad", "two\nlines");
    EXPECT_EQ(warnings_, (std::vector<std::string>{"Failed on write string:\\Bad"}));
    EXPECT_EQ(Stored("Keep"), "me");
    EXPECT_EQ(Stored("Bad"), "<missing>");

    // A key whose directory cannot be made: one message names the file and the
    // reason however many writes fail; reads give defaults silently.
    Put(Path("blocker"), "a file where a directory should be");
    store_.SetFileName(Path("blocker/Vexa/6.9.ini"));
    store_.WriteInteger("", "Rows", 30);
    store_.WriteBoolean("", "Echo", true);
    // One warning from the refused string above, and one for the two failed writes together.
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_EQ(warnings_[1], "The settings file \"" + Path("blocker/Vexa/6.9.ini") +
                                "\" cannot be written: Not a directory.\nThe settings are not saved.");
    // 25 and not 30: a value that could not be written is not kept for later reads.
    EXPECT_EQ(store_.ReadInteger("", "Rows", 25), 25);
    EXPECT_EQ(warnings_.size(), 2u);
}

// A settings file that is there but cannot be read: one message naming the file
// and the system's reason for the whole start and close, defaults for every value,
// and the file is never written over.
TEST_F(SettingsStore, AnUnreadableFileGivesOneMessageAndIsNeverWrittenOver) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"a directory", [](const std::string& path) { std::filesystem::create_directories(path); },
         "Is a directory"},
        {"no permission",
         [](const std::string& path) {
             Put(path, "[Settings]\r\nRows=40\r\n");
             std::filesystem::permissions(path, std::filesystem::perms::none);
         },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (geteuid() == 0 && c.reason == "Permission denied") continue;  // root reads any file
        warnings_.clear();
        const std::string path = Path(std::string("keys/") + c.name + ".ini");
        c.make(path);
        // Each case has a store of its own, so the count of one message starts afresh.
        TSettingsStore store(path);
        store.OnWarning = [this](const std::string& message) { warnings_.push_back(message); };
        ProgramSettings s;
        {
            // The start runs as one batch. Its end would write ShowNew680, but with the file
            // unreadable that write is dropped without a second message.
            TSettingsStore::Batch batch(store);
            GetTermFOnt(store, programDir_, s);
            store.WriteBoolean("", "ShowNew680", true);
        }
        EXPECT_EQ(s.Rows, 25);
        EXPECT_EQ(store.ReadString("", "KeyEmu", "ANSI"), "ANSI");
        SaveTermFont(store, s);
        store.WriteInteger("", "Rows", 30);
        // The start, the later read, the close and the single write gave this one message between
        // them.
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_EQ(warnings_[0], "The settings file \"" + path + "\" cannot be read: " + c.reason +
                                    ".\nThe default settings are used, and the file is left as it is.");
        // The file without permissions must be readable again before its contents can be compared;
        // the directory case has no contents to check.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        if (std::filesystem::is_regular_file(path)) {
            EXPECT_EQ(Contents(path), "[Settings]\r\nRows=40\r\n");
        }
    }
}

// A batch reads the file once and writes it once at its end; a value written as
// it is stored does not rewrite the file; held writes wait for Flush.
TEST_F(SettingsStore, BatchesAndHeldWritesWriteTheFileOnce) {
    Store("Rows=40\r\n");
    auto onDisk = [&] { return std::filesystem::exists(store_.FileName()) ? Contents(store_.FileName()) : ""; };
    {
        TSettingsStore::Batch batch(store_);
        // The outer batch is still open when SaveTermFont returns, so the file keeps Rows=40 until
        // the block closes.
        SaveTermFont(store_, ProgramSettings{});
        EXPECT_EQ(onDisk(), "[Settings]\r\nRows=40\r\n") << "nothing reaches the file before the batch ends";
    }
    const std::string saved = Contents(store_.FileName());
    EXPECT_NE(saved.find("Rows=25\r\n"), std::string::npos);
    EXPECT_NE(saved.find("TFontName=Terminal\r\n"), std::string::npos);

    // Putting a new file in the old one's place would give another inode number, so equal numbers
    // show that no such replacement took place.
    struct stat before {};
    ::stat(store_.FileName().c_str(), &before);
    SaveTermFont(store_, ProgramSettings{});  // the same values again
    struct stat after {};
    ::stat(store_.FileName().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file is not replaced";

    int asked = 0;
    // With this handler set, single writes are held instead of going out at once: the store asks
    // for a save, and its owner must then call Flush.
    store_.OnSavePending = [&] { ++asked; };
    store_.WriteInteger("", "Rows", 41);
    store_.WriteInteger("", "Cols", 90);
    // Cols joined the save that Rows had already asked for, so one request covers both.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(store_.ReadInteger("", "Rows", 0), 41) << "held values read back";
    // The file still has the 25 from SaveTermFont while the store already answers 41.
    EXPECT_EQ(Stored("Rows"), "25");
    store_.Flush();
    EXPECT_EQ(Stored("Rows"), "41");
    EXPECT_EQ(Stored("Cols"), "90");
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsStore, TableHoldsEachNameOnceWithADefaultOfItsType) {
    for (const SettingInfo& info : SettingsTable()) {
        // A lookup gives one address for a name, so of two entries with the same name at least one
        // fails here.
        EXPECT_EQ(FindSetting(info.Name), &info) << info.Name << " appears twice";
        // The type check covers Fixed defaults alone; entries with another source have passed just
        // the uniqueness check above.
        if (info.Source != SettingDefault::Fixed) continue;
        int32_t number = 0;
        if (info.Type == SettingType::Integer) {
            EXPECT_TRUE(TSettingsStore::ParseInteger(info.Default, number)) << info.Name;
        }
        if (info.Type == SettingType::Boolean) {
            EXPECT_TRUE(info.Default == "0" || info.Default == "1") << info.Name;
        }
    }
    // The lower-case name finds FTP_ANONPASS, as lookups ignore case; the length alone is
    // compared.
    EXPECT_EQ(FindSetting("ftp_anonpass")->Default.size(), 13u);
    EXPECT_EQ(FindSetting("nothing"), nullptr);
}

TEST_F(SettingsStore, FreshStartReadsEveryDefault) {
    ProgramSettings s;
    s.KermitMaxLen = 80;  // what the protocol component holds
    GetTermFOnt(store_, programDir_, s);
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(s.OnConnectWav, programDir_ + "Sounds/glock.wav");
    EXPECT_EQ(s.OnFileFailed, programDir_ + "Sounds/fileerror.wav");
    EXPECT_EQ(s.TFontName, "Terminal");
    EXPECT_EQ(s.TFontChar, 255);
    EXPECT_EQ(s.Upload, programDir_ + "Upload");
    EXPECT_EQ(s.ScriptDir, programDir_ + "Scripts");
    // The default download directory must exist once the settings are read, though the settings
    // file itself must not.
    EXPECT_TRUE(std::filesystem::is_directory(programDir_ + "Download"));
    EXPECT_EQ(s.Mac4, "Page 5");
    EXPECT_EQ(s.KeyEmu, "ANSI");
    EXPECT_EQ(s.Rows, 25);
    EXPECT_EQ(s.Protocol, 7);
    EXPECT_EQ(s.WriteFailAction, 3);
    EXPECT_EQ(s.ZmodemFileOption, 4);
    // With nothing stored, the 80 put in before the read stays: this default comes from the
    // caller's object.
    EXPECT_EQ(s.KermitMaxLen, 80);
    EXPECT_TRUE(s.AutoZmodem && s.Extended && s.ConfirmH);
    EXPECT_FALSE(std::filesystem::exists(store_.FileName())) << "reading creates no key";
}

TEST_F(SettingsStore, StoredValuesAreReadWithTheirStartUpRules) {
    Store("Rows=0\r\nKeyEmu=VT100\r\nUpload=/no/such/dir\r\nDownload=" + Path("dl") +
          "\r\nTFontName=Fixed\r\nTFontChar=0\r\nRetries=258\r\nWindowState=2\r\nMainformL=500\r\n"
          "KermitMaxLen=512\r\nAutoZmodem=0\r\n");
    std::filesystem::create_directories(Path("dl"));
    ProgramSettings s;
    GetTermFOnt(store_, programDir_, s);
    // A stored 0 gives 25 without a message: the one warning counted below is for Upload.
    EXPECT_EQ(s.Rows, 25);
    // The key layouts carry an N at the end of their names, so the stored VT100 is turned into
    // VT100N.
    EXPECT_EQ(s.KeyEmu, "VT100N");
    // A directory that cannot be used is named, and the first start's one is used.
    EXPECT_EQ(s.Upload, programDir_ + "Upload");
    EXPECT_FALSE(std::filesystem::exists("/no/such/dir"));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("Upload=/no/such/dir: not a directory the program can use; " + programDir_ +
                                "Upload is used"),
              std::string::npos)
        << warnings_[0];
    EXPECT_EQ(s.Download, Path("dl"));
    // 0 is kept because the font is Fixed; with Terminal, as in the second read below, it becomes
    // 255.
    EXPECT_EQ(s.TFontChar, 0);
    // Retries is cut to one byte: 258 - 256 = 2, again without a warning.
    EXPECT_EQ(s.Retries, 2);
    EXPECT_EQ(s.MainformL, 10) << "a maximized window keeps its default position";
    EXPECT_EQ(s.KermitMaxLen, 512);
    EXPECT_FALSE(s.AutoZmodem);

    // The same s is used again, so this read must overwrite what the first one left, VT100N
    // included.
    Store("KeyEmu=VT220\r\nTFontName=Terminal\r\nTFontChar=0\r\n");
    GetTermFOnt(store_, programDir_, s);
    EXPECT_EQ(s.KeyEmu, "VT220N");
    EXPECT_EQ(s.TFontChar, 255) << "the Terminal font always has the OEM set";
}

TEST_F(SettingsStore, ValuesOutsideWhatTheirUsersAcceptTakeTheirDefaults) {
    struct Case {
        std::string line;
        // A pointer to member lets one loop check a different field for each case.
        int32_t ProgramSettings::*member;
        int32_t expected;
    };
    // 133 columns and 100 rows are the last values accepted, 134 and 101 the first refused. A
    // refused value gives way to the setting's default, not to the nearest limit: Cols=134 becomes
    // 80, not 133.
    const Case cases[] = {
        {"Cols=134", &ProgramSettings::Cols, 80},   {"Cols=133", &ProgramSettings::Cols, 133},
        {"Cols=0", &ProgramSettings::Cols, 80},     {"Cols=-5", &ProgramSettings::Cols, 80},
        {"Rows=101", &ProgramSettings::Rows, 25},   {"Rows=100", &ProgramSettings::Rows, 100},
        {"Rows=-1", &ProgramSettings::Rows, 25},    {"TFontColor=16", &ProgramSettings::TFontColor, 15},
        {"BColor=-1", &ProgramSettings::BColor, 0}, {"TFontSize=100000", &ProgramSettings::TFontSize, 9},
        {"TFontSize=0", &ProgramSettings::TFontSize, 9}, {"TermEmu=6", &ProgramSettings::TermEmu, 1},
        {"MacroPage=5", &ProgramSettings::MacroPage, 0}, {"Protocol=11", &ProgramSettings::Protocol, 7},
        {"WindowState=3", &ProgramSettings::WindowState, 0}, {"MainformW=-20", &ProgramSettings::MainformW, 649},
        // Positions are kept as stored: the window places itself on a screen.
        {"MainformL=-99999", &ProgramSettings::MainformL, -99999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Store(c.line + "\r\n");
        ProgramSettings s;
        // The fixture's list grows from case to case; without this the count of one below would
        // fail at the second refused value.
        warnings_.clear();
        GetTermFOnt(store_, programDir_, s);
        EXPECT_EQ(s.*c.member, c.expected);
        // A refused value is named with the one used instead; a kept one gives no message.
        if (c.line.substr(c.line.find('=') + 1) == std::to_string(c.expected)) {
            EXPECT_TRUE(warnings_.empty()) << warnings_.front();
        } else {
            ASSERT_EQ(warnings_.size(), 1u);
            EXPECT_NE(warnings_[0].find(c.line + ": not between "), std::string::npos) << warnings_[0];
            EXPECT_NE(warnings_[0].find("; " + std::to_string(c.expected) + " is used"), std::string::npos)
                << warnings_[0];
        }
    }
}

TEST_F(SettingsStore, CloseWritesEveryValueInOrderAndReadsBack) {
    ProgramSettings written;
    written.TFontName = "Courier";
    written.TFontChar = 0;
    written.Rows = 40;
    written.Echo = true;
    written.Mac2 = "Mine";
    written.Upload = Path("up");
    written.KermitMaxLen = 1024;  // not written at close
    written.MacsWidth = 321;
    // Upload must exist before the read below, or GetTermFOnt would warn and go back to the
    // default directory.
    std::filesystem::create_directories(Path("up"));
    TLog log;
    log.SetFilename(Path("log.txt"));
    log.SetEnabled(true);
    store_.Log = &log;
    SaveTermFont(store_, written);
    // The whole save makes one log line, not one for each value.
    EXPECT_EQ(Contents(Path("log.txt")), "Save settings\r\n");

    platform::IniFile file(store_.FileName());
    ASSERT_TRUE(file.Load());
    std::vector<std::string> order;
    for (auto& [key, value] : file.ReadSection("Settings")) order.push_back(key);
    // The keys come in file order, which in a new file is the order of writing. The list is
    // compared whole, so a setting added to SaveTermFont, taken out or moved needs the same change
    // here.
    const std::vector<std::string> expected = {
        "TFontName", "TFontSize", "TFontHeight", "TFontColor", "TFontBold", "TFontItalic", "TFontChar",
        "WindowState", "TermEmu", "KeyEmu", "Retries", "WaitTime", "Echo", "Upload", "Download", "BColor",
        "AllKeys", "Extended", "Addlf", "Doorway", "MainformL", "MainformT", "ShowMacs", "MacsLeft", "MacsTop",
        "MacsHeight", "MacsWidth", "Mac0", "Mac1", "Mac2", "Mac3", "Mac4", "MainformW", "MainformH", "MacOnTop",
        "MacDocked", "Exitondis", "MacroPage", "AutoZmodem", "IgnoreBC", "Protocol", "MapF", "AddCR",
        "ScriptDir", "DefaultQType", "ShowHint", "Rows", "Cols", "SPanel", "Printer", "LogCom", "TraceCom",
        "AppLog", "LogProt", "FTP_DEFPORT", "FTP_RETRIES", "FTP_FIREWALL", "FTP_FIREWALLPORT",
        "FTP_DOWNLOADDIR", "FTP_ANONLOGIN", "FTP_ANONPASS", "FTP_LASTHOST", "FTP_LASTPORT", "FTP_USEFIREWALL",
        "TELNETUSEFIREWALL", "TelnetFirewallHost", "TelnetFirewallPort", "TelnetFirewallPrompt", "PFontSize",
        "LaunchApp", "ConfirmH", "PFontName", "pFontHeight", "OnConnectWav", "OnDisConnectWav",
        "OnFileComplete", "OnFileFailed", "AutostartSession", "UseOnConnectWav", "UseOnDisConnectWav",
        "UseOnFileCompleteWav", "UseOnFileErrorWav"};
    EXPECT_EQ(order, expected);
    for (const std::string& name : order) {
        const SettingInfo* info = FindSetting(name);
        ASSERT_NE(info, nullptr) << name << " is not in the table";
    }

    // A fresh object, so that the changed values checked below can have come only from the file.
    ProgramSettings read;
    GetTermFOnt(store_, programDir_, read);
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(read.TFontName, "Courier");
    EXPECT_EQ(read.TFontChar, 0);
    EXPECT_EQ(read.Rows, 40);
    EXPECT_TRUE(read.Echo);
    EXPECT_EQ(read.Mac2, "Mine");
    EXPECT_EQ(read.Upload, Path("up"));
    // A value stored empty is not an absent one: OnConnectWav was saved empty and stays so, while
    // a missing key would give the glock.wav path of a fresh start.
    EXPECT_EQ(read.OnConnectWav, "") << "written empty, read back as stored";
    EXPECT_EQ(store_.ReadInteger("", "MacsWidth", 0), 321);
    // The 1024 set above was left out of the save, so it does not carry over to the next start.
    EXPECT_EQ(Stored("KermitMaxLen"), "<missing>");
}

TEST(SettingsHelpers, FlagsAndTexts) {
    EXPECT_TRUE(IsFlagOn("1"));
    // The match is exact: " 1" is not trimmed, "11" does not pass on its first digit, and the word
    // "true" does not count.
    for (const char* off : {"0", "", " 1", "11", "true"}) EXPECT_FALSE(IsFlagOn(off)) << off;
    EXPECT_EQ(CheckToFlag(true), "1");
    EXPECT_EQ(CheckToFlag(false), "0");
    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
}

}  // namespace

/*
 * Tests how a macro command is decoded into an action, how the fifty-one-line macro file is loaded
 * or reset, and how a page and button give a line number. Decoding and line numbers are checked as
 * plain functions. The list test works in a scratch directory and passes one TLineListFile through
 * loading and saving, because the save compares the new lines with what that object read.
 */
#include "app/core/macro_text.h"

#include <gtest/gtest.h>

#include "app/core/macro_lists.h"
#include "app_fixture.h"

namespace {

TEST(MacroText, DecodesEachForm) {
    struct Case {
        std::string command;
        MacroKind kind;
        std::string text;
    };
    // Each <H> takes the next two characters and leaves the rest as text, so <H>1B[0m^M becomes
    // ESC, [0m and a carriage return. Carets pair from the left: ^^^ gives one caret for the first
    // two and keeps the third, which has nothing after it.
    const Case cases[] = {
        {"ATDT555^M", MacroKind::Send, "ATDT555\r"},
        {"<H>1B", MacroKind::Send, "\x1b"},
        {"<H>1b", MacroKind::Send, "\x10"},  // lower-case digits count 0
        {"<H>zz", MacroKind::Send, std::string(1, '\0')},
        {"<H>41<H>42", MacroKind::Send, "AB"},
        {"<H>1B[0m^M", MacroKind::Send, "\x1b[0m\r"},
        {"a^^b", MacroKind::Send, "a^b"},
        {"^[", MacroKind::Send, "\x1b"},
        {"^m^j", MacroKind::Send, "\r\n"},
        {"end^", MacroKind::Send, "end^"},
        {"^^^", MacroKind::Send, "^^"},
        {"x<H>4", MacroKind::Send, "x<H>4"},  // too few digits left: plain text
        {"<H>", MacroKind::Send, "<H>"},
        {"<h>41", MacroKind::Send, "<h>41"},
        {"<H>5EM", MacroKind::Send, "\r"},  // carets are read after the hex groups
        {"", MacroKind::Send, ""},
        {"{SCRIPT}login.scr", MacroKind::Script, "login.scr"},
        {"{script}Login.Scr", MacroKind::Script, "Login.Scr"},
        {"{Script}", MacroKind::Script, ""},
        {"{exe}/usr/bin/true -x", MacroKind::Exe, "/usr/bin/true -x"},
        {"{EXE}", MacroKind::Exe, ""},
        {"{cap}", MacroKind::Capture, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const MacroAction action = DecodeMacro(c.command);
        EXPECT_EQ(action.kind, c.kind);
        EXPECT_EQ(action.text, c.text);
    }
}

class MacroLists : public AppDirTest {};

TEST_F(MacroLists, ReadsFiftyOneLinesAndResetsAnythingElse) {
    const auto lines = [](int count, const std::string& ending, bool finalEnding) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "m" + std::to_string(i) + (i + 1 < count || finalEnding ? ending : "");
        return text;
    };
    struct Case {
        std::string file;  // as it is spelt on disk; empty: no file
        std::string bytes;
        MacroListState state;
    };
    const Case cases[] = {
        {"MacCmds.Dat", lines(51, "\r\n", true), MacroListState::Loaded},
        {"MacCmds.Dat", lines(51, "\r\n", false), MacroListState::Loaded},
        {"MACCMDS.DAT", lines(51, "\n", true), MacroListState::Loaded},
        {"maccmds.dat", lines(51, "\n", false), MacroListState::Loaded},
        {"MacCmds.Dat", lines(50, "\r\n", true), MacroListState::Corrupted},
        {"MacCmds.Dat", lines(52, "\r\n", false), MacroListState::Corrupted},
        {"MacCmds.Dat", lines(51, "\r\n", true) + "\r\n", MacroListState::Corrupted},  // a 52nd, empty line
        {"MacCmds.Dat", "", MacroListState::Corrupted},
        {"", "", MacroListState::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.bytes.size()));
        // The file name is matched in any letter case, so a file left by the previous case under
        // another spelling could be loaded instead.
        std::filesystem::remove_all(Path("home"));
        std::filesystem::create_directories(Path("home"));
        const std::string path = Path("home/" + c.file);
        if (!c.file.empty()) Put(path, c.bytes);
        TLineListFile file;
        const MacroListLoad load = LoadMacroList(file, Path("home/"), kMacroCommandFile);
        EXPECT_EQ(load.state, c.state);
        ASSERT_EQ(load.lines.size(), 51u);
        if (c.state == MacroListState::Loaded) {
            EXPECT_EQ(load.lines[50], "m50");
            EXPECT_TRUE(file.SaveIfChanged(load.lines));
            EXPECT_EQ(Contents(path), c.bytes) << "an unchanged list is not rewritten";
            continue;
        }
        EXPECT_EQ(load.lines, std::vector<std::string>(51, ""));
        // A corrupted file is moved to the backup rather than copied, so nothing stands at its old
        // path until the reset list is saved.
        if (c.state == MacroListState::Corrupted) {
            EXPECT_EQ(load.backup, path + ".bak");
            EXPECT_EQ(Contents(load.backup), c.bytes) << "the user's macros survive in the copy";
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        // The reset list is a new file: written CR LF.
        ASSERT_TRUE(file.SaveIfChanged(load.lines));
        // Empty lines still count as a change here: fifty-one CR LF pairs, 102 bytes, have to be
        // written.
        std::string blank;
        for (int i = 0; i < 51; ++i) blank += "\r\n";
        EXPECT_EQ(Contents(file.Path()), blank);
    }
}

TEST(MacroLine, CountsPagesOfTenFromLineOne) {
    EXPECT_EQ(MacroLine(0, 0), 1);
    EXPECT_EQ(MacroLine(2, 3), 24);
    EXPECT_EQ(MacroLine(4, 9), 50);
}

}  // namespace

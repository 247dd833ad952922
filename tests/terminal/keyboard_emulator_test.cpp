/*
 * Checks the key mapper from single key values up to whole layout files. The first tests work in
 * memory: they parse and write values, expand sequences, and pass key presses through Press to see
 * which entry is chosen. The fixture tests then put an ini file in a temporary folder, open it
 * with InitKeyMap, select a layout by name and load it before pressing keys, listing names or
 * saving. Loading acts on the name set last, so KeyMapSetLayoutName has to come before
 * KeyMapLoadLayout.
 */
#include "terminal/keyboard_emulator.h"

#include "ports/core/error_codes.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using test_support::ReadFile;

namespace fs = std::filesystem;

// Bit flags local to these tests, so that cases can combine them with |. They are not the shift
// codes the key map stores.
enum Held : unsigned { kNone = 0, kCtrl = 1, kAlt = 2, kShift = 4 };

// Builds a fresh key state for each call, so no modifier leaks from one press into the next. In a
// Windows key state the high bit (0x80) means held and the low bit means toggled. Alt is given
// both bits, and 'A' only the low one, which must not count as held.
KeyResult Press(const KeyMapRecord& keyMap, int vk, unsigned held = kNone) {
    KeyResult result;
    if (held & kCtrl) result.KeyboardState[vkControl] = 0x80;
    if (held & kAlt) result.KeyboardState[vkMenu] = 0x81;
    if (held & kShift) result.KeyboardState[vkShift] = 0x80;
    result.KeyboardState['A'] = 0x01;  // toggled, not held
    KeyMapProcessKey(keyMap, vk, result);
    return result;
}

// The code starts at 14 and each held modifier takes its share away: Ctrl 2, Alt 4, Shift 8. Ctrl
// with Shift gives 14 - 2 - 8 = 4, and all three give 0.
TEST(KeyValues, ShiftCodesFollowTheHeldModifiers) {
    const std::pair<unsigned, int> cases[] = {
        {kNone, 14}, {kCtrl, 12}, {kAlt, 10}, {kShift, 6},
        {kCtrl | kShift, 4}, {kCtrl | kAlt, 8}, {kAlt | kShift, 2}, {kCtrl | kAlt | kShift, 0},
    };
    // No entry is assigned here, so the shift code must come from the key state and not from a
    // matching entry.
    KeyMapRecord empty;
    empty.ProcessExtended = true;
    for (auto [held, code] : cases) EXPECT_EQ(Press(empty, 112, held).ShiftCode, code) << held;
}

// Only the first two commas separate fields, so "9,6,a,b" keeps "a,b" as its sequence. With a
// single comma, or an empty second field, the shift code is 0. Key 108 is read as 109. A refused
// value clears the key, shift code and sequence, yet KeyValueText still gives the original text
// back, so saving does not destroy a line the parser could not read.
TEST(KeyValues, Parse) {
    struct {
        const char* value;
        bool ok;
        int vk;
        int shift;
        const char* sequence;
        const char* written;  // what saving the entry writes
    } cases[] = {
        {"27,14,<H>1B[A", true, 27, 14, "<H>1B[A", "27,14,<H>1B[A"},
        {"9,6,a,b", true, 9, 6, "a,b", "9,6,a,b"},
        {"27,abc", true, 27, 0, "abc", "27,0,abc"},
        {"27,,abc", true, 27, 0, "abc", "27,0,abc"},
        {" 33 , 12 ,x", true, 33, 12, "x", "33,12,x"},
        {"108,14,-", true, 109, 14, "-", "109,14,-"},
        {"", true, 0, 0, "", ""},
        {"no comma", false, 0, 0, "", "no comma"},
        {"F1,14,x", false, 0, 0, "", "F1,14,x"},
        {"112,ctrl,x", false, 0, 0, "", "112,ctrl,x"},
    };
    for (const auto& c : cases) {
        // Starts from stale contents, so a parse that leaves a field untouched shows up as 5 or
        // "old".
        KeyMapEntry entry{5, 5, "old", "old"};
        EXPECT_EQ(ParseKeyValue(c.value, entry), c.ok) << c.value;
        EXPECT_EQ(entry.VirtualKey, c.vk) << c.value;
        EXPECT_EQ(entry.ShiftCode, c.shift) << c.value;
        EXPECT_EQ(entry.Sequence, c.sequence) << c.value;
        EXPECT_EQ(KeyValueText(entry), c.written) << c.value;
    }
}

TEST(KeyValues, WriteAndExpand) {
    EXPECT_EQ(KeyValueText({112, 14, "<H>1BOP", ""}), "112,14,<H>1BOP");
    EXPECT_EQ(KeyValueText({108, 14, "x", ""}), "109,14,x");
    EXPECT_EQ(KeyValueText({112, 14, "", ""}), "") << "an empty sequence is an empty entry";
    EXPECT_EQ(KeyValueText({0, 14, "x", ""}), "");
    // The written value is cut to 20 characters in total, prefix included: "112,14," takes 7,
    // which leaves 13 for the sequence.
    EXPECT_EQ(KeyValueText({112, 14, "abcdefghijklmnopqrstuvw", ""}), "112,14,abcdefghijklm");

    // <H> takes two hex digits and <CTRL> one character, of which the low five bits remain: 'c' is
    // 0x63 and becomes 0x03. A marker with too little after it stays as text, while bad digits
    // give a zero byte. That result is built with an explicit length, because a plain literal
    // would end at the zero.
    const std::pair<const char*, std::string> expansions[] = {
        {"<H>1B[A", "\x1b[A"},
        {"<H>1b", "\x1b"},
        {"<H>zz", std::string(1, '\0')},
        {"a<H>1", "a<H>1"},
        {"<CTRL>c", "\x03"},
        {"<CTRL>[", "\x1b"},
        {"x<CTRL>", "x<CTRL>"},
        {"<H>3CCTRL>a", "\x01"},  // hex first, then control
        {"<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41<H>41"
         "<H>41<H>41<H>41<H>41<H>41",
         std::string(20, 'A')},
    };
    for (const auto& [text, bytes] : expansions) EXPECT_EQ(ExpandKeySequence(text), bytes) << text;
}

// The first group of checks runs with both Process flags off and the second with both on, over the
// same entries, so the order of the two groups matters.
TEST(KeyProcessing, SelectionRules) {
    KeyMapRecord keyMap;
    keyMap.Keys[0] = {27, 14, "<H>1B[A", ""};
    keyMap.Keys[1] = {65, 12, "<CTRL>c", ""};
    keyMap.Keys[2] = {112, 14, "first", ""};
    keyMap.Keys[7] = {112, 14, "last", ""};
    keyMap.Keys[8] = {38, 14, "<H>1BOA", ""};

    EXPECT_EQ(Press(keyMap, 27).Sequence, "\x1b[A") << "not extended: always looked up";
    EXPECT_FALSE(Press(keyMap, 65, kCtrl).Mapped) << "letters need ProcessAllKeys";
    EXPECT_FALSE(Press(keyMap, 112).Mapped) << "F keys need ProcessExtended";
    KeyResult up = Press(keyMap, 38);
    EXPECT_TRUE(up.Extended);
    EXPECT_FALSE(up.Mapped);

    keyMap.ProcessAllKeys = true;
    keyMap.ProcessExtended = true;
    EXPECT_EQ(Press(keyMap, 65, kCtrl).Sequence, "\x03");
    // Without Ctrl the shift code is 14, and the entry for key 65 asks for 12, so the key alone
    // does not match.
    EXPECT_FALSE(Press(keyMap, 65).Mapped);
    EXPECT_EQ(Press(keyMap, 112).Sequence, "last") << "the higher key number wins";
    EXPECT_EQ(Press(keyMap, 38).Sequence, "\x1bOA");

    // A modifier or lock key pressed by itself gives no key code, even with both flags on.
    for (int modifier : {vkShift, vkControl, vkMenu, vkCapital, vkNumLock}) {
        KeyResult alone = Press(keyMap, modifier, kShift);
        EXPECT_FALSE(alone.Mapped);
        EXPECT_EQ(alone.KeyCode, 0);
    }
}

// Members are initialised in declaration order, and dir_ reads temp_, so temp_ must stay declared
// first. It is also destroyed last.
class KeyMapFileTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = (dir_ / "awKeybrd.ini").string(); }

    // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. A failure therefore does not stop here, and the caller has to
    // check the pointer before using it.
    std::unique_ptr<KeyMapRecord> OpenDefaults() {
        EXPECT_EQ(AddDefaultKeyLayouts(path_), 0);
        std::unique_ptr<KeyMapRecord> keyMap;
        EXPECT_EQ(InitKeyMap(keyMap, path_), 0);
        return keyMap;
    }

    test_support::TempDir temp_{"keymap_test"};
    fs::path dir_ = temp_.Path();
    std::string path_;
};

TEST_F(KeyMapFileTest, DefaultLayoutsSendTheirSequences) {
    auto keyMap = OpenDefaults();
    ASSERT_TRUE(keyMap);
    // Set once, before the loop: loading a layout must leave both flags as they are, or the
    // function key cases would come back unmapped.
    keyMap->ProcessAllKeys = true;
    keyMap->ProcessExtended = true;
    // Literals such as "\x1b" "B" are split because a hex escape takes in every hex digit that
    // follows, and B is one.
    struct {
        const char* layout;
        int vk;
        unsigned held;
        std::string bytes;  // empty: not mapped
    } cases[] = {
        {"ANSI", 38, kNone, "\x1b[A"},     {"ANSI", 36, kNone, "\x1b[H"},
        {"ANSI", 35, kNone, "\x1b[K"},     {"ANSI", 46, kNone, "\x7f"},
        {"ANSI", 9, kShift, "\x1b[Z"},     {"ANSI", 9, kNone, ""},
        {"ANSI", 38, kCtrl, ""},           {"VT52", 40, kNone, "\x1b" "B"},
        {"VT52", 112, kNone, "\x1bP"},     {"VT100N", 37, kNone, "\x1b[D"},
        {"VT100N", 113, kNone, "\x1bOQ"},  {"VT100N", 96, kNone, ""},
        {"VT100A", 37, kNone, "\x1bOD"},   {"VT100A", 96, kNone, "\x1bOp"},
        {"VT100A", 109, kNone, "\x1bOm"},  {"VT100A", 110, kNone, "\x1bOn"},
        {"TN3270", 112, kNone, "\x1b" "1"}, {"TN3270", 123, kNone, "\x1b="},
        {"VT220N", 45, kNone, "\x1b[2~"},  {"VT220N", 123, kNone, "\x1b[24~"},
        {"VT220N", 116, kNone, ""},        {"VT220A", 38, kNone, "\x1bOA"},
        {"VT220A", 105, kNone, "\x1bOy"},  {"VT220A", 34, kNone, "\x1b[6~"},
    };
    for (const auto& c : cases) {
        KeyMapSetLayoutName(*keyMap, c.layout);
        ASSERT_EQ(KeyMapLoadLayout(*keyMap), 0) << c.layout;
        KeyResult result = Press(*keyMap, c.vk, c.held);
        EXPECT_EQ(result.Mapped, !c.bytes.empty()) << c.layout << " " << c.vk;
        EXPECT_EQ(result.Sequence, c.bytes) << c.layout << " " << c.vk;
    }
}

TEST_F(KeyMapFileTest, LayoutListAndMissingLayout) {
    auto keyMap = OpenDefaults();
    EXPECT_EQ(KeyMapNumLayouts(*keyMap), 7);
    ASSERT_EQ(KeyMapGetLayoutNames(*keyMap), 0);
    EXPECT_EQ(keyMap->LayoutList, (std::vector<std::string>{"ANSI", "VT52", "VT100N", "VT100A",
                                                            "TN3270", "VT220N", "VT220A"}));
    KeyMapSetLayoutName(*keyMap, "Nothing");
    EXPECT_EQ(KeyMapLoadLayout(*keyMap), ecRecordNotFound);
    EXPECT_EQ(AddDefaultKeyLayouts(path_), 0) << "a second run adds nothing";
    EXPECT_EQ(KeyMapNumLayouts(*keyMap), 7);

    // Names beyond the list's room are left out whole.
    for (int n = 0; n < 8; ++n) {
        KeyMapSetLayoutName(*keyMap, "Layout name number " + std::to_string(n));
        ASSERT_EQ(KeyMapAddLayout(*keyMap), 0);
    }
    ASSERT_EQ(KeyMapGetLayoutNames(*keyMap), 0);
    size_t bytes = 0;
    // Each name counts one byte more than its length. The seven default names take 45 and each
    // added one 21, so three more make 108 and a fourth would make 129. The last name that fits is
    // therefore number 2.
    for (const std::string& name : keyMap->LayoutList) bytes += name.size() + 1;
    EXPECT_LE(bytes, size_t(kLayoutListBytes));
    EXPECT_EQ(keyMap->LayoutList.back(), "Layout name number 2");
}

TEST_F(KeyMapFileTest, RoundTripThroughLoadAndSave) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before InitKeyMap opens the file. Binary mode keeps the \r\n pairs exactly as written.
    std::ofstream(path_, std::ios::binary)
        << "[Index]\r\nOld=#\r\n\r\n[Defaults]\r\n_Entries=1\r\n\r\n"
           "[Old]\r\n; written by hand\r\nKey1=108,14,<H>1BOm\r\nKey2=112,14,\x1b[11~\r\n"
           "Key3=F5,14,x\r\nKey4=38,14,12345678901234567890123\r\n";
    std::unique_ptr<KeyMapRecord> keyMap;
    ASSERT_EQ(InitKeyMap(keyMap, path_), 0);
    KeyMapSetLayoutName(*keyMap, "Old");
    ASSERT_EQ(KeyMapLoadLayout(*keyMap), 0);
    EXPECT_EQ(keyMap->Keys[0].VirtualKey, vkSubtract);
    EXPECT_EQ(keyMap->Keys[1].Sequence, "\x1b[11~") << "a raw ESC byte is kept";
    EXPECT_EQ(keyMap->Keys[2].VirtualKey, 0);
    EXPECT_EQ(keyMap->Keys[3].Sequence, "12345678901234") << "the field holds 20 characters";

    // Fills a slot the file has no line for, so saving has to add Key5.
    keyMap->Keys[4] = {123, 0, "<CTRL>z", ""};
    ASSERT_EQ(KeyMapSaveLayout(*keyMap), 0);
    // Compares the whole file: the other sections, the hand-written comment and the unreadable
    // Key3 must survive. Key1 changes from 108 to 109, and Key4 is cut to 20 characters, "38,14,"
    // plus 14.
    EXPECT_EQ(ReadFile(path_),
              "[Index]\r\nOld=#\r\n\r\n[Defaults]\r\n_Entries=1\r\n\r\n"
              "[Old]\r\n; written by hand\r\nKey1=109,14,<H>1BOm\r\nKey2=112,14,\x1b[11~\r\n"
              "Key3=F5,14,x\r\nKey4=38,14,12345678901234\r\nKey5=123,0,<CTRL>z\r\n");

    std::unique_ptr<KeyMapRecord> again;
    ASSERT_EQ(InitKeyMap(again, path_), 0);
    // The section is named "Old", so this load also shows that layout names match regardless of
    // case.
    KeyMapSetLayoutName(*again, "old");
    ASSERT_EQ(KeyMapLoadLayout(*again), 0);
    // Goes through all slots, not just the five in use, so an entry appearing in an empty slot is
    // caught too.
    for (int n = 0; n < kKeyMapEntries; ++n) {
        EXPECT_EQ(again->Keys[n].VirtualKey, keyMap->Keys[n].VirtualKey) << n;
        EXPECT_EQ(again->Keys[n].ShiftCode, keyMap->Keys[n].ShiftCode) << n;
        EXPECT_EQ(again->Keys[n].Sequence, keyMap->Keys[n].Sequence) << n;
    }
}

TEST_F(KeyMapFileTest, UnwritableFileIsAnError) {
    std::unique_ptr<KeyMapRecord> keyMap;
    // The parent folder does not exist, so the file cannot be created. The error must come back as
    // a code, with the pointer left null.
    EXPECT_EQ(InitKeyMap(keyMap, (dir_ / "missing-dir" / "k.ini").string()), ecIniWrite);
    EXPECT_FALSE(keyMap);
}

}  // namespace

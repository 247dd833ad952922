// The screen buffer driven through the parser: bytes in, page, cursor and colours out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>

#include "ports/core/error_codes.h"
#include "tests/terminal/terminal_harness.h"

namespace {

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

struct CursorCase {
    TEmulatorType emu;
    const char* input;
    int row;  // page row, 1-based
    int col;  // 1-based
};

class CursorTable : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorTable, CursorEndsOnPage) {
    TestTerminal t(GetParam().emu);
    t << GetParam().input;
    EXPECT_EQ(t.Row(), GetParam().row) << GetParam().input;
    EXPECT_EQ(t.Col(), GetParam().col) << GetParam().input;
    EXPECT_TRUE(t.buf.InvariantsHold());
}

INSTANTIATE_TEST_SUITE_P(
    Motion, CursorTable,
    ::testing::Values(
        CursorCase{etANSI, "\x1b[5;10H", 5, 10}, CursorCase{etANSI, "\x1b[5;10H\x1b[H", 1, 1},
        CursorCase{etANSI, "\x1b[99;1H", 25, 1}, CursorCase{etANSI, "\x1b[255;255H", 25, 80},
        CursorCase{etANSI, "\x1b[10;10H\x1b[200C", 10, 10}, CursorCase{etANSI, "\x1b[10;10H\x1b[70C", 10, 80},
        CursorCase{etANSI, "\x1b[10;10H\x1b[99D", 10, 1}, CursorCase{etANSI, "\x1b[10;10H\x1b[99A", 1, 10},
        CursorCase{etANSI, "\x1b[10;10H\x1b[15B", 25, 10}, CursorCase{etANSI, "\x1b[10;10H\x1b[250B", 10, 10},
        CursorCase{etANSI, "\x1b[10;10H\x1b[0C", 10, 10}, CursorCase{etANSI, "\x1b[20G", 1, 20},
        CursorCase{etANSI, "\x1b[30d", 25, 1}, CursorCase{etANSI, "\x1b[20;5H\x1b[9E", 25, 1},
        CursorCase{etANSI, "\x1b[3;5H\x1b[9F", 1, 1}, CursorCase{etVT100, "\x1b[25;5H\x1b" "E", 25, 1},
        CursorCase{etVT100, "\x1b[24;5H\x1b" "D", 25, 5}, CursorCase{etVT100, "\x1b[25;5H\x1b" "D", 25, 5},
        // A scroll region holds up and down moves that start inside it.
        CursorCase{etVT100, "\x1b[5;20r\x1b[10;1H\x1b[20A", 5, 1},
        CursorCase{etVT100, "\x1b[5;20r\x1b[10;1H\x1b[14B", 20, 1},
        CursorCase{etVT100, "\x1b[5;20r\x1b[2;1H\x1b[22B", 20, 1},
        CursorCase{etVT100, "\x1b[5;20r\x1b[22;1H\x1b[20A", 5, 1},
        // A region sets the cursor home.
        CursorCase{etVT100, "\x1b[9;9H\x1b[5;20r", 1, 1},
        // Wrap happens at once on the last column (ANSI); a VT52 takes ESC [ and shows nothing.
        CursorCase{etANSI, "\x1b[1;80HX", 2, 1}, CursorCase{etVT52, "\x1b[", 1, 1},
        CursorCase{etVT52, "\x1b" "B\x1b" "C\x1b" "C", 2, 3}, CursorCase{etVT52, "\x1b[5;5H\x1bH", 1, 1},
        // Save and restore.
        CursorCase{etVT100, "\x1b[4;7H\x1b" "7\x1b[H\x1b" "8", 4, 7}, CursorCase{etANSI, "\x1b[4;7H\x1b[s\x1b[H\x1b[u", 4, 7},
        CursorCase{etANSI, "\x1b[4;7H\x1b[u", 1, 1}, CursorCase{etANSIBBS, "\x1b[4;7H\x1b[u", 4, 7},
        // Tabs: default stops put HT and CSI I from index 0 both on index 8.
        CursorCase{etANSI, "\t", 1, 9}, CursorCase{etANSI, "\x1b[I", 1, 9}, CursorCase{etANSI, "\x1b[2I", 1, 17},
        CursorCase{etANSI, "\x1b[1;4H\x1bH\r\t", 1, 4}, CursorCase{etANSI, "\x1b[1;4H\x1bH\r\x1b[I", 1, 4},
        CursorCase{etVT100, "\x1b[1;4H\x1bH\r\t", 1, 4}, CursorCase{etANSI, "\x1b[1;12H\x1b[Z", 1, 9},
        CursorCase{etANSI, "\x1b[1;20H\x1b[2Z", 1, 9}, CursorCase{etANSI, "\x1b[1;78H\t", 1, 78},
        CursorCase{etANSI, "\x1b[1;4H\x1b[0W\r\t", 1, 4}, CursorCase{etANSI, "\x1b[1;9H\x1b[2W\r\t", 1, 17},
        CursorCase{etANSI, "\x1b[1;9H\x1b[0g\r\t", 1, 17}, CursorCase{etANSI, "\x1b[1;9H\x1b[3g\x1b[1;4H\t", 1, 9},
        // Vertical tabs work in page rows.
        CursorCase{etANSI, "\x1b[6;1H\x1bJ\x1b[H\x1b[Y", 6, 1}, CursorCase{etANSI, "\x1b[6;1H\x1b[1W\x1b[H\x1b[Y", 6, 1},
        CursorCase{etANSI, "\x1b[6;1H\x1bJ\x1b[1g\x1b[H\x1b[Y", 1, 1}));

TEST(ScreenBufferTest, TextWrapsAndScrollsIntoScrollback) {
    TestTerminal t(etANSI, 10, 10, 4);
    t << "0123456789AB";  // the 11th character is on row 2
    EXPECT_EQ(t.Line(1), "0123456789");
    EXPECT_EQ(t.Line(2), "AB");
    t << "\r\nc\r\nd\r\ne";  // page rows 3, 4, then one line into the scroll-back
    EXPECT_EQ(t.buf.PageTop(), 1);
    EXPECT_EQ(t.Line(4), "e");
    EXPECT_EQ(t.buf.RowText(0), "0123456789");
    for (int i = 0; i < 6; ++i) t << "\r\n" << std::string(1, static_cast<char>('f' + i));
    // Ten rows are in use; further lines discard the first buffer row.
    EXPECT_EQ(t.buf.PageTop(), 6);
    EXPECT_EQ(t.buf.RowText(0).substr(0, 2), "AB");
    EXPECT_EQ(t.Line(4), "k");
    EXPECT_EQ(t.Line(1), "h");
    EXPECT_TRUE(t.buf.InvariantsHold());
}

TEST(ScreenBufferTest, RegionScrollsOnlyItsRows) {
    TestTerminal t(etVT100);
    for (int r = 1; r <= 25; ++r) t << "\x1b[" + std::to_string(r) + ";1Hrow" + std::to_string(r);
    t << "\x1b[5;20r\x1b[20;1H\n";
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(t.Line(r), "row" + std::to_string(r));
    for (int r = 5; r <= 18; ++r) EXPECT_EQ(t.Line(r), "row" + std::to_string(r + 1));
    EXPECT_EQ(t.Line(19), "row20");
    EXPECT_EQ(t.Line(20), "");
    for (int r = 21; r <= 25; ++r) EXPECT_EQ(t.Line(r), "row" + std::to_string(r));
    EXPECT_EQ(t.Row(), 20);
    EXPECT_EQ(t.buf.RowText(t.buf.PageTop() - 1).substr(0, 4), "row5");  // the line that left the region
}

TEST(ScreenBufferTest, RegionAtEndOfBufferScrollsOnlyItsRows) {
    TestTerminal t(etVT100, 30, 20, 10);
    for (int i = 0; i < 40; ++i) t << "\r\nfill";  // the page reaches the end of the buffer
    for (int r = 1; r <= 10; ++r) t << "\x1b[" + std::to_string(r) + ";1H\x1b[Krow" + std::to_string(r);
    t << "\x1b[1;8r\x1b[8;1H\n";
    for (int r = 1; r <= 7; ++r) EXPECT_EQ(t.Line(r), "row" + std::to_string(r + 1));
    EXPECT_EQ(t.Line(8), "");
    EXPECT_EQ(t.Line(9), "row9");
    EXPECT_EQ(t.Line(10), "row10");
    EXPECT_TRUE(t.buf.InvariantsHold());
}

// A line feed on a region's bottom line, with every page row labelled "r<n>" and
// the scroll-back (when there is one) holding numbered lines "f<n>".
struct RegionFeedCase {
    const char* name;
    int rows;                    // buffer rows; the page is 24 x 80
    int fill;                    // numbered lines written before the page is labelled
    int top, bottom;             // scroll region
    int feedRow;                 // page row of the line feed
    int pageTop;                 // PageTop afterwards
    const char* aboveTop;        // buffer row PageTop - 1 afterwards (nullptr: none)
    const char* firstRow;        // buffer row 0 afterwards (nullptr: not checked)
};

void PrintTo(const RegionFeedCase& c, std::ostream* os) { *os << c.name; }

// Buffer row (0-based) without trailing blanks.
std::string BufferLine(const TestTerminal& t, int row) {
    std::string text = t.buf.RowText(row);
    return text.erase(text.find_last_not_of(' ') + 1);
}

class RegionFeedTable : public ::testing::TestWithParam<RegionFeedCase> {};

TEST_P(RegionFeedTable, OnlyTheRegionScrolls) {
    const RegionFeedCase& c = GetParam();
    TestTerminal t(etVT100, c.rows, 80, 24);
    for (int i = 1; i <= c.fill; ++i) t << "\r\nf" + std::to_string(i);
    for (int r = 1; r <= 24; ++r) t << "\x1b[" + std::to_string(r) + ";1H\x1b[Kr" + std::to_string(r);
    t << "\x1b[" + std::to_string(c.top) + ";" + std::to_string(c.bottom) + "r";
    t << "\x1b[" + std::to_string(c.feedRow) + ";1H\x1b[44m\n";
    const bool scrolls = c.feedRow == c.bottom;
    for (int r = 1; r <= 24; ++r) {
        std::string want = "r" + std::to_string(r);
        if (scrolls && r == c.bottom) {
            want = "";
        } else if (scrolls && r >= c.top && r < c.bottom) {
            want = "r" + std::to_string(r + 1);
        }
        EXPECT_EQ(t.Line(r), want) << "page row " << r;
    }
    EXPECT_EQ(t.Row(), scrolls ? c.bottom : c.feedRow + 1);
    EXPECT_EQ(t.buf.PageTop(), c.pageTop);
    if (scrolls) {
        EXPECT_EQ(t.Colour(c.bottom, 1), 0x47);  // the freed row takes the current colours
    }
    if (c.aboveTop != nullptr) {
        ASSERT_GT(t.buf.PageTop(), 0);
        EXPECT_EQ(BufferLine(t, t.buf.PageTop() - 1), c.aboveTop);
    }
    if (c.firstRow != nullptr) {
        EXPECT_EQ(BufferLine(t, 0), c.firstRow);
    }
    EXPECT_TRUE(t.buf.InvariantsHold());
}

// Thirty rows after forty numbered lines hold f11..f40: f11..f16 are scroll-back.
INSTANTIATE_TEST_SUITE_P(
    LineFeed, RegionFeedTable,
    ::testing::Values(
        // No scroll-back: the line leaving the region is lost, the rest keep their rows.
        RegionFeedCase{"NoScrollback", 24, 0, 5, 20, 20, 0, nullptr, "r1"},
        RegionFeedCase{"NoScrollbackRegionFromTop", 24, 0, 1, 20, 20, 0, nullptr, "r2"},
        RegionFeedCase{"NoScrollbackWholePage", 24, 0, 1, 24, 24, 0, nullptr, "r2"},
        // Full scroll-back: the oldest row is discarded and the line leaving the
        // region becomes the last scroll-back row.
        RegionFeedCase{"FullScrollback", 30, 40, 5, 20, 20, 6, "r5", "f12"},
        RegionFeedCase{"FullScrollbackRegionFromTop", 30, 40, 1, 20, 20, 6, "r1", "f12"},
        RegionFeedCase{"FullScrollbackWholePage", 30, 40, 1, 24, 24, 6, "r1", "f12"},
        // Spare rows below the page: the page moves down into them.
        RegionFeedCase{"SpareRows", 200, 0, 5, 20, 20, 1, "r5", "r5"},
        // Below the region the cursor just moves down, whatever the buffer holds.
        RegionFeedCase{"BelowRegionSpareRows", 30, 0, 1, 5, 11, 0, nullptr, "r1"},
        RegionFeedCase{"BelowRegionFullScrollback", 30, 40, 1, 5, 11, 6, "f16", "f11"}),
    [](const ::testing::TestParamInfo<RegionFeedCase>& info) { return std::string(info.param.name); });

// The bytes of the fault report: four lines above a region 5..20 survive a line
// feed on its bottom, with no scroll-back and with a full one.
TEST(ScreenBufferTest, RowsAboveRegionSurviveLineFeedInFullBuffer) {
    for (int fill : {0, 40}) {
        TestTerminal t(etVT100, fill == 0 ? 24 : 30, 80, 24);
        for (int i = 1; i <= fill; ++i) t << "\r\nf" + std::to_string(i);
        t << "\x1b[H\x1b[2K" << "r1\r\n\x1b[2Kr2\r\n\x1b[2Kr3\r\n\x1b[2Kr4\r\n\x1b[2Kr5\x1b[5;20r\x1b[20;1Hr20\r\nX";
        for (int r = 1; r <= 4; ++r) EXPECT_EQ(t.Line(r), "r" + std::to_string(r)) << fill;
        EXPECT_EQ(t.Line(19), "r20") << fill;
        EXPECT_EQ(t.Line(20), "X") << fill;
        EXPECT_EQ(t.Row(), 20);
        EXPECT_EQ(t.Col(), 2);
    }
}

TEST(ScreenBufferTest, RegionsOutsideThePageAreIgnored) {
    TestTerminal t(etVT100);
    t << "\x1b[5;20r";
    for (const char* bad : {"\x1b[20;5r", "\x1b[5;5r", "\x1b[1;26r", "\x1b[1;255r"}) {
        t << bad;
        EXPECT_EQ(t.buf.RegionTop(), 5) << bad;
        EXPECT_EQ(t.buf.RegionBottom(), 20) << bad;
    }
    t << "\x1b[r";
    EXPECT_EQ(t.buf.RegionTop(), 1);
    EXPECT_EQ(t.buf.RegionBottom(), 25);
    t << "\x1b[5;20r\x1b[0;0r";
    EXPECT_EQ(t.buf.RegionBottom(), 25);
    t << "\x1b[10r";
    EXPECT_EQ(t.buf.RegionTop(), 10);
    EXPECT_EQ(t.buf.RegionBottom(), 25);
    // Hundreds of line feeds after a refused region keep the cursor in the buffer.
    t << "\x1b[r\x1b[1;255r" << Repeat('\n', 300) << "x";
    EXPECT_TRUE(t.buf.InvariantsHold());
    EXPECT_EQ(t.Row(), 25);
}

TEST(ScreenBufferTest, EraseCommands) {
    TestTerminal t(etANSI);
    const std::string row = "abcdefghij";
    t << "\x1b[1;1H" << row << "\x1b[2;1H" << row << "\x1b[1;5H\x1b[K";
    EXPECT_EQ(t.Line(1), "abcd");
    EXPECT_EQ(t.Line(2), row);  // the next line keeps its first character
    t << "\x1b[2;5H\x1b[1K";
    EXPECT_EQ(t.Line(2), "     fghij");
    t << "\x1b[2;1H" << row << "\x1b[2;3H\x1b[2K";
    EXPECT_EQ(t.Line(2), "");
    t << "\x1b[2;1H" << row << "\x1b[2;3H\x1b[4X";
    EXPECT_EQ(t.Line(2), "ab    ghij");
    t << "\x1b[25;78H\x1b[255X";  // counts stop at the line's end
    EXPECT_TRUE(t.buf.InvariantsHold());
    t << "\x1b[3;1H" << row << "\x1b[4;1H" << row << "\x1b[3;4H\x1b[J";
    EXPECT_EQ(t.Line(3), "abc");
    EXPECT_EQ(t.Line(4), "");
}

TEST(ScreenBufferTest, EraseAboveIncludesScrollback) {
    TestTerminal t(etANSI, 40, 10, 4);
    t << "old\r\n\r\n\r\n\r\n\r\nnew";
    ASSERT_EQ(t.buf.PageTop(), 2);
    t << "\x1b[1J";
    EXPECT_EQ(t.buf.RowText(0), Repeat(' ', 10));
    EXPECT_EQ(t.Line(4), "");
}

TEST(ScreenBufferTest, VariantErases) {
    TestTerminal vt220(etVT220);
    vt220 << "abcdef\x1b[1;3H\x1b[K";  // no parameter: from the cursor, as the description's el
    EXPECT_EQ(vt220.Line(1), "ab");
    vt220 << "\x1b[2K";
    EXPECT_EQ(vt220.Line(1), "");
    TestTerminal vt52(etVT52);
    vt52 << "abc\r\ndef\x1b" "A\x1b" "K";  // the cursor is on column 4: nothing to its right
    EXPECT_EQ(vt52.Line(1), "abc");
    vt52 << "\x1bH\x1b" "C\x1bK";
    EXPECT_EQ(vt52.Line(1), "a");
    EXPECT_EQ(vt52.Line(2), "def");
    vt52 << "\x1bJ";  // erase to the end of the page, cursor kept
    EXPECT_EQ(vt52.Line(2), "");
    EXPECT_EQ(vt52.Col(), 2);
}

TEST(ScreenBufferTest, ClearScreenPushesPageIntoScrollback) {
    TestTerminal t(etANSI, 12, 10, 4);
    t << "one\x1b[3;3H\x1b[2J";
    EXPECT_EQ(t.buf.PageTop(), 4);
    EXPECT_EQ(t.Row(), 1);
    EXPECT_EQ(t.Col(), 1);
    EXPECT_EQ(t.buf.RowText(0).substr(0, 3), "one");
    t << "two\f";  // 2 x 4 + 4 is not below 12: the buffer moves up a page
    EXPECT_EQ(t.buf.PageTop(), 8);
    EXPECT_EQ(t.buf.RowText(0).substr(0, 3), "two");
    EXPECT_EQ(t.Line(1), "");
    EXPECT_TRUE(t.buf.InvariantsHold());
}

TEST(ScreenBufferTest, InsertAndDeleteLinesOnAScrolledPage) {
    TestTerminal t(etANSI);
    for (int i = 0; i < 40; ++i) t << "\r\n";
    ASSERT_GT(t.buf.PageTop(), 0);
    for (int r = 1; r <= 25; ++r) t << "\x1b[" + std::to_string(r) + ";1Hr" + std::to_string(r);
    const int below = t.buf.PageTop() + 25;
    t << "\x1b[5;1H\x1b[2L";
    EXPECT_EQ(t.Line(5), "");
    EXPECT_EQ(t.Line(6), "");
    EXPECT_EQ(t.Line(7), "r5");
    EXPECT_EQ(t.Line(25), "r23");
    EXPECT_EQ(t.buf.RowText(below), Repeat(' ', 80));
    t << "\x1b[2M";
    EXPECT_EQ(t.Line(5), "r5");
    EXPECT_EQ(t.Line(23), "r23");
    EXPECT_EQ(t.Line(24), "");
    t << "\x1b[20;1H\x1b[99L";
    EXPECT_EQ(t.Line(19), "r19");
    EXPECT_EQ(t.Line(20), "");
    EXPECT_EQ(t.Line(25), "");
}

// Erasing a row that is blank already still takes the erasing colour, and a row
// written after an erase is erased again.
TEST(ScreenBufferTest, ErasingBlankRowsAgain) {
    TestTerminal t(etANSI, 12, 10, 4);
    t << "a\r\nb\r\nc\r\nd\r\ne\r\nf";
    ASSERT_EQ(t.buf.PageTop(), 2);
    t << "\x1b[44m\x1b[1J";
    EXPECT_EQ(t.buf.RowColours(0)[0], 0x47);
    t << "\x1b[42m\x1b[1J";
    EXPECT_EQ(t.buf.RowColours(0)[9], 0x27);
    EXPECT_EQ(t.buf.RowBaseColours(1)[5], 0x27);
    t << "\x1b[1;1Hxyz\x1b[3;1H\x1b[1J";
    EXPECT_EQ(t.Line(1), "");
    EXPECT_EQ(t.Colour(1, 1), 0x27);
    t << "\x1b[1;5Hq\x1b[0m\x1b[2K";
    EXPECT_EQ(t.Line(1), "");
    EXPECT_EQ(t.Colour(1, 5), 0x07);
    EXPECT_TRUE(t.buf.InvariantsHold());
}

// Blank rows erased in several colours in turn, with nothing read in between,
// take the last colour; a row then written in part, shifted or moved keeps the
// last erase's colour in every cell not written.
TEST(ScreenBufferTest, BlankRowsRecolouredUnreadKeepTheLastColour) {
    TestTerminal t(etVT220, 12, 10, 4);
    t << "a\r\nb\r\nc\r\nd\r\ne\r\nf";
    t << "\x1b[44m\x1b[1J\x1b[42m\x1b[1J\x1b[41m\x1b[1J\x1b[46m\x1b[1J";
    EXPECT_TRUE(t.buf.InvariantsHold());
    // Page row 1: two letters in red on white, then a cell inserted before them
    // and one erased after them (both in the pen's colour); page row 2: moved
    // down by an inserted line.
    t << "\x1b[1;3H\x1b[31;47mxy\x1b[1;3H\x1b[@\x1b[1;7H\x1b[X\x1b[2;1H\x1b[L";
    EXPECT_TRUE(t.buf.InvariantsHold());
    const int top = t.buf.PageTop();
    for (int col : {0, 1, 5, 7, 9}) EXPECT_EQ(t.buf.RowColours(top)[col], 0x67) << col;
    for (int col : {2, 3, 4, 6}) EXPECT_EQ(t.buf.RowBaseColours(top)[col], 0x71) << col;  // written or erased
    EXPECT_EQ(t.Line(1), "   xy");
    EXPECT_EQ(t.buf.RowColours(top + 2)[9], 0x67);  // the old row 2, moved down
    for (int row = 0; row < top; ++row) EXPECT_EQ(t.buf.RowBaseColours(row)[0], 0x67) << row;
    EXPECT_TRUE(t.buf.InvariantsHold());
}

// Inserting, deleting and scrolling lines give the same page wherever the
// buffer's ring starts, including ranges that run over the ring's end.
TEST(ScreenBufferTest, LinesMoveAlikeAtEveryRingOffset) {
    for (int extra = 0; extra < 6; ++extra) {
        TestTerminal t(etVT100, 6, 10, 4);
        t << "\x1b[4;1H";
        for (int i = 0; i < 2 + extra; ++i) t << "\n";
        t << "\x1b[1;1Hr1\x1b[2;1Hr2\x1b[3;1Hr3\x1b[4;1Hr4";
        const std::string above = t.buf.RowText(t.buf.PageTop() - 1);
        t << "\x1b[2;1H\x1b[L";
        EXPECT_EQ(t.Line(2), "") << extra;
        EXPECT_EQ(t.Line(3), "r2") << extra;
        EXPECT_EQ(t.Line(4), "r3") << extra;
        t << "\x1b[1;1H\x1b[2M";
        EXPECT_EQ(t.Line(1), "r2") << extra;
        EXPECT_EQ(t.Line(2), "r3") << extra;
        EXPECT_EQ(t.Line(3), "") << extra;
        t << "\x1b[2;4r\x1b[2;1H\x1bM";  // reverse index on the region's top
        EXPECT_EQ(t.Line(1), "r2") << extra;
        EXPECT_EQ(t.Line(2), "") << extra;
        EXPECT_EQ(t.Line(3), "r3") << extra;
        t << "\x1b[4;1Hz\n";  // a line feed on the region's bottom scrolls only the region
        EXPECT_EQ(t.Line(1), "r2") << extra;
        EXPECT_EQ(t.Line(2), "r3") << extra;
        EXPECT_EQ(t.Line(3), "z") << extra;
        EXPECT_EQ(t.Line(4), "") << extra;
        EXPECT_EQ(t.buf.RowText(t.buf.PageTop() - 1), above) << extra;
        EXPECT_TRUE(t.buf.InvariantsHold()) << extra;
    }
}

TEST(ScreenBufferTest, InsertDeleteAndJustifyCharacters) {
    TestTerminal t(etANSI);
    t << "abcdef\x1b[1;3H\x1b[2@";
    EXPECT_EQ(t.Line(1), "ab  cdef");
    t << "\x1b[3P";
    EXPECT_EQ(t.Line(1), "abdef");
    t << "\x1b[1;79H\x1b[255@";
    EXPECT_EQ(t.Line(1), "abdef");
    t << "\x1b[1;3H\x1b[255P";
    EXPECT_EQ(t.Line(1), "ab");
    t << "\x1b[1;3Hxyz\x1b[1;3H\x1bI";  // the rest moves to the next stop
    EXPECT_EQ(t.Line(1), "ab      xyz");
    EXPECT_EQ(t.Col(), 9);
}

TEST(ScreenBufferTest, ControlCharactersAndBackspace) {
    TestTerminal t(etANSI);
    t << "abc\b\bX\a\x01";
    EXPECT_EQ(t.Line(1), "aX\x01");  // BS moves back, BEL takes no cell, SOH is stored as a glyph
    t << std::string("\0", 1);
    EXPECT_EQ(t.Col(), 4);
}

TEST(ScreenBufferTest, ColoursAndAttributes) {
    TestTerminal t(etANSI);
    t << "\x1b[1;31;44mA\x1b[7mB\x1b[0mC";
    EXPECT_EQ(t.Colour(1, 1), 0x49);
    EXPECT_EQ(t.Attrib(1, 1), atBold);
    EXPECT_EQ(t.Colour(1, 2), 0x94);  // reverse swaps the colours
    EXPECT_EQ(t.Colour(1, 3), 0x07);
    // Erase with the reverse flag takes the host's background.
    t << "\x1b[33;41;7m\x1b[2;1H\x1b[K";
    EXPECT_EQ(t.Colour(2, 1), 0x11);
    TestTerminal vt(etVT100);
    vt << "\x1b[33;41;7m\x1b[2;1H\x1b[K";
    EXPECT_EQ(vt.Colour(2, 1), 0x31);  // VT100 erases in the colours as shown
    // Blinking cells show their background in the hidden half of the cycle.
    t << "\x1b[0;5;32mZ";
    const int col = t.Col() - 1;
    t.buf.SetBlinkHidden(true);
    EXPECT_EQ(t.Colour(2, col), 0x00);
    t.buf.SetBlinkHidden(false);
    EXPECT_EQ(t.Colour(2, col), 0x02);
}

TEST(ScreenBufferTest, RestoreWithoutSaveResetsColoursInAnsi) {
    TestTerminal t(etANSI);
    t << "\x1b[31m\x1b[u";
    EXPECT_EQ(t.buf.CurFore(), 7);
    TestTerminal saved(etVT100);
    saved << "\x1b[32m\x1b" "7\x1b[34m\x1b" "8X";
    EXPECT_EQ(saved.Colour(1, 1), 0x02);
}

TEST(ScreenBufferTest, Replies) {
    struct Case {
        TEmulatorType emu;
        const char* input;
        const char* reply;
    };
    for (const Case& c : {Case{etVT100, "\x1b[5;12H\x1b[6n", "\x1b[5;12R"}, Case{etANSI, "\x1b[5n", ""},
                          Case{etVT100, "\x1b[c", "\x1b[?1;0c"}, Case{etVT220, "\x1b[0c", "\x1b[?62c"},
                          Case{etVT52, "\x1bZ", "\x1b/Z"}, Case{etANSI, "\x1b[c", "\x1b[?1;0c"},
                          Case{etANSI, "\x1b[2c", ""}, Case{etVT220, "\x1bZ", "\x1b[?62c"}}) {
        TestTerminal t(c.emu);
        t << c.input;
        EXPECT_EQ(t.replies, c.reply) << c.input;
    }
    TestTerminal unbound(etVT100);
    unbound.buf.ReplySink = nullptr;
    unbound << "\x1b[6n\x1b[c";  // dropped, no crash
    int col = 0, row = 0;
    unbound.buf.OnPositionReport = [&](int c, int r) { col = c, row = r; };
    unbound << "\x1b[7;9R";
    EXPECT_EQ(col, 9);
    EXPECT_EQ(row, 7);
}

TEST(ScreenBufferTest, TabStopListHoldsTwentyFive) {
    TestTerminal t(etANSI, 200, 133, 25);
    EXPECT_EQ(t.buf.TabStops()[24], 129);  // sixteen default stops
    for (int c = 2; c <= 12; ++c) t << "\x1b[1;" + std::to_string(c) + "H\x1bH";
    EXPECT_NE(t.buf.TabStops()[0], 0);  // full after nine more
    t << "\x1b[1;40H\x1bH\x1b[1;13H\t";
    EXPECT_EQ(t.Col(), 17);  // stops 11, 12 and 40 did not fit
    EXPECT_EQ(std::count(t.buf.TabStops().begin(), t.buf.TabStops().end(), 40), 0);
    t << "\x1b[1;3H\x1bH";   // a duplicate is dropped
    EXPECT_EQ(std::count(t.buf.TabStops().begin(), t.buf.TabStops().end(), 3), 1);
}

TEST(ScreenBufferTest, ResizeRefusesBadSizes) {
    TBuffer buf;
    EXPECT_EQ(buf.Resize(200, 134, 25), ecBadArgument);
    EXPECT_EQ(buf.Resize(600, 120, 25), ecBadArgument);
    EXPECT_EQ(buf.Resize(20, 80, 25), ecBadArgument);
    EXPECT_EQ(buf.Columns(), 80);
    EXPECT_EQ(buf.Resize(496, 132, 50), 0);
    EXPECT_EQ(buf.Rows(), 496);
    EXPECT_THROW(TBuffer(10, 200), std::runtime_error);
}

TEST(ScreenBufferTest, FlushReportsChangedRowsAndScrolls) {
    TestTerminal t(etANSI, 50, 20, 5);
    t.buf.FlushDisplay();
    t << "\x1b[3;1Hx";
    TDisplayUpdate u = t.buf.FlushDisplay();
    EXPECT_FALSE(u.All);
    EXPECT_EQ(u.Rows, std::vector<int>{2});
    EXPECT_EQ(u.ScrollRows, 0);
    EXPECT_EQ(u.StatusPosition, 3u | 2u << 8);
    t << "\x1b[5;1H\n\n";
    u = t.buf.FlushDisplay();
    EXPECT_EQ(u.ScrollRows, 2);
    EXPECT_EQ(u.StatusOrigin, 3u | 1u << 16);
}

// The fast path for text must leave exactly what byte-by-byte processing leaves.
TEST(ScreenBufferTest, BlockAndSingleBytesAgree) {
    std::mt19937 rng(7);
    const std::string alphabet = "abc \r\n\t\x1b[;?0123456789mHJKABCDLMPr@()\x0e\x0f\x08\xa9\xbb\a\x01\x7f#YFGIbgX=";
    for (TEmulatorType type : {etNone, etANSI, etVT52, etVT100, etANSIBBS, etVT220}) {
        std::string input;
        for (int i = 0; i < 20000; ++i) {
            input += (rng() % 3 == 0) ? alphabet[rng() % alphabet.size()] : static_cast<char>('a' + rng() % 26);
        }
        TestTerminal block(type, 60, 40, 20);
        block << input;
        TestTerminal single(type, 60, 40, 20);
        for (char c : input) single.buf.ProcessChar(static_cast<uint8_t>(c));
        for (int r = 0; r < 60; ++r) {
            ASSERT_EQ(block.buf.RowText(r), single.buf.RowText(r)) << type << " row " << r;
            ASSERT_EQ(0, std::memcmp(block.buf.RowColours(r), single.buf.RowColours(r), 40));
            ASSERT_EQ(0, std::memcmp(block.buf.RowAttribs(r), single.buf.RowAttribs(r), 40));
        }
        EXPECT_EQ(block.buf.CursorRow(), single.buf.CursorRow());
        EXPECT_EQ(block.buf.CursorCol(), single.buf.CursorCol());
        EXPECT_TRUE(block.buf.InvariantsHold());
    }
    CharsetSwitches() = TCharsetSwitches{};
}


// What the whole buffer holds: every row's characters, colours and attributes, and the cursor.
std::string BufferState(const TestTerminal& t, int rows, int cols) {
    std::string state;
    for (int r = 0; r < rows; ++r) {
        state += t.buf.RowText(r);
        state.append(reinterpret_cast<const char*>(t.buf.RowColours(r)), static_cast<size_t>(cols));
        state.append(reinterpret_cast<const char*>(t.buf.RowAttribs(r)), static_cast<size_t>(cols));
    }
    return state + std::to_string(t.buf.CursorRow()) + "," + std::to_string(t.buf.CursorCol());
}

// Bytes of every value, cut anywhere (inside sequences too, where the parser takes a sequence
// whole when its final byte is in hand), leave what the same bytes one at a time leave. Many
// short inputs, so that what a late byte does is not hidden by what comes after it.
TEST(ScreenBufferTest, AnyBytesInAnyPiecesAgreeWithSingleBytes) {
    std::mt19937 rng(11);
    // Half any byte, half the bytes sequences are made of, so that sequences of every kind
    // (broken ones too) are frequent.
    const std::string_view sequence = "\x1b\x1b\x1b[[[0123456789;;?mHJKABCDLMPr@()#=<>chlsuZYFG";
    for (TEmulatorType type : {etNone, etANSI, etVT52, etVT100, etANSIBBS, etVT220}) {
        for (int round = 0; round < 400; ++round) {
            // The first rounds open (past the first byte, which the parser takes on its own) with
            // sequences whose parameters are empty, long or many.
            const char* const opening[] = {"A\x1b[1;mX", "A\x1b[;4;mX", "A\x1b[99999999999;5HX", "A\x1b[0000000000031mX",
                                           "A\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24mX"};
            std::string input = round < 5 ? opening[round] : "";
            const size_t size = input.size() + 16 + rng() % 200;
            while (input.size() < size)
                input += rng() % 2 ? static_cast<char>(rng() & 0xff) : sequence[rng() % sequence.size()];
            TestTerminal single(type, 30, 40, 25);
            for (char c : input) single.buf.ProcessChar(static_cast<uint8_t>(c));
            const std::string expected = BufferState(single, 30, 40) + single.replies;
            TestTerminal pieces(type, 30, 40, 25);
            for (size_t at = 0; at < input.size();) {
                const size_t n = std::min<size_t>(1 + rng() % 40, input.size() - at);
                pieces << std::string_view(input).substr(at, n);
                at += n;
            }
            ASSERT_TRUE(BufferState(pieces, 30, 40) + pieces.replies == expected) << type << " round " << round;
            ASSERT_TRUE(pieces.buf.InvariantsHold()) << type << " round " << round;
        }
    }
    CharsetSwitches() = TCharsetSwitches{};
}

}  // namespace

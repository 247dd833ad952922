// What host programs send, through parser and buffer: each case is fed as one
// block and again byte by byte, and both must give the same page and cursor.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/terminal/terminal_harness.h"

namespace {

std::string Cells(char c, int n) { return std::string(static_cast<size_t>(n), c); }

struct PageCase {
    const char* name;
    TEmulatorType emu;
    std::string input;
    std::vector<std::string> lines;  // page rows from the first, trailing blanks cut
    int row;
    int col;
};

std::ostream& operator<<(std::ostream& os, const PageCase& c) { return os << c.name; }

class PageTable : public ::testing::TestWithParam<PageCase> {};

void ExpectPage(const TestTerminal& t, const PageCase& c, const char* how) {
    for (size_t r = 0; r < c.lines.size(); ++r)
        EXPECT_EQ(t.Line(static_cast<int>(r) + 1), c.lines[r]) << c.name << " " << how << " row " << r + 1;
    EXPECT_EQ(t.Row(), c.row) << c.name << " " << how;
    EXPECT_EQ(t.Col(), c.col) << c.name << " " << how;
    EXPECT_TRUE(t.buf.InvariantsHold()) << c.name;
}

TEST_P(PageTable, BlockAndByteByByte) {
    const PageCase& c = GetParam();
    {
        TestTerminal t(c.emu);
        t << c.input;
        ExpectPage(t, c, "block");
    }
    TestTerminal t(c.emu);
    for (char ch : c.input) t.buf.ProcessChar(static_cast<uint8_t>(ch));
    ExpectPage(t, c, "byte by byte");
}

const std::string kLine80 = Cells('x', 80);

INSTANTIATE_TEST_SUITE_P(
    HostSequences, PageTable,
    ::testing::Values(
        // SO / SI: G1 is line drawing until ESC ) B or A; SO shows G1 and SI G0.
        PageCase{"vt100_so_si", etVT100, "\x1b)0\x0elqk\x0fx", {"\xda\xc4\xbfx"}, 1, 5},
        PageCase{"vt220_so_default_g1", etVT220, "\x0eq\x0fq", {"\xc4q"}, 1, 3},
        PageCase{"vt100_g1_ascii", etVT100, "\x1b)B\x0eq\x1b)0q\x0f", {"q\xc4"}, 1, 3},
        PageCase{"ansi_so_is_no_shift", etANSI, "\x0eq", {"q"}, 1, 2},
        // Backspace moves left over text in every emulation; with none it erases.
        PageCase{"vt100_bs_moves", etVT100, "ABCDEF\b\b\bX", {"ABCXEF"}, 1, 5},
        PageCase{"vt220_bs_moves", etVT220, "abc\b\b", {"abc"}, 1, 2},
        PageCase{"vt52_bs_moves", etVT52, "ABCDEF\b\b\bX", {"ABCXEF"}, 1, 5},
        PageCase{"ansi_bs_moves", etANSI, "ABCDEF\b\b\bX", {"ABCXEF"}, 1, 5},
        PageCase{"ansibbs_bs_moves", etANSIBBS, "ABCDEF\b\b\bX", {"ABCXEF"}, 1, 5},
        PageCase{"ansibbs_bs_sp_bs_erases", etANSIBBS, "ABC\b \b", {"AB"}, 1, 3},
        PageCase{"vt52_bs_at_margin", etVT52, "\bA\b\bB", {"B"}, 1, 2},
        PageCase{"none_bs_erases", etNone, "ABCDEF\b\b\bX", {"ABCX"}, 1, 5},
        // Reverse index: up a row; on the region's top the region scrolls down.
        PageCase{"vt100_ri_up", etVT100, "\x1b[2;1Ha\x1bMb", {" b", "a"}, 1, 3},
        PageCase{"vt100_ri_scrolls_page", etVT100, "top\r\n2nd\x1b[H\x1bMnew", {"new", "top", "2nd"}, 1, 4},
        PageCase{"vt220_ri_scrolls_region", etVT220, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1bMX",
                 {"a", "X", "b", "d"}, 2, 2},
        PageCase{"vt100_ri_above_region", etVT100, "a\r\nb\x1b[3;5r\x1b[2;1H\x1bM\x1bMX", {"X", "b"}, 1, 2},
        PageCase{"ansi_ri_not_executed", etANSI, "\x1b[2;1H\x1bMx", {"", "x"}, 2, 2},
        PageCase{"vt52_reverse_line_feed", etVT52, "a\r\nb\x1bH\x1bIc", {"c", "a", "b"}, 1, 2},
        // Index: down a row; on the region's bottom the region scrolls up.
        PageCase{"vt100_index_scrolls_region", etVT100, "a\r\nb\r\nc\r\nd\x1b[1;3r\x1b[3;1H\x1b" "DX",
                 {"b", "c", "X", "d"}, 3, 2},
        PageCase{"vt220_index_moves", etVT220, "ab\x1b" "Dc", {"ab", "  c"}, 2, 4},
        // Erases with no parameter start at the cursor (the descriptions' el and ed).
        PageCase{"vt220_el", etVT220, "abcdef\x1b[1;3H\x1b[K", {"ab"}, 1, 3},
        PageCase{"vt220_ed", etVT220, "abc\r\ndef\x1b[1;2H\x1b[J", {"a", ""}, 1, 2},
        PageCase{"vt52_el_ed", etVT52, "abc\r\ndef\r\nghi\x1bY!!\x1bK\x1b" "A\x1bJ", {"a", "", ""}, 1, 2},
        // VT52 direct addressing and graphics.
        PageCase{"vt52_address", etVT52, "\x1bY%0X", {"", "", "", "", "", Cells(' ', 16) + "X"}, 6, 18},
        PageCase{"vt52_address_row_off_page", etVT52, "\x1bY\x7f" "5X", {Cells(' ', 21) + "X"}, 1, 23},
        PageCase{"vt52_address_col_off_page", etVT52, "\x1bY\"\x7fX", {"", "", "X"}, 3, 2},
        PageCase{"vt52_graphics", etVT52, "\x1b" "Faq\x1bGa", {"\xdb_a"}, 1, 4},
        PageCase{"vt52_keypad_modes", etVT52, "\x1b=a\x1b>b", {"ab"}, 1, 3},
        // Pending wrap: VT100 and VT220 wait for the next character; ANSI wraps at once.
        PageCase{"vt100_full_line_crlf", etVT100, kLine80 + "\r\ny", {kLine80, "y"}, 2, 2},
        PageCase{"vt220_full_line_crlf", etVT220, kLine80 + "\r\ny", {kLine80, "y"}, 2, 2},
        PageCase{"ansi_full_line_crlf", etANSI, kLine80 + "\r\ny", {kLine80, "", "y"}, 3, 2},
        // VT52 has no automatic margin: the last column is overwritten and CR LF takes one row.
        PageCase{"vt52_full_line_crlf", etVT52, kLine80 + "\r\ny", {kLine80, "y"}, 2, 2},
        PageCase{"vt52_last_column_overwritten", etVT52, kLine80 + "yz", {Cells('x', 79) + "z", ""}, 1, 80},
        PageCase{"vt52_full_lines_el", etVT52, kLine80 + "\x1bK\r\n" + kLine80 + "\x1bK\r\nend",
                 {Cells('x', 79), Cells('x', 79), "end"}, 3, 4},
        PageCase{"vt52_bottom_right_no_scroll", etVT52, "top\x1bY8oZW", {"top"}, 25, 80},
        PageCase{"vt100_wrap_on_next", etVT100, kLine80 + "yz", {kLine80, "yz"}, 2, 3},
        PageCase{"vt100_bottom_right_no_scroll", etVT100, "top\x1b[25;80HZ", {"top"}, 25, 80},
        PageCase{"vt100_bottom_right_then_char", etVT100, "top\x1b[25;80HZW", {""}, 25, 2},
        PageCase{"vt100_bs_clears_wrap", etVT100, "\x1b[1;75Habcdef\bX", {Cells(' ', 74) + "abcdXf"}, 1, 80},
        PageCase{"vt100_cr_clears_wrap", etVT100, kLine80 + "\rA", {"A" + kLine80.substr(1)}, 1, 2},
        PageCase{"vt100_cup_clears_wrap", etVT100, "\x1b[1;80Ha\x1b[1;80Hb", {Cells(' ', 79) + "b"}, 1, 80},
        PageCase{"vt100_erase_clears_wrap", etVT100, "\x1b[1;79Hab\x1b[Kc", {Cells(' ', 78) + "ac"}, 1, 80},
        PageCase{"vt100_sgr_keeps_wrap", etVT100, "\x1b[1;80Ha\x1b[1mb", {Cells(' ', 79) + "a", "b"}, 2, 2},
        PageCase{"vt100_wrap_then_bel", etVT100, "\x1b[1;80Ha\ab", {Cells(' ', 79) + "a", "b"}, 2, 2},
        // DEC private modes take no cell in any emulation that parses them.
        PageCase{"vt100_bracketed_paste", etVT100, "\x1b[?2004h$ ", {"$"}, 1, 3},
        PageCase{"vt220_private_list", etVT220, "\x1b[?1;1049h\x1b[?1049l$", {"$"}, 1, 2},
        PageCase{"ansi_bracketed_paste", etANSI, "\x1b[?2004h$", {"$"}, 1, 2},
        PageCase{"ansibbs_autowrap_mode", etANSIBBS, "\x1b[?7l\x1b[?7h$", {"$"}, 1, 2},
        // Autowrap off: the last column is overwritten and the page does not scroll.
        PageCase{"ansibbs_bottom_right_cell", etANSIBBS, "top\x1b[25;80H\x1b[?7lZ\x1b[?7h", {"top"}, 25, 80},
        PageCase{"vt100_autowrap_off", etVT100, "\x1b[?7l\x1b[1;78Habcd", {Cells(' ', 77) + "abd"}, 1, 80},
        PageCase{"ansi_autowrap_back_on", etANSI, "\x1b[?7l\x1b[1;80Hab\x1b[?7hc", {Cells(' ', 79) + "c", ""}, 2, 1},
        // Tab clear in VT100/VT220: 0 at the cursor, 3 all (HT then stays).
        PageCase{"vt100_tab_clear_all", etVT100, "\x1b[3g\tX", {"X"}, 1, 2},
        PageCase{"vt220_tab_clear_here", etVT220, "\x1b[1;9H\x1b[g\r\tX", {Cells(' ', 16) + "X"}, 1, 18},
        PageCase{"ansi_tab_clear_keeps_table", etANSI, "\x1b[3g\tX", {Cells(' ', 8) + "X"}, 1, 10},
        // ESC # 8 fills the page and homes the cursor.
        PageCase{"vt100_alignment", etVT100, "abc\x1b[5;5H\x1b#8", {Cells('E', 80), Cells('E', 80)}, 1, 1},
        // REP in ANSI repeats the last character through the write path (immediate wrap).
        PageCase{"ansi_rep", etANSI, "a\x1b[3bX", {"aaaaX"}, 1, 6},
        PageCase{"ansi_rep_zero_is_one", etANSI, "-\x1b[0b", {"--"}, 1, 3},
        PageCase{"ansi_rep_nothing_yet", etANSI, "\x1b[5b", {""}, 1, 1},
        PageCase{"ansibbs_rep_wraps", etANSIBBS, "\x1b[1;79H=\x1b[3b", {Cells(' ', 78) + "==", "=="}, 2, 3},
        PageCase{"vt100_rep_not_taken", etVT100, "a\x1b[3b", {"a"}, 1, 2},
        // VT220 erase characters.
        PageCase{"vt220_ech", etVT220, "abcdef\x1b[1;2H\x1b[3X", {"a   ef"}, 1, 2},
        // Controls that take no cell (BEL and the C0 controls without a meaning, DEL).
        PageCase{"vt220_bel", etVT220, "ab\acd", {"abcd"}, 1, 5},
        PageCase{"vt52_bel", etVT52, "ab\acd", {"abcd"}, 1, 5},
        PageCase{"vt100_nul_soh_del", etVT100, std::string("a\0\x01\x1a\x1c\x7f" "b", 7), {"ab"}, 1, 3},
        PageCase{"vt100_vt_kept", etVT100, "a\vb", {"a\vb"}, 1, 4},
        PageCase{"ansi_bel", etANSI, "ab\acd", {"abcd"}, 1, 5},
        PageCase{"ansi_glyph_controls", etANSIBBS, "\x03\x04\x05\x06\x7f", {"\x03\x04\x05\x06\x7f"}, 1, 6},
        PageCase{"none_raw", etNone, "a\a\x01" "b", {"a\a\x01" "b"}, 1, 5}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// Sequences an emulation does not execute are taken whole: "A" SEQ "B" shows "AB"
// however the stream is cut into blocks.
struct UnknownCase {
    TEmulatorType emu;
    std::string seq;
};

std::vector<UnknownCase> UnknownForms() {
    std::vector<UnknownCase> cases;
    const char* const vt[] = {
        "\x1bK", "\x1b F", "\x1b%G", "\x1b(K", "\x1b)%5", "\x1b#3", "\x1b" "6",                    // ESC
        "\x1b[5k", "\x1b[>0c", "\x1b[=1c", "\x1b[<1;2M", "\x1b[?6n", "\x1b[0 q", "\x1b[!p",        // CSI
        "\x1b[?1$p", "\x1b[38:5:1m", "\x1b[12h", "\x1b[1;2;3;4;5;6;7H", "\x1b[\x1b[m",
        "\x1b]0;title\a", "\x1b]2;t\x1b\\", "\x1bP1$r\x1b\\", "\x1bPq\a#\x1b\\", "\x1b_app\x1b\\",  // strings
        "\x1b^pm\x1b\\", "\x1bXsos\x1b\\", "\x1b]0;t\x1b[m", "\x1b\\"};
    for (TEmulatorType e : {etVT100, etVT220})
        for (const char* seq : vt) cases.push_back({e, seq});
    const char* const ansi[] = {"\x1b" "7", "\x1b" "8", "\x1b=", "\x1b>", "\x1b(0", "\x1b(B", "\x1b[5k",
                                "\x1b[2S", "\x1b[T", "\x1b[>0c", "\x1b[0 q", "\x1b[<5m", "\x1b[?6n"};
    for (TEmulatorType e : {etANSI, etANSIBBS})
        for (const char* seq : ansi) cases.push_back({e, seq});
    for (const char* seq : {"\x1b[", "\x1b\\", "\x1b<", "\x1bX", "\x1bz", "\x1b "}) cases.push_back({etVT52, seq});
    return cases;
}

TEST(UnknownSequences, TakenWholeAtEverySplit) {
    for (const UnknownCase& c : UnknownForms()) {
        const std::string input = "A" + c.seq + "B";
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            TestTerminal t(c.emu);
            t << input.substr(0, cut) << input.substr(cut);
            EXPECT_EQ(t.Line(1), "AB") << "emulation " << c.emu << " cut " << cut << " in " << testing::PrintToString(c.seq);
            EXPECT_EQ(t.Col(), 3) << "emulation " << c.emu << " " << testing::PrintToString(c.seq);
        }
    }
}

TEST(UnknownSequences, StringsAreBounded) {
    for (TEmulatorType e : {etVT100, etVT220}) {
        TestTerminal whole(e);  // an OSC of the full length still ends at BEL
        whole << "A\x1b]" + Cells('x', 4096) + "\aB";
        EXPECT_EQ(whole.Line(1), "AB");
        TestTerminal cut(e);  // one byte more and it is dropped: the rest shows
        cut << "A\x1bP" + Cells('x', 4100) + "B";
        EXPECT_EQ(cut.Line(1), "AxxxB");
    }
}

TEST(UnknownSequences, KeepThePendingWrap) {
    TestTerminal t(etVT100);
    t << "\x1b[1;80Ha\x1b]0;t\a\x1b[>c\x1b F" "bc";
    EXPECT_EQ(t.Line(1), Cells(' ', 79) + "a");
    EXPECT_EQ(t.Line(2), "bc");
    EXPECT_TRUE(t.replies.empty());
}

}  // namespace

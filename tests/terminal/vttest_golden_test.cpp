// Replays vttest's recorded session through the VT100 emulation at 80x24 and
// compares the page at each of vttest's pauses with its reviewed golden file, so any
// change in what the engine shows for these screens fails here.
//
// Fixtures: tests/terminal/vttest/screens/*.bin (the session cut at each pause, made
// by record_vttest.py); goldens: tests/terminal/vttest/golden/*.txt, reviewed in
// tests/terminal/vttest/README.md. Run with VEXA_UPDATE_GOLDEN=1 to rewrite the
// goldens from the engine's current output, then review the change before committing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/cp437.h"
#include "tests/terminal/terminal_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 24;
constexpr int kCols = 80;
constexpr uint8_t kPlainColour = 0x07;

const fs::path kVttestDir = fs::path(VEXA_SOURCE_DIR) / "tests/terminal/vttest";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void AppendUtf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Escaped(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string AttributeNames(uint8_t attr) {
    static const std::pair<uint8_t, const char*> names[] = {
        {atBold, "bold"}, {atUnderline, "underline"}, {atBlink, "blink"},
        {atReverse, "reverse"}, {atInvisible, "invisible"}};
    std::string out;
    for (const auto& [bit, name] : names) {
        if (attr & bit) out += std::string(out.empty() ? "" : "+") + name;
    }
    return out.empty() ? "none" : out;
}

// The page as the golden file holds it: each row's characters (as the terminal font
// shows them, trailing blanks dropped), the cursor, the replies the screen drew, and
// a map of the cells whose colour or attributes differ from plain white on black,
// one letter per distinct (colour, attributes) pair.
std::string RenderPage(const TestTerminal& term, const std::string& name, const std::string& replies) {
    std::ostringstream out;
    out << "screen " << name << ", VT100 at " << kCols << "x" << kRows << "\n";
    for (int row = 1; row <= kRows; ++row) {
        const uint8_t* chars = term.buf.RowChars(term.buf.PageTop() + row - 1);
        int used = kCols;
        while (used > 0 && (chars[used - 1] == ' ' || chars[used - 1] == 0)) --used;
        std::string text;
        for (int col = 0; col < used; ++col) AppendUtf8(text, Cp437ToUnicode(chars[col]));
        char label[8];
        std::snprintf(label, sizeof label, "%2d|", row);
        out << label << text << "\n";
    }
    out << "cursor row " << term.Row() << " column " << term.Col() << "\n";
    out << "replies " << (replies.empty() ? "none" : Escaped(replies)) << "\n";

    std::map<std::pair<uint8_t, uint8_t>, char> letters;
    std::ostringstream rows;
    for (int row = 1; row <= kRows; ++row) {
        std::string map;
        bool plain = true;
        for (int col = 1; col <= kCols; ++col) {
            auto cell = std::make_pair(term.Colour(row, col), term.Attrib(row, col));
            if (cell == std::make_pair(kPlainColour, uint8_t{0})) {
                map += '.';
                continue;
            }
            plain = false;
            auto found = letters.find(cell);
            if (found == letters.end()) {
                found = letters.emplace(cell, static_cast<char>('A' + letters.size())).first;
            }
            map += found->second;
        }
        if (plain) continue;
        map.erase(map.find_last_not_of('.') + 1);
        char label[8];
        std::snprintf(label, sizeof label, "%2d|", row);
        rows << label << map << "\n";
    }
    if (letters.empty()) {
        out << "attributes: every cell white on black, plain\n";
        return out.str();
    }
    std::vector<std::pair<char, std::pair<uint8_t, uint8_t>>> legend;
    for (const auto& [cell, letter] : letters) legend.emplace_back(letter, cell);
    std::sort(legend.begin(), legend.end());
    out << "attributes: . white on black, plain (colour 07, background then foreground)\n";
    for (const auto& [letter, cell] : legend) {
        char line[64];
        std::snprintf(line, sizeof line, "  %c colour %02X, %s\n", letter, cell.first,
                      AttributeNames(cell.second).c_str());
        out << line;
    }
    out << rows.str();
    return out.str();
}

std::vector<std::string> ScreenNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kVttestDir / "screens", ec)) {
        if (entry.path().extension() == ".bin") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> GoldenNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kVttestDir / "golden", ec)) {
        if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool UpdatingGoldens() {
    const char* value = std::getenv("VEXA_UPDATE_GOLDEN");
    return value && *value && std::string(value) != "0";
}

class VttestGolden : public testing::TestWithParam<std::string> {};

TEST_P(VttestGolden, PageMatchesReviewedGolden) {
    const std::string& name = GetParam();
    // The screens are one session cut at vttest's pauses: each page shows what the
    // terminal holds after every screen up to and including this one.
    // As many buffer rows as page rows: the page vttest sees, with no scroll-back.
    TestTerminal term(etVT100, kRows, kCols, kRows);
    size_t repliesBefore = 0;
    for (const std::string& screen : ScreenNames()) {
        repliesBefore = term.replies.size();
        term << ReadFile(kVttestDir / "screens" / (screen + ".bin"));
        ASSERT_TRUE(term.buf.InvariantsHold()) << screen;
        if (screen == name) break;
    }
    std::string page = RenderPage(term, name, term.replies.substr(repliesBefore));

    fs::path golden = kVttestDir / "golden" / (name + ".txt");
    if (UpdatingGoldens()) {
        std::ofstream(golden, std::ios::binary) << page;
        GTEST_SKIP() << "rewrote " << golden;
    }
    ASSERT_TRUE(fs::exists(golden)) << "no golden for " << name << "; run with VEXA_UPDATE_GOLDEN=1 and review it";
    EXPECT_EQ(ReadFile(golden), page) << name;
}

INSTANTIATE_TEST_SUITE_P(Screens, VttestGolden, testing::ValuesIn(ScreenNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string id = info.param;
                             std::replace(id.begin(), id.end(), '-', '_');
                             return "s" + id;
                         });

// A lost fixture directory or a golden left over from a renamed screen would
// otherwise pass unnoticed.
TEST(VttestGoldenSet, EveryScreenHasOneGoldenAndNoneIsLeftOver) {
    std::vector<std::string> screens = ScreenNames();
    ASSERT_FALSE(screens.empty()) << "no screens under " << kVttestDir;
    if (UpdatingGoldens()) GTEST_SKIP();
    EXPECT_EQ(screens, GoldenNames());
}

}  // namespace
